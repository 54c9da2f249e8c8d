"""Drives the three built programs against a sandbox home and prints their replies.

Usage: demo.py BUILD_DIR SANDBOX_HOME
"""
import json
import os
import plistlib
import struct
import subprocess
import sys
import textwrap
import uuid

BUILD, HOME = sys.argv[1], sys.argv[2]
DOMAIN = "com.tintdock.Tintdock"
HELPER = os.path.join(BUILD, "browser-host", "TintDockHelper")
MCP = os.path.join(BUILD, "mcp-server", "TintdockMCP")
HOST = os.path.join(BUILD, "legacy-host", "TintdockHost")
ENV = dict(os.environ, HOME=HOME)
PREFS = os.path.join(HOME, "Library", "Preferences", DOMAIN + ".plist")


def color(name, hex_):
    return {"id": str(uuid.uuid4()).upper(), "name": name, "hex": hex_,
            "isAutoNamed": False, "isLocked": False}


def sample_templates():
    return [
        {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "Brand",
         "colors": [color("Ink", "#1B1F3B"), color("Paper", "#FAF7F0"),
                    color("Signal", "#E4572E"), color("Leaf", "#4C956C")]},
        {"id": str(uuid.uuid4()).upper(), "name": "Sunset",
         "colors": [color("Dawn", "#FFB26B"), color("Dusk", "#6C4AB6"), color("Night", "#0B0A28")]},
        {"id": str(uuid.uuid4()).upper(), "name": "Greys",
         "colors": [color("Slate", "#767676"), color("Fog", "#D9D9D9")]},
    ]


def write_sample():
    os.makedirs(os.path.dirname(PREFS), exist_ok=True)
    templates = sample_templates()
    prefs = {
        "colorTemplates": json.dumps(templates, separators=(",", ":")).encode(),
        "activeTemplateId": templates[1]["id"],
        "brandTemplateId": templates[0]["id"],
        "colorLastModified": 1765000000000.0,
        "menuBarIconStyle": "palette",  # one of the main application's own keys
    }
    with open(PREFS, "wb") as f:
        plistlib.dump(prefs, f, fmt=plistlib.FMT_XML)
    return templates


def frame(msg):
    body = json.dumps(msg).encode()
    return struct.pack("=I", len(body)) + body


def frames(data):
    out = []
    while len(data) >= 4:
        (n,) = struct.unpack("=I", data[:4])
        out.append(json.loads(data[4:4 + n]))
        data = data[4 + n:]
    return out


# Bold headings on a terminal only: a file or a pipe gets plain text, and so does anyone who
# sets NO_COLOR.
BOLD, PLAIN = ("\033[1m", "\033[0m") if sys.stdout.isatty() and not os.environ.get("NO_COLOR") \
    else ("", "")


def heading(text):
    print("\n" + BOLD + "== " + text + PLAIN)


def show(label, value):
    print("-> " + label)
    print(textwrap.indent(json.dumps(value, indent=2, ensure_ascii=False), "   "))


def native(program, request):
    """One request to a native-messaging host, as the browser sends it."""
    p = subprocess.run([program, "chrome-extension://demo/"], input=frame(request),
                       capture_output=True, env=ENV, timeout=30)
    replies = frames(p.stdout)
    return replies[0] if replies else None


def brief_colors(reply):
    """Shortens a colors reply for reading: name and hex of each colour."""
    out = dict(reply)
    out["templates"] = [
        {"name": t["name"], "colors": ", ".join(f'{c["name"]} {c["hex"]}' for c in t["colors"])}
        for t in reply.get("templates", [])]
    return out


def main():
    templates = write_sample()
    heading(f"Sandbox home {HOME}")
    print(f"sample preference file: {PREFS}\n({len(templates)} palettes; brand: Brand; active: Sunset)")

    heading("TintDockHelper: the browser extension's host (main application not running)")
    show('{"type":"ping"}', native(HELPER, {"type": "ping"}))
    show('{"type":"getColors"}', brief_colors(native(HELPER, {"type": "getColors"})))
    new = {"id": str(uuid.uuid4()), "name": "  From the browser  ",
           "colors": [color("Sky", "#87CEEB"), color("Bad value", "blue")]}
    show('{"type":"setColors", ...one new palette...}',
         native(HELPER, {"type": "setColors", "templates": templates + [new],
                         "activeTemplateId": templates[0]["id"]}))
    show('{"type":"getColors"} again: the name is trimmed, the bad colour dropped',
         brief_colors(native(HELPER, {"type": "getColors"})))
    with open(PREFS, "rb") as f:
        kept = plistlib.load(f)
    print(f"   the main application's own key is kept: menuBarIconStyle = {kept.get('menuBarIconStyle')!r}")
    show('{"type":"bogus"}', native(HELPER, {"type": "bogus"}))

    heading("TintdockMCP: the MCP server an AI tool starts (one JSON-RPC request per line)")
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                    "clientInfo": {"name": "demo", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
        {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
         "params": {"name": "list_palettes", "arguments": {}}},
        {"jsonrpc": "2.0", "id": 4, "method": "tools/call",
         "params": {"name": "get_brand_palette", "arguments": {}}},
    ]
    p = subprocess.run([MCP, "--client", "demo-tool"], capture_output=True, env=ENV, timeout=30,
                       input="".join(json.dumps(l) + "\n" for l in lines).encode())
    print("stderr: " + p.stderr.decode().strip().replace("\n", "\n        "))
    for request, line in zip([l for l in lines if "id" in l], p.stdout.decode().splitlines()):
        reply = json.loads(line)
        result = reply.get("result", {})
        if request["method"] == "tools/list":
            result = {"tools": [t["name"] for t in result.get("tools", [])]}
        elif request["method"] == "tools/call":
            payload = json.loads(result["content"][0]["text"])
            if "colors" in payload:  # the brand palette: keep the first colour whole
                payload["colors"] = payload["colors"][:1] + [f"... {len(payload['colors']) - 1} more"]
            result = payload
        show(f'{request["method"]} {request.get("params", {}).get("name", "")}'.strip(), result)
    usage = os.path.join(HOME, "Library", "Application Support", "TintDock", "ai-tool-last-used.json")
    if os.path.exists(usage):
        print(f"-> usage record {usage}:\n   {open(usage).read()}")

    heading("TintdockHost: the legacy host (its debug log goes to stderr and /tmp/tintdock_debug.log)")
    show('{"type":"ping"}', native(HOST, {"type": "ping"}))
    show('{"type":"getColors"}', brief_colors(native(HOST, {"type": "getColors"})))
    print("\nDone. The sandbox home is left in place for a look: " + HOME)


if __name__ == "__main__":
    main()
