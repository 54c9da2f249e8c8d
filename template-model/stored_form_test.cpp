#include "template-model/stored_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tintdock::model {
namespace {

constexpr const char* kUuid = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// What one program reads from a stored text: ids, names, hex and flags in order, or nothing.
struct Collected : StoredFormVisitor {
  std::vector<std::string> items;
  void storedTemplate(const StoredTemplate& t) override {
    items.push_back("T " + std::string(t.id) + " " + std::string(t.name) + " " +
                    std::to_string(t.colorCount));
  }
  void storedColor(const StoredColor& c) override {
    items.push_back("C " + std::string(c.id) + " " + std::string(c.name) + " " +
                    std::string(c.hex) + (c.isAutoNamed ? " auto" : "") +
                    (c.isLocked ? " locked" : ""));
  }
};

std::optional<std::vector<std::string>> readWith(const std::string& text,
                                                 const StoredFormRules& rules) {
  Collected collected;
  if (!readStoredForm(text, rules, collected)) return std::nullopt;
  return collected.items;
}

std::string stored(const std::string& templateId, const std::string& colorBody) {
  return R"([{"id":")" + templateId + R"(","name":"T","colors":[{)" + colorBody + "}]}]";
}

TEST(StoredForm, EachProgramReadsByItsRules) {
  const std::string id = kUuid;
  const std::string color = R"("id":")" + id + R"(","name":"c","hex":"#fff")";
  struct Case {
    const char* what;
    std::string text;
    bool helper, legacy, mcp;  // accepted by each program
  };
  const Case cases[] = {
      {"UUIDs and flags", stored(id, color + R"(,"isAutoNamed":true,"isLocked":null)"), true, true,
       true},
      {"plain-text template id", stored("palette-1", color), false, false, true},
      {"plain-text colour id", stored(id, R"("id":"c1","name":"c","hex":"#fff")"), false, false,
       true},
      {"flag of another type", stored(id, color + R"(,"isLocked":"yes")"), false, true, true},
      {"bad flag replaced by a later good one",
       stored(id, color + R"(,"isLocked":1,"isLocked":false)"), true, true, true},
      {"good id replaced by a later number", stored(id, color + R"(,"id":7)"), false, false, false},
      {"missing hex", stored(id, R"("id":")" + id + R"(","name":"c")"), false, false, false},
      {"unknown keys of any kind", stored(id, color + R"(,"x":{"y":[1,{"z":null}]})"), true, true,
       true},
      {"not JSON", stored(id, color) + ",", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readWith(c.text, kHelperRules).has_value(), c.helper) << c.what;
    EXPECT_EQ(readWith(c.text, kLegacyHostRules).has_value(), c.legacy) << c.what;
    EXPECT_EQ(readWith(c.text, kMcpRules).has_value(), c.mcp) << c.what;
  }
}

TEST(StoredForm, DeliversRecordsInStoredOrderWithTheLastOfRepeatedKeys) {
  const std::string text =
      R"([{"name":"first","id":"a","colors":[{"id":"x","name":"n1","hex":"#1","name":"n2"}]},)"
      R"({"colors":[{"id":"y"}],"id":"b","name":"second","colors":[]}])";
  EXPECT_EQ(readWith(text, kMcpRules),
            (std::vector<std::string>{"T a first 1", "C x n2 #1", "T b second 0"}));
  // Flags are delivered only to the program that reads them.
  const std::string flagged = stored(
      kUuid, R"("id":")" + std::string(kUuid) + R"(","name":"c","hex":"h","isAutoNamed":true)");
  EXPECT_EQ(readWith(flagged, kHelperRules)->back(), "C " + std::string(kUuid) + " c h auto");
  EXPECT_EQ(readWith(flagged, kLegacyHostRules)->back(), "C " + std::string(kUuid) + " c h");
}

// A text read where it lies, the reader free to look past its end: what follows it in the
// buffer (the rest of a preference file) must change nothing that is read or refused.
TEST(StoredForm, ReadsInPlaceAsFromACopy) {
  const std::string whole = stored("p", R"("id":"c1","name":"c","hex":"#fff")");
  const std::string texts[] = {
      whole,
      "[]",
      "",
      whole + " ",
      whole + ",",
      whole.substr(0, whole.size() - 1),       // the closing bracket missing
      whole.substr(0, whole.find("#ff") + 3),  // cut inside a string
      "[1",
      "[tru",
      "[{\"id\":\"p\\",  // cut inside an escape
  };
  const std::string followers[] = {
      std::string(json::kReadPadding, ']'),
      std::string(json::kReadPadding, '"'),
      std::string(json::kReadPadding, '7'),
      std::string(json::kReadPadding, 'e'),
      std::string(json::kReadPadding, '\0'),
      std::string(json::kReadPadding, '\xff'),
      "]" + whole + std::string(json::kReadPadding, ' '),
  };
  for (const std::string& text : texts) {
    const auto fromCopy = readWith(text, kMcpRules);
    for (const std::string& follower : followers) {
      const std::string buffer = text + follower;
      Collected inPlace;
      bool read = readStoredForm(std::string_view(buffer).substr(0, text.size()), kMcpRules,
                                 inPlace, follower.size());
      ASSERT_EQ(read, fromCopy.has_value()) << text << " followed by " << follower;
      if (read) {
        EXPECT_EQ(inPlace.items, *fromCopy) << text << " followed by " << follower;
      }
    }
  }
}

}  // namespace
}  // namespace tintdock::model
