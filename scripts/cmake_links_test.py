#!/usr/bin/env python3
"""cmake_links.py against small trees: each case one fault (or none) in a two-folder project."""

import os
import tempfile
import unittest

import cmake_links

# The lower folder every case shares: a library whose header the other folder may include.
BASE = {
    "base/CMakeLists.txt": "tintdock_library(tintdock_base base.cpp)\n",
    "base/base.h": "#pragma once\n",
    "base/base.cpp": '#include "base/base.h"\n',
    "base/other.h": "#pragma once\n",
}
CASES = [
    # (why, the upper folder's files, the problems expected)
    ("a source includes it and the library links it PRIVATE", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "target_link_libraries(tintdock_top PRIVATE tintdock_base)\n",
        "top/top.cpp": '#include "base/base.h"\n'}, []),
    ("a link that no include asks for", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "target_link_libraries(tintdock_top PRIVATE tintdock_base)\n",
        "top/top.cpp": "#include <string>\n"},
     ["top/CMakeLists.txt: tintdock_top links PRIVATE tintdock_base, which its sources do not "
      "include"]),
    ("an include with no link, in a comment's place", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "# target_link_libraries(tintdock_top PRIVATE tintdock_base)\n",
        "top/top.cpp": '#include "base/base.h"\n'},
     ["top/CMakeLists.txt: tintdock_top should link PRIVATE tintdock_base"]),
    ("the library's own header includes it: PUBLIC, not PRIVATE", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "target_link_libraries(tintdock_top PRIVATE tintdock_base)\n",
        "top/top.h": '#include "base/base.h"\n',
        "top/top.cpp": '#include "top.h"\n'},
     ["top/CMakeLists.txt: tintdock_top should link PUBLIC tintdock_base",
      "top/CMakeLists.txt: tintdock_top links PRIVATE tintdock_base, which its sources do not "
      "include"]),
    ("a header of another folder included by its bare name", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n",
        "top/top.cpp": '#include "other.h"\n'},
     ["top/CMakeLists.txt: tintdock_top should link PRIVATE tintdock_base"]),
    ("a package's header", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "target_link_libraries(tintdock_top PRIVATE Threads::Threads)\n",
        "top/top.cpp": "#include <simdjson.h>\n"},
     ["top/CMakeLists.txt: tintdock_top should link PRIVATE simdjson::simdjson"]),
    ("a program links its own folder's library", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top.cpp)\n"
                              "add_executable(Top main.cpp)\n",
        "top/top.cpp": "",
        "top/main.cpp": '#include "top/top.h"\n',
        "top/top.h": "#pragma once\n"},
     ["top/CMakeLists.txt: Top should link PRIVATE tintdock_top"]),
    ("a test source beside a platform's file is not the library's", {
        "top/CMakeLists.txt": "tintdock_library(tintdock_top top_${SYSTEM}.cpp)\n",
        "top/top_linux.cpp": "",
        "top/top_test.cpp": '#include "base/base.h"\n'}, []),
]


class CmakeLinksTest(unittest.TestCase):
    def test_cases(self):
        for why, files, expected in CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as root:
                for name, text in {**BASE, **files}.items():
                    os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(cmake_links.check(root), expected)


if __name__ == "__main__":
    unittest.main()
