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
        return sorted({f[2] for f in house_rules.check(self.root)})

    def findings(self):
        return house_rules.check(self.root)

    def run(self):
        """The command line's exit status and output."""
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = house_rules.main(["--root", self.root])
        return status, out.getvalue()


CLEAN = {
    "common/a.h": '#pragma once\nint a();\n',
    "common/a.cpp": '#include "common/a.h"\nint a() { return 1; }\n',
    "plist/b.h": '#pragma once\n#include "common/a.h"\nint b();\n',
    "plist/b.cpp": '#include "plist/b.h"\n#include "common/a.h"\nint b() { return a(); }\n',
    "mcp-server/wire.cpp": 'const char* k = "{\\"jsonrpc\\":\\"2.0\\"}";\n',
    # The home folder: defined in common/home, read by a program's main() and named in comments.
    "common/home.h": '#pragma once\nstd::string homeDirectory();\n',
    "common/home.cpp": 'std::string homeDirectory() { return getenv("HOME"); }\n',
    "legacy-host/main.cpp": 'int main() { run(homeDirectory()); }\n',
    "prefs/d.h": '#pragma once\n// main() reads homeDirectory() once; no setSeamForTesting.\nint d();\n',
    # Outside product code the rules do not apply.
    "mcp-server/wire_test.cpp": 'const char* t = "\\"jsonrpc\\""; // nlohmann::detail\n',
    "testing/t.cpp": '#include "testing/t.cpp"\nnamespace nlohmann::detail {}\nvoid setXForTesting();\n',
    "fuzz/f.cpp": "void f() {\n" + body(80) + "}\n",
    "legacy-host/test_support.h": "inline auto home() { return homeDirectory(); }\n",
}


class RulesTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        tree = Tree(CLEAN)
        self.assertEqual(tree.findings(), [])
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
            ("test-setter", {"prefs/backend.h": "void setSystemPreferencesForTesting(const B* b);\n"}),
        ]
        for rule, broken in cases:
            with self.subTest(rule=rule, files=sorted(broken)):
                tree = Tree({**CLEAN, **broken})
                self.assertEqual(tree.rules(), [rule])
                status, out = tree.run()
                self.assertEqual(status, 1)
                self.assertIn(": %s: " % rule, out)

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
