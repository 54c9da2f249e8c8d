// The template model: decodeTemplates on arbitrary stored bytes (both colour-key variants) and
// parseBrowserTemplates on arbitrary browser lists. Whatever is accepted must encode and decode
// back to equal records, and its wire form must serialise.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "json_util.h"
#include "template_model.h"

namespace {

using namespace tintdock;
using tintdock::fuzz::check;

void roundTrip(const std::vector<model::ColorTemplate>& templates, model::ColorKeys keys) {
  auto bytes = model::encodeTemplates(templates, keys);
  check(bytes.has_value(), "accepted templates do not encode");
  auto again = model::decodeTemplates(*bytes, keys);
  check(again.has_value(), "encoded templates do not decode");
  check(*again == templates, "templates change on a round trip");
  for (const auto& t : templates) {
    check(json::dumpCompact(model::templateWireObject(t, keys)).has_value(),
          "a wire object does not serialise");
  }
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

  // The legacy host's builder: only an array of objects reaches it.
  auto value = json::parse(bytes);
  if (!value || !value->is_array()) return 0;
  for (const auto& element : *value) {
    if (!element.is_object()) return 0;
  }
  size_t logged = 0;
  auto built = model::parseBrowserTemplates(*value, [&](std::string_view) { ++logged; });
  check(built.size() <= value->size(), "more templates built than sent");
  roundTrip(built, model::ColorKeys::Basic);
  return 0;
}
