#include "plist/plist.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plist/internal.h"
#include "testing/testing.h"

namespace tintdock::plist {
namespace {

using nlohmann::json;
using tintdock::testing::readFile;
using tintdock::testing::TempHome;
using tintdock::testing::writeFile;

// ---- helpers ------------------------------------------------------------------------------

std::string int128Text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string digits;
  while (u) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

std::string hex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string doubleBits(double d) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

// The same description Python prints for plistlib's values (see kDescribePy): a tagged tree
// that compares exactly (reals and dates by their bits, integers as decimal text).
json describe(const Value& value) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return {{"null", true}};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {{"bool", x}};
        } else if constexpr (std::is_same_v<T, Integer>) {
          return {{"int", int128Text(x.value)}};
        } else if constexpr (std::is_same_v<T, Real>) {
          return {{"real", doubleBits(x.value)}};
        } else if constexpr (std::is_same_v<T, Date>) {
          return {{"date", doubleBits(x.secondsSince2001)}};
        } else if constexpr (std::is_same_v<T, Data>) {
          return {{"data", hex(x.bytes)}};
        } else if constexpr (std::is_same_v<T, String>) {
          return {{"string", x.text}};
        } else if constexpr (std::is_same_v<T, Uid>) {
          return {{"uid", std::to_string(x.value)}};
        } else if constexpr (std::is_same_v<T, Array>) {
          json items = json::array();
          for (const auto& item : x) items.push_back(describe(*item));
          return {{"array", items}};
        } else {
          json entries = json::array();
          for (const auto& [key, item] : x)
            entries.push_back(json::array({key.text, describe(*item)}));
          return {{"dict", entries}};
        }
      },
      value.v);
}

constexpr std::string_view kDescribePy = R"PY(
import struct
def d(x):
    if x is None: return {"null": True}
    if isinstance(x, bool): return {"bool": x}
    if isinstance(x, int): return {"int": str(x)}
    if isinstance(x, float): return {"real": struct.pack(">d", x).hex()}
    if isinstance(x, str): return {"string": x}
    if isinstance(x, bytes): return {"data": x.hex()}
    if isinstance(x, plistlib.UID): return {"uid": str(x.data)}
    if isinstance(x, datetime.datetime):
        s = (x - datetime.datetime(2001, 1, 1)).total_seconds()
        return {"date": struct.pack(">d", s).hex()}
    if isinstance(x, list): return {"array": [d(v) for v in x]}
    if isinstance(x, dict): return {"dict": [[k, d(v)] for k, v in x.items()]}
    raise TypeError(type(x))
)PY";

// Python's reading of each file named on the command line, as descriptions.
json describeWithPlistlib(const std::vector<std::string>& paths) {
  std::string script = std::string(kDescribePy) + R"PY(
print(json.dumps([d(plistlib.load(open(p, "rb"))) for p in sys.argv[1:]]))
)PY";
  return json::parse(tintdock::testing::python(script, paths));
}

ValuePtr parsed(std::string_view bytes, const Limits& limits = {}) {
  return parse(bytes, limits).root;
}

template <class T>
ValuePtr node(T payload) {
  auto v = std::make_shared<Value>();
  v->v = std::move(payload);
  return v;
}
ValuePtr integer(__int128 v) { return node(Integer{v}); }
ValuePtr array(std::vector<ValuePtr> items) { return node(Array(std::move(items))); }
ValuePtr dict(std::vector<std::pair<std::string, ValuePtr>> entries) {
  Dictionary d;
  for (auto& [k, v] : entries) d.emplace_back(String{k, std::nullopt}, v);
  return node(std::move(d));
}

// ---- binary fixtures made by hand ---------------------------------------------------------

std::string bigEndian(uint64_t v, unsigned n) {
  std::string out;
  for (unsigned i = n; i-- > 0;) {
    out.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0');
  }
  return out;
}

// Lays out objects after the header, then the offset table and the trailer; every trailer
// field can be overridden to make a damaged file.
struct Bplist {
  std::vector<std::string> objects;
  unsigned offsetSize = 1;
  unsigned refSize = 1;
  uint64_t top = 0;
  std::optional<uint64_t> numObjects;
  std::optional<uint64_t> tableOffset;
  std::vector<std::pair<size_t, uint64_t>> offsetOverrides;  // object, offset

  std::string build() const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(out.size());
      out += o;
    }
    for (auto [i, off] : offsetOverrides) offsets[i] = off;
    const uint64_t table = out.size();
    for (uint64_t off : offsets) out += bigEndian(off, offsetSize);
    out += std::string(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    out += bigEndian(numObjects.value_or(objects.size()), 8);
    out += bigEndian(top, 8);
    out += bigEndian(tableOffset.value_or(table), 8);
    return out;
  }

  // An array or dictionary object with the builder's ref size.
  std::string container(unsigned char high, const std::vector<uint64_t>& refs,
                        uint64_t count) const {
    std::string out;
    if (count < 15) {
      out.push_back(static_cast<char>(high | count));
    } else {
      out.push_back(static_cast<char>(high | 0x0F));
      out += "\x13" + bigEndian(count, 8);
    }
    for (uint64_t r : refs) out += bigEndian(r, refSize);
    return out;
  }
  std::string arr(const std::vector<uint64_t>& refs) const {
    return container(0xA0, refs, refs.size());
  }
  std::string dic(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) const {
    std::vector<uint64_t> refs = keys;
    refs.insert(refs.end(), values.begin(), values.end());
    return container(0xD0, refs, keys.size());
  }
};

std::string ascii(std::string_view s) {
  std::string out;
  if (s.size() < 15) {
    out.push_back(static_cast<char>(0x50 | s.size()));
  } else {
    out += "\x5F\x13" + bigEndian(s.size(), 8);
  }
  return out + std::string(s);
}

std::string bytesOf(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// ---- plistlib as the oracle ---------------------------------------------------------------

constexpr std::string_view kSamplesPy = R"PY(
import math
out = sys.argv[1]
D = datetime.datetime
samples = {
  "rich": {
    "ascii": "hello", "unicode": "h\u00e9llo w\u00f6rld \U0001F600 \u043a\u043b\u044e\u0447",
    "empty": "", "long": "x" * 300, "markup": "a & b < c > d",
    "zero": 0, "one": 1, "byte": 255, "short": 256, "word": 65535, "int": 65536,
    "u32max": 2**32 - 1, "u32": 2**32, "neg": -1, "negbig": -(2**40), "min": -(2**63),
    "max63": 2**63 - 1, "big": 2**63, "u64max": 2**64 - 1,
    "real": 1.5, "third": 1 / 3, "negzero": -0.0, "huge": 1e300, "tiny": 5e-324,
    "nan": math.nan, "inf": math.inf, "ninf": -math.inf,
    "yes": True, "no": False,
    "data": bytes(range(256)), "nodata": b"",
    "date": D(2024, 2, 29, 12, 34, 56), "epoch": D(1970, 1, 1), "ref": D(2001, 1, 1),
    "old": D(1901, 12, 13, 20, 45, 52),
    "array": [1, "two", [3, [4, {}]], {"k": []}, 2.5, False],
    "nested": {"a": {"b": {"c": {"d": "deep"}}}},
    "colorTemplates": b'[{"id":"A","name":"Brand","colors":[]}]',
    "activeTemplateId": "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
    "colorLastModified": 1718000000123.5,
  },
  "top_array": [1, "a", [], {}, [[["x"]]]],
  "top_string": "only a string",
  "many_keys": {"key%04d" % i: i * 1000003 for i in range(1000)},
  "many_items": [{"n": i, "s": str(i)} for i in range(300)],
  "big_data": {"blob": bytes(range(256)) * 400, "after": "tail"},
}
binary_only = {
  "uids": {"u0": plistlib.UID(0), "u1": plistlib.UID(200), "u2": plistlib.UID(70000),
           "u4": plistlib.UID(2**40), "list": [plistlib.UID(3)]},
}
names = []
for name, value in samples.items():
    for fmt, tag in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
        with open("%s/%s.%s.plist" % (out, name, tag), "wb") as f:
            f.write(plistlib.dumps(value, fmt=fmt, sort_keys=False))
        names.append("%s.%s" % (name, tag))
for name, value in binary_only.items():
    with open("%s/%s.bin.plist" % (out, name), "wb") as f:
        f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))
    names.append(name + ".bin")
print(json.dumps(names))
)PY";

TEST(PlistOracle, FilesPlistlibWritesReadAlikeAndOurRewritesReadBackInPlistlib) {
  TempHome home;
  const std::string dir = home.path();
  const json names = json::parse(tintdock::testing::python(kSamplesPy, {dir}));
  ASSERT_GE(names.size(), 10u);

  std::vector<std::string> theirs, ours;
  std::vector<json> ourDescriptions;
  for (const auto& name : names) {
    const std::string path = dir + "/" + name.get<std::string>() + ".plist";
    const std::string bytes = readFile(path);
    ParseResult result = parse(bytes);
    ASSERT_TRUE(result.root) << name << ": " << result.error;
    EXPECT_EQ(result.format,
              name.get<std::string>().ends_with(".xml") ? Format::Xml : Format::Binary);
    ourDescriptions.push_back(describe(*result.root));
    auto written = writeBinary(*result.root);
    ASSERT_TRUE(written) << name;
    // Our own reading of what we wrote is the same graph.
    auto again = parsed(*written);
    ASSERT_TRUE(again) << name;
    EXPECT_TRUE(equal(*result.root, *again)) << name;
    const std::string ourPath = dir + "/" + name.get<std::string>() + ".ours.plist";
    writeFile(ourPath, *written);
    theirs.push_back(path);
    ours.push_back(ourPath);
  }
  const json pyTheirs = describeWithPlistlib(theirs);
  const json pyOurs = describeWithPlistlib(ours);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ourDescriptions[i], pyTheirs[i]) << "reading " << names[i];
    EXPECT_EQ(pyOurs[i], pyTheirs[i]) << "plistlib reading our rewrite of " << names[i];
  }
}

