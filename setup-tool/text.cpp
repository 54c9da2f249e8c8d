#include "setup-tool/text.h"

#include <cstdio>

#include "unicode/utf8_decoder.h"

namespace tintdock::setup {

namespace {

bool isPlainShellCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
}

void appendHexByte(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

}  // namespace

std::string shellWord(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && isPlainShellCharacter(c);
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shellCommand(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += shellWord(word);
  }
  return out;
}

std::string quotedBytes(std::string_view bytes) {
  std::string out = "'";
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      const unicode::utf8::Decoded decoded = unicode::utf8::decode(bytes, i);
      if (decoded.codePoint != unicode::utf8::kInvalid) {
        out.append(bytes.substr(i, decoded.length));
        i += decoded.length;
      } else {
        appendHexByte(out, byte);
        ++i;
      }
      continue;
    }
    switch (byte) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          appendHexByte(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '\'';
  return out;
}

std::string firstLine(std::string_view text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  const std::string_view space = " \t\r";
  while (!line.empty() && space.find(line.front()) != std::string_view::npos) line.remove_prefix(1);
  while (!line.empty() && space.find(line.back()) != std::string_view::npos) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace tintdock::setup
