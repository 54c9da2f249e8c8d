#!/usr/bin/env python3
"""
NAME
    unicode_grapheme_table.py - write the character table of the grapheme cluster cut

SYNOPSIS
    unicode/tools/grapheme_table.py [--ucd DIR] [--output FILE]

DESCRIPTION
    Reads two files of the Unicode Character Database and writes the C++ header that
    unicode_grapheme_break.cpp finds user-perceived characters with
    (unicode/grapheme_table.h by default):

      auxiliary/GraphemeBreakProperty.txt  the Grapheme_Cluster_Break value of every code
                                           point (Other where the file says nothing);
      emoji/emoji-data.txt                 the Extended_Pictographic code points.

    Every code point gets one class: its Grapheme_Cluster_Break value, or
    ExtendedPictographic for the pictographs (all of them are Other there; the script stops if
    that ever changes). The Hangul syllables U+AC00..U+D7A3 get one class for the whole block:
    a syllable is LV when its distance from U+AC00 is a multiple of 28, LVT otherwise (the
    script checks that the file says exactly that), which saves about 800 entries.

    The table is a sorted list of runs: each entry names the first code point of a run and
    the class of every code point up to the next entry's first. The code binary-searches it;
    ASCII never reaches it.

    The header is checked in; the build does not run this script. The tests compare the cut
    with every line of GraphemeBreakTest.txt and with ICU's character break iterator, so remake
    the header when the ICU the programs are tested against moves to a newer Unicode version
    (and look at the rules too: Unicode 15.1 added one for Indic conjuncts).

OPTIONS
    --ucd DIR      the folder that holds auxiliary/ and emoji/ (default: /usr/share/unicode,
                   Debian's unicode-data package)
    --output FILE  the header to write (default: grapheme_table.h in the folder
                   above); "-" writes to standard output

EXAMPLE
    apt-get install unicode-data && python3 unicode/tools/grapheme_table.py

Python 3 standard library only.
"""

import argparse
import os
import re
import sys

# The classes, in the order of the C++ enum. Names are the property's value names without
# underscores; ExtendedPictographic and HangulSyllable are this table's own.
CLASSES = [
    "Other", "CR", "LF", "Control", "Extend", "ZWJ", "RegionalIndicator", "Prepend",
    "SpacingMark", "L", "V", "T", "LV", "LVT", "ExtendedPictographic", "HangulSyllable",
]
HANGUL_FIRST, HANGUL_LAST, HANGUL_T_COUNT = 0xAC00, 0xD7A3, 28
LAST_CODE_POINT = 0x10FFFF


def read_ranges(path):
    """(first, last, value) of each data line, comments and blank lines left out."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            points, value = [field.strip() for field in data.split(";")[:2]]
            first, _, last = points.partition("..")
            yield int(first, 16), int(last or first, 16), value


def version_of(path):
    """The version a UCD file names in its first lines: "# GraphemeBreakProperty-15.0.0.txt",
    or "# Used with Emoji Version 15.0 and ..." in emoji-data.txt."""
    with open(path, encoding="utf-8") as f:
        head = "".join(f.readline() for _ in range(20))
    match = (re.match(r"#\s*[\w-]+?-(\d+\.\d+\.\d+)\.txt", head) or
             re.search(r"Emoji Version (\d+\.\d+(?:\.\d+)?)", head))
    if not match:
        sys.exit(f"{path}: no version in its first lines")
    return match.group(1)


def classes_of(ucd):
    """The class name of every code point, as a list indexed by code point."""
    classes = ["Other"] * (LAST_CODE_POINT + 1)
    path = os.path.join(ucd, "auxiliary", "GraphemeBreakProperty.txt")
    for first, last, value in read_ranges(path):
        name = value.replace("_", "")
        if name not in CLASSES:
            sys.exit(f"{path}: unknown Grapheme_Cluster_Break value {value}")
        for cp in range(first, last + 1):
            classes[cp] = name
    path = os.path.join(ucd, "emoji", "emoji-data.txt")
    for first, last, value in read_ranges(path):
        if value != "Extended_Pictographic":
            continue
        for cp in range(first, last + 1):
            if classes[cp] != "Other":
                sys.exit(f"U+{cp:04X} is Extended_Pictographic and {classes[cp]}: "
                         "the table needs a separate flag")
            classes[cp] = "ExtendedPictographic"
    for cp in range(HANGUL_FIRST, HANGUL_LAST + 1):
        expected = "LV" if (cp - HANGUL_FIRST) % HANGUL_T_COUNT == 0 else "LVT"
        if classes[cp] != expected:
            sys.exit(f"U+{cp:04X} is {classes[cp]}, not {expected}: the Hangul rule is wrong")
        classes[cp] = "HangulSyllable"
    return classes


def runs_of(classes):
    """(first code point, class) at each change of class, from U+0000 on."""
    runs = []
    for cp, name in enumerate(classes):
        if not runs or runs[-1][1] != name:
            runs.append((cp, name))
    return runs


def header(version, emoji_version, runs):
    out = [
        f"// Grapheme cluster break classes: Unicode {version}. Generated by",
        "// unicode/tools/grapheme_table.py from the Unicode Character Database's",
        f"// auxiliary/GraphemeBreakProperty.txt ({version}) and emoji/emoji-data.txt "
        f"({emoji_version},",
        "// Extended_Pictographic), as Debian's unicode-data package installs them. Do not edit;",
        "// remake it with",
        "//     python3 unicode/tools/grapheme_table.py",
        "// (see its usage text) and check that the Unicode tests still pass.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace tintdock::unicode::detail {",
        "",
        f'inline constexpr const char* kGraphemeTableUnicodeVersion = "{version}";',
        "",
        "// A code point's Grapheme_Cluster_Break value, with Extended_Pictographic (whose code",
        "// points are all Other there) as a class of its own. HangulSyllable stands for LV or",
        "// LVT in the table only: a syllable is LV when (c - 0xAC00) % 28 == 0.",
        "enum class GraphemeClass : uint8_t {",
    ]
    out += [f"  k{name}," for name in CLASSES]
    out += [
        "};",
        "",
        "// One run: its first code point in the upper 24 bits, its class in the lower 8. A run",
        "// lasts to the next entry's first code point; the last one to U+10FFFF.",
        "constexpr uint32_t graphemeRun(char32_t first, GraphemeClass c) {",
        "  return (static_cast<uint32_t>(first) << 8) | static_cast<uint32_t>(c);",
        "}",
        "",
        "inline constexpr uint32_t kGraphemeRuns[] = {",
    ]
    for first, name in runs:
        out.append(f"    graphemeRun(0x{first:04X}, GraphemeClass::k{name}),")
    out += ["};", "", "}  // namespace tintdock::unicode::detail", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description="Write the grapheme cluster break table.")
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument(
        "--output",
        default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "..", "grapheme_table.h"))
    args = parser.parse_args()
    version = version_of(os.path.join(args.ucd, "auxiliary", "GraphemeBreakProperty.txt"))
    emoji_version = version_of(os.path.join(args.ucd, "emoji", "emoji-data.txt"))
    text = header(version, emoji_version, runs_of(classes_of(args.ucd)))
    if args.output == "-":
        sys.stdout.write(text)
        return
    # Written beside the target and renamed over it: never half a header.
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
