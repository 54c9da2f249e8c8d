#!/usr/bin/env python3
"""House rules of the product code, checked from the source text.

Usage: house_rules.py [--root DIR] [--max-lines N]

Product code is the C++ of the library and program folders (PRODUCT_FOLDERS), without tests
(*_test.cpp, *_process_test.cpp, a folder's test_support.h), testing/, bench/ and fuzz/. The
rules:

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
  simdjson-include, nlohmann-include
                   no product file outside json/ includes the library's headers, directly or
                   through the project's own headers; the finding gives the chain of includes,
                   file:line at each step. (json/tree.h holds nlohmann's trees, for tests and
                   testing/.)
  unused-declaration
                   every function a product header declares is referred to by product code
                   somewhere other than its declarations and definitions. Name-based: any use of
                   the name counts (an overload set is used when one of its members is; a method
                   when anything of that name is called), so it finds what nothing calls at all.
                   Operators, constructors, destructors and the members the standard library
                   calls by name (CALLED_BY_THE_LIBRARY) are not checked; UNUSED_ALLOWED names
                   the headers kept for other readers, each with its reason.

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
HEADER_SUFFIXES = (".h", ".hpp")
MAX_FUNCTION_LINES = 70

# The libraries that only json/ may include, by the include names that reach them.
SEALED_LIBRARIES = (
    ("simdjson", re.compile(r"^simdjson(\.h|/)")),
    ("nlohmann", re.compile(r"^nlohmann/")),
)

# Product headers whose declarations serve other readers than the programs, with the reason.
UNUSED_ALLOWED = {
    "json/tree.h": "nlohmann trees for tests and testing/; nlohmann-include keeps product code out",
}

# Members of an allocator, a container or a range that the standard library and the language
# call by name.
CALLED_BY_THE_LIBRARY = {"allocate", "deallocate", "construct", "destroy", "begin", "end",
                         "swap"}

ALL_RULES = ("include-cycle", "nlohmann-detail", "jsonrpc-field", "long-function", "home-read",
             "test-setter", "simdjson-include", "nlohmann-include", "unused-declaration")


def is_test_file(name):
    return name.endswith(("_test.cpp", "_test.h")) or name == "test_support.h"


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


def head_kind(head):
    """What the '{' after `head` opens: a "scope" (namespace, class), a "function" body, or a
    "block" (an initializer, an enum)."""
    if SCOPE_HEAD.match(head):
        return "block" if head.startswith("enum") else "scope"
    if "(" in head and not equals_outside_parens(head):
        return "function"
    return "block"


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
                kind = head_kind(head)
                if kind == "function":
                    start = head_start + (len(code[head_start:i]) - len(code[head_start:i].lstrip()))
                    open_fn = (function_name(head), start)
                    fn_depth = len(stack)
                stack.append(kind)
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

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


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


# ---- Sealed libraries -----------------------------------------------------------------------------

ANY_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)


def resolve(path, name, known):
    """The tree file a quoted include of `name` in `path` names, or None."""
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), name)), os.path.normpath(name)):
        if candidate in known:
            return candidate
    return None


def file_includes(root, known, path):
    """[(line, include name, tree file or None)] of one file's includes."""
    text = read(root, path)
    out = []
    for m in ANY_INCLUDE.finditer(text):
        target = resolve(path, m.group(2), known) if m.group(1) == '"' else None
        out.append((text.count("\n", 0, m.start()) + 1, m.group(2), target))
    return out


def sealed_library_findings(root, files):
    """Product files outside json/ that reach a sealed library, each with one include chain."""
    known = set(all_sources(root))
    cache = {}
    includes = lambda path: cache.setdefault(path, file_includes(root, known, path))
    findings = []
    for path in files:
        if path.startswith("json/"):
            continue
        # Breadth first, so that the chain reported is a shortest one.
        seen = {path: None}
        queue = [path]
        reached = {}
        while queue:
            current = queue.pop(0)
            for line, name, target in includes(current):
                for library, pattern in SEALED_LIBRARIES:
                    if pattern.match(name) and library not in reached:
                        reached[library] = (current, line, name)
                if target and target not in seen:
                    seen[target] = (current, line)
                    queue.append(target)
        for library, (last, line, name) in sorted(reached.items()):
            chain = ["%s:%d <%s>" % (last, line, name)]
            step = last
            while seen[step] is not None:
                parent, parent_line = seen[step]
                chain.append("%s:%d" % (parent, parent_line))
                step = parent
            chain.reverse()
            first_line = int(chain[0].split(":")[1].split(" ")[0])
            findings.append((path, first_line, library + "-include",
                             "reaches %s, which only json/ may include: %s"
                             % (library, " -> ".join(chain))))
    return findings