TEST(PlistOracle, KindsPlistlibCannotWriteReachItIntact) {
  // Values only our writer produces: a float32 real, 16-byte and negative integers, UTF-16
  // text built from UTF-8, a null.
  TempHome home;
  Dictionary d;
  d.emplace_back(String{"f32", std::nullopt}, node(Real{0.1f, true}));
  d.emplace_back(String{"i128", std::nullopt}, integer(-(static_cast<__int128>(1) << 100)));
  d.emplace_back(String{"neg", std::nullopt}, integer(-5));
  d.emplace_back(String{"text", std::nullopt},
                 makeString("Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xA8"));
  d.emplace_back(String{"cl\xC3\xA9", std::nullopt}, makeBool(true));
  d.emplace_back(String{"null", std::nullopt}, node(Null{}));
  d.emplace_back(String{"uid", std::nullopt}, node(Uid{UINT64_MAX}));
  const ValuePtr root = makeDictionary(std::move(d));
  auto written = writeBinary(*root);
  ASSERT_TRUE(written);
  const std::string path = home.path() + "/kinds.plist";
  writeFile(path, *written);
  json expected = describe(*root);
  const json py = describeWithPlistlib({path});
  EXPECT_EQ(py[0], expected);
}

// ---- hand-made binary fixtures ------------------------------------------------------------

TEST(PlistBinary, Float32RealKeepsItsWidthThroughReadAndWrite) {
  Bplist b;
  b.objects = {b.arr({1}), "\x22" + bigEndian(std::bit_cast<uint32_t>(0.1f), 4)};
  const std::string file = b.build();
  ValuePtr root = parsed(file);
  ASSERT_TRUE(root);
  const Real& r = std::get<Real>(std::get<Array>(root->v)[0]->v);
  EXPECT_TRUE(r.isFloat32);
  EXPECT_EQ(r.value, static_cast<double>(0.1f));
  EXPECT_EQ(writeBinary(*root), file);  // byte for byte
}

TEST(PlistBinary, IntegerSizesAndSignedness) {
  const __int128 one = 1;
  struct Case {
    std::string object;
    __int128 value;
  } cases[] = {
      {bytesOf({0x10, 0xFF}), 255},
      {bytesOf({0x11, 0xFF, 0xFF}), 65535},
      {bytesOf({0x12, 0xFF, 0xFF, 0xFF, 0xFF}), 4294967295},
      {"\x13" + bigEndian(UINT64_MAX, 8), -1},
      {"\x13" + bigEndian(0x8000000000000000ull, 8), -(one << 63)},
      {"\x14" + bigEndian(0, 8) + bigEndian(0x8000000000000000ull, 8), one << 63},
      {"\x14" + bigEndian(0, 8) + bigEndian(UINT64_MAX, 8), (one << 64) - 1},
      {"\x14" + bigEndian(UINT64_MAX, 8) + bigEndian(UINT64_MAX, 8), -1},
      {"\x14" + bigEndian(0xFFFFFFF000000000ull, 8) + bigEndian(0, 8), -(one << 100)},
  };
  for (const auto& c : cases) {
    Bplist b;
    b.objects = {c.object};
    ValuePtr root = parsed(b.build());
    ASSERT_TRUE(root) << hex(c.object);
    EXPECT_TRUE(std::get<Integer>(root->v).value == c.value) << hex(c.object);
    // Our rewrite keeps the value (possibly in a smaller form).
    ValuePtr again = parsed(*writeBinary(*root));
    ASSERT_TRUE(again);
    EXPECT_TRUE(equal(*root, *again)) << hex(c.object);
  }
}

TEST(PlistBinary, WriterUsesTheSmallestIntegerFormThatKeepsTheValue) {
  const __int128 one = 1;
  struct Case {
    __int128 value;
    std::string object;
  } cases[] = {
      {0, bytesOf({0x10, 0x00})},
      {255, bytesOf({0x10, 0xFF})},
      {256, bytesOf({0x11, 0x01, 0x00})},
      {65536, bytesOf({0x12, 0x00, 0x01, 0x00, 0x00})},
      {one << 32, "\x13" + bigEndian(one << 32, 8)},
      {-1, "\x13" + bigEndian(UINT64_MAX, 8)},
      {(one << 63) - 1, "\x13" + bigEndian(0x7FFFFFFFFFFFFFFFull, 8)},
      {one << 63, "\x14" + bigEndian(0, 8) + bigEndian(0x8000000000000000ull, 8)},
      {-(one << 64), "\x14" + bigEndian(UINT64_MAX, 8) + bigEndian(0, 8)},
  };
  for (const auto& c : cases) {
    Bplist b;
    b.objects = {c.object};
    EXPECT_EQ(hex(*writeBinary(*integer(c.value))), hex(b.build())) << int128Text(c.value);
  }
}

TEST(PlistBinary, Utf16StringWithLoneSurrogateRoundTripsByteForByte) {
  // "A", a lone high surrogate, "B", then a surrogate pair (U+1F600) and a lone low one.
  Bplist b;
  b.objects = {
      bytesOf({0x66, 0x00, 0x41, 0xD8, 0x00, 0x00, 0x42, 0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x01})};
  const std::string file = b.build();
  ValuePtr root = parsed(file);
  ASSERT_TRUE(root);
  const String& s = *root->string();
  EXPECT_EQ(s.text,
            "A\xEF\xBF\xBD"
            "B\xF0\x9F\x98\x80\xEF\xBF\xBD");
  ASSERT_TRUE(s.utf16);
  EXPECT_EQ(s.utf16->size(), 6u);
  const auto written = writeBinary(*root);
  EXPECT_EQ(written, file);
  ValuePtr again = parsed(*written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->string()->utf16, s.utf16);
}

// Text that is not UTF-8 reaches the writer only from a caller's bug, but it must still come
// out as UTF-16 without reading past its end: one U+FFFD for a broken sequence's lead byte and
// the continuation bytes after it, up to as many as the lead byte announces.
TEST(PlistBinary, IllFormedUtf8BecomesOneReplacementPerBrokenSequence) {
  struct Case {
    std::string_view bytes;
    std::u16string units;
  };
  const Case cases[] = {
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xE0\x80\x80"
       "A",
       u"\uFFFDA"},  // overlong: the whole sequence is one
      {"\xED\xA0\x80"
       "A",
       u"\uFFFDA"},  // an encoded surrogate
      {"\xF4\x90\x80\x80"
       "A",
       u"\uFFFDA"},  // past U+10FFFF
      {"\xE2\x82"
       "A",
       u"\uFFFDA"},                       // cut short by a byte that is no continuation
      {"\xE2\x82", u"\uFFFD"},            // cut short by the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},      // C0 starts nothing; a lone continuation byte
      {"\xC3\xA9\xBF", u"\u00E9\uFFFD"},  // a continuation byte past a whole sequence
      {"\xF5\x80", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::utf8ToUtf16(c.bytes), c.units) << ::testing::PrintToString(c.bytes);
  }
}

TEST(PlistBinary, StringKindsAreWrittenBackAsTheyCame) {
  // An ASCII-only text stored as UTF-16 stays UTF-16; plain ASCII stays one byte per char;
  // UTF-8 text made by a program becomes UTF-16 (malformed bytes as U+FFFD).
  struct Case {
    ValuePtr value;
    std::string object;
  } cases[] = {
      {node(String{"ab", u"ab"}), bytesOf({0x62, 0, 'a', 0, 'b'})},
      {makeString("ab"), bytesOf({0x52, 'a', 'b'})},
      {makeString("\xC3\xA9"), bytesOf({0x61, 0x00, 0xE9})},
      {makeString("a\xFF"), bytesOf({0x62, 0x00, 'a', 0xFF, 0xFD})},
      // Code units that no longer spell the text are not trusted.
      {node(String{"x", u"y"}), bytesOf({0x51, 'x'})},
  };
  for (const auto& c : cases) {
    Bplist b;
    b.objects = {c.object};
    EXPECT_EQ(hex(*writeBinary(*c.value)), hex(b.build())) << hex(c.object);
  }
}

// 40 levels of arrays, each holding the next one twice: 2^40 leaves when unfolded.
std::string sharedReferenceBomb(int levels) {
  Bplist b;
  for (int i = 0; i < levels; ++i) b.objects.push_back(b.arr({uint64_t(i + 1), uint64_t(i + 1)}));
  b.objects.push_back(ascii("leaf"));
  return b.build();
}

