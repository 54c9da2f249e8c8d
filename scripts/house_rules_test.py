"""The house-rules checker against small trees that break one rule each, and against a clean one."""
import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import house_rules  # noqa: E402



def body(lines):
    return "".join("  x += %d;\n" % k for k in range(lines))


TREES = []


class Tree:
    """A temporary source tree: {relative path: text}, removed when the tests end."""

    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        TREES.append(self.dir)
        self.root = self.dir.name
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(textwrap.dedent(text))

    def rules(self):
        """The rules broken, the opt-in ones included."""
        return sorted({f[2] for f in house_rules.check(self.root, rules=house_rules.ALL_RULES)})

    def findings(self, rules=None):
        return house_rules.check(self.root, rules=rules)

    def run(self, *options):
        """The command line's exit status and output."""
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = house_rules.main(["--root", self.root, *options])
        return status, out.getvalue()


CLEAN = {
    "common/a.h": '#pragma once\nint a();\n',
    "common/a.cpp": '#include "common/a.h"\nint a() { return 1; }\n',
    "plist/b.h": '#pragma once\n#include "common/a.h"\nint b();\n',
    "plist/b.cpp": '#include "plist/b.h"\n#include "common/a.h"\nint b() { return a(); }\n',
    "plist/main.cpp": '#include "plist/b.h"\nint main() { return b(); }\n',
    # Only json/ reaches the JSON libraries.
    "json/reader.h": '#pragma once\nint parse(const char* text);\n',
    "json/tape.h": '#pragma once\n#include <simdjson.h>\n',
    "json/tree.h": '#pragma once\n#include <nlohmann/json.hpp>\n#include "json/reader.h"\n',
    "json/reader.cpp": '#include "json/reader.h"\n#include "json/tape.h"\nint parse(const char* t) { return *t; }\n',
    "common/uses.cpp": '#include "json/reader.h"\nint useParse() { return parse("1"); }\n',
    "mcp-server/wire.cpp": 'const char* k = "{\\"jsonrpc\\":\\"2.0\\"}";\n',
    # The home folder: defined in common/home, read by a program's main() and named in comments.
    "common/home.h": '#pragma once\nstd::string homeDirectory();\n',
    "common/home.cpp": 'std::string homeDirectory() { return getenv("HOME"); }\n',
    "legacy-host/main.cpp": 'int main() { run(homeDirectory()); return d(); }\n',
    "prefs/d.h": '#pragma once\n// main() reads homeDirectory() once; no setSeamForTesting.\nint d();\n',
    # Outside product code the rules do not apply.
    "mcp-server/wire_test.cpp": 'const char* t = "\\"jsonrpc\\""; // nlohmann::detail\n',
    "testing/t.cpp": '#include "testing/t.cpp"\nnamespace nlohmann::detail {}\nvoid setXForTesting();\n#include "json/tree.h"\n',
    "mcp-server/test_support.h": '#pragma once\n#include <nlohmann/json.hpp>\nint onlyTests();\n',
    "fuzz/f.cpp": "void f() {\n" + body(80) + "}\n",
    "legacy-host/test_support.h": "inline auto home() { return homeDirectory(); }\n",
}


class RulesTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        tree = Tree(CLEAN)
        self.assertEqual(tree.findings(house_rules.ALL_RULES), [])
        self.assertEqual(tree.run(), (0, ""))
        self.assertEqual(tree.run(), (0, ""))

    def test_each_broken_rule_is_reported(self):
        cases = [
            ("include-cycle", {"common/a.h": '#pragma once\n#include "plist/b.h"\nint a();\n'}),
            # A unit is a header and its source: a.cpp -> b.h, b.cpp -> a.h is a loop.
            ("include-cycle", {"common/a.cpp": '#include "common/a.h"\n#include "plist/b.h"\nint a() { return 1; }\n'}),
            # Through a third unit, with an include relative to the including file's folder.
            ("include-cycle", {"common/a.cpp": '#include "a.h"\n#include "c.h"\n',
                               "common/c.h": '#include "../plist/b.h"\n'}),
            ("nlohmann-detail", {"json/w.cpp": "auto s = nlohmann::detail::serializer<int>{};\n"}),
            ("jsonrpc-field", {"mcp-server/server.cpp": 'auto k = "\\"jsonrpc\\":";\n'}),
            ("jsonrpc-field", {"legacy-host/h.cpp": 'reply["jsonrpc"] = "2.0";\n'}),
            ("long-function", {"prefs/p.cpp": "void longOne() {\n" + body(69) + "}\n"}),
            ("home-read", {"prefs/p.cpp": "std::string p() { return homeDirectory() + \"/x\"; }\n"}),
            ("home-read", {"browser-host/host.h": "inline auto h = homeDirectory ();\n"}),
            ("test-setter", {"prefs/backend.h": "void setSystemPreferencesForTesting(const B* b);\n",
                             "prefs/backend.cpp": "void use() { setSystemPreferencesForTesting(0); }\n"}),
            ("simdjson-include", {"common/c.h": "#pragma once\n#include <simdjson.h>\n"}),
            # Through the project's own headers, from a source file too.
            ("simdjson-include", {"prefs/p.cpp": '#include "json/tape.h"\nint p() { return 0; }\n'}),
            ("nlohmann-include", {"mcp-server/tools.h": '#pragma once\n#include "json/tree.h"\n'}),
            ("nlohmann-include", {"legacy-host/l.cpp": "#include <nlohmann/json_fwd.hpp>\n"}),
            ("unused-declaration", {"common/a.h": "#pragma once\nint a();\nint spare(int x);\n"}),
            # Its definition and a test's call are no use by the programs.
            ("unused-declaration", {"prefs/p.h": "#pragma once\nbool loadAll();\n",
                                    "prefs/p.cpp": '#include "prefs/p.h"\nbool loadAll() { return true; }\n',
                                    "prefs/p_test.cpp": "bool t = loadAll();\n",
                                    "testing/h.cpp": "bool h = loadAll();\n"}),
            # A method defined in its class.
            ("unused-declaration", {"common/k.h": "#pragma once\nstruct K {\n  int get() const { return 1; }\n};\n"}),
        ]
        for rule, broken in cases:
            with self.subTest(rule=rule, files=sorted(broken)):
                tree = Tree({**CLEAN, **broken})
                self.assertEqual(tree.rules(), [rule])
                status, out = tree.run()
                self.assertEqual(status, 1)
                self.assertIn(": %s: " % rule, out)

    def test_include_chain_gives_each_step(self):
        tree = Tree({**CLEAN, "prefs/p.h": '#pragma once\n\n#include "common/c.h"\n',
                     "common/c.h": '#pragma once\n#include "../json/tree.h"\n'})
        found = [f for f in tree.findings(["nlohmann-include"]) if f[0] == "prefs/p.h"]
        self.assertEqual(found, [("prefs/p.h", 3, "nlohmann-include",
                                  "reaches nlohmann, which only json/ may include: prefs/p.h:3 -> "
                                  "common/c.h:2 -> json/tree.h:2 <nlohmann/json.hpp>")])

    def test_used_declarations_are_not_reported(self):
        used = {
            # Called through a table, as a method, and one overload for the set.
            "common/t.h": "#pragma once\nint handlePing(int);\nstruct S {\n  void run();\n};\n"
                          "int over(int);\nint over(double);\n",
            "common/t.cpp": '#include "common/t.h"\nint (*const kTable[])(int) = {handlePing};\n'
                            "void go(S& s) { s.run(); over(1); }\n",
            # Operators, constructors and what the standard library calls by name are not asked.
            "common/u.h": "#pragma once\nstruct U {\n  U(int);\n  ~U();\n  bool operator==(const U&) const;\n"
                          "  void deallocate(int*, unsigned long);\n};\n"
                          "inline __attribute__((always_inline)) int fast() { return 1; }\n",
            "common/u.cpp": "int g() { return fast(); }\n",
        }
        tree = Tree({**CLEAN, **used})
        self.assertEqual(tree.findings(["unused-declaration"]), [])

    def test_cycle_names_the_loop_and_the_lines(self):
        tree = Tree({**CLEAN, "common/a.h": '#pragma once\n#include "plist/b.h"\nint a();\n'})
        self.assertIn(("common/a.h", 2, "include-cycle",
                       "includes plist/b, which is in an include loop with it: common/a <-> plist/b"),
                      tree.findings())


class FunctionLengthTest(unittest.TestCase):
    def lengths(self, text):
        return [(name, last - first + 1) for name, first, last in house_rules.functions(textwrap.dedent(text))]

    def test_table(self):
        cases = [
            ("int f() { return 1; }\n", [("f", 1)]),
            ("namespace a {\nnamespace {\nvoid g(int x = 3) {\n  x++;\n}\n}  // namespace\n}\n", [("g", 3)]),
            # The signature's lines count, from its first line.
            ("static std::string\nname(int a,\n     int b) {\n  return {};\n}\n", [("name", 5)]),
            # Braces in comments, strings, characters and raw strings are not code.
            ('void h() {\n  // }\n  const char* s = "}}";\n  char c = \'{\';\n'
             '  auto r = R"x({"a": "}"})x";\n  /* { */\n}\n', [("h", 7)]),
            # Member functions defined in a class; a namespace-scope table is no function.
            ("class C {\n public:\n  int m() const {\n    return 1;\n  }\n};\n"
             "const int kTable[] = {\n  1,\n  2,\n};\nenum class E { a, b };\n", [("m", 3)]),
            # A constructor whose initializer list holds braces is one function.
            ("C::C(int x)\n    : a_{x},\n      b_(x),\n      c_{} {\n  run();\n}\n", [("C::C", 6)]),
            # A lambda inside a function belongs to it.
            ("void outer() {\n  auto f = [](int v) {\n    return v;\n  };\n  f(1);\n}\n", [("outer", 6)]),
            ("bool operator==(const A& a, const A& b) {\n  return true;\n}\n", [("operator==", 3)]),
            ("#define BLOCK(x) { x }\nvoid p() {\n}\n", [("p", 2)]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.lengths(text), expected)

    def test_limit_is_inclusive(self):
        at_limit = "void f() {\n" + body(68) + "}\n"
        over = "void f() {\n" + body(69) + "}\n"
        self.assertEqual(self.lengths(at_limit), [("f", 70)])
        self.assertEqual(Tree({"prefs/p.cpp": at_limit}).findings(), [])
        self.assertEqual(Tree({"prefs/p.cpp": over}).rules(), ["long-function"])


def tearDownModule():
    for tree in TREES:
        tree.cleanup()


if __name__ == "__main__":
    unittest.main()