def all_sources(root):
    """Every C++ file of the tree (any folder), relative to root: what a quoted include may name."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build")) and d != "node_modules"]
        for name in filenames:
            if name.endswith(SOURCE_SUFFIXES):
                out.append(os.path.relpath(os.path.join(dirpath, name), root))
    return out


# ---- Declarations that nothing uses -----------------------------------------------------------

IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
ATTRIBUTE = re.compile(r"__attribute__\s*\(\(.*?\)\)", re.S)
NOT_FUNCTIONS = {"static_assert", "decltype", "alignas", "alignof", "sizeof", "noexcept",
                 "void", "bool", "char", "int", "auto", "return", "if", "while", "for", "switch",
                 "defined", "requires", "operator"}


def scope_heads(code):
    """(head text, start offset, end character) of each statement at namespace or class scope
    of blanked `code`: what precedes a ';' or a body's '{'."""
    out = []
    stack = []
    head_start = 0
    for i, ch in enumerate(code):
        at_scope = all(s == "scope" for s in stack)
        if ch == "{":
            if not at_scope:
                stack.append("inner")
            else:
                kind = head_kind(code[head_start:i].strip())
                if kind == "function":
                    out.append((code[head_start:i], head_start, "{"))
                stack.append(kind)
            head_start = i + 1
        elif ch == "}":
            if stack:
                stack.pop()
            head_start = i + 1
        elif ch == ";" and at_scope:
            out.append((code[head_start:i], head_start, ";"))
            head_start = i + 1
        elif ch == ":" and at_scope and code[i - 1 : i] != ":" and code[i + 1 : i + 2] != ":":
            if code[head_start:i].strip() in ("public", "private", "protected"):
                head_start = i + 1
    return out


def declared_functions(code):
    """(name, offset of the name) of each function declared or defined at scope level."""
    out = []
    for head, start, end in scope_heads(code):
        # Attributes are not names: blanked, keeping offsets.
        head = ATTRIBUTE.sub(lambda m: " " * len(m.group(0)), head)
        paren = head.find("(")
        if paren < 0 or (end == ";" and equals_outside_parens(head)):
            continue
        m = NAME_BEFORE_PAREN.search(head[: paren + 1])
        if not m or "operator" in m.group(1) or "~" in m.group(1):
            continue
        name = m.group(1).split("::")[-1]
        if name in NOT_FUNCTIONS or name in CALLED_BY_THE_LIBRARY or not IDENTIFIER.fullmatch(name):
            continue
        out.append((name, start + m.start(1) + len(m.group(1)) - len(name)))
    return out


def unused_declaration_findings(root, files):
    codes = {path: blank(read(root, path)) for path in files}
    classes = set()
    declaring = set()  # (path, offset) of every declaration's or definition's name
    declared = []  # (header, line, name)
    for path, code in codes.items():
        classes.update(re.findall(r"\b(?:class|struct|union)\s+(\w+)", code))
        for name, offset in declared_functions(code):
            declaring.add((path, offset))
            if path.endswith(HEADER_SUFFIXES) and path not in UNUSED_ALLOWED:
                declared.append((path, code.count("\n", 0, offset) + 1, name))
    uses = {}
    for path, code in codes.items():
        for m in IDENTIFIER.finditer(code):
            if (path, m.start()) not in declaring:
                uses[m.group(0)] = uses.get(m.group(0), 0) + 1
    findings = []
    for path, line, name in declared:
        if name not in classes and name != "main" and not uses.get(name):
            findings.append((path, line, "unused-declaration",
                             "%s is declared here, but no product code refers to it" % name))
    return findings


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


def check(root, max_lines=MAX_FUNCTION_LINES, rules=None):
    """Findings as (file, line, rule, message), sorted. `rules`: the rules to check (by default
    all of them)."""
    rules = set(rules if rules is not None else ALL_RULES)
    files = product_files(root)
    findings = []
    if rules & {"simdjson-include", "nlohmann-include"}:
        findings += sealed_library_findings(root, files)
    if "unused-declaration" in rules:
        findings += unused_declaration_findings(root, files)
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
    return sorted(f for f in findings if f[2] in rules)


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