TEST(PlistBinary, SharedReferenceBombParsesFastAndRewritesSmall) {
  const std::string file = sharedReferenceBomb(40);
  ASSERT_LT(file.size(), 300u);
  const auto started = std::chrono::steady_clock::now();
  ValuePtr root = parsed(file);
  ASSERT_TRUE(root);
  const auto written = writeBinary(*root);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, file);  // each shared node written once, in the same order
  ValuePtr again = parsed(*written);
  ASSERT_TRUE(again);
  EXPECT_TRUE(equal(*root, *again));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Sharing is kept in memory too: both children are the same node.
  const Array& top = std::get<Array>(root->v);
  EXPECT_EQ(top[0].get(), top[1].get());
}

TEST(PlistBinary, ReferenceCyclesAreRefused) {
  Bplist self;
  self.objects = {self.arr({0})};
  Bplist pair;
  pair.objects = {pair.arr({1}), pair.arr({0})};
  Bplist viaDict;  // {"k": [ <the dict> ]}
  viaDict.objects = {viaDict.dic({1}, {2}), ascii("k"), viaDict.arr({0})};
  Bplist deepLoop;  // 0 -> 1 -> 2 -> 3 -> 1
  deepLoop.objects = {deepLoop.arr({1}), deepLoop.arr({2}), deepLoop.arr({3}), deepLoop.arr({1})};
  for (const Bplist* b : {&self, &pair, &viaDict, &deepLoop}) {
    ParseResult r = parse(b->build());
    EXPECT_FALSE(r.root) << hex(b->build());
    EXPECT_NE(r.error.find("contains itself"), std::string::npos) << r.error;
  }
}

// The file [ "ok" ], which reads.
Bplist goodFile() {
  Bplist good;
  good.objects = {good.arr({1}), ascii("ok")};
  return good;
}

// Binary files that must be refused, named for their damage: most are goodFile() spoiled.
std::vector<std::pair<std::string, std::string>> damagedFiles() {
  auto withObjects = [](std::vector<std::string> objects) {
    Bplist b;
    b.objects = std::move(objects);
    return b;
  };
  const Bplist good = goodFile();
  std::vector<std::pair<std::string, std::string>> cases;  // name, file
  auto add = [&](std::string name, Bplist b) { cases.emplace_back(std::move(name), b.build()); };
  {
    Bplist b = good;
    b.top = 2;
    add("top object past the count", b);
  }
  {
    Bplist b = good;
    b.objects[0] = b.arr({2});
    add("reference past the count", b);
  }
  {
    Bplist b = good;
    b.numObjects = 0;
    add("no objects", b);
  }
  for (unsigned size : {0u, 9u, 16u}) {
    Bplist b = good;
    b.offsetSize = size;
    add("offset int size " + std::to_string(size), b);
    Bplist c = good;
    c.refSize = size;
    add("ref size " + std::to_string(size), c);
  }
  {
    Bplist b = good;
    b.offsetOverrides = {{1, 4}};
    add("offset inside the header", b);
  }
  {
    Bplist b = good;
    b.offsetOverrides = {{1, 13}};  // the table starts at 13
    add("offset at the offset table", b);
  }
  {
    Bplist b = good;
    b.offsetOverrides = {{1, 0xFF}};
    add("offset past the end", b);
  }
  {
    Bplist b = good;
    b.numObjects = 3;
    add("offset table runs into the trailer", b);
  }
  {
    Bplist b = good;
    b.numObjects = 0x4000000000000001ull;  // times 4 wraps around 64 bits
    b.offsetSize = 4;
    add("object count that overflows the table size", b);
  }
  {
    Bplist b = good;
    b.tableOffset = 0xFFFFFFFFFFFFFFF0ull;
    add("table offset past the end", b);
  }
  {
    Bplist b = good;
    b.tableOffset = 3;
    add("table offset inside the header", b);
  }
  add("data longer than the file", withObjects({bytesOf({0x4F, 0x10, 0x7F, 'a'})}));
  add("data length that wraps", withObjects({"\x4F\x13" + bigEndian(UINT64_MAX, 8)}));
  add("UTF-16 length that wraps", withObjects({"\x6F\x13" + bigEndian(1ull << 63, 8)}));
  add("length with a bad marker", withObjects({bytesOf({0x5F, 0x22, 'a'})}));
  add("array longer than the file", withObjects({bytesOf({0xAF, 0x10, 0x40, 0x00})}));
  add("array count that wraps", withObjects({"\xAF\x13" + bigEndian(UINT64_MAX, 8)}));
  add("integer cut short", withObjects({bytesOf({0x13, 0x01})}));
  add("integer of 32 bytes", withObjects({"\x15" + std::string(32, '\x01')}));
  add("real of 2 bytes", withObjects({bytesOf({0x21, 0x01, 0x02})}));
  add("unknown marker", withObjects({bytesOf({0x70})}));
  add("ordered set marker", withObjects({bytesOf({0xB0})}));
  add("non-ASCII byte in an ASCII string", withObjects({bytesOf({0x52, 'a', 0xE9})}));
  add("UID past 64 bits", withObjects({"\x89" + bigEndian(1, 2) + bigEndian(0, 8)}));
  {
    Bplist b;
    b.objects = {b.dic({1}, {1}), bytesOf({0x10, 0x01})};
    add("integer dictionary key", b);
  }
  {
    Bplist b;
    b.objects = {b.dic({1}, {2}), b.arr({}), ascii("v")};
    add("array dictionary key", b);
  }
  {
    Bplist b;  // the key is decoded first as a value, then met as a key
    b.objects = {b.arr({1, 2}), bytesOf({0x10, 0x01}), b.dic({1}, {1})};
    add("integer key already decoded", b);
  }

  const std::string file = good.build();
  for (size_t cut = 1; cut <= 32; ++cut) {
    cases.emplace_back("cut " + std::to_string(cut), file.substr(0, file.size() - cut));
  }
  cases.emplace_back("header only", "bplist00");
  cases.emplace_back("other version", "bplist01" + file.substr(8));
  cases.emplace_back("empty", "");
  return cases;
}

TEST(PlistBinary, DamagedFilesAreRefused) {
  ASSERT_TRUE(parsed(goodFile().build()));
  for (const auto& [name, bytes] : damagedFiles()) {
    ParseResult r = parse(bytes);
    EXPECT_FALSE(r.root) << name;
    EXPECT_FALSE(r.error.empty()) << name;
    EXPECT_EQ(r.failure, Failure::NotPropertyList) << name << ": " << r.error;
  }
}

TEST(PlistBinary, OtherObjectKinds) {
  Bplist b;
  b.objects = {
      b.arr({1, 2, 3, 4, 5, 6, 7, 8}),
      bytesOf({0x00}),                                             // null
      bytesOf({0x0F}),                                             // fill, read as null
      bytesOf({0x08}),                                             // false
      "\x33" + bigEndian(std::bit_cast<uint64_t>(-1.5), 8),        // date before 2001
      bytesOf({0x43, 1, 2, 3}),                                    // data
      bytesOf({0x81, 0x01, 0x02}),                                 // UID, 2 bytes
      "\x8F" + bigEndian(0, 8) + bigEndian(7, 8),                  // UID, 16 bytes
      std::string(1, '\xC2') + bigEndian(3, 1) + bigEndian(5, 1),  // set: read as an array
  };
  ValuePtr root = parsed(b.build());
  ASSERT_TRUE(root);
  const json expected = json::parse(R"([
    {"null": true}, {"null": true}, {"bool": false}, {"date": "bff8000000000000"},
    {"data": "010203"}, {"uid": "258"}, {"uid": "7"},
    {"array": [{"bool": false}, {"data": "010203"}]}])");
  EXPECT_EQ(describe(*root), json({{"array", expected}}));
}

TEST(PlistBinary, RepeatedKeyKeepsFirstPositionAndLastValue) {
  Bplist b;
  b.objects = {b.dic({1, 2, 1}, {3, 4, 5}), ascii("a"),         ascii("b"),
               bytesOf({0x10, 1}),          bytesOf({0x10, 2}), bytesOf({0x10, 3})};
  ValuePtr root = parsed(b.build());
  ASSERT_TRUE(root);
  EXPECT_EQ(describe(*root),
            json::parse(R"({"dict": [["a", {"int": "3"}], ["b", {"int": "2"}]]})"));
  EXPECT_EQ(*root->find("a")->number(), 3);
}

TEST(PlistBinary, KeySharedByManyDictionariesCannotExhaustMemory) {
  // One 100 kB key shared by 4000 dictionaries would be copied into 400 MB of keys.
  Bplist b;
  b.refSize = 2;
  b.offsetSize = 4;
  const uint64_t n = 4000;
  std::vector<uint64_t> all;
  for (uint64_t i = 0; i < n; ++i) all.push_back(3 + i);
  b.objects = {b.arr(all), ascii(std::string(100000, 'k')), bytesOf({0x10, 0})};
  for (uint64_t i = 0; i < n; ++i) b.objects.push_back(b.dic({1}, {2}));
  ParseResult r = parse(b.build());
  EXPECT_FALSE(r.root);
  EXPECT_NE(r.error.find("key"), std::string::npos) << r.error;
  EXPECT_EQ(r.failure, Failure::BeyondReader);
}

