#!/usr/bin/env python3
"""NAME
    make_corpus.py - write the replay corpus: sandbox homes, request streams, case list

SYNOPSIS
    make_corpus.py [CORPUS_DIR]

DESCRIPTION
    Writes, deterministically, into CORPUS_DIR (default: the corpus folder beside this
    script, which is replaced):

      homes/NAME/...        sandbox home folders: preference files written by Python's
                            plistlib (binary and XML), stored template bytes of every shape
                            the readers must accept or refuse, usage records, the old
                            preference file of the migration
      streams/CASE.in[.gz]  the bytes written to a program's standard input (gzip when large),
                            one file for all the cases that write the same bytes
      cases.json            one entry per case: program (helper, mcp or host), home, whether
                            the stand-in main application runs (app), arguments, input

    The corpus is committed; run this only to change it, then record the expected outputs
    again from the baseline programs (replay.py record).

    Sources: the benchmark fixtures (bench/make_fixtures.py, at a small size), rows of the
    fuzz corpora (fuzz/corpus), and the cases of the unit and process tests.
"""
import gzip
import importlib.util
import json
import os
import plistlib
import random
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DOMAIN = "com.tintdock.Tintdock"
OLD_DOMAIN = "tintdock.Tintdock"
PREFS = f"Library/Preferences/{DOMAIN}.plist"
SANDBOX = f"Library/Containers/{DOMAIN}/Data/Library/Preferences/{DOMAIN}.plist"
USAGE = "Library/Application Support/TintDock/ai-tool-last-used.json"

