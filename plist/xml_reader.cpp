// The XML property-list format, read with expat. Expat reports elements and text through
// callbacks; the open containers live on an explicit stack, so nesting costs memory, not call
// depth, and is cut off at Limits::maxDepth. Entity declarations are refused outright (no
// property list needs them, and they are the road to expansion bombs), undeclared entity
// references are refused rather than skipped, and no external entity or DTD is ever loaded.
// Besides the encodings expat knows (UTF-8, UTF-16, ISO-8859-1, US-ASCII), files may declare
// Mac OS Roman or Windows-1252, which older writers used; both are single-byte encodings and
// are handed to expat as a table. Any other encoding is beyond this reader, not damage.
#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/hex.h"
#include "platform/platform.h"
#include "plist/internal.h"
#include "plist/plist.h"
#include "plist/xml_encoding_tables.h"

namespace tintdock::plist::detail {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal, or hexadecimal after "0x"; an optional sign. Leading zeros are decimal ("010" is
// ten). The range is that of the format's integers: signed and unsigned 64-bit.
std::optional<Integer> parseInteger(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  const unsigned __int128 limit =
      negative ? (static_cast<unsigned __int128>(1) << 63) : static_cast<unsigned __int128>(~0ull);
  unsigned __int128 magnitude = 0;
  for (char c : text) {
    int digit = hexDigitValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  Integer result;
  result.value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  return result;
}

// Decimal reals, and the spellings writers use for the special values: "nan", "inf", "-inf"
// and "infinity", in any letter case.
std::optional<double> parseReal(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return platform::parseDouble(text);
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ", in UTC, as seconds since 2001-01-01 00:00:00.
std::optional<double> parseDate(std::string_view text) {
  text = trim(text);
  if (text.size() != 20) return std::nullopt;
  auto number = [&](size_t at, size_t n, unsigned& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  if (!number(0, 4, year) || text[4] != '-' || !number(5, 2, month) || text[7] != '-' ||
      !number(8, 2, day) || text[10] != 'T' || !number(11, 2, hour) || text[13] != ':' ||
      !number(14, 2, minute) || text[16] != ':' || !number(17, 2, second) || text[19] != 'Z') {
    return std::nullopt;
  }
  static constexpr unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(year, month, day) - daysFromCivil(2001, 1, 1);
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Base64 with any XML white space between the characters; the trailing "=" padding may be
// missing. Other characters make the data invalid.
std::optional<std::string> decodeBase64(std::string_view text) {
  static constexpr unsigned char kSpace = 64, kPad = 65, kBad = 255;
  static constexpr auto kTable = [] {
    std::array<unsigned char, 256> t{};
    t.fill(kBad);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
    t['='] = kPad;
    return t;
  }();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  uint32_t group = 0;
  int have = 0;
  bool padding = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Fast path: four characters of the alphabet make three bytes.
    if (have == 0 && end - p >= 4) {
      const uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
      if ((a | b | c | d) < 64 && !padding) {
        const uint32_t g = (a << 18) | (b << 12) | (c << 6) | d;
        *o++ = static_cast<char>(g >> 16);
        *o++ = static_cast<char>(g >> 8);
        *o++ = static_cast<char>(g);
        p += 4;
        continue;
      }
    }
    const unsigned char v = kTable[*p++];
    if (v < 64) {
      if (padding) return std::nullopt;  // data after the padding
      group = (group << 6) | v;
      if (++have == 4) {
        *o++ = static_cast<char>(group >> 16);
        *o++ = static_cast<char>(group >> 8);
        *o++ = static_cast<char>(group);
        group = 0;
        have = 0;
      }
    } else if (v == kPad) {
      padding = true;
    } else if (v != kSpace) {
      return std::nullopt;
    }
  }
  if (have == 1) return std::nullopt;
  if (have == 2) *o++ = static_cast<char>(group >> 4);
  if (have == 3) {
    *o++ = static_cast<char>(group >> 10);
    *o++ = static_cast<char>(group >> 2);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

enum class Element { Plist, Array, Dict, Key, String, Data, Date, Integer, Real, True, False };

std::optional<Element> elementNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> kNames[] = {
      {"dict", Element::Dict},       {"key", Element::Key},     {"string", Element::String},
      {"array", Element::Array},     {"data", Element::Data},   {"date", Element::Date},
      {"integer", Element::Integer}, {"real", Element::Real},   {"true", Element::True},
      {"false", Element::False},     {"plist", Element::Plist},
  };
  for (const auto& [n, e] : kNames) {
    if (n == name) return e;
  }
  return std::nullopt;
}

// The byte table of a declared encoding name that expat does not know, compared without
// regard to letter case, or null.
const std::array<int, 256>* singleByteEncoding(std::string_view name) {
  static constexpr std::pair<std::string_view, const std::array<int, 256>*> kNames[] = {
      {"macintosh", &kMacRoman},        {"mac", &kMacRoman},       {"csmacintosh", &kMacRoman},
      {"x-mac-roman", &kMacRoman},      {"macroman", &kMacRoman},  {"mac-roman", &kMacRoman},
      {"windows-1252", &kWindows1252},  {"cp1252", &kWindows1252}, {"x-cp1252", &kWindows1252},
      {"cswindows1252", &kWindows1252},
  };
  for (const auto& [n, table] : kNames) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return table;
    }
  }
  return nullptr;
}

class XmlReader {
 public:
  XmlReader(const Limits& limits) : limits_(limits) {}

  ParseResult run(std::string_view bytes) {
    ParseResult result;
    result.format = Format::Xml;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
      result.error = "out of memory";
      result.failure = Failure::BeyondReader;
      return result;
    }
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlReader::onStart, &XmlReader::onEnd);
    XML_SetCharacterDataHandler(parser, &XmlReader::onText);
    XML_SetEntityDeclHandler(parser, &XmlReader::onEntityDecl);
    XML_SetSkippedEntityHandler(parser, &XmlReader::onSkippedEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &XmlReader::onUnknownEncoding, this);
    input_ = bytes;

    // Expat takes int lengths: feed large inputs in pieces.
    constexpr size_t kChunk = size_t{1} << 28;
    bool ok = true;
    do {
      const size_t n = std::min(kChunk, bytes.size());
      const bool last = n == bytes.size();
      if (XML_Parse(parser, bytes.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
        ok = false;
        break;
      }
      bytes.remove_prefix(n);
    } while (!bytes.empty());
    if (!ok && error_.empty()) {
      const XML_Error code = XML_GetErrorCode(parser);
      error_ = std::string("XML: ") + XML_ErrorString(code) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
      if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_NO_MEMORY) {
        failure_ = Failure::BeyondReader;
      }
      if (!encodingProblem_.empty()) error_ = encodingProblem_;
    }
    XML_ParserFree(parser);
    // A bare root value: its implicit wrapper never sees an end tag.
    if (ok && !root_ && stack_.size() == 1) root_ = std::move(stack_.front().only);
    if (ok && error_.empty() && !root_) error_ = "no value in the property list";
    if (!error_.empty()) {
      result.error = error_;
      result.failure = failure_;
      return result;
    }
    result.root = std::move(root_);
    return result;
  }

 private:
  struct Frame {
    Element kind;  // Plist, Array or Dict
    Array array;
    Dictionary dict;
    std::optional<String> key;  // a dictionary's key waiting for its value
    ValuePtr only;              // the plist element's value
  };

  // A bound of Limits reached: the file may be valid, only past what this reader takes.
  void beyond(std::string message) {
    if (error_.empty()) failure_ = Failure::BeyondReader;
    fail(std::move(message));
  }

  void fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message) + " at line " + std::to_string(XML_GetCurrentLineNumber(parser_));
    }
    XML_StopParser(parser_, XML_FALSE);
  }

  bool add(ValuePtr value) {
    Frame& parent = stack_.back();
    switch (parent.kind) {
      case Element::Plist:
        if (parent.only) {
          fail("more than one value in <plist>");
          return false;
        }
        parent.only = std::move(value);
        return true;
      case Element::Array:
        parent.array.push_back(std::move(value));
        return true;
      default:
        if (!parent.key) {
          fail("value without a key in <dict>");
          return false;
        }
        parent.dict.emplace_back(std::move(*parent.key), std::move(value));
        parent.key.reset();
        return true;
    }
  }

  void start(const char* name) {
    if (!error_.empty()) return;
    if (inLeaf_) return fail("element inside a value element");
    if (++elements_ > limits_.maxObjects) return beyond("too many elements");
    const auto element = elementNamed(name);
    if (!element) return fail(std::string("unknown element <") + name + ">");
    if (stack_.empty()) {
      // The <plist> wrapper is optional: a document whose root is the value itself is read as
      // other readers of the format read it.
      stack_.push_back(Frame{Element::Plist, {}, {}, {}, {}});
      if (*element == Element::Plist) return;
    }
    if (*element == Element::Plist) return fail("nested <plist>");
    Frame& parent = stack_.back();
    if (parent.kind == Element::Dict) {
      if (*element == Element::Key && parent.key) return fail("two keys in a row in <dict>");
      if (*element != Element::Key && !parent.key) return fail("value without a key in <dict>");
    } else if (*element == Element::Key) {
      return fail("<key> outside <dict>");
    }
    if (*element == Element::Array || *element == Element::Dict) {
      // The plist element is not a level of nesting.
      if (stack_.size() > limits_.maxDepth) return beyond("nesting too deep");
      stack_.push_back(Frame{*element, {}, {}, {}, {}});
      return;
    }
    inLeaf_ = true;
    leaf_ = *element;
    text_.clear();
  }

  void end() {
    if (!error_.empty()) return;
    if (inLeaf_) {
      inLeaf_ = false;
      endLeaf();
      return;
    }
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    switch (frame.kind) {
      case Element::Plist:
        if (!frame.only) return fail("empty <plist>");
        root_ = std::move(frame.only);
        return;
      case Element::Array:
        add(makeValue(std::move(frame.array)));
        return;
      default:
        if (frame.key) return fail("key without a value in <dict>");
        mergeRepeatedKeys(frame.dict);
        add(makeValue(std::move(frame.dict)));
        return;
    }
  }

  void endLeaf() {
    switch (leaf_) {
      case Element::Key:
        stack_.back().key = String{std::move(text_), std::nullopt};
        text_.clear();
        return;
      case Element::String:
        add(makeValue(String{std::move(text_), std::nullopt}));
        text_.clear();
        return;
      case Element::True:
      case Element::False:
        if (!trim(text_).empty()) return fail("text inside <true/> or <false/>");
        add(makeValue(leaf_ == Element::True));
        return;
      case Element::Integer:
        if (auto i = parseInteger(text_)) return void(add(makeValue(*i)));
        return fail("bad <integer>");
      case Element::Real:
        if (auto r = parseReal(text_)) return void(add(makeValue(Real{*r, false})));
        return fail("bad <real>");
      case Element::Date:
        if (auto d = parseDate(text_)) return void(add(makeValue(Date{*d})));
        return fail("bad <date>");
      case Element::Data:
        if (auto bytes = decodeBase64(text_)) return void(add(makeValue(Data{std::move(*bytes)})));
        return fail("bad base64 in <data>");
      default:
        return fail("internal error");
    }
  }

  void text(std::string_view s) {
    if (!error_.empty()) return;
    if (inLeaf_) {
      text_.append(s);
      return;
    }
    if (!trim(s).empty()) fail("text outside a value element");
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<XmlReader*>(self)->start(name);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<XmlReader*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    static_cast<XmlReader*>(self)->text(std::string_view(s, static_cast<size_t>(len)));
  }
  static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<XmlReader*>(self)->fail("entity declarations are not accepted");
  }
  // Expat asks for an encoding it does not know. A known single-byte one is handed over as a
  // table; a Windows-1252 file holding one of the bytes that encoding leaves undefined is
  // refused as beyond this reader (other readers map those bytes differently, and guessing
  // would change the main application's text when the file is written back).
  int unknownEncoding(std::string_view name, XML_Encoding* info) {
    const std::array<int, 256>* table = singleByteEncoding(name);
    if (!table) {
      encodingProblem_ = "XML: encoding \"" + std::string(name) + "\" is not converted";
      return XML_STATUS_ERROR;
    }
    for (char c : input_) {
      if ((*table)[static_cast<unsigned char>(c)] < 0) {
        encodingProblem_ =
            "XML: a byte that encoding \"" + std::string(name) + "\" leaves undefined";
        return XML_STATUS_ERROR;
      }
    }
    std::copy(table->begin(), table->end(), info->map);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  static int XMLCALL onUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info) {
    return static_cast<XmlReader*>(self)->unknownEncoding(name, info);
  }
  static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<XmlReader*>(self)->fail(std::string("undeclared entity &") + name + ";");
  }

  const Limits& limits_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  bool inLeaf_ = false;
  Element leaf_ = Element::String;
  std::string text_;
  size_t elements_ = 0;
  ValuePtr root_;
  std::string error_;
  Failure failure_ = Failure::NotPropertyList;
  std::string_view input_;       // the whole document
  std::string encodingProblem_;  // why a declared encoding was refused
};

}  // namespace

ParseResult parseXml(std::string_view bytes, const Limits& limits) {
  return XmlReader(limits).run(bytes);
}

}  // namespace tintdock::plist::detail