// n nested arrays around an empty one, innermost last.
std::string nestedBinaryArrays(uint64_t n) {
  Bplist b;
  b.refSize = 4;
  b.offsetSize = 4;
  for (uint64_t i = 0; i < n; ++i) b.objects.push_back(b.arr({i + 1}));
  b.objects.push_back(b.arr({}));
  return b.build();
}

std::string nestedXmlArrays(size_t n) {
  std::string s = "<plist>";
  for (size_t i = 0; i <= n; ++i) s += "<array>";
  for (size_t i = 0; i <= n; ++i) s += "</array>";
  return s + "</plist>";
}

TEST(PlistLimits, HundredThousandNestedArraysAreRefusedWithoutCrash) {
  for (const std::string& file : {nestedBinaryArrays(100000), nestedXmlArrays(100000)}) {
    ParseResult r = parse(file);
    EXPECT_FALSE(r.root);
    EXPECT_NE(r.error.find("deep"), std::string::npos) << r.error;
    EXPECT_EQ(r.failure, Failure::BeyondReader);
  }
}

// Each bound of Limits refuses a file as beyond the reader, never as damaged, and the same
// file reads under the default Limits; so does a list nested 512 deep in a dictionary.
TEST(PlistLimits, FilesPastABoundAreBeyondTheReaderNotDamaged) {
  const size_t deepest = Limits{}.maxDepth;
  EXPECT_TRUE(parsed(nestedBinaryArrays(deepest - 1)));
  EXPECT_TRUE(parsed(nestedXmlArrays(deepest - 1)));
  std::string deep513 = "<plist><dict><key>deep</key>";
  for (int i = 0; i < 512; ++i) deep513 += "<array>";
  for (int i = 0; i < 512; ++i) deep513 += "</array>";
  EXPECT_TRUE(parsed(deep513 + "</dict></plist>"));

  struct Row {
    const char* name;
    std::string bytes;
    Limits limits;
  };
  Limits five, fewObjects, fewBytes;
  five.maxDepth = 5;
  fewObjects.maxObjects = 3;
  fewBytes.maxBytes = 40;
  const Row rows[] = {
      {"binary depth", nestedBinaryArrays(5), five},
      {"XML depth", nestedXmlArrays(5), five},
      {"binary objects", nestedBinaryArrays(5), fewObjects},
      {"XML elements", nestedXmlArrays(5), fewObjects},
      {"binary size", nestedBinaryArrays(5), fewBytes},
      {"XML size", nestedXmlArrays(5), fewBytes},
  };
  for (const Row& row : rows) {
    const ParseResult r = parse(row.bytes, row.limits);
    EXPECT_FALSE(r.root) << row.name;
    EXPECT_EQ(r.failure, Failure::BeyondReader) << row.name << ": " << r.error;
    EXPECT_TRUE(parsed(row.bytes)) << row.name;
    const ParseResult owned = parseOwned(row.bytes, row.limits);
    EXPECT_EQ(owned.failure, Failure::BeyondReader) << row.name;
  }
}

// The trailer may give references and offsets of any width from 1 to 8 bytes; every pair of
// widths reads the same value, and the one-key rewrite of such a file keeps the other keys.
TEST(PlistBinary, EveryOffsetAndReferenceWidthFromOneToEight) {
  for (unsigned offsetSize = 1; offsetSize <= 8; ++offsetSize) {
    for (unsigned refSize = 1; refSize <= 8; ++refSize) {
      SCOPED_TRACE("offsets " + std::to_string(offsetSize) + ", refs " + std::to_string(refSize));
      Bplist b;
      b.offsetSize = offsetSize;
      b.refSize = refSize;
      // {"keep": ["x", 7], "set": 1}
      b.objects = {b.dic({1, 2}, {3, 4}), ascii("keep"), ascii("set"),      b.arr({5, 6}),
                   bytesOf({0x10, 1}),    ascii("x"),    bytesOf({0x10, 7})};
      const std::string file = b.build();
      const ParseResult r = parse(file);
      ASSERT_TRUE(r.root) << r.error;
      EXPECT_EQ(describe(*r.root), json::parse(R"({"dict": [
          ["keep", {"array": [{"string": "x"}, {"int": "7"}]}], ["set", {"int": "1"}]]})"));
      const std::vector<std::string_view> keys = {"keep"};
      EXPECT_TRUE(parseKeys(file, keys).root);
      const KeyChange change[] = {{"set", makeString("y")}};
      const std::optional<std::string> rewritten = rewriteBinary(file, change);
      ASSERT_TRUE(rewritten);
      const ValuePtr after = parsed(*rewritten);
      ASSERT_TRUE(after);
      EXPECT_EQ(describe(*after), json::parse(R"({"dict": [
          ["keep", {"array": [{"string": "x"}, {"int": "7"}]}], ["set", {"string": "y"}]]})"));
    }
  }
}

TEST(PlistLimits, DepthBoundIsInclusiveInEveryReaderAndTheWriter) {
  Limits limits;
  limits.maxDepth = 5;
  // n + 1 arrays: 5 levels pass, 6 do not.
  EXPECT_TRUE(parsed(nestedBinaryArrays(4), limits));
  EXPECT_FALSE(parsed(nestedBinaryArrays(5), limits));
  EXPECT_TRUE(parsed(nestedXmlArrays(4), limits));
  EXPECT_FALSE(parsed(nestedXmlArrays(5), limits));
  ValuePtr five = parsed(nestedBinaryArrays(4));
  ValuePtr six = parsed(nestedBinaryArrays(5));
  EXPECT_TRUE(writeBinary(*five, limits));
  EXPECT_FALSE(writeBinary(*six, limits));
}

TEST(PlistLimits, SharedSubtreeMetLateStillCountsItsFullDepth) {
  // The deep chain is first reached from the top at depth 1, then from under a second chain:
  // the depth of the whole value is the longer path.
  Bplist b;
  // 0 = [1, 4]; 1..3 = chain to 3 = []; 4 = [5]; 5 = [1]
  b.objects = {b.arr({1, 4}), b.arr({2}), b.arr({3}), b.arr({}), b.arr({5}), b.arr({1})};
  Limits limits;
  limits.maxDepth = 5;  // longest path: 0,4,5,1,2,3 = 6 levels
  EXPECT_FALSE(parsed(b.build(), limits));
  limits.maxDepth = 6;
  EXPECT_TRUE(parsed(b.build(), limits));
}