spec = importlib.util.spec_from_file_location("make_fixtures",
                                              os.path.join(ROOT, "bench", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)

BRAND = "0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11"
SECOND = "1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D"
SAMPLE = (
    '[{"id":"0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11","name":"Brand","colors":['
    '{"id":"7B0C6C3E-2A0B-4F5E-8C7D-9E1F2A3B4C5D","name":"Ink","hex":"#112233",'
    '"isAutoNamed":false,"isLocked":true},'
    '{"id":"8C1D7D4F-3B1C-4A6F-9D8E-0F2A3B4C5D6E","name":"Paper","hex":"#FFFFFF"},'
    '{"id":"9D2E8E5A-4C2D-4B7A-8E9F-1A3B4C5D6E7F","name":"Accent","hex":"#ff0000",'
    '"isAutoNamed":true}]},'
    '{"id":"1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D","name":"Second","colors":[]}]').encode()


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def frame(body):
    return struct.pack("=I", len(body)) + body


def sample_dict(templates=SAMPLE, time=1718000000000.0, **extra):
    """A preference file as the main application leaves it: the shared keys and its own."""
    d = {"colorTemplates": templates, "activeTemplateId": SECOND, "colorLastModified": time,
         "brandTemplateId": BRAND, "NSWindow Frame Main": "12 34 560 780 0 0 1440 900 ",
         "launchCount": 42, "SUEnableAutomaticChecks": True}
    for key, value in extra.items():
        if value is None:
            d.pop(key, None)
        else:
            d[key] = value
    return d


def binary(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=False)


def xml(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_XML)


def color(cid, name, hexv, **flags):
    c = {"id": cid, "name": name, "hex": hexv}
    c.update(flags)
    return c


def tmpl(tid, name, colors):
    return {"id": tid, "name": name, "colors": colors}


U = ["%08X-0000-4000-8000-%012X" % (i, i) for i in range(1, 40)]


def stored_variants():
    """Stored colorTemplates bytes: each either read by every reader or refused by a rule."""
    escapes = compact([tmpl(U[0], 'Quote " back \\ slash / del \x7f ls \u2028 nul \x00 us \x1f',
                            [color(U[1], "tab\there\nnl", "#0A0B0C", isAutoNamed=True),
                             color(U[2], "😀 é́ 桜色 🇩🇪 👩🏽‍🎨", "#abc", isLocked=False)])])
    v = {
        "empty_array": b"[]",
        "escapes": escapes,
        "escaped_ascii": b'[{"id":"' + U[0].encode() + b'","name":"\\u0041\\u00e9\\ud83d\\ude00'
                         b'\\/x","colors":[]}]',
        "lowercase_ids": SAMPLE.lower().replace(b"brand", b"Brand"),
        "plain_ids": b'[{"id":"abc","name":"Odd","colors":[{"id":"1","name":"a","hex":" #FF0000"},'
                     b'{"id":"2","name":"b","hex":"abc123"},{"id":"3","name":"c","hex":"#FFF"},'
                     b'{"id":"4","name":"d","hex":"#ABC123\\n"},{"id":"5","name":"e","hex":"\xc3\x9f"},'
                     b'{"id":"6","name":"f","hex":"#777777"}]}]',
        "flag_string": SAMPLE.replace(b'"isLocked":true', b'"isLocked":"yes"'),
        "flag_null": SAMPLE.replace(b'"isAutoNamed":true', b'"isAutoNamed":null'),
        "hex_null": SAMPLE.replace(b'"hex":"#FFFFFF"', b'"hex":null'),
        "hex_missing": SAMPLE.replace(b',"hex":"#FFFFFF"', b""),
        "object_top": b'{"id":"x"}',
        "bom": b"\xef\xbb\xbf" + SAMPLE,
        "invalid_utf8": SAMPLE.replace(b'"Paper"', b'"Pa\xffper"'),
        "overlong_utf8": SAMPLE.replace(b'"Paper"', b'"Pa\xc0\xafper"'),
        "lone_surrogate": SAMPLE.replace(b'"Paper"', b'"Pa\\ud800per"'),
        "trailing": SAMPLE + b" x",
        "trailing_space": SAMPLE + b" \n\t",
        "dup_keys": SAMPLE.replace(b'"name":"Paper"', b'"name":"First","name":"Paper"'),
        "big_int_flag": SAMPLE.replace(b'"isLocked":true', b'"isLocked":18446744073709551616'),
        "huge_number": SAMPLE.replace(b'"isLocked":true', b'"isLocked":1e400'),
        "extra_keys": SAMPLE.replace(b'"name":"Second"',
                                     b'"name":"Second","x":[1,-0.0,1e-7,{"y":null}]'),
        "deep_ok": SAMPLE.replace(b'"isLocked":true', b'"isLocked":true,"d":' +
                                  b"[" * 500 + b"]" * 500),
        "deep_bad": SAMPLE.replace(b'"isLocked":true', b'"isLocked":true,"d":' +
                                   b"[" * 513 + b"]" * 513),
        "not_json": b"colour templates",
        "empty_bytes": b"",
    }
    for name in ("browser", "full", "stored"):
        with open(os.path.join(ROOT, "fuzz", "corpus", "templates", name), "rb") as f:
            v["fuzz_" + name] = f.read()
    return v


def homes():
    rng = random.Random(fixtures.SEED)
    h = {"none": {}}
    h["sample"] = {PREFS: binary(sample_dict())}
    h["sample_xml"] = {PREFS: xml(sample_dict())}
    small = fixtures.templates(rng, 8, 2, 7)
    h["store_small"] = {PREFS: fixtures.preference_file(small, 3)}
    big = fixtures.templates(rng, 12, 6, 12)
    h["store_big"] = {PREFS: fixtures.preference_file(big, 11)}
    h["store_big_xml"] = {PREFS: xml(plistlib.loads(fixtures.preference_file(big, 11)))}
    container = compact([tmpl(U[5], "Container", [color(U[6], "Teal", "#008080")])])
    h["sandbox_newer"] = {PREFS: binary(sample_dict(time=1000.0)),
                          SANDBOX: binary(sample_dict(container, time=2000.0,
                                                      activeTemplateId=U[5]))}
    h["sandbox_older"] = {PREFS: binary(sample_dict(time=3000.0)),
                          SANDBOX: binary(sample_dict(container, time=2000.0))}
    h["sandbox_equal"] = {PREFS: binary(sample_dict(time=2000.0)),
                          SANDBOX: binary(sample_dict(container, time=2000.0))}
    h["sandbox_notime"] = {PREFS: binary(sample_dict(colorLastModified=None)),
                           SANDBOX: xml(sample_dict(container, colorLastModified=None))}
    h["damaged"] = {PREFS: b"not a property list\n"}
    h["not_dict"] = {PREFS: binary(["colorTemplates", SAMPLE])}
    h["string_templates"] = {PREFS: binary(sample_dict(SAMPLE.decode()))}
    h["odd_types"] = {PREFS: binary(sample_dict(colorLastModified=1718000000000,
                                                activeTemplateId=7, brandTemplateId=3.5))}
    h["fraction_time"] = {PREFS: binary(sample_dict(time=1765000000000.125))}
    h["neg_zero_time"] = {PREFS: xml(sample_dict(time=-0.0))}
    h["big_time"] = {PREFS: xml(sample_dict(time=1e16, activeTemplateId="not a uuid"))}
    h["tiny_time"] = {PREFS: binary(sample_dict(time=1e-07, activeTemplateId=""))}
    h["no_active"] = {PREFS: binary(sample_dict(activeTemplateId=None, brandTemplateId=None))}
    # Brand choice of the palette reader.
    h["brand_deleted"] = {PREFS: binary(sample_dict(brandTemplateId=U[9]))}
    h["brand_lower"] = {PREFS: binary(sample_dict(SAMPLE.replace(BRAND.encode(),
                                                                 BRAND.lower().encode())))}
    dup = compact([tmpl(U[3], "Twin", [color(U[4], "One", "#010203")]),
                   tmpl(U[3], "Twin", [color(U[4], "Two", "#FFFFFF"),
                                       color(U[5], "Three", "#000")])])
    h["brand_dup"] = {PREFS: binary(sample_dict(dup, brandTemplateId=U[3], activeTemplateId=U[3]))}
    for name, stored in stored_variants().items():
        h["stored_" + name] = {PREFS: binary(sample_dict(stored))}
    for name in ("prefs.bin", "prefs.xml", "types.bin"):
        with open(os.path.join(ROOT, "fuzz", "corpus", "plist", name), "rb") as f:
            h["fuzz_plist_" + name.replace(".", "_")] = {PREFS: f.read()}
    # Migration from the old preference file.
    h["migrate"] = {f"Library/Preferences/{OLD_DOMAIN}.plist": binary(sample_dict(time=5.0))}
    h["migrate_done"] = {
        f"Library/Preferences/{OLD_DOMAIN}.plist": binary(sample_dict(time=5.0)),
        f"Library/Preferences/{DOMAIN}.helper.plist":
            binary({"tintdock.didMigrateFromOldBundleId": True, "other": "kept"})}
    h["migrate_both"] = {f"Library/Preferences/{OLD_DOMAIN}.plist": binary(sample_dict(time=5.0)),
                         PREFS: xml(sample_dict(container, time=9.0))}
    # Usage records of the MCP server.
    h["usage_existing"] = {PREFS: binary(sample_dict()),
                           USAGE: b'{"cursor":1700000000000.0,"other":12,"z\\u00e9":"text"}'}
    h["usage_damaged"] = {PREFS: binary(sample_dict()), USAGE: b"{not json"}
    h["usage_array"] = {PREFS: binary(sample_dict()), USAGE: b"[1,2]"}
    # No preferences folder at all, only a home.
    h["bare_library"] = {"Library/.keep": b""}
    return h, small


def write_homes(out, h):
    for home, files in h.items():
        base = os.path.join(out, "homes", home)
        os.makedirs(base, exist_ok=True)
        for rel, data in files.items():
            path = os.path.join(base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


# ---------------------------------------------------------------------------------------------
# Browser-host requests.

PING = b'{"type":"ping"}'
STATUS = b'{"type":"getStatus"}'
COLORS = b'{"type":"getColors"}'
READ_TOUR = [PING, STATUS, COLORS, b'{"type":"GETCOLORS"}', b"{}", b'{"type":5}',
             b'{"type":null}', b'{"type":["ping"]}',
             compact({"type": "caf\u00e9 \x1f\x7f/\u2028 \"q\" \\ \U0001F30A"}),
             b'{"type":"ping","extra":[1,2.5,-0.0,{"a":null}],"x":18446744073709551616}',
             b'{"type":"syncRequest"}']


def set_colors(templates, active=U[0], last=None, kind="setColors", raw_last=None):
    body = {"type": kind, "templates": templates}
    if active is not None:
        body["activeTemplateId"] = active
    if last is not None:
        body["lastModified"] = last
    data = compact(body)
    if raw_last is not None:
        data = data[:-1] + b',"lastModified":' + raw_last + b"}"
    return data


GOOD = [tmpl(U[0].lower(), "  Ocean  ", [color(U[1], " Deep  blue ", "#003366", isLocked=True),
                                          color(U[2], "Foam", "#e0ffff", isAutoNamed=True)]),
        tmpl(U[3], "Empty", [])]
LIMITS = [tmpl(U[4], "é" * 10 + "😀" * 95,
               [color(U[5], "👩🏽‍🎨" * 101, "#ABCDEF"),
                color(U[6], "x" * 100, "#12345678"),
                color(U[7], "bad hex", "#12345"),
                color(U[8], "   ", "#FFF"),
                color("not-a-uuid", "bad id", "#000000"),
                color(U[9], "flags", "#000000", isAutoNamed="yes", isLocked=1)]),
          tmpl(U[10], "", [color(U[11], "a", "#FFFFFF")]),
          tmpl("", "No id", []),
          {"id": U[12], "name": "no colors"},
          tmpl(U[13], "\t\n", [])]


def write_tour():
    """setColors and syncRequest in their shapes, each followed by a read-back."""
    s = []
    for last in (b"1765000000000.0", b"-0.0", b"1e16", b"1e-07", b"18446744073709551616",
                 b"12345678901234567890", b"0", b"-5", b"1.5e300", b'"1765000000000"', b"null",
                 b"true"):
        s += [set_colors(GOOD, raw_last=last), COLORS]
    s += [set_colors(GOOD, active=None), COLORS]            # active id missing: left as is
    s += [set_colors(GOOD, active=5, last=1.0), COLORS]
    s += [set_colors(GOOD, active="", last=2.0), COLORS]
    s += [set_colors(LIMITS, last=3.0), COLORS]
    s += [set_colors([], last=4.0), COLORS]
    s += [set_colors("not an array", last=5.0), COLORS]
    s += [set_colors([GOOD[0], 7], last=6.0), COLORS]
    s += [set_colors(GOOD, last=7.0, kind="syncRequest"), COLORS]   # chrome wins
    s += [set_colors(LIMITS, last=1.0, kind="syncRequest"), COLORS]  # mac wins
    s += [set_colors(GOOD, last=7.0, kind="syncRequest"), STATUS]   # tie: chrome wins
    s += [set_colors(GOOD, active=None, kind="syncRequest"), STATUS]
    return s


def limit_tour():
    many = [tmpl(U[i % 30], f"T{i}", []) for i in range(501)]
    wide = [tmpl(U[0], "Wide", [color(U[1], f"c{i}", "#000000") for i in range(201)])]
    full = [tmpl(U[i % 30], f"T{i}", []) for i in range(500)]
    fullwide = [tmpl(U[0], "Wide", [color(U[1], f"c{i}", "#000000") for i in range(200)])]
    return [set_colors(many, last=11.0), COLORS, set_colors(wide, last=12.0), COLORS,
            set_colors(fullwide, last=13.0), COLORS, set_colors(full, last=14.0), STATUS]


BAD_FRAMES = {
    "not_json": frame(b"ping"),
    "array": frame(b'[{"type":"ping"}]'),
    "string": frame(b'"ping"'),
    "bom": frame(b"\xef\xbb\xbf" + PING),
    "invalid_utf8": frame(b'{"type":"pi\xffng"}'),
    "invalid_utf8_key": frame(b'{"ty\xc3pe":"ping"}'),
    "lone_surrogate": frame(b'{"type":"ping","x":"\\udc00"}'),
    "deep": frame(b'{"type":"ping","x":' + b"[" * 600 + b"]" * 600 + b"}"),
    "deep_512": frame(b'{"type":"ping","x":' + b"[" * 511 + b"]" * 511 + b"}"),
    "trailing": frame(PING + b" {}"),
    "trailing_ws": frame(PING + b"\r\n\t "),
    "huge_number": frame(b'{"type":"ping","x":1e400}'),
    "big_negative": frame(b'{"type":"ping","x":-1e400}'),
    "dup_keys": frame(b'{"type":"getStatus","type":"ping"}'),
    "empty_body": frame(b""),
    "short_body": struct.pack("=I", 100) + PING,
    "short_length": b"\x0f\x00",
    "oversized": struct.pack("=I", 1048577) + PING,
    "max_length": struct.pack("=I", 0xFFFFFFFF) + PING,
    "control_in_string": frame(b'{"type":"pi\x01ng"}'),
    "nul_in_body": frame(PING + b"\x00"),
}


def padded_ping(size):
    return frame(PING + b" " * (size - len(PING)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    if os.path.isdir(out):
        shutil.rmtree(out)
    h, small = homes()
    write_homes(out, h)
    os.makedirs(os.path.join(out, "streams"))
    cases = []

    streams = {}  # bytes -> file: cases with the same stream share its file

    def case(name, program, home, data, app=False, args=()):
        assert home in h, home
        rel = streams.get(data)
        if rel is None:
            rel = streams[data] = "streams/" + name + ".in"
            if len(data) > 16384:
                rel = streams[data] = rel + ".gz"
                data = gzip.compress(data, mtime=0)
            with open(os.path.join(out, rel), "wb") as f:
                f.write(data)
        cases.append({"name": name, "program": program, "home": home, "app": app,
                      "args": list(args), "input": rel})

    frames = lambda bodies: b"".join(frame(b) for b in bodies)  # noqa: E731

    # TintDockHelper, main application running: many requests per process.
    read_homes = [k for k in h if not k.startswith(("usage_", "migrate_done", "store_big_"))]
    for home in read_homes:
        case(f"helper_read_{home}", "helper", home, frames(READ_TOUR), app=True)
    for home in ("sample", "none", "sandbox_newer", "sandbox_notime", "damaged",
                 "string_templates", "bare_library"):
        case(f"helper_write_{home}", "helper", home, frames(write_tour()), app=True)
    case("helper_limits", "helper", "sample", frames(limit_tour()), app=True)
    with open(os.path.join(ROOT, "fuzz", "corpus", "helper", "set_nolm_raw"), "rb") as f:
        case("helper_fuzz_set_nolm", "helper", "sample", f.read()[1:] + frame(COLORS), app=True)
    big_set = fixtures.templates(random.Random(7), 14, 3, 8, name_budget=100)
    case("helper_set_big", "helper", "store_small",
         frames([set_colors(big_set, active=big_set[5]["id"], last=1718000000123.0), COLORS]),
         app=True)
    case("helper_max_frame", "helper", "sample", padded_ping(1048576) + frame(PING), app=True)
    case("helper_over_frame", "helper", "sample", padded_ping(1048577) + frame(PING), app=True)
    for name, bad in BAD_FRAMES.items():
        case(f"helper_bad_{name}", "helper", "sample", frame(PING) + bad + frame(PING), app=True)
    case("helper_empty_input", "helper", "sample", b"", app=True)

    # TintDockHelper, main application not running: one request, then exit.
    for home in ("sample", "none", "sandbox_newer", "store_big", "stored_escapes",
                 "stored_plain_ids", "fraction_time", "migrate", "migrate_done", "migrate_both"):
        case(f"helper_once_status_{home}", "helper", home, frames([STATUS, PING]))
    case("helper_once_colors", "helper", "store_small", frames([COLORS, STATUS]))
    case("helper_once_set", "helper", "sample", frames([set_colors(GOOD, last=8.0), PING]))
    case("helper_once_set_now", "helper", "none", frames([set_colors(GOOD), PING]))
    case("helper_once_sync", "helper", "sandbox_newer",
         frames([set_colors(GOOD, last=2000.0, kind="syncRequest")]))
    case("helper_once_notype", "helper", "sample", frames([b'{"type":1}', PING]))
    case("helper_once_empty", "helper", "sample", b"")
    case("helper_once_bad", "helper", "sample", BAD_FRAMES["oversized"])

    # TintdockHost: reads and writes through the preferences layer, loops until input ends.
    host_reads = [PING, STATUS, COLORS, b'{"type":"syncRequest"}', b'{"type":"Ping"}', b"{}",
                  b'{"type":false}', compact({"type": "\u00e9\x1f\u2028"}), COLORS]
    for home in ("sample", "sample_xml", "none", "damaged", "store_big", "stored_escapes",
                 "stored_plain_ids", "stored_lowercase_ids", "string_templates", "no_active",
                 "odd_types", "sandbox_newer", "stored_dup_keys", "stored_big_int_flag",
                 "stored_lone_surrogate", "stored_invalid_utf8", "fuzz_plist_types_bin"):
        case(f"host_read_{home}", "host", home, frames(host_reads))
    case("host_read_app", "host", "sample", frames([STATUS, PING]), app=True)
    host_writes = []
    for t, a in ((GOOD, U[0]), ([], ""), (LIMITS, "x"), ("no", U[0]), (GOOD, None), (GOOD, 5),
                 ([GOOD[0], "s"], U[0]), (GOOD, "\u00e9\U0001F30A")):
        host_writes += [set_colors(t, active=a, last=99.0), COLORS]
    for home in ("sample", "none", "damaged"):
        case(f"host_write_{home}", "host", home, frames(host_writes))
    for name in ("not_json", "bom", "invalid_utf8", "deep", "trailing", "dup_keys",
                 "huge_number", "short_body", "oversized", "max_length", "empty_body"):
        case(f"host_bad_{name}", "host", "sample", frame(PING) + BAD_FRAMES[name] + frame(PING))

    # TintdockMCP: lines.
    ids50 = [t["id"] for t in small]

    def rpc(method=None, params=None, rid=1, **extra):
        msg = {"jsonrpc": "2.0"}
        if rid is not None:
            msg["id"] = rid
        if method is not None:
            msg["method"] = method
        if params is not None:
            msg["params"] = params
        msg.update(extra)
        return compact(msg) + b"\n"

    def call(name, args=None, rid=1):
        params = {"name": name}
        if args is not None:
            params["arguments"] = args
        return rpc("tools/call", params, rid)

    session = (rpc("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                  "clientInfo": {"name": "replay", "version": "1"}}, 0)
               + rpc("notifications/initialized", rid=None)
               + call("get_brand_palette", rid=1) + call("list_palettes", {}, rid="two")
               + call("get_palette", {"id": BRAND}, rid=None)
               + call("get_palette", {"name": "Second"}, rid=[4])
               + call("get_palette", {"id": SECOND, "name": "Brand"}, rid={"n": 5})
               + call("get_palette", {"id": U[0], "name": "Brand"}, rid=6)
               + call("get_palette", {"name": "Odd"}, rid=7)
               + call("get_palette", {"id": "abc"}, rid=8))
    for home in read_homes + ["usage_existing", "usage_damaged", "usage_array"]:
        case(f"mcp_{home}", "mcp", home, session, args=["--client", "replay"])
    case("mcp_store_small_ids", "mcp", "store_small",
         b"".join(call("get_palette", {"id": i}, rid=n) for n, i in enumerate(ids50[:4]))
         + call("get_palette", {"name": small[2]["name"]}, rid="name"),
         args=["--client", "claude-code"])
    envelope = b"".join([
        rpc("initialize", {"protocolVersion": "2026-07-28"}, 1),
        rpc("initialize", {"protocolVersion": "2099-01-01"}, 2),
        rpc("initialize", {"protocolVersion": 20251125}, 3),
        rpc("initialize", None, 4),
        rpc("initialize", {"protocolVersion": "2025-11-25".upper()}, 5),
        rpc("Initialize", {}, 6),
        rpc("initialized", rid=7), rpc("notifications/initialized", rid=8),
        rpc("notifications/cancelled", rid=None),
        rpc("server/discover", {"x": 1}, None),
        rpc("tools/list", [], 9),
        rpc("ping", rid="s"), rpc("ping", rid=None), rpc("ping", rid=[1, {"a": None}]),
        rpc("ping", rid={"z": 1, "a": [True, False]}), rpc("ping", rid=-0.0),
        rpc("ping", rid=1.5), rpc("ping", rid=1e16), rpc("ping", rid=1e-07),
        rpc("ping", rid=True), rpc("ping", rid=-12), rpc("ping", rid="\u00e9\x1f\u2028/"),
        b'{"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":9223372036854775808,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":12345678901234567890,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":1.0,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":1E2,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":0.1,"method":"ping"}\n',
        b'{"jsonrpc":"2.0","id":123456789012345678,"method":"ping"}\n',
        rpc(None, rid=7), rpc("nope", rid=10), rpc("", rid=11), rpc(5, rid=12),
        rpc("ping", rid=13, jsonrpc="1.0"),
        b'{"id":14,"method":"ping"}\n',
        call("", rid=15), rpc("tools/call", {}, 16), rpc("tools/call", None, 17),
        rpc("tools/call", {"name": 5}, 18), call("unknown_tool", rid=19),
        call("get_palette", "string args", rid=20), call("get_palette", {}, rid=21),
        call("get_palette", {"id": 5, "name": "Brand"}, rid=22),
        call("get_palette", {"id": None, "name": "Brand"}, rid=23),
        call("get_palette", {"name": "brand"}, rid=24),
        call("list_palettes", [1], rid=25),
        b'{"jsonrpc":"2.0","id":26,"method":"ping","method":"tools/list"}\n',
    ])
    case("mcp_envelope", "mcp", "sample", envelope, args=["--client", "replay"])
    garbage = b"".join([
        b"not json\n", b"[1,2]\n", b'"text"\n', b"42\n", b"null\n", b"\n", b"   \n",
        b"\xef\xbb\xbf" + rpc("ping", rid=1), b'{"jsonrpc":"2.0","id":2,"method":"pi\xffng"}\n',
        b'{"jsonrpc":"2.0","id":3,"method":"ping","x":"\\ud800"}\n',
        b'{"jsonrpc":"2.0","id":4,"method":"ping","x":' + b"[" * 600 + b"]" * 600 + b"}\n",
        b'{"jsonrpc":"2.0","id":5,"method":"ping","x":' + b"[" * 511 + b"]" * 511 + b"}\n",
        b'{"jsonrpc":"2.0","id":6,"method":"ping"} trailing\n',
        b'{"jsonrpc":"2.0","id":7,"method":"ping","x":1e400}\n',
        b'{"jsonrpc":"2.0","id":8,"method":"ping"}\r\n',
        b'{"jsonrpc":"2.0","id":9,"method":"ping"}   \t\n',
        b'{"jsonrpc":"2.0","id":10,"method":"ping","x":"a\x01b"}\n',
        b'{"jsonrpc":"2.0","id":11,"method":"ping"\n',
        b'{"jsonrpc":"2.0","id":12,"method":"ping"}\x00\n',
        b"\xff\xfe\n",
        b'{"jsonrpc":"2.0","id":13,"method":"ping"}',  # last line without a newline
    ])
    case("mcp_garbage", "mcp", "sample", garbage, args=["--client", "replay"])
    for name in ("session", "session_crlf", "garbage"):
        with open(os.path.join(ROOT, "fuzz", "corpus", "mcp", name), "rb") as f:
            case(f"mcp_fuzz_{name}", "mcp", "sample", f.read()[1:], args=["--client", "fuzz"])
    for n, args in enumerate([[], ["--client"], ["--client", ""], ["--client", "\u00e9 \U0001F30A"],
                              ["--client", "a", "--client", "b"], ["--client=x"], ["extra"],
                              ["--client", "cursor"]]):
        case(f"mcp_args_{n}", "mcp", "usage_existing", call("list_palettes", rid=n), args=args)
    case("mcp_empty_input", "mcp", "sample", b"", args=["--client", "replay"])
    case("mcp_big_list", "mcp", "store_big",
         call("list_palettes", rid=1) + call("get_brand_palette", rid=2),
         args=["--client", "replay"])

    # TintdockMCP, per-request revision: every line names its version in "_meta"; no handshake.
    pv, caps, info = ("io.modelcontextprotocol/protocolVersion",
                      "io.modelcontextprotocol/clientCapabilities",
                      "io.modelcontextprotocol/clientInfo")
    meta = {pv: "2026-07-28", info: {"name": "replay", "version": "1"}, caps: {}}

    def modern(method, params=None, rid=1, _meta=None):
        return rpc(method, dict(params or {}, _meta=meta if _meta is None else _meta), rid)

    def modern_call(name, args=None, rid=1):
        params = {"name": name}
        if args is not None:
            params["arguments"] = args
        return modern("tools/call", params, rid)

    probe = modern("server/discover", rid="server-discover-probe-1")
    case("mcp_modern_probe", "mcp", "sample", probe, args=["--client", "replay"])
    modern_session = b"".join([
        probe, modern("tools/list", rid=1),
        modern_call("get_brand_palette", rid=2), modern_call("list_palettes", {}, rid="three"),
        modern_call("get_palette", {"id": BRAND}, rid=4),
        modern_call("get_palette", {"name": "Second"}, rid=5),
        modern_call("get_palette", {"id": SECOND, "name": "Brand"}, rid=6),
        modern_call("get_palette", {"name": "brand"}, rid=7),
        modern_call("unknown_tool", rid=8), modern("tools/call", {}, rid=9),
        modern_call("list_palettes", rid=None),
        modern("notifications/cancelled", {"requestId": 1}, rid=None),
    ])
    for home in ("sample", "none", "usage_existing"):
        case(f"mcp_modern_{home}", "mcp", home, modern_session, args=["--client", "replay"])
    modern_envelope = b"".join([
        modern("initialize", {"protocolVersion": "2025-11-25", "capabilities": {}}, 1),
        modern("ping", rid=2), modern("logging/setLevel", {"level": "info"}, 3),
        modern("resources/list", rid=4), modern("notifications/initialized", rid=5),
        modern("", rid=6),
        modern("tools/list", rid=7, _meta={pv: "2026-07-28"}),
        modern("tools/list", rid=8, _meta={pv: "2026-07-28", caps: []}),
        modern("tools/list", rid=9, _meta={pv: 20260728, caps: {}}),
        modern("tools/list", rid=10, _meta={pv: None}),
        modern("server/discover", rid=11, _meta={pv: "v999.0.0", caps: {}}),
        modern("server/discover", rid=12, _meta={pv: "2025-11-25", caps: {}}),
        modern("ping", rid=13, _meta={pv: "2026-07-28 ", caps: {}}),
        modern("tools/list", rid=14, _meta={pv: "\u00e9\"\x1f", caps: {}}),
        modern("ping", rid=None, _meta={pv: "1900-01-01"}),
        modern("tools/list", rid=None, _meta={pv: "2026-07-28"}),
        modern("tools/list", rid=[1, {"a": None}]), modern("tools/list", rid=-0.0),
        b'{"jsonrpc":"2.0","id":1E2,"method":"tools/list","params":{"_meta":'
        + compact(meta) + b'}}\n',
        # Both eras in one process, in either order, each line served by its own rules.
        rpc("initialize", {"protocolVersion": "2025-11-25"}, 20),
        rpc("notifications/initialized", rid=None),
        modern("tools/list", rid=21), rpc("tools/list", rid=22),
        rpc("server/discover", rid=23), modern("server/discover", rid=24),
        rpc("ping", {"_meta": {caps: {}}}, 25), rpc("ping", {"_meta": [meta]}, 26),
        rpc("ping", {pv: "2026-07-28"}, 27),
        modern_call("get_palette", {"id": BRAND}, rid=28), call("get_palette", {"id": BRAND}, 29),
    ])
    case("mcp_modern_envelope", "mcp", "sample", modern_envelope, args=["--client", "replay"])

    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(cases, f, indent=1, ensure_ascii=True)
        f.write("\n")
    total = 0
    for folder, _, names in os.walk(out):
        total += sum(os.path.getsize(os.path.join(folder, n)) for n in names)
    print(f"{len(cases)} cases, {total} bytes")


if __name__ == "__main__":
    main()
