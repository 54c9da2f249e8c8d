#include "testing/plist_fixture.h"

#include <memory>
#include <stdexcept>

#include "testing/testing.h"

namespace tintdock::testing {

namespace {

plist::ValuePtr make(plist::Value value) {
  return std::make_shared<plist::Value>(std::move(value));
}

}  // namespace

void writePlist(const std::string& path, const plist::Value& root, PlistWriter writer) {
  std::optional<std::string> bytes = plist::writeBinary(root);
  if (!bytes) throw std::runtime_error("cannot serialise a fixture for " + path);
  writeFile(path, *bytes);
  if (writer == PlistWriter::Ours) return;
  // plistlib reads what our writer wrote and writes it again in its own way.
  python(R"(
with open(sys.argv[1], 'rb') as f:
    value = plistlib.load(f)
fmt = plistlib.FMT_XML if sys.argv[2] == 'xml' else plistlib.FMT_BINARY
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(value, f, fmt=fmt)
)",
         {path, writer == PlistWriter::PythonXml ? "xml" : "binary"});
}

void writePlist(const std::string& path, plist::Dictionary dict, PlistWriter writer) {
  writePlist(path, plist::Value{std::move(dict)}, writer);
}

plist::ValuePtr plistFromJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.size() == 1 && value.contains("$data")) {
        return plist::makeData(value["$data"].get<std::string>());
      }
      plist::Dictionary dict;
      for (const auto& [key, item] : value.items()) plist::setValue(dict, key, plistFromJson(item));
      return plist::makeDictionary(std::move(dict));
    }
    case nlohmann::json::value_t::array: {
      plist::Array array;
      for (const auto& item : value) array.push_back(plistFromJson(item));
      return make(plist::Value{std::move(array)});
    }
    case nlohmann::json::value_t::string:
      return plist::makeString(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return plist::makeBool(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return make(plist::Value{plist::Integer{value.get<int64_t>()}});
    case nlohmann::json::value_t::number_unsigned:
      return make(plist::Value{plist::Integer{value.get<uint64_t>()}});
    case nlohmann::json::value_t::number_float:
      return plist::makeReal(value.get<double>());
    default:
      throw std::invalid_argument("a property list cannot hold " + value.dump());
  }
}

}  // namespace tintdock::testing
