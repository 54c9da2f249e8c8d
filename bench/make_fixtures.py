#!/usr/bin/env python3
"""Writes the benchmark fixtures into one folder, deterministically (fixed seed).

The preference files are written by Python's plistlib as binary property lists, the form the
main application saves, so that neither our reader nor the reference server's reader made them.

    make_fixtures.py OUT_DIR [--domain com.tintdock.Tintdock]

OUT_DIR/
  home50/Library/Preferences/<domain>.plist     50 palettes of 10 colours (a typical user)
  home500/Library/Preferences/<domain>.plist    500 palettes of 20 colours (the large store)
  home50x8/Library/Preferences/<domain>.plist   50 palettes of 8 colours (the per-call ratios)
  prefs_2mb.plist                               a 2 MB preference file (templates and other keys)
  setcolors_1mib.json                           a setColors request of about 1 MiB
  frame_ping.bin, frame_getcolors.bin, frame_setcolors_1mib.bin   native-messaging frames
  mcp_initialize.txt                            one initialize line
  mcp_session.txt                               initialize, initialized, three tools/call lines
  mcp_calls_10000.txt                           initialize, initialized, 10,000 tools/call lines
  mcp_brand_2000.txt                            initialize, initialized, 2,000 get_brand_palette
  mcp_session_500.txt                           initialize, initialized, one get_brand_palette
  mcp_brand_2000_modern.txt                     2,000 get_brand_palette of the per-request
                                                revision (version in "_meta", no initialize)
  palettes50_ids.json                           the ids of the 50-palette file (for get_palette)
"""
import json
import os
import plistlib
import random
import struct
import sys
import uuid

SEED = 20240611

ASCII_WORDS = ["Ocean", "Blue", "Sunset", "Orange", "Forest", "Green", "Slate", "Grey", "Coral",
               "Sand", "Midnight", "Ink", "Mint", "Rose", "Lemon", "Brand", "Primary", "Accent",
               "Background", "Surface", "Warning", "Error", "Success", "Muted", "Highlight"]
OTHER_WORDS = ["Dunkelgrün", "Blätter", "Café", "crème", "Rosé", "Ciel", "Océan", "Größe",
               "桜色", "藍色", "抹茶", "珊瑚", "Синий", "Зелёный", "Κόκκινο", "زرقاء", "नीला",
               "🌊", "🍋", "👩🏽‍🎨", "🇩🇪", "e\u0301toile"]


def name(rng, words):
    """A colour or template name: mostly ASCII words, one in three with a non-ASCII word."""
    parts = [rng.choice(ASCII_WORDS) for _ in range(words)]
    if rng.random() < 0.34:
        parts[rng.randrange(len(parts))] = rng.choice(OTHER_WORDS)
    return " ".join(parts) + f" {rng.randrange(1000)}"


def long_name(rng, budget):
    """A name of at most `budget` characters built from words: half of them plain ASCII, the
    other half with about one word in three from other scripts (and emoji)."""
    mixed = rng.random() < 0.5
    limit = rng.randint(max(1, budget - 8), budget)
    text = rng.choice(ASCII_WORDS)
    while True:
        word = rng.choice(OTHER_WORDS) if mixed and rng.random() < 0.34 else rng.choice(ASCII_WORDS)
        if len(text) + 1 + len(word) > limit:
            return text
        text += " " + word


def hex_text(rng):
    """Mostly #RRGGBB in either case; now and then a 3-digit or 8-digit value."""
    r = rng.random()
    if r < 0.05:
        return "#" + "".join(rng.choice("0123456789ABCDEF") for _ in range(3))
    if r < 0.08:
        return "#" + "".join(rng.choice("0123456789abcdef") for _ in range(8))
    text = "#%06X" % rng.randrange(1 << 24)
    return text.lower() if rng.random() < 0.3 else text


def uid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4)).upper()


def templates(rng, count, colors_lo, colors_hi, name_budget=None):
    """Colour names of two words and a number, or, given `name_budget`, of up to that many
    characters (long_name)."""
    out = []
    for _ in range(count):
        colors = []
        for _ in range(rng.randint(colors_lo, colors_hi)):
            text = long_name(rng, name_budget) if name_budget else name(rng, 2)
            colors.append({"id": uid(rng), "name": text, "hex": hex_text(rng),
                           "isAutoNamed": rng.random() < 0.2, "isLocked": rng.random() < 0.1})
        title = long_name(rng, name_budget) if name_budget else name(rng, 2)
        out.append({"id": uid(rng), "name": title, "colors": colors})
    return out


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def preference_file(tmpls, brand_index, extra=None):
    prefs = {
        "colorTemplates": compact(tmpls),
        "activeTemplateId": tmpls[0]["id"],
        "brandTemplateId": tmpls[brand_index]["id"],
        "colorLastModified": 1718000000000.0,
        "NSWindow Frame Main": "120 300 800 600 0 0 1728 1079 ",
        "launchAtLogin": True,
        "SUEnableAutomaticChecks": False,
    }
    if extra:
        prefs.update(extra)
    return plistlib.dumps(prefs, fmt=plistlib.FMT_BINARY, sort_keys=False)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def frame(body):
    return struct.pack("=I", len(body)) + body


