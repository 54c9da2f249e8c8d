// Rewriting top-level keys of a binary property list by copying the stored objects: the file
// changes in layout, never in value. Every case is compared with what decoding the whole file,
// changing the dictionary and writing it again gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "plist/plist.h"
#include "prefs/preferences.h"
#include "testing/testing.h"

namespace tintdock::plist {
namespace {

using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

// ---- hand-made files ----------------------------------------------------------------------

// One stored object: its bytes, then (for a container) references to other objects by index.
struct Obj {
  std::string bytes;
  std::vector<uint64_t> refs;
};

std::string bigEndian(uint64_t v, unsigned n) {
  std::string out;
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string counted(unsigned char kind, uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind | count));
  return std::string(1, static_cast<char>(kind | 0x0F)) + "\x11" + bigEndian(count, 2);
}

Obj ascii(std::string_view text) { return {counted(0x50, text.size()) + std::string(text), {}}; }
Obj utf16(std::u16string_view units) {
  std::string bytes = counted(0x60, units.size());
  for (char16_t u : units) bytes += bigEndian(u, 2);
  return {bytes, {}};
}
Obj int8(uint8_t v) { return {"\x10" + bigEndian(v, 1), {}}; }
Obj raw(std::string bytes) { return {std::move(bytes), {}}; }
Obj data(size_t size, char fill) { return {counted(0x40, size) + std::string(size, fill), {}}; }
Obj arrayOf(std::vector<uint64_t> items) { return {counted(0xA0, items.size()), std::move(items)}; }
Obj dictOf(std::vector<uint64_t> keys, std::vector<uint64_t> values) {
  std::string head = counted(0xD0, keys.size());
  keys.insert(keys.end(), values.begin(), values.end());
  return {head, std::move(keys)};
}

struct Layout {
  unsigned refSize = 1;
  bool reversed = false;                 // objects stored last to first
  std::map<uint64_t, uint64_t> aliases;  // object -> the object whose bytes it shares
  std::string unreachable;               // bytes of an object nothing refers to
};

// A binary property list of `objects` whose top object is object 0.
std::string assemble(const std::vector<Obj>& objects, const Layout& layout = {}) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets(objects.size());
  out += layout.unreachable;
  for (size_t k = 0; k < objects.size(); ++k) {
    const size_t i = layout.reversed ? objects.size() - 1 - k : k;
    if (layout.aliases.count(i)) continue;
    offsets[i] = out.size();
    out += objects[i].bytes;
    for (uint64_t r : objects[i].refs) out += bigEndian(r, layout.refSize);
  }
  for (const auto& [object, target] : layout.aliases) offsets[object] = offsets[target];
  const uint64_t table = out.size();
  const unsigned offsetSize = table > 0xFFFF ? 4 : table > 0xFF ? 2 : 1;
  for (uint64_t o : offsets) out += bigEndian(o, offsetSize);
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(layout.refSize);
  out += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
  return out;
}

// ---- the comparison ----------------------------------------------------------------------

// What updateFile made before: the whole file decoded, changed and written again.
ValuePtr rewrittenByDecoding(std::string_view bytes, const std::vector<KeyChange>& changes) {
  Dictionary entries = *parse(bytes).root->dictionary();
  applyChanges(entries, changes);
  std::optional<std::string> written = writeBinary(Value{std::move(entries)});
  if (!written) return nullptr;
  return parse(*written).root;
}

// Checks that the rewrite of `bytes` reads back as the decoded rewrite does; returns it.
std::string expectSameValue(std::string_view bytes, const std::vector<KeyChange>& changes) {
  const ParseResult original = parse(bytes);
  EXPECT_TRUE(original.root && original.root->isDictionary()) << original.error;
  if (!original.root || !original.root->isDictionary()) return {};
  const ValuePtr expected = rewrittenByDecoding(bytes, changes);
  std::optional<std::string> rewritten = rewriteBinary(bytes, changes);
  EXPECT_TRUE(rewritten.has_value());
  if (!rewritten || !expected) return {};
  const ParseResult back = parse(*rewritten);
  EXPECT_TRUE(back.root) << back.error;
  if (back.root) {
    EXPECT_TRUE(equal(*back.root, *expected));
  }
  return *rewritten;
}

const ValuePtr kReal = makeReal(2.5);
const ValuePtr kText = makeString("r\u00e9sum\u00e9");

struct Case {
  const char* name;
  std::vector<Obj> objects;
  Layout layout;
  std::vector<KeyChange> changes;
};

