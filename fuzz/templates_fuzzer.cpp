// The template model: decodeTemplates on arbitrary stored bytes (both colour-key variants and
// the MCP server's rules) and parseBrowserTemplates on arbitrary browser lists. Whatever is
// accepted must encode and decode back to equal records, and its wire form must serialise and
// be written directly as the tree writer writes it. The JSON reader itself must accept exactly
// what the tree parser accepts under the long-standing rules, and read the same values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json/tree.h"
#include "template-model/stored_form.h"
#include "template-model/template_model.h"
#include "testing/model_trees.h"

namespace {

using namespace tintdock;
using tintdock::fuzz::check;

// The tree parser under the rules the programs have always read with: no NUL byte, arrays
// and objects at most json::kMaxNesting deep.
std::optional<json::Json> treeReading(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json::kMaxNesting) return std::nullopt;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  json::Json value = json::Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

struct PaletteIds : model::StoredFormVisitor {
  std::vector<std::string> ids;
  void storedTemplate(const model::StoredTemplate& t) override { ids.emplace_back(t.id); }
  void storedColor(const model::StoredColor& c) override { ids.emplace_back(c.id); }
};

void roundTrip(const std::vector<model::ColorTemplate>& templates, model::ColorKeys keys) {
  auto bytes = model::encodeTemplates(templates, keys);
  check(bytes.has_value(), "accepted templates do not encode");
  auto again = model::decodeTemplates(*bytes, keys);
  check(again.has_value(), "encoded templates do not decode");
  check(*again == templates, "templates change on a round trip");
  json::Json wire = json::Json::array();
  for (const auto& t : templates) {
    check(json::dumpCompact(model::wireObjectTree(t, keys)).has_value(),
          "a wire object does not serialise");
    wire.push_back(model::wireObjectTree(t, keys));
  }
  std::string direct = model::templatesWireText(templates, keys);
  check(direct == json::dumpCompact(wire).value_or(""), "the wire text differs from the tree's");
}

std::vector<model::ColorTemplate> withoutFlags(std::vector<model::ColorTemplate> templates) {
  for (auto& t : templates) {
    for (auto& c : t.colors) c.isAutoNamed = c.isLocked = false;
  }
  return templates;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto full = model::decodeTemplates(bytes, model::ColorKeys::Full);
  auto basic = model::decodeTemplates(bytes, model::ColorKeys::Basic);
  // The host that reads the flags is the stricter reader: what it accepts, the other accepts.
  if (full) {
    check(basic.has_value(), "the basic reader refused what the full reader accepted");
    check(*basic == withoutFlags(*full), "the two readers disagree");
    roundTrip(*full, model::ColorKeys::Full);
  }
  if (basic) roundTrip(*basic, model::ColorKeys::Basic);
  // The MCP server reads ids as text: it accepts at least what the hosts accept.
  PaletteIds palettes;
  bool mcp = model::readStoredForm(bytes, model::kMcpRules, palettes);
  if (basic) check(mcp, "the MCP server's reader refused what a host accepted");

  std::optional<json::Json> tree = treeReading(bytes);
  json::Document document;
  bool parsed = document.parse(bytes);
  check(parsed == tree.has_value(), "the JSON reader and the tree parser disagree on acceptance");
  if (parsed) {
    check(json::toTree(document.root()) == *tree, "the JSON reader reads other values");
  }

  // The legacy host's builder: only an array of objects reaches it, straight from the document.
  if (!parsed) return 0;
  std::optional<json::Array> list = json::arrayOfObjects(document.root());
  if (!list) return 0;
  size_t logged = 0;
  auto built = model::parseBrowserTemplates(*list, [&](std::string_view) { ++logged; });
  check(built.size() <= list->size(), "more templates built than sent");
  // The tree form reads the same records.
  check(model::parseBrowserTemplates(*tree, {}) == built, "the tree form builds other records");
  roundTrip(built, model::ColorKeys::Basic);
  return 0;
}