def setcolors_request(rng, target=1_040_000, limit=1_048_576):
    """500 templates of 8 to 10 colours whose compact body is just under `limit` (the frame
    limit) and, where names of at most 100 characters allow it, at least `target` bytes: the
    longest colour name is searched for."""
    state = rng.getstate()

    def build(budget):
        rng.setstate(state)
        tmpls = templates(rng, 500, 8, 10, name_budget=budget)
        return compact({"type": "setColors", "templates": tmpls,
                        "activeTemplateId": tmpls[3]["id"], "lastModified": 1718000000123.0})

    lo, hi = 10, 101
    best = build(lo)
    while hi - lo > 1:
        mid = (lo + hi) // 2
        body = build(mid)
        if len(body) <= limit:
            best, lo = body, mid
            if len(body) >= target:
                break
        else:
            hi = mid
    return best


def main():
    out = sys.argv[1]
    domain = "com.tintdock.Tintdock"
    if "--domain" in sys.argv:
        domain = sys.argv[sys.argv.index("--domain") + 1]
    rng = random.Random(SEED)
    prefs_rel = os.path.join("Library", "Preferences", domain + ".plist")

    small = templates(rng, 50, 10, 10)
    write(os.path.join(out, "home50", prefs_rel), preference_file(small, 7))
    write(os.path.join(out, "palettes50_ids.json"), json.dumps([t["id"] for t in small]).encode())

    large = templates(rng, 500, 20, 20)
    write(os.path.join(out, "home500", prefs_rel), preference_file(large, 123))

    # The 2 MB file: the large store plus other keys of the main application (recent colours
    # and a history), as a real file grows.
    history = []
    recent = [hex_text(rng) for _ in range(500)]
    while True:
        history += [{"at": 1718000000.0 + len(history), "hex": hex_text(rng),
                     "name": name(rng, 3)} for _ in range(500)]
        big = preference_file(large, 123, {"recentColors": recent, "history": history})
        if len(big) >= 2_000_000:
            break
    write(os.path.join(out, "prefs_2mb.plist"), big)

    body = setcolors_request(rng)
    write(os.path.join(out, "setcolors_1mib.json"), body)
    write(os.path.join(out, "frame_setcolors_1mib.bin"), frame(body))
    write(os.path.join(out, "frame_ping.bin"), frame(b'{"type":"ping"}'))
    write(os.path.join(out, "frame_getcolors.bin"), frame(b'{"type":"getColors"}'))

    init = compact({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                    "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                               "clientInfo": {"name": "bench", "version": "1"}}}) + b"\n"
    initialized = compact({"jsonrpc": "2.0", "method": "notifications/initialized"}) + b"\n"
    calls = [("get_brand_palette", {}), ("list_palettes", {}),
             ("get_palette", {"id": small[21]["id"]})]

    def call(i):
        tool, args = calls[i % len(calls)]
        return compact({"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                        "params": {"name": tool, "arguments": args}}) + b"\n"

    write(os.path.join(out, "mcp_initialize.txt"), init)
    write(os.path.join(out, "mcp_session.txt"),
          init + initialized + b"".join(call(i) for i in range(3)))
    write(os.path.join(out, "mcp_calls_10000.txt"),
          init + initialized + b"".join(call(i) for i in range(10000)))
    # Added last, from a generator of their own, so that the fixtures above stay as they were.
    rng8 = random.Random(SEED + 8)
    small8 = templates(rng8, 50, 8, 8)
    write(os.path.join(out, "home50x8", prefs_rel), preference_file(small8, 7))
    brand = [compact({"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                      "params": {"name": "get_brand_palette", "arguments": {}}}) + b"\n"
             for i in range(2000)]
    write(os.path.join(out, "mcp_brand_2000.txt"), init + initialized + b"".join(brand))
    write(os.path.join(out, "mcp_session_500.txt"), init + initialized + brand[0])
    # The same calls as a client of the per-request revision sends them: no handshake, each
    # line naming its version and the client's capabilities.
    meta = {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
            "io.modelcontextprotocol/clientInfo": {"name": "bench", "version": "1"},
            "io.modelcontextprotocol/clientCapabilities": {}}
    write(os.path.join(out, "mcp_brand_2000_modern.txt"), b"".join(
        compact({"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                 "params": {"name": "get_brand_palette", "arguments": {}, "_meta": meta}})
        + b"\n" for i in range(2000)))
    sizes = {n: os.path.getsize(os.path.join(out, n))
             for n in ("prefs_2mb.plist", "setcolors_1mib.json")}
    sizes["home50"] = os.path.getsize(os.path.join(out, "home50", prefs_rel))
    sizes["home500"] = os.path.getsize(os.path.join(out, "home500", prefs_rel))
    print(json.dumps(sizes))


if __name__ == "__main__":
    main()