// Object 0 is the top dictionary in every case.
std::vector<Case> handMadeCases() {
  const Obj keyA = ascii("a"), keyB = ascii("b"), keyC = ascii("c");
  return {
      {"set a kept key's neighbour",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, int8(7), ascii("x")},
       {},
       {{"a", kReal}}},
      {"a key added", {dictOf({1}, {2}), keyA, int8(7)}, {}, {{"new", kText}}},
      {"a key removed",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, int8(7), ascii("x")},
       {},
       {{"a", nullptr}}},
      {"every key removed", {dictOf({1}, {2}), keyA, int8(7)}, {}, {{"a", nullptr}}},
      {"shared object reached from a kept and a replaced value",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, arrayOf({5}), dictOf({6}, {5}), data(40, 'z'), keyC},
       {},
       {{"a", kReal}}},
      {"a kept value shared by two keys",
       {dictOf({1, 2, 3}, {4, 4, 5}), keyA, keyB, keyC, arrayOf({5}), ascii("s")},
       {},
       {{"c", kReal}}},
      {"UTF-16 keys and strings",
       {dictOf({1, 2, 3}, {4, 5, 6}), utf16(u"a"), utf16(u"k\u00e9y"), utf16(u"\xD800x"),
        utf16(u"abc"), utf16(u"\U0001F600"), utf16(u"\xDC00")},
       {},
       {{"k\u00e9y", kReal}, {"more", kText}}},
      {"float32 reals, 16-byte integers, UIDs, dates, null and fill",
       {dictOf({1}, {2}), keyA, arrayOf({3, 4, 5, 6, 7, 8, 9, 10, 11}),
        raw(std::string("\x22\x3f\xc0\x00\x00", 5)),
        raw("\x14" + bigEndian(1, 8) + bigEndian(2, 8)), raw("\x80\x05"),
        raw(std::string("\x82\x00\x01\x00", 4)), raw(std::string("\x33", 1) + bigEndian(1, 8)),
        raw(std::string("\x00", 1)), raw("\x0f"), raw(std::string("\x13", 1) + bigEndian(1, 8)),
        raw("\x08")},
       {},
       {{"b", kReal}}},
      {"duplicate top-level keys",
       {dictOf({1, 2, 3, 4}, {5, 6, 7, 8}), keyA, keyB, utf16(u"a"), keyA, int8(1), int8(2),
        int8(3), int8(4)},
       {},
       {{"b", kReal}}},
      {"duplicate top-level key replaced",
       {dictOf({1, 2, 3}, {4, 5, 6}), keyA, keyB, keyA, int8(1), int8(2), int8(3)},
       {},
       {{"a", kReal}}},
      {"nested duplicate keys",
       {dictOf({1}, {2}), keyA, dictOf({3, 3, 4}, {5, 6, 7}), keyB, keyC, int8(1), int8(2),
        int8(3)},
       {},
       {{"z", kReal}}},
      {"a non-minimal count and reference width kept readable",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, raw(std::string("\x5f\x10\x03xyz", 6)), arrayOf({3})},
       [] {
         Layout l;
         l.refSize = 2;
         return l;
       }(),
       {{"c", kReal}}},
      {"objects stored out of order",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, arrayOf({5, 5}), ascii("v"), data(3, 'q')},
       [] {
         Layout l;
         l.reversed = true;
         l.unreachable = std::string("\x4f\x10\x05zzzzz", 8);
         return l;
       }(),
       {{"b", kReal}}},
      {"objects that overlap",
       {dictOf({1, 2}, {3, 4}), keyA, keyB, ascii("v"), ascii("v")},
       [] {
         Layout l;
         l.aliases = {{4, 3}, {2, 1}};
         return l;
       }(),
       {{"c", kReal}}},
  };
}

TEST(PlistRewriteTest, HandMadeFilesKeepTheirValue) {
  for (const Case& c : handMadeCases()) {
    SCOPED_TRACE(c.name);
    expectSameValue(assemble(c.objects, c.layout), c.changes);
  }
}

// Equal values can still differ in form; the copied objects keep theirs byte for byte.
TEST(PlistRewriteTest, KeptObjectsKeepTheirStoredForm) {
  const std::vector<std::string> forms = {
      std::string("\x13", 1) + bigEndian(1, 8),    // 1 as an 8-byte integer
      std::string("\x22\x3f\xc0\x00\x00", 5),      // a float32 real
      std::string("\x61\x00\x41", 3),              // "A" as UTF-16
      std::string("\x5f\x10\x03xyz", 6),           // a count written out
      "\x14" + bigEndian(0, 8) + bigEndian(5, 8),  // 5 in 16 bytes
      std::string("\x83\x00\x00\x00\x07", 5),      // a 4-byte UID
  };
  std::vector<Obj> objects = {dictOf({1, 2}, {3, 4}), ascii("a"), ascii("b"), ascii("old"),
                              arrayOf({})};
  for (const std::string& form : forms) {
    objects[4].refs.push_back(objects.size());
    objects.push_back(raw(form));
  }
  objects[4].bytes = counted(0xA0, forms.size());
  const std::string rewritten = expectSameValue(assemble(objects), {{"a", kReal}});
  for (const std::string& form : forms) {
    EXPECT_NE(rewritten.find(form), std::string::npos) << ::testing::PrintToString(form);
  }
  const ValuePtr back = parse(rewritten).root;
  ASSERT_TRUE(back);
  const Array& kept = std::get<Array>(back->find("b")->v);
  EXPECT_TRUE(std::get<Real>(kept[1]->v).isFloat32);
  EXPECT_TRUE(kept[2]->string()->utf16);
  EXPECT_EQ(rewritten.find("old"), std::string::npos);
}

