#!/usr/bin/env python3
"""House rules of the product code, checked from the source text.

Usage: house_rules.py [--root DIR] [--max-lines N]

Product code is the C++ of the library and program folders (PRODUCT_FOLDERS), without tests
(*_test.cpp, *_process_test.cpp, the test_support.h that a folder's tests share), testing/,
bench/ and fuzz/. The rules:

  include-cycle    no two product units include each other, directly or round a loop; a unit is
                   a header and its source file together (tools.h + tools.cpp), so that a .cpp
                   including a header whose own .cpp includes the first unit's header is a loop.
  nlohmann-detail  product code names no `nlohmann::detail` (the library's private parts).
  jsonrpc-field    the envelope field "jsonrpc" is written in one product file only.
  long-function    no product function is longer than --max-lines lines (70), counted from the
                   first line of its signature to its closing brace.
  home-read        the home folder is read once per program: homeDirectory() is called only in
                   a program's main.cpp (common/home.cpp, which defines it, aside).
  test-setter      no product header declares a setter for tests (a name ending in ForTesting):
                   tests hand their own seams in instead.

Prints one line per finding ("file:line: rule: message") and exits 1 when there is any, 0
otherwise; 2 on a usage error.
"""
import argparse
import os
import re
import sys

PRODUCT_FOLDERS = (
    "platform",
    "unicode",
    "json",
    "common",
    "plist",
    "prefs",
    "template-model",
    "browser-host",
    "mcp-server",
    "legacy-host",
    "setup-tool",
)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
MAX_FUNCTION_LINES = 70


def is_test_file(name):
    return name.endswith("_test.cpp") or name.endswith("_test.h") or name == "test_support.h"


def product_files(root):
    """Product source files as paths relative to root, sorted."""
    out = []
    for folder in PRODUCT_FOLDERS:
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = sorted(d for d in dirnames if d not in ("testing", "bench", "fuzz"))
            for name in filenames:
                if name.endswith(SOURCE_SUFFIXES) and not is_test_file(name):
                    out.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(out)


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return f.read()


# ---- Source text without comments, literals and preprocessor lines ---------------------------

RAW_STRING = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank(text):
    """`text` with comments, string and character literals blanked to spaces; newlines stay, so
    that positions keep their line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and RAW_STRING.match(text, i) and not (i and text[i - 1].isalnum()):
            m = RAW_STRING.match(text, i)
            end = text.find(")" + m.group(1) + '"', m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1 : j - 1]) + '"')
            i = j
        elif c in "\"'":
            if c == "'" and i and text[i - 1].isalnum():  # a digit separator: 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    lines = "".join(out).split("\n")
    # Preprocessor lines (and their continuations) hold no function bodies.
    cont = False
    for k, line in enumerate(lines):
        if cont or line.lstrip().startswith("#"):
            cont = line.endswith("\\")
            lines[k] = ""
    return "\n".join(lines)


# ---- Functions and their lengths --------------------------------------------------------------

SCOPE_HEAD = re.compile(r"^(?:template\s*<.*>\s*)?(namespace|class|struct|union|extern|enum)\b", re.S)
NAME_BEFORE_PAREN = re.compile(r"((?:operator\s*\S+?)|[~\w:]+)\s*\($")


def equals_outside_parens(head):
    depth = 0
    for k, ch in enumerate(head):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == "=" and depth == 0:
            before = head[:k].rstrip()
            if before.endswith("operator") or head[k + 1 : k + 2] == "=" or before.endswith(("=", "!", "<", ">")):
                continue
            return True
    return False


def function_name(head):
    k = head.find("(")
    m = NAME_BEFORE_PAREN.search(head[: k + 1]) if k >= 0 else None
    return m.group(1) if m else head.strip().split("\n")[0][:40]


def functions(text):
    """(name, first line, last line) of every function body in C++ source `text`."""
    code = blank(text)
    found = []
    stack = []  # "scope" (namespace, class), "block" (an initializer, an enum), "function"
    head_start = 0  # offset where the text since the last ; { } at this level begins
    open_fn = None  # (name, start offset) of the function whose body is being read
    fn_depth = None
    i, n = 0, len(code)
    line_of = lambda pos: code.count("\n", 0, pos) + 1
    while i < n:
        ch = code[i]
        at_scope = all(s == "scope" for s in stack)
        if ch == "{":
            if open_fn is not None or not at_scope:
                stack.append("inner")
            else:
                head = code[head_start:i].strip()
                if SCOPE_HEAD.match(head):
                    stack.append("block" if head.startswith("enum") else "scope")
                elif "(" in head and not equals_outside_parens(head):
                    start = head_start + (len(code[head_start:i]) - len(code[head_start:i].lstrip()))
                    open_fn = (function_name(head), start)
                    fn_depth = len(stack)
                    stack.append("function")
                else:
                    stack.append("block")
            head_start = i + 1
        elif ch == "}":
            if stack:
                stack.pop()
            if open_fn is not None and len(stack) == fn_depth:
                rest = code[i + 1 :].lstrip()
                # A constructor's initializer list may hold braces: name_{value}, next_(x) {...}
                if not rest.startswith((",", "{")):
                    found.append((open_fn[0], line_of(open_fn[1]), line_of(i)))
                    open_fn = None
            head_start = i + 1
        elif ch == ";" and open_fn is None:
            head_start = i + 1
        elif ch == ":" and open_fn is None and at_scope:
            # Access labels (public:) end a head; a scope's "::" does not.
            if code[i - 1 : i] != ":" and code[i + 1 : i + 2] != ":":
                before = code[head_start:i].strip()
                if before in ("public", "private", "protected"):
                    head_start = i + 1
        i += 1
    return found


# ---- Includes -----------------------------------------------------------------------------------

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def unit_of(path):
    return os.path.splitext(path)[0]


def include_graph(root, files):
    """unit -> {unit: (file, line)} for the product files' quoted includes of product files."""
    known = set(files)
    graph = {}
    for path in files:
        text = read(root, path)
        edges = graph.setdefault(unit_of(path), {})
        for m in INCLUDE.finditer(text):
            name = m.group(1)
            for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), name)), os.path.normpath(name)):
                if candidate in known:
                    target = unit_of(candidate)
                    if target != unit_of(path):
                        edges.setdefault(target, (path, text.count("\n", 0, m.start()) + 1))
                    break
    return graph


