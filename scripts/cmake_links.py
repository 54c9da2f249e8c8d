#!/usr/bin/env python3
"""Checks that each folder's CMake links say what its code includes.

For every library (tintdock_library) and program (add_executable of a folder's main.cpp) the
target_link_libraries must name exactly the libraries whose headers its sources include: the
project's folder libraries, and simdjson, nlohmann-json and expat among the packages. A library
is PUBLIC when one of the folder's own headers includes it, PRIVATE when only its .cpp files do.
Other links (Threads, CoreFoundation) say nothing the includes could show and are not checked.
A library's headers are the folder's headers its sources include, directly or through one
another.

Prints one line per difference and exits 1 when there is one. Usage:
    scripts/cmake_links.py [--root DIR]
"""

import argparse
import glob
import os
import re
import sys

# Package headers, by the start of the included name, and the target that provides them.
PACKAGES = (
    ("simdjson.h", "simdjson::simdjson"),
    ("nlohmann/", "nlohmann_json::nlohmann_json"),
    ("expat.h", "EXPAT::EXPAT"),
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
COMMAND = re.compile(r"\b(tintdock_library|add_executable|target_link_libraries|target_sources)"
                     r"\s*\(([^)]*)\)")


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def cmake_commands(path):
    """The (command, arguments) of the commands this check reads, comments left out."""
    text = "\n".join(line.split("#", 1)[0] for line in read_text(path).splitlines())
    for match in COMMAND.finditer(text):
        yield match.group(1), match.group(2).split()


def read_folder(root, folder):
    """Targets of one folder: {name: {"sources": [...], "links": {"PUBLIC": set, ...}}}."""
    targets = {}
    for command, args in cmake_commands(os.path.join(root, folder, "CMakeLists.txt")):
        if command == "tintdock_library" or (command == "add_executable" and "main.cpp" in args):
            targets[args[0]] = {"sources": list(args[1:]), "links": {"PUBLIC": set(),
                                                                    "PRIVATE": set()}}
        elif command in ("target_link_libraries", "target_sources") and args[0] in targets:
            scope = "PRIVATE"
            for word in args[1:]:
                if word in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    scope = word
                elif command == "target_sources":
                    targets[args[0]]["sources"].append(word)
                else:
                    targets[args[0]]["links"].setdefault(scope, set()).add(word)
    return targets


def source_files(root, folder, names):
    """The folder's files a target compiles (a ${VARIABLE} in a name matches any text)."""
    files = []
    for name in names:
        pattern = re.sub(r"\$\{[^}]*\}", "*", name)
        files += sorted(f for f in glob.glob(os.path.join(root, folder, pattern))
                        if f.endswith(name) or not f.endswith("_test.cpp"))
    return files


def own_headers(root, folder, sources):
    """The folder's headers that a target's sources include, directly or through one another,
    and the header of each source: what its users see. Header-only helpers that the folder
    keeps for others (testing/'s trees) are not the library's."""
    found = set()
    todo = [os.path.splitext(s)[0] + ".h" for s in sources] + list(sources)
    while todo:
        path = todo.pop()
        if not os.path.isfile(path) or path in found:
            continue
        found.add(path)
        for _, name in INCLUDE.findall(read_text(path)):
            for candidate in (os.path.join(root, name), os.path.join(root, folder, name)):
                if os.path.dirname(candidate) == os.path.join(root, folder):
                    todo.append(candidate)
    return sorted(p for p in found if p.endswith(".h"))


def needed(path, folder, library_of_folder, folder_of_header, program=False):
    """The libraries the includes of one file name; its own folder's only for a program."""
    libraries = set()
    for bracket, name in INCLUDE.findall(read_text(path)):
        if bracket == "<":
            libraries |= {target for start, target in PACKAGES if name.startswith(start)}
            continue
        if "/" in name:
            owner = name.split("/", 1)[0]
        elif os.path.exists(os.path.join(os.path.dirname(path), name)):
            owner = folder
        else:
            owner = folder_of_header.get(name, folder)  # a bare name from another folder
        if (program or owner != folder) and owner in library_of_folder:
            libraries.add(library_of_folder[owner])
    return libraries


def check(root):
    folders = sorted(d for d in os.listdir(root)
                     if os.path.isfile(os.path.join(root, d, "CMakeLists.txt"))
                     and not d.startswith((".", "build")))
    targets = {folder: read_folder(root, folder) for folder in folders}
    library_of_folder = {}
    for folder, found in targets.items():
        libraries = [name for name, t in found.items() if not any(
            s == "main.cpp" for s in t["sources"])]
        if len(libraries) == 1:
            library_of_folder[folder] = libraries[0]
    folder_of_header = {}
    for folder in library_of_folder:
        for header in glob.glob(os.path.join(root, folder, "*.h")):
            folder_of_header.setdefault(os.path.basename(header), folder)

    problems = []
    for folder, found in targets.items():
        for name, target in sorted(found.items()):
            sources = source_files(root, folder, target["sources"])
            headers = own_headers(root, folder, sources)
            program = any(os.path.basename(s) == "main.cpp" for s in sources)
            want_public = set() if program else set().union(
                *(needed(h, folder, library_of_folder, folder_of_header) for h in headers))
            want_private = set().union(*(needed(s, folder, library_of_folder, folder_of_header,
                                                program) for s in sources))
            want_private -= want_public
            checked = set(library_of_folder.values()) | {t for _, t in PACKAGES}
            for scope, want in (("PUBLIC", want_public), ("PRIVATE", want_private)):
                have = target["links"].get(scope, set()) & checked
                for missing in sorted(want - have):
                    problems.append(f"{folder}/CMakeLists.txt: {name} should link {scope} {missing}")
                for extra in sorted(have - want):
                    problems.append(f"{folder}/CMakeLists.txt: {name} links {scope} {extra}, "
                                    f"which its {'headers' if scope == 'PUBLIC' else 'sources'} "
                                    f"do not include")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    problems = check(os.path.abspath(parser.parse_args().root))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