TEST(PlistLimits, ObjectAndElementCountsAreBounded) {
  Limits limits;
  limits.maxObjects = 10;
  Bplist b;
  b.objects = {b.arr({1, 2, 3, 4, 5, 6, 7, 8, 9})};
  for (int i = 1; i <= 9; ++i) b.objects.push_back(bytesOf({0x10, i}));
  EXPECT_TRUE(parsed(b.build(), limits));
  b.objects[0] = b.arr({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  b.objects.push_back(bytesOf({0x10, 10}));
  EXPECT_FALSE(parsed(b.build(), limits));

  std::string xml9 = "<plist><array>";
  for (int i = 0; i < 8; ++i) xml9 += "<true/>";
  EXPECT_TRUE(parsed(xml9 + "</array></plist>", limits));  // plist + array + 8 = 10 elements
  EXPECT_FALSE(parsed(xml9 + "<true/></array></plist>", limits));

  limits = {};
  limits.maxBytes = 100;
  EXPECT_FALSE(parsed("<plist><string>" + std::string(100, 'x') + "</string></plist>", limits));
}

// ---- XML ------------------------------------------------------------------------------------

TEST(PlistXml, AcceptedDocuments) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  struct Case {
    std::string name;
    std::string document;
    std::string expected;  // description
  } cases[] = {
      {"byte order mark", "\xEF\xBB\xBF" + head + "<true/></plist>", R"({"bool":true})"},
      {"comments and white space everywhere",
       head + "<!-- b --><dict>\n\t<key>k</key><!-- c -->\n <string>v</string>\n"
              "</dict>\n<!-- d --></plist>\n<!-- e -->",
       R"({"dict":[["k",{"string":"v"}]]})"},
      {"comment inside data",
       head + "<data>\n\tSGVs<!-- split -->bG8s\n\tIHdv <!-- x -->cmxk\n</data></plist>",
       R"({"data":"48656c6c6f2c20776f726c64"})"},
      {"data without padding", head + "<data>SGk</data></plist>", R"({"data":"4869"})"},
      {"empty data", head + "<data></data></plist>", R"({"data":""})"},
      {"entities and character references",
       head + "<string>a &amp; b &lt;c&gt; &quot;&apos; &#233;&#x1F600;</string></plist>",
       R"({"string":"a & b <c> \"' é😀"})"},
      {"CDATA", head + "<string><![CDATA[<not> & markup]]></string></plist>",
       R"({"string":"<not> & markup"})"},
      {"white space inside strings is kept", head + "<string>  two\n lines </string></plist>",
       R"({"string":"  two\n lines "})"},
      {"CR LF normalised", head + "<string>a\r\nb</string></plist>", R"({"string":"a\nb"})"},
      {"empty string element", head + "<string/></plist>", R"({"string":""})"},
      {"no declaration or doctype", "<plist><integer>7</integer></plist>", R"({"int":"7"})"},
      {"leading zeros are decimal", "<plist><integer>010</integer></plist>", R"({"int":"10"})"},
      {"hex integer", "<plist><integer>0x1F</integer></plist>", R"({"int":"31"})"},
      {"negative hex", "<plist><integer>-0X10</integer></plist>", R"({"int":"-16"})"},
      {"integer with spaces", "<plist><integer> +42\n</integer></plist>", R"({"int":"42"})"},
      {"largest unsigned", "<plist><integer>18446744073709551615</integer></plist>",
       R"({"int":"18446744073709551615"})"},
      {"smallest signed", "<plist><integer>-9223372036854775808</integer></plist>",
       R"({"int":"-9223372036854775808"})"},
      {"real nan", "<plist><real>nan</real></plist>", R"({"real":"7ff8000000000000"})"},
      {"real inf", "<plist><real>inf</real></plist>", R"({"real":"7ff0000000000000"})"},
      {"real -inf", "<plist><real>-inf</real></plist>", R"({"real":"fff0000000000000"})"},
      {"real +Infinity", "<plist><real>+Infinity</real></plist>", R"({"real":"7ff0000000000000"})"},
      {"real exponent", "<plist><real>-1.5e3</real></plist>", R"({"real":"c097700000000000"})"},
      {"real overflow", "<plist><real>1e999</real></plist>", R"({"real":"7ff0000000000000"})"},
      {"real written as integer", "<plist><real>2</real></plist>",
       R"({"real":"4000000000000000"})"},
      {"reference date", "<plist><date>2001-01-01T00:00:00Z</date></plist>",
       R"({"date":"0000000000000000"})"},
      {"date before 2001", "<plist><date>1970-01-01T00:00:00Z</date></plist>",
       R"({"date":"c1cd27e440000000"})"},  // -978307200
      {"leap day", "<plist><date>2024-02-29T23:59:59Z</date></plist>",
       R"({"date":"41c5c8a8ff800000"})"},  // 730943999
      {"repeated key: first position, last value",
       "<plist><dict><key>a</key><true/><key>b</key><true/><key>a</key><false/></dict></plist>",
       R"({"dict":[["a",{"bool":false}],["b",{"bool":true}]]})"},
      {"containers", "<plist><array><dict/><array/><dict><key/><array/></dict></array></plist>",
       R"({"array":[{"dict":[]},{"array":[]},{"dict":[["",{"array":[]}]]}]})"},
      {"bare value without <plist>", "<dict><key>a</key><integer>1</integer></dict>",
       R"({"dict":[["a",{"int":"1"}]]})"},
      {"UTF-16 document", "", R"({"string":"é"})"},
  };
  // The last case: the same kind of document encoded as UTF-16 LE with a byte order mark.
  {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\xC3\xA9"
        "</string></plist>";
    std::string utf16 = "\xFF\xFE";
    for (size_t i = 0; i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) == 0xC3) {
        utf16 += "\xE9";
        utf16.push_back('\0');
        ++i;
      } else {
        utf16.push_back(text[i]);
        utf16.push_back('\0');
      }
    }
    cases[std::size(cases) - 1].document = utf16;
  }
  for (const auto& c : cases) {
    ParseResult r = parse(c.document);
    ASSERT_TRUE(r.root) << c.name << ": " << r.error;
    EXPECT_EQ(r.format, Format::Xml);
    EXPECT_EQ(describe(*r.root), json::parse(c.expected)) << c.name;
  }
}