def cycles(graph):
    """The strongly connected components of more than one unit (Tarjan), each sorted."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(out)


# ---- The rules ----------------------------------------------------------------------------------

HOME_READ = re.compile(r"\bhomeDirectory\s*\(")
TEST_SETTER = re.compile(r"\b\w+ForTesting\b")


def seam_findings(root, files):
    """home-read and test-setter findings, from the code with comments and literals blanked."""
    findings = []
    for path in files:
        code = blank(read(root, path))
        line_at = lambda m: code.count("\n", 0, m.start()) + 1
        if os.path.basename(path) != "main.cpp" and unit_of(path) != os.path.join("common", "home"):
            for m in HOME_READ.finditer(code):
                findings.append((path, line_at(m), "home-read",
                                 "reads the home folder; main() reads it once and hands it down"))
        if path.endswith((".h", ".hpp")):
            for m in TEST_SETTER.finditer(code):
                findings.append((path, line_at(m), "test-setter",
                                 "%s: a product header sets a seam for tests; pass it in instead"
                                 % m.group(0)))
    return findings



def check(root, max_lines=MAX_FUNCTION_LINES):
    """Findings as (file, line, rule, message), sorted."""
    files = product_files(root)
    findings = []
    graph = include_graph(root, files)
    for component in cycles(graph):
        members = set(component)
        for unit in component:
            for target, (path, line) in sorted(graph[unit].items()):
                if target in members:
                    findings.append((path, line, "include-cycle",
                                     "includes %s, which is in an include loop with it: %s"
                                     % (target, " <-> ".join(component))))
    jsonrpc = []
    for path in files:
        text = read(root, path)
        for m in re.finditer(r"nlohmann::detail\b", text):
            findings.append((path, text.count("\n", 0, m.start()) + 1, "nlohmann-detail",
                             "names nlohmann::detail, the JSON library's private parts"))
        m = re.search(r'"jsonrpc"|\\"jsonrpc\\"', text)
        if m:
            jsonrpc.append((path, text.count("\n", 0, m.start()) + 1))
        if path.endswith((".cpp", ".cc", ".h", ".hpp")):
            for name, first, last in functions(text):
                length = last - first + 1
                if length > max_lines:
                    findings.append((path, first, "long-function",
                                     "%s is %d lines long (at most %d)" % (name, length, max_lines)))
    findings.extend(seam_findings(root, files))
    if len(jsonrpc) > 1:
        names = ", ".join(p for p, _ in jsonrpc)
        for path, line in jsonrpc:
            findings.append((path, line, "jsonrpc-field",
                             '"jsonrpc" is written in %d product files (%s); one should hold it'
                             % (len(jsonrpc), names)))
    return sorted(findings)


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the house rules of the product code.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--max-lines", type=int, default=MAX_FUNCTION_LINES)
    args = parser.parse_args(argv)
    findings = check(args.root, args.max_lines)
    for path, line, rule, message in findings:
        print("%s:%d: %s: %s" % (path, line, rule, message))
    if findings:
        rules = sorted({f[2] for f in findings})
        print("house rules broken: %s" % ", ".join(rules), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