// A replaced value that was the only path to a large data value takes it out of the file, and
// the offsets narrow with it; a large new value widens them.
TEST(PlistRewriteTest, UnreachableObjectsAreDroppedAndWidthsFollowTheSize) {
  const std::vector<Obj> objects = {dictOf({1, 2}, {3, 4}), ascii("big"), ascii("keep"),
                                    data(70'000, 'd'), int8(1)};
  const std::string original = assemble(objects);
  ASSERT_EQ(original[original.size() - 26], 4);  // offsets 4 bytes wide
  const std::string smaller = expectSameValue(original, {{"big", kReal}});
  EXPECT_LT(smaller.size(), 100u);
  EXPECT_EQ(smaller[smaller.size() - 26], 1);

  const std::string larger =
      expectSameValue(smaller, {{"big", makeData(std::string(70'000, 'e'))}});
  EXPECT_EQ(larger[larger.size() - 26], 4);
  // Writing again and again does not grow the file.
  EXPECT_EQ(expectSameValue(larger, {{"big", makeData(std::string(70'000, 'f'))}}).size(),
            larger.size());
}

// Object numbers outgrow one and then two bytes of reference when new values are added.
TEST(PlistRewriteTest, ReferenceWidthGrowsWithTheObjectCount) {
  for (const size_t count : {250u, 65'530u}) {
    SCOPED_TRACE(count);
    Array items;
    for (size_t i = 0; i < count - 4; ++i) items.push_back(makeReal(static_cast<double>(i)));
    Dictionary top;
    top.emplace_back(String{"items", std::nullopt}, std::make_shared<Value>(Value{items}));
    const std::string original = *writeBinary(Value{top});
    const unsigned before = static_cast<unsigned char>(original[original.size() - 25]);
    Array added;
    for (int i = 0; i < 20; ++i) added.push_back(makeString("n" + std::to_string(i)));
    const std::string rewritten =
        expectSameValue(original, {{"added", std::make_shared<Value>(Value{added})}});
    EXPECT_GT(static_cast<unsigned char>(rewritten[rewritten.size() - 25]), before);
  }
}

// ---- every file we have ------------------------------------------------------------------

// Python's plistlib reads each pair of files to the same value (or fails on both: it cannot
// read UTF-16 text holding a lone surrogate).
void expectPlistlibAgrees(const std::vector<std::string>& pairs) {
  const std::string script = R"PY(
import struct, math
def norm(x):
    if isinstance(x, float): return ("real", struct.pack(">d", x))
    if isinstance(x, dict): return ("dict", [(k, norm(v)) for k, v in x.items()])
    if isinstance(x, list): return ("array", [norm(v) for v in x])
    return (type(x).__name__, x)
def load(p):
    try:
        return norm(plistlib.load(open(p, "rb")))
    except Exception as e:
        return "unreadable"
args = sys.argv[1:]
bad = [args[i + 1] for i in range(0, len(args), 2) if load(args[i]) != load(args[i + 1])]
print(json.dumps(bad))
)PY";
  EXPECT_EQ(tintdock::testing::python(script, pairs), "[]\n");
}

// Random files of every kind plistlib writes (its own layout: a writer independent of ours).
std::vector<std::string> plistlibFiles(const std::string& folder, int count) {
  const std::string script = R"PY(
import random
def value(r, depth):
    k = r.randrange(12 if depth < 4 else 7)
    if k == 0: return r.randrange(-2**63, 2**64)
    if k == 1: return r.random() * 10 ** r.randrange(-5, 20)
    if k == 2: return "".join(chr(r.choice([r.randrange(32, 127), r.randrange(0xA0, 0xD7FF), r.randrange(0x10000, 0x10FFFF)])) for _ in range(r.randrange(20)))
    if k == 3: return bytes(r.randrange(256) for _ in range(r.choice([0, 3, 300])))
    if k == 4: return r.random() < 0.5
    if k == 5: return plistlib.UID(r.randrange(2**32))
    if k == 6: return datetime.datetime(2001, 1, 1) + datetime.timedelta(seconds=r.randrange(10**9))
    if k < 9: return [value(r, depth + 1) for _ in range(r.randrange(20))]
    shared = value(r, depth + 1)
    return {("k%d" % i if r.random() < 0.7 else "k\u00e9%d" % i): (shared if r.random() < 0.3 else value(r, depth + 1)) for i in range(r.randrange(20))}
out = []
for seed in range(int(sys.argv[2])):
    r = random.Random(seed)
    top = {"k%d" % i: value(r, 1) for i in range(r.randrange(1, 12))}
    path = "%s/random%d.plist" % (sys.argv[1], seed)
    with open(path, "wb") as f:
        plistlib.dump(top, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    out.append(path)
print("\n".join(out))
)PY";
  std::vector<std::string> paths;
  std::string listed = tintdock::testing::python(script, {folder, std::to_string(count)});
  for (size_t at = 0; at < listed.size();) {
    const size_t end = listed.find('\n', at);
    paths.push_back(listed.substr(at, end - at));
    at = end == std::string::npos ? listed.size() : end + 1;
  }
  return paths;
}

std::vector<std::string> fuzzCorpus() {
  std::vector<std::string> files;
  const char* source = std::getenv("TINTDOCK_SOURCE_DIR");
  const std::filesystem::path folder =
      (source ? std::filesystem::path(source)
              : std::filesystem::path(__FILE__).parent_path().parent_path()) /
      "fuzz" / "corpus" / "plist";
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(readFile(entry.path().string()));
  }
  return files;
}

// Changes that touch the file's first key, add one and remove its last.
std::vector<KeyChange> changesFor(const Value& top, std::vector<std::string>& keys) {
  const Dictionary& d = *top.dictionary();
  keys.clear();
  keys.reserve(3);
  keys.push_back(d.empty() ? "first" : d.front().first.text);
  keys.push_back("added");
  keys.push_back(d.empty() ? "none" : d.back().first.text);
  return {{keys[0], kReal}, {keys[1], kText}, {keys[2], nullptr}};
}

TEST(PlistRewriteTest, EveryCorpusFileKeepsItsValue) {
  TempHome home;
  std::vector<std::string> inputs;
  for (const Case& c : handMadeCases()) inputs.push_back(assemble(c.objects, c.layout));
  for (std::string& f : fuzzCorpus()) inputs.push_back(std::move(f));
  for (const std::string& path : plistlibFiles(home.path(), 200)) {
    inputs.push_back(readFile(path));
  }
  std::vector<std::string> pairs;
  size_t rewritten = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const ParseResult original = parse(inputs[i]);
    if (!original.root || !original.root->isDictionary() || original.format != Format::Binary) {
      continue;
    }
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    const std::vector<KeyChange> changes = changesFor(*original.root, keys);
    const std::string ours = expectSameValue(inputs[i], changes);
    Dictionary entries = *original.root->dictionary();
    applyChanges(entries, changes);
    const std::string base = home.path() + "/pair" + std::to_string(i);
    writeFile(base + ".decoded", *writeBinary(Value{std::move(entries)}));
    writeFile(base + ".copied", ours);
    pairs.push_back(base + ".decoded");
    pairs.push_back(base + ".copied");
    ++rewritten;
  }
  std::printf("rewrote %zu of %zu files\n", rewritten, inputs.size());
  EXPECT_GE(rewritten, 200u);
  expectPlistlibAgrees(pairs);
}

// ---- the preference file ----------------------------------------------------------------

TEST(PlistRewriteTest, UpdateFileRewritesABinaryFileAndDecodesTheRest) {
  TempHome home;
  const std::string path = home.preferencesFile("domain.plist");
  const std::vector<std::pair<const char*, std::string>> files = {
      {"binary", assemble(handMadeCases()[4].objects)},
      {"xml", R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
              "<key>a</key><integer>1</integer><key>b</key><string>x</string></dict></plist>"},
      {"damaged", std::string("bplist00\xd1\x01\x02", 11)},
      {"not a dictionary", assemble({arrayOf({1}), int8(1)})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(path, bytes);
    const ValuePtr before = parse(bytes).root;
    ASSERT_TRUE(prefs::updateFile(path, {{"a", kReal}, {"new", kText}}).ok);
    Dictionary expected;
    if (before && before->isDictionary()) expected = *before->dictionary();
    applyChanges(expected, std::vector<KeyChange>{{"a", kReal}, {"new", kText}});
    const ParseResult after = parse(readFile(path));
    ASSERT_TRUE(after.root) << after.error;
    EXPECT_EQ(after.format, Format::Binary);
    EXPECT_TRUE(equal(*after.root, Value{expected}));
  }
}

}  // namespace
}  // namespace tintdock::plist