TEST(PlistXml, RefusedDocuments) {
  struct Case {
    std::string name;
    std::string document;
  } cases[] = {
      {"empty input", ""},
      {"not XML", "hello"},
      {"JSON", R"({"a": 1})"},
      {"truncated", "<plist><dict><key>a</key><string>b</string>"},
      {"bare key as root", "<key>a</key>"},
      {"unknown root", "<html/>"},
      {"empty plist", "<plist></plist>"},
      {"two values", "<plist><true/><false/></plist>"},
      {"nested plist", "<plist><array><plist/></array></plist>"},
      {"unknown element", "<plist><number>1</number></plist>"},
      {"key without value", "<plist><dict><key>a</key></dict></plist>"},
      {"value without key", "<plist><dict><string>a</string></dict></plist>"},
      {"two keys", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>"},
      {"key outside dict", "<plist><array><key>a</key></array></plist>"},
      {"text in dict", "<plist><dict>stray<key>a</key><true/></dict></plist>"},
      {"text in array", "<plist><array>1</array></plist>"},
      {"element inside string", "<plist><string>a<true/></string></plist>"},
      {"text in true", "<plist><true>yes</true></plist>"},
      {"integer too large", "<plist><integer>18446744073709551616</integer></plist>"},
      {"integer too small", "<plist><integer>-9223372036854775809</integer></plist>"},
      {"empty integer", "<plist><integer></integer></plist>"},
      {"fractional integer", "<plist><integer>1.5</integer></plist>"},
      {"bare hex prefix", "<plist><integer>0x</integer></plist>"},
      {"bad real", "<plist><real>one</real></plist>"},
      {"empty real", "<plist><real/></plist>"},
      {"real with two signs", "<plist><real>+-1</real></plist>"},
      {"bad date", "<plist><date>yesterday</date></plist>"},
      {"no leap day", "<plist><date>2023-02-29T00:00:00Z</date></plist>"},
      {"month 13", "<plist><date>2023-13-01T00:00:00Z</date></plist>"},
      {"date without zone", "<plist><date>2023-01-01T00:00:00</date></plist>"},
      {"bad base64", "<plist><data>SGVs*G8=</data></plist>"},
      {"data after padding", "<plist><data>SGk=SGk=</data></plist>"},
      {"single base64 char left", "<plist><data>SGVsb</data></plist>"},
      {"undeclared entity", "<plist><string>&nbsp;</string></plist>"},
      {"undeclared entity with an external doctype",
       "<!DOCTYPE plist SYSTEM \"file:///etc/hostname\"><plist><string>&x;</string></plist>"},
      {"internal entity",
       "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string>"
       "</plist>"},
      {"external entity",
       "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string>"
       "</plist>"},
      {"parameter entity",
       "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><plist><true/></plist>"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.document);
    EXPECT_FALSE(r.root) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
}

TEST(PlistXml, EntityExpansionBombIsRefusedQuickly) {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 30; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><plist><string>&l29;</string></plist>";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(parsed(doc));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(PlistXml, RealFilesFromPlistlibKeepTheirValuesInBinary) {
  // An XML preference file becomes binary with the same values.
  const std::string xml = tintdock::testing::python(R"PY(
sys.stdout.write(plistlib.dumps({"colorTemplates": b"[]", "brandTemplateId": "X",
    "colorLastModified": 1.0e12, "other": {"n": [1, -2, 3.25]}}, fmt=plistlib.FMT_XML).decode())
)PY");
  ValuePtr root = parsed(xml);
  ASSERT_TRUE(root);
  ValuePtr again = parsed(*writeBinary(*root));
  ASSERT_TRUE(again);
  EXPECT_TRUE(equal(*root, *again));
  EXPECT_EQ(again->find("colorTemplates")->data()->bytes, "[]");
  EXPECT_EQ(*again->find("colorLastModified")->number(), 1.0e12);
}

// ---- writer -------------------------------------------------------------------------------

// Reads the trailer fields of a binary file: offset int size, ref size, object count.
std::tuple<unsigned, unsigned, uint64_t> trailerOf(const std::string& file) {
  const auto* t = reinterpret_cast<const unsigned char*>(file.data()) + file.size() - 32;
  uint64_t count = 0;
  for (int i = 8; i < 16; ++i) count = (count << 8) | t[i];
  return {t[6], t[7], count};
}

TEST(PlistWriter, SharedNodesAndEqualScalarsAreWrittenOnce) {
  ValuePtr shared = array({makeString("s"), integer(1)});
  // dict {a: shared, b: shared, c: "s", d: [1, "s"] (equal but not the same node)}
  ValuePtr root = dict({{"a", shared},
                        {"b", shared},
                        {"c", makeString("s")},
                        {"d", array({integer(1), makeString("s")})},
                        {"s", makeString("s")}});
  auto written = writeBinary(*root);
  ASSERT_TRUE(written);
  // root, 5 keys, shared array, "s", 1, the second array: "s" as a key and value is one object.
  EXPECT_EQ(std::get<2>(trailerOf(*written)), 9u);
  ValuePtr back = parsed(*written);
  ASSERT_TRUE(back);
  EXPECT_TRUE(equal(*root, *back));
  EXPECT_EQ(back->find("a"), back->find("b"));  // still one node
  EXPECT_NE(back->find("a"), back->find("d"));  // equal containers stay distinct
}

TEST(PlistWriter, LargeDataValuesAreUniquedByTheirWholeContent) {
  // Large data is written from the value itself and told apart by its length and ends before
  // a full comparison: contents that differ only in the middle must stay two objects, equal
  // contents one.
  std::string a(4000, 'x');
  std::string b = a;
  b[2000] = 'y';
  ValuePtr root = dict({{"a", makeData(a)},
                        {"b", makeData(b)},
                        {"c", makeData(a)},
                        {"d", makeData(a.substr(0, 3999))}});
  auto written = writeBinary(*root);
  ASSERT_TRUE(written);
  // root, 4 keys, and three data objects: a (twice), b, the shorter one.
  EXPECT_EQ(std::get<2>(trailerOf(*written)), 8u);
  ValuePtr back = parsed(*written);
  ASSERT_TRUE(back);
  EXPECT_TRUE(equal(*root, *back));
  EXPECT_EQ(back->find("b")->data()->bytes, b);
  EXPECT_EQ(back->find("a"), back->find("c"));
}

TEST(PlistBinary, ParseOwnedReadsAsParseDoes) {
  // parseOwned hands the largest data value the file's buffer, once every other object has
  // been read from it. A larger value met later takes the place of a smaller one, which then
  // gets a copy; a value referenced twice is one node.
  auto pattern = [](size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
  };
  const std::string small = pattern(100, 'a'), first = pattern(70'000, 'b'),
                    largest = pattern(200'000, 'c'), after = pattern(100'000, 'd');
  ValuePtr shared = makeData(largest);
  ValuePtr root = dict({{"small", makeData(small)},
                        {"first", makeData(first)},
                        {"largest", shared},
                        {"after", makeData(after)},
                        {"again", shared},
                        {"text", makeString("caf\xC3\xA9")}});
  const std::string file = *writeBinary(*root);
  ParseResult owned = parseOwned(file);
  ASSERT_TRUE(owned.root) << owned.error;
  EXPECT_TRUE(equal(*owned.root, *root));
  EXPECT_EQ(owned.root->find("largest")->data()->bytes, largest);
  EXPECT_EQ(owned.root->find("first")->data()->bytes, first);
  EXPECT_EQ(owned.root->find("largest"), owned.root->find("again"));
  EXPECT_EQ(*writeBinary(*owned.root), file);

  // Refusals and the XML reader are unchanged.
  for (const std::string& bytes :
       {file.substr(0, file.size() - 1), file.substr(0, 40'000),
        std::string("<plist><data>AAEC</data></plist>"), std::string("bplist00")}) {
    ParseResult borrowed = parse(bytes);
    ParseResult given = parseOwned(bytes);
    EXPECT_EQ(!borrowed.root, !given.root);
    EXPECT_EQ(borrowed.error, given.error);
    if (borrowed.root && given.root) {
      EXPECT_TRUE(equal(*borrowed.root, *given.root));
    }
  }
}

TEST(PlistBinary, NodesOutliveTheirFileAndRootOnAnyThread) {
  // The nodes of one file share their allocation: one kept after the root and the parse result
  // are gone must stay whole, also when the last reference goes on another thread.
  ValuePtr kept;
  {
    Dictionary d;
    for (int i = 0; i < 3000; ++i) {
      setValue(d, "key" + std::to_string(i), makeString("value number " + std::to_string(i)));
    }
    auto file = writeBinary(Value{std::move(d)});
    ASSERT_TRUE(file);
    ParseResult result = parse(*file);
    ASSERT_TRUE(result.root);
    kept = result.root->dictionary()->at(2999).second;
  }
  ASSERT_TRUE(kept && kept->string());
  EXPECT_EQ(kept->string()->text, "value number 2999");
  std::thread([moved = std::move(kept)]() mutable { moved.reset(); }).join();
}

TEST(PlistBinary, Utf16TextKeepsItsCodeUnitsOnlyWhereTheTextCannotGiveThemBack) {
  // "é" and U+1F600 as UTF-16: rewritten from the UTF-8 text alone, the same bytes come back.
  Bplist b;
  b.objects = {bytesOf({0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})};
  const std::string file = b.build();
  ValuePtr root = parsed(file);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->string()->text, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(root->string()->utf16);
  EXPECT_EQ(hex(*writeBinary(*root)), hex(file));
}

TEST(PlistWriter, ReferenceAndOffsetSizesAreMinimal) {
  struct Case {
    std::string name;
    ValuePtr value;
    unsigned offsetSize, refSize;
  };
  std::vector<ValuePtr> many;
  for (int i = 0; i < 300; ++i) many.push_back(integer(i * 1000));
  std::vector<ValuePtr> almost;
  for (int i = 0; i < 254; ++i) almost.push_back(integer(i + 1000));
  const Case cases[] = {
      {"small", array({integer(1)}), 1, 1},
      {"255 objects", array(almost), 2, 1},
      {"301 objects", array(many), 2, 2},
      {"70 kB of data", array({makeData(std::string(70000, 'd'))}), 4, 1},
  };
  for (const auto& c : cases) {
    auto written = writeBinary(*c.value);
    ASSERT_TRUE(written) << c.name;
    auto [offsetSize, refSize, count] = trailerOf(*written);
    EXPECT_EQ(offsetSize, c.offsetSize) << c.name;
    EXPECT_EQ(refSize, c.refSize) << c.name;
    ValuePtr back = parsed(*written);
    ASSERT_TRUE(back) << c.name;
    EXPECT_TRUE(equal(*c.value, *back)) << c.name;
  }
}

TEST(PlistWriter, GraphsThatCannotBeWrittenFailInsteadOfHanging) {
  // A cycle can only be made by mutating a node after sharing it.
  auto loop = std::make_shared<Value>();
  loop->v = Array{loop};
  EXPECT_FALSE(writeBinary(*loop));
  loop->v = Array{};  // break the cycle so the node can be freed

  EXPECT_FALSE(writeBinary(*array({nullptr})));
  EXPECT_FALSE(writeBinary(*dict({{"k", nullptr}})));

  ValuePtr deep = array({});
  for (size_t i = 0; i < Limits{}.maxDepth; ++i) deep = array({deep});  // one level too many
  EXPECT_FALSE(writeBinary(*deep));
}

TEST(PlistWriter, EveryScalarKindRoundTrips) {
  const ValuePtr values[] = {
      node(Null{}),
      makeBool(false),
      makeBool(true),
      integer(-123456789),
      makeReal(-0.0),
      makeReal(std::nan("")),
      node(Real{1.25f, true}),
      node(Date{-978307200.5}),
      makeData(std::string("\0\xFF", 2)),
      makeData(std::string(20, 'x')),
      makeString(std::string(20, 'y')),
      makeString(""),
      node(Uid{0}),
      node(Uid{1ull << 40}),
      makeDictionary({}),
  };
  for (const auto& v : values) {
    auto written = writeBinary(*v);
    ASSERT_TRUE(written) << describe(*v);
    ValuePtr back = parsed(*written);
    ASSERT_TRUE(back) << describe(*v);
    EXPECT_TRUE(equal(*v, *back)) << describe(*v);
  }
}

// ---- small API ----------------------------------------------------------------------------

TEST(PlistApi, SetValueReplacesInPlaceOrAppends) {
  Dictionary d;
  setValue(d, "a", makeString("1"));
  setValue(d, "b", makeString("2"));
  setValue(d, "a", makeString("3"));
  ValuePtr root = makeDictionary(d);
  EXPECT_EQ(describe(*root),
            json::parse(R"({"dict":[["a",{"string":"3"}],["b",{"string":"2"}]]})"));
}

TEST(PlistApi, FindAndNumber) {
  ValuePtr root = dict({{"i", integer(-7)}, {"r", makeReal(2.5)}, {"s", makeString("x")}});
  EXPECT_EQ(root->find("i")->number(), -7.0);
  EXPECT_EQ(root->find("r")->number(), 2.5);
  EXPECT_FALSE(root->find("s")->number());
  EXPECT_EQ(root->find("missing"), nullptr);
  EXPECT_EQ(root->find("s")->find("x"), nullptr);  // not a dictionary
}

TEST(PlistApi, EqualComparesKindsValuesAndOrder) {
  struct Case {
    std::string name;
    ValuePtr a, b;
    bool same;
  } cases[] = {
      {"integer vs real", integer(1), makeReal(1), false},
      {"float32 vs double", node(Real{0.5, true}), makeReal(0.5), false},
      {"nan equals nan", makeReal(std::nan("")), makeReal(std::nan("")), true},
      {"zero vs negative zero", makeReal(0.0), makeReal(-0.0), false},
      {"date vs real", node(Date{1}), makeReal(1), false},
      {"string vs data", makeString("a"), makeData("a"), false},
      {"utf16 same text", node(String{"ab", u"ab"}), makeString("ab"), true},
      {"lone surrogates differ", node(String{"\xEF\xBF\xBD", u"\xD800"}),
       node(String{"\xEF\xBF\xBD", std::u16string(1, char16_t(0xDC00))}), false},
      {"key order", dict({{"a", integer(1)}, {"b", integer(2)}}),
       dict({{"b", integer(2)}, {"a", integer(1)}}), false},
      {"array length", array({integer(1)}), array({integer(1), integer(1)}), false},
      {"deep difference", array({array({array({makeString("x")})})}),
       array({array({array({makeString("y")})})}), false},
      {"deep copy", array({dict({{"k", array({})}})}), array({dict({{"k", array({})}})}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(*c.a, *c.b), c.same) << c.name;
    EXPECT_EQ(equal(*c.b, *c.a), c.same) << c.name;
  }
}

TEST(PlistApi, EqualOnTwoSeparateSharedBombsIsFast) {
  ValuePtr a = parsed(sharedReferenceBomb(60));
  ValuePtr b = parsed(sharedReferenceBomb(60));
  ASSERT_TRUE(a && b);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(equal(*a, *b));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// ---- reading only some keys -----------------------------------------------------------------

// `whole`'s top-level dictionary cut down to `keys`, or `whole` itself when it is no dictionary.
ValuePtr onlyKeys(const ValuePtr& whole, const std::vector<std::string_view>& keys) {
  const Dictionary* d = whole->dictionary();
  if (!d) return whole;
  Dictionary kept;
  for (const auto& entry : *d) {
    if (std::find(keys.begin(), keys.end(), entry.first.text) != keys.end()) kept.push_back(entry);
  }
  return node(std::move(kept));
}

// The key sets a file is read with: none, the programs' own, a missing one, and from the
// file's own top-level keys each alone, every other one and all.
std::vector<std::vector<std::string_view>> keySets(const ValuePtr& whole) {
  std::vector<std::vector<std::string_view>> sets = {
      {}, {"colorTemplates", "activeTemplateId", "colorLastModified"}, {"absent"}};
  const Dictionary* d = whole ? whole->dictionary() : nullptr;
  if (!d) return sets;
  std::vector<std::string_view> alternate, all;
  for (size_t i = 0; i < d->size(); ++i) {
    const std::string_view key = (*d)[i].first.text;
    if (i < 8) sets.push_back({key});
    if (i % 2 == 0) alternate.push_back(key);
    all.push_back(key);
  }
  sets.push_back(alternate);
  sets.push_back(all);
  return sets;
}

// parseKeys and parseKeysOwned refuse `bytes` exactly when parse does, and otherwise give
// parse's dictionary cut down to the keys asked for. `sets` defaults to keySets of the file.
void expectKeysReadAsParse(const std::string& name, std::string_view bytes,
                           const Limits& limits = {},
                           std::vector<std::vector<std::string_view>> sets = {}) {
  const ParseResult whole = parse(bytes, limits);
  if (sets.empty()) sets = keySets(whole.root);
  for (const auto& keys : sets) {
    const std::string label = name + " keys " + json(keys).dump();
    for (const bool owned : {false, true}) {
      const ParseResult some =
          owned ? parseKeysOwned(std::string(bytes), keys, limits) : parseKeys(bytes, keys, limits);
      ASSERT_EQ(!some.root, !whole.root) << label << ": " << whole.error << " / " << some.error;
      if (!whole.root) continue;
      EXPECT_EQ(some.format, whole.format) << label;
      EXPECT_TRUE(equal(*some.root, *onlyKeys(whole.root, keys))) << label;
    }
  }
}

// A top-level dictionary { "asked": objects[3], "other": objects[4] } (keys in that order, or
// the other order), with room for more objects from 5 on.
Bplist askedAndOther(std::string asked, std::string other, bool otherFirst = false) {
  Bplist b;
  b.objects = {otherFirst ? b.dic({2, 1}, {4, 3}) : b.dic({1, 2}, {3, 4}), ascii("asked"),
               ascii("other"), std::move(asked), std::move(other)};
  return b;
}

std::string utf16Object(std::u16string_view units) {
  std::string out(1, static_cast<char>(0x60 | units.size()));
  for (char16_t u : units) out += bigEndian(u, 2);
  return out;
}

TEST(PlistKeys, DamageUnderAKeyNotAskedForIsStillRefused) {
  const std::vector<std::string_view> asked = {"asked"};
  const std::string one = bytesOf({0x10, 1});
  struct Case {
    std::string name;  // what the reader says, in part
    Bplist file;
    Limits limits;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, Bplist b, Limits limits = {}) {
    cases.push_back({std::move(name), std::move(b), limits});
  };
  Bplist b = askedAndOther(one, bytesOf({0x52, 'a', 0xE9}));
  add("non-ASCII byte in an ASCII string", b);
  b = askedAndOther(one, "");
  b.objects[4] = b.arr({9});
  add("object reference out of range", b);
  b.objects[4] = b.arr({5});
  b.objects.push_back(b.arr({6}));
  b.objects.push_back(b.arr({4}));
  add("object contains itself", b);
  b = askedAndOther(one, "");
  b.objects[4] = b.arr({0});
  add("contains itself", b);
  b.objects[4] = b.dic({5}, {5});
  b.objects.push_back(one);
  add("dictionary key is not a string", b);
  b.objects[4] = b.arr({5});
  b.objects[5] = "\x89" + bigEndian(1, 2) + bigEndian(0, 8);
  add("UID too large", b);
  b.objects[5] = bytesOf({0x13, 0x01});
  add("truncated object", b);
  b = askedAndOther(one, "");
  b.objects[4] = b.arr({5});
  for (uint64_t i = 5; i < 10; ++i) b.objects.push_back(b.arr({i + 1}));
  b.objects.push_back(b.arr({}));
  Limits seven;
  seven.maxDepth = 7;  // the top, then seven arrays under "other"
  add("nesting too deep", b, seven);
  for (const Case& c : cases) {
    const std::string file = c.file.build();
    const ParseResult whole = parse(file, c.limits), some = parseKeys(file, asked, c.limits);
    EXPECT_FALSE(whole.root) << c.name;
    EXPECT_FALSE(some.root) << c.name;
    EXPECT_NE(some.error.find(c.name), std::string::npos) << c.name << ": " << some.error;
    expectKeysReadAsParse(c.name, file, c.limits);
  }
  // Only the damage made these refused: one level less deep reads.
  b.objects[9] = b.arr({});
  EXPECT_TRUE(parseKeys(b.build(), asked, seven).root);
}

TEST(PlistKeys, ObjectsSharedWithAnotherKeyComeBackWhole) {
  // "asked" = [shared], "other" = {"asked": shared}, shared = ["x"]: whichever key comes
  // first in the file, the value asked for is whole.
  for (const bool otherFirst : {false, true}) {
    Bplist b = askedAndOther("", "", otherFirst);
    b.objects[3] = b.arr({5});
    b.objects[4] = b.dic({1}, {5});
    b.objects.push_back(b.arr({6}));
    b.objects.push_back(ascii("x"));
    const std::string file = b.build();
    const std::vector<std::string_view> asked = {"asked"};
    ParseResult r = parseKeys(file, asked);
    ASSERT_TRUE(r.root) << r.error;
    EXPECT_EQ(describe(*r.root), json::parse(R"({"dict": [["asked",
        {"array": [{"array": [{"string": "x"}]}]}]]})"));
    expectKeysReadAsParse(otherFirst ? "other first" : "asked first", file);
  }
}

TEST(PlistKeys, RepeatedAndUtf16TopLevelKeys) {
  Bplist b;
  // {"a": 1, "b": 2, "a": 3, u"a\u00e9": 4, u"\xD800": 5}: the repeated key keeps its first
  // place and its last value; a UTF-16 key is asked for by its UTF-8 text.
  b.objects = {b.dic({1, 2, 1, 3, 4}, {5, 6, 7, 8, 9}),
               ascii("a"),
               ascii("b"),
               utf16Object(u"a\u00e9"),
               utf16Object(u"\xD800"),
               bytesOf({0x10, 1}),
               bytesOf({0x10, 2}),
               bytesOf({0x10, 3}),
               bytesOf({0x10, 4}),
               bytesOf({0x10, 5})};
  const std::string file = b.build();
  const std::vector<std::string_view> keys = {"a", "a\xC3\xA9", "\xEF\xBF\xBD"};
  ParseResult r = parseKeys(file, keys);
  ASSERT_TRUE(r.root) << r.error;
  ASSERT_EQ(r.root->dictionary()->size(), 3u);
  EXPECT_EQ(*r.root->find("a")->number(), 3);
  EXPECT_EQ(*r.root->find("a\xC3\xA9")->number(), 4);
  EXPECT_EQ(r.root->dictionary()->at(2).first.utf16, Utf16Units(u"\xD800"));
  expectKeysReadAsParse("repeated and UTF-16 keys", file, {}, {{"a"}, {"b"}, keys, {"a", "b"}, {}});
}

TEST(PlistKeys, KeyBudgetCountsUtf16KeysByTheirUtf8Length) {
  // 200 dictionaries under "other" share one UTF-16 key of 1 + 2 + 3 + 3 (a lone surrogate,
  // read as U+FFFD) + 4 (a pair) UTF-8 bytes; with the top's two keys, 2610 bytes of key text.
  // The budget is Limits::maxBytes here (it is below 64 times the file's size): 2610 reads,
  // 2609 does not when the dictionaries are built. Dictionaries only checked copy no key, so a
  // read that does not build them is not charged for their keys.
  Bplist b = askedAndOther(bytesOf({0x10, 1}), "");
  b.refSize = 2;
  b.offsetSize = 2;
  b.objects[0] = b.dic({1, 2}, {3, 4});
  std::vector<uint64_t> all;
  for (uint64_t i = 0; i < 200; ++i) all.push_back(7 + i);
  b.objects[4] = b.arr(all);
  b.objects.push_back(utf16Object(u"a\u00e9\u4e2d\xD800\xD83D\xDE00"));
  b.objects.push_back(bytesOf({0x10, 2}));
  for (uint64_t i = 0; i < 200; ++i) b.objects.push_back(b.dic({5}, {6}));
  const std::string file = b.build();
  ASSERT_LT(file.size(), 2609u);
  Limits limits;
  for (const size_t budget : {2610u, 2609u}) {
    limits.maxBytes = budget;
    const bool fits = budget == 2610;
    const ParseResult whole = parse(file, limits);
    EXPECT_EQ(!!whole.root, fits) << budget;
    EXPECT_EQ(whole.failure, fits ? Failure::None : Failure::BeyondReader) << budget;
    const std::vector<std::string_view> other = {"other"};
    EXPECT_EQ(!!parseKeys(file, other, limits).root, fits) << budget;
    for (const std::vector<std::string_view>& keys :
         std::vector<std::vector<std::string_view>>{{}, {"asked"}}) {
      EXPECT_TRUE(parseKeys(file, keys, limits).root) << budget << " " << keys.size();
    }
  }
}

TEST(PlistKeys, NoKeysChecksOnlyAndOtherTopObjectsReadWhole) {
  const std::string file = *writeBinary(*dict({{"k", array({integer(1)})}}));
  ParseResult checked = parseKeys(file, {});
  ASSERT_TRUE(checked.root);
  EXPECT_TRUE(checked.root->isDictionary());
  EXPECT_TRUE(checked.root->dictionary()->empty());
  const std::string top = *writeBinary(*array({integer(7)}));
  const std::vector<std::string_view> keys = {"k"};
  ParseResult whole = parseKeys(top, keys);
  ASSERT_TRUE(whole.root);
  EXPECT_TRUE(equal(*whole.root, *parsed(top)));
}

// Random property lists from plistlib: nested containers, keys from a small pool (so keys and
// scalars are shared), a container placed twice and, now and then, a cycle; binary and XML.
constexpr std::string_view kRandomPy = R"PY(
import random
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
pool = ["colorTemplates", "activeTemplateId", "colorLastModified", "brandTemplateId", "k",
        "caf\u00e9", "\u4e2d", "\U0001F600", "x" * 40, ""]
def scalar():
    return rng.choice(([lambda: plistlib.UID(rng.randint(0, 2**40))] if binary else []) + [
        lambda: rng.randint(-2**63, 2**64 - 1), lambda: rng.randint(0, 300),
        lambda: rng.random() * 1e12, lambda: rng.choice(pool), lambda: bool(rng.randint(0, 1)),
        lambda: bytes(rng.randrange(256) for _ in range(rng.randint(0, 40))),
        lambda: datetime.datetime(2000 + rng.randint(0, 30), 1, 1),
    ])()
def value(depth, made):
    r = rng.random()
    if made and r < 0.1:
        return rng.choice(made)
    if depth > 4 or r < 0.45:
        return scalar()
    if r < 0.7:
        v = [value(depth + 1, made) for _ in range(rng.randint(0, 5))]
    else:
        v = {rng.choice(pool): value(depth + 1, made) for _ in range(rng.randint(0, 5))}
    made.append(v)
    return v
names = []
for i in range(count):
    binary = rng.random() < 0.85
    made = []
    top = {}
    for _ in range(rng.randint(0, 8)):
        top[rng.choice(pool)] = value(1, made)
    if binary and made and rng.random() < 0.1:
        c = rng.choice(made)
        (c.append if isinstance(c, list) else lambda v: c.__setitem__("k", v))(rng.choice(made))
    name = "r%03d.%s.plist" % (i, "bin" if binary else "xml")
    with open(out + "/" + name, "wb") as f:
        f.write(plistlib.dumps(top, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML,
                               sort_keys=False))
    names.append(name)
print(json.dumps(names))
)PY";

std::string sourceDir() {
  if (const char* dir = std::getenv("TINTDOCK_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

TEST(PlistKeys, EveryKnownFileReadsAsParseReadsIt) {
  std::vector<std::pair<std::string, std::string>> files = damagedFiles();
  files.emplace_back("good", goodFile().build());
  files.emplace_back("shared bomb", sharedReferenceBomb(40));
  files.emplace_back("deep", nestedBinaryArrays(600));
  files.emplace_back("xml", "<plist><dict><key>a</key><true/><key>b</key><false/></dict></plist>");
  files.emplace_back("bad xml", "<plist><dict><key>a</key></dict></plist>");

  TempHome home;
  const std::string dir = home.path();
  for (const auto& name : json::parse(tintdock::testing::python(kSamplesPy, {dir}))) {
    const std::string file = name.get<std::string>() + ".plist";
    files.emplace_back(file, readFile(dir + "/" + file));
  }
  for (const auto& name : json::parse(tintdock::testing::python(kRandomPy, {dir, "150"}))) {
    const std::string file = name.get<std::string>();
    files.emplace_back(file, readFile(dir + "/" + file));
  }
  const std::filesystem::path corpus = sourceDir() + "/fuzz/corpus/plist";
  size_t fromCorpus = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    files.emplace_back(entry.path().filename().string(), readFile(entry.path().string()));
    ++fromCorpus;
  }
  EXPECT_GT(fromCorpus, 0u) << corpus;

  // Each binary file again with a few bytes spoiled: damage anywhere, read with the keys of
  // the intact file, so that both found and missing keys meet it.
  std::mt19937 rng(7);
  const size_t intact = files.size();
  for (size_t i = 0; i < intact; ++i) {
    const std::string bytes = files[i].second;
    if (!bytes.starts_with("bplist") || bytes.size() < 16) continue;
    for (int m = 0; m < 12; ++m) {
      std::string spoiled = bytes;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) {
        // Half the flips land in the offset table and trailer, where references live.
        const size_t tail = std::min<size_t>(spoiled.size() - 8, 64);
        const size_t at =
            rng() % 2 ? spoiled.size() - 1 - rng() % tail : 8 + rng() % (spoiled.size() - 8);
        spoiled[at] = static_cast<char>(rng());
      }
      files.emplace_back(files[i].first + " spoiled " + std::to_string(m), std::move(spoiled));
    }
  }
  size_t refused = 0;
  for (const auto& [name, bytes] : files) {
    expectKeysReadAsParse(name, bytes);
    refused += !parse(bytes).root;
  }
  // Both kinds are well represented.
  EXPECT_GT(refused, files.size() / 10);
  EXPECT_LT(refused, files.size() - files.size() / 10);
  std::printf("%zu files read whole and by keys (%zu refused)\n", files.size(), refused);
}

// ---- XML encodings that expat does not know -----------------------------------------------

// What glibc's iconv makes of one byte in `encoding`, as UTF-8; nothing when it refuses it.
std::optional<std::string> iconvByte(const char* encoding, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = 1, outLeft = sizeof out;
  const size_t done = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return std::nullopt;
  return std::string(out, static_cast<size_t>(outAt - out));
}

std::string xmlStringIn(std::string_view encoding, std::string_view text) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
         "\"?>\n<plist version=\"1.0\"><string>" + std::string(text) + "</string></plist>";
}

// Every byte that XML allows in text, read as glibc's iconv reads it. Mac OS Roman follows
// Apple's current table where glibc keeps the 1991 one (0xC6 and the Apple logo 0xF0); the
// five bytes that Windows-1252 leaves undefined make the file beyond the reader.
TEST(PlistXml, MacRomanAndWindows1252ReadEveryByteAsIconvDoes) {
  struct Encoding {
    const char* iconvName;
    std::vector<std::string_view> declared;  // names a file may declare, in any letter case
    std::map<unsigned char, std::string> differences;
  };
  const Encoding encodings[] = {
      {"MACINTOSH",
       {"macintosh", "MacRoman", "x-mac-roman", "MACINTOSH"},
       {{0xC6, "\xE2\x88\x86"}, {0xF0, "\xEF\xA3\xBF"}}},  // U+2206, U+F8FF
      {"CP1252", {"windows-1252", "Windows-1252", "cp1252", "CP1252"}, {}},
  };
  for (const Encoding& e : encodings) {
    for (const std::string_view name : e.declared) {
      SCOPED_TRACE(std::string(name));
      for (unsigned byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == '<' || byte == '&') continue;
        const std::string text(1, static_cast<char>(byte));
        const ParseResult r = parse(xmlStringIn(name, text));
        std::optional<std::string> expected = iconvByte(e.iconvName, byte);
        if (auto it = e.differences.find(byte); it != e.differences.end()) {
          ASSERT_TRUE(expected) << byte;
          EXPECT_NE(*expected, it->second) << byte;  // still a difference from glibc
          expected = it->second;
        }
        if (!expected) {
          EXPECT_FALSE(r.root) << byte;
          EXPECT_EQ(r.failure, Failure::BeyondReader) << byte << ": " << r.error;
          continue;
        }
        ASSERT_TRUE(r.root) << byte << ": " << r.error;
        ASSERT_TRUE(r.root->string()) << byte;
        EXPECT_EQ(r.root->string()->text, *expected) << byte;
      }
    }
  }
}

TEST(PlistXml, EncodingsNotConvertedAreBeyondTheReader) {
  // Declared encodings that expat does not know and this reader does not convert.
  for (const char* name : {"x-mac-japanese", "windows-1250", "ebcdic-cp-us", "nonsense"}) {
    const ParseResult r = parse(xmlStringIn(name, "a"));
    EXPECT_FALSE(r.root) << name;
    EXPECT_EQ(r.failure, Failure::BeyondReader) << name << ": " << r.error;
  }
  // Malformed text in a converted encoding is damage, as in any other.
  const ParseResult bad = parse(xmlStringIn("macintosh", "\x01"));
  EXPECT_FALSE(bad.root);
  EXPECT_EQ(bad.failure, Failure::NotPropertyList) << bad.error;
}

}  // namespace
}  // namespace tintdock::plist
