#!/usr/bin/env python3
"""Prints the benchmark table (Markdown) from the raw results that scripts/bench leaves in DIR.

    report.py DIR [--charts CHART_DIR]

Every figure is given with its peer and the ratio; rows with a target say whether it is met.
A result that is missing (a program that was not built, a run that failed) shows as "n/a".
With --charts, two SVG charts are drawn with matplotlib into CHART_DIR: first_reply.svg
(start to first reply of each program and its peers) and per_call.svg (CPU per
get_brand_palette call: TintdockMCP beside the I/O floor and the SDK server on the 50 x 8
store, and TintdockMCP's warm call on the 500 x 20 store). In both, Tintdock's programs are
blue and the peers grey, as the legend says.
"""
import json
import os
import sys

OUT = sys.argv[1]
CHARTS = sys.argv[sys.argv.index("--charts") + 1] if "--charts" in sys.argv else None


def load(name):
    path = os.path.join(OUT, name)
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def driver(name, field="reply_ms", stat="median"):
    d = load(name + ".json")
    if not d or field not in d:
        return None
    return d[field][stat]


def hyperfine(name, command=None):
    d = load(name + ".json")
    if not d:
        return None
    for r in d["results"]:
        if command is None or r["command"] == command:
            return r["mean"] * 1000.0
    return None


def rss(name):
    try:
        with open(os.path.join(OUT, "rss_%s.txt" % name)) as f:
            return int(f.read().strip()) / 1024.0
    except (OSError, ValueError):
        return None


def gbench():
    d = load("inprocess.json")
    found = {}
    if d:
        for b in d.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or "error_occurred" in b:
                continue
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
            found[b["name"]] = (b["real_time"] * scale, b["cpu_time"] * scale)
    return found


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "ms":
        return "%.3f ms" % value if value < 10 else "%.1f ms" % value
    if unit == "MB":
        return "%.1f MB" % value
    if unit == "lines":
        return str(int(value))
    if unit == "/s":
        return "%s /s" % format(int(round(value)), ",")
    return "%.3g %s" % (value, unit)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


rows = []  # (section, what, ours, peer name, peer value, ratio text, target, met)


def row(section, what, ours, unit, peer=None, peer_value=None, ratio_value=None,
        ratio_label="", target="", met=None):
    rows.append((section, what, fmt(ours, unit), peer or "", fmt(peer_value, unit)
                 if peer else "", ("%.2fx %s" % (ratio_value, ratio_label)).strip()
                 if ratio_value is not None else ("n/a" if peer else ""), target,
                 "" if met is None else ("yes" if met else "**NO**")))


def check(value, ok):
    return None if value is None else ok(value)


# --- In process --------------------------------------------------------------------------
gb = gbench()


def gb_row(what, name, target=None, limit=None):
    real, cpu = gb.get(name, (None, None))
    met = check(cpu, lambda v: v < limit) if limit is not None else None
    row("in process", what, cpu, "ms", target=target or "", met=met)


gb_row("ping: readMessage + handleMessage (CPU)", "BM_HelperPing")
gb_row("setColors, 1 MiB request, with the write (CPU)", "BM_HelperSetColors_1MiB",
       "< 6 ms CPU", 6.0)
real, _ = gb.get("BM_HelperSetColors_1MiB", (None, None))
row("in process", "setColors, 1 MiB request, with the write (wall, fsyncs)", real, "ms")
gb_row("getColors, 500 templates x 20 colours (CPU)", "BM_HelperGetColors_500x20",
       "< 4 ms", 4.0)
gb_row("decodeTemplates, 500 x 20 (CPU)", "BM_DecodeTemplates_500x20")
gb_row("encodeTemplates, 500 x 20 (CPU)", "BM_EncodeTemplates_500x20")
gb_row("2 MB preference file: read (CPU)", "BM_PreferencesRead_2MB", "< 2 ms", 2.0)
gb_row("2 MB preference file: rewrite, one key (CPU)", "BM_PreferencesRewrite_2MB",
       "< 5 ms", 5.0)
real, _ = gb.get("BM_PreferencesRewrite_2MB", (None, None))
row("in process", "2 MB preference file: rewrite, one key (wall, fsync)", real, "ms")
gb_row("colorReport, 200-colour palette, all colours (CPU)", "BM_ColorReport_200", "< 1 ms",
       1.0)
for tool in ("get_brand_palette", "list_palettes", "get_palette"):
    for n in (50, 500):
        gb_row("MCP tools/call %s, %d palettes (CPU)" % (tool, n),
               "BM_McpToolsCall/%s/%d" % (tool, n))
gb_row("legacy getColors, 500 x 20 (CPU)", "BM_LegacyGetColors_500x20")

# --- Whole processes: start to first reply --------------------------------------------------
floor_line = driver("floor_line")
floor_frame = driver("floor_frame")
pgrep = driver("pgrep")
sdk_first = min([v for v in (driver("sdk_initialize"), driver("sdk_initialize_pinned"))
                 if v is not None], default=None)
mcp_first = driver("mcp_initialize")
sec = "start to first reply"
row(sec, "floor, one line in, one line out", floor_line, "ms")
row(sec, "floor, one frame in, one frame out", floor_frame, "ms")
row(sec, "/usr/bin/pgrep -x Tintdock, start to exit", pgrep, "ms")
row(sec, "TintdockMCP initialize", mcp_first, "ms", "floor", floor_line,
    ratio(mcp_first, floor_line), "floor", "<= 2x floor",
    check(ratio(mcp_first, floor_line), lambda v: v <= 2.0))
row(sec, "TintdockMCP initialize", mcp_first, "ms", "SDK server", sdk_first,
    ratio(sdk_first, mcp_first), "faster")
for prog, key in (("TintDockHelper", "helper"), ("TintdockHost", "host")):
    for req, label in (("ping", "ping"), ("getcolors", "getColors, 50 palettes")):
        value = driver("%s_%s" % (key, req))
        if req == "ping":
            row(sec, "%s %s" % (prog, label), value, "ms", "pgrep alone", pgrep,
                ratio(value, pgrep), "pgrep", "<= 1.2x pgrep" if key == "helper" else "",
                check(ratio(value, pgrep), lambda v: v <= 1.2) if key == "helper" else None)
            row(sec, "%s %s" % (prog, label), value, "ms", "floor", floor_frame,
                ratio(value, floor_frame), "floor")
        else:
            row(sec, "%s %s" % (prog, label), value, "ms", "pgrep alone", pgrep,
                ratio(value, pgrep), "pgrep")
v = driver("helper_getcolors_500")
row(sec, "TintDockHelper getColors, 500 x 20", v, "ms", "pgrep alone", pgrep,
    ratio(v, pgrep), "pgrep")
v = driver("helper_setcolors_1mib")
row(sec, "TintDockHelper setColors, 1 MiB request", v, "ms", "pgrep alone", pgrep,
    ratio(v, pgrep), "pgrep")

# --- CPU per process ------------------------------------------------------------------------
sec = "CPU per process"
fcpu = driver("floor_line", "cpu_ms")
row(sec, "floor", fcpu, "ms")
row(sec, "pgrep", driver("pgrep", "cpu_ms"), "ms")
for name, label in (("mcp_initialize", "TintdockMCP initialize"),
                    ("helper_ping", "TintDockHelper ping (to the reply)"),
                    ("host_ping", "TintdockHost ping")):
    c = driver(name, "cpu_ms")
    row(sec, label, c, "ms", "floor", fcpu, ratio(c, fcpu), "floor")
row(sec, "SDK server initialize", driver("sdk_initialize", "cpu_ms"), "ms", "floor", fcpu,
    ratio(driver("sdk_initialize", "cpu_ms"), fcpu), "floor")

# --- Per call, side by side (CPU of one process serving 2,000 piped calls) ------------------
sec = "per call (CPU)"
CALLS = 2000
calls_floor = driver("calls_floor", "cpu_ms")
calls_mcp = driver("calls_mcp", "cpu_ms")
calls_sdk = driver("calls_sdk", "cpu_ms")
row(sec, "I/O floor, 2,000 calls, 50 x 8, whole process", calls_floor, "ms")
row(sec, "TintdockMCP, 2,000 get_brand_palette, 50 x 8, whole process", calls_mcp, "ms",
    "I/O floor", calls_floor, ratio(calls_mcp, calls_floor), "floor", "<= 1.5x floor",
    check(ratio(calls_mcp, calls_floor), lambda v: v <= 1.5))
row(sec, "TintdockMCP, 2,000 get_brand_palette, 50 x 8, whole process", calls_mcp, "ms",
    "SDK server", calls_sdk, ratio(calls_sdk, calls_mcp), "less CPU", ">= 5x less",
    check(ratio(calls_sdk, calls_mcp), lambda v: v >= 5.0))
calls_modern = driver("calls_mcp_modern", "cpu_ms")
row(sec, "TintdockMCP, 2,000 get_brand_palette, 50 x 8, per-request revision (2026-07-28)",
    calls_modern, "ms", "I/O floor", calls_floor, ratio(calls_modern, calls_floor), "floor",
    "<= 1.5x floor", check(ratio(calls_modern, calls_floor), lambda v: v <= 1.5))
row(sec, "TintdockMCP, 2,000 get_brand_palette, 50 x 8, per-request revision (2026-07-28)",
    calls_modern, "ms", "2025-11-25 calls", calls_mcp, ratio(calls_modern, calls_mcp),
    "2025-11-25")
per = lambda total: None if total is None else total / CALLS  # noqa: E731
row(sec, "one call, 50 x 8: TintdockMCP", per(calls_mcp), "ms", "I/O floor", per(calls_floor),
    ratio(calls_mcp, calls_floor), "floor")
row(sec, "one call, 50 x 8: SDK server", per(calls_sdk), "ms", "TintdockMCP", per(calls_mcp),
    ratio(calls_sdk, calls_mcp), "TintdockMCP")
session_500 = driver("session_500", "cpu_ms")
calls_500 = driver("calls_mcp_500", "cpu_ms")
warm_500 = None
if calls_500 is not None and session_500 is not None:
    warm_500 = (calls_500 - session_500) / (CALLS - 1)
row(sec, "TintdockMCP warm get_brand_palette, 500 x 20", warm_500, "ms", target="< 0.6 ms",
    met=check(warm_500, lambda v: v < 0.6))
row(sec, "TintdockMCP fresh process, initialize + get_brand_palette, 500 x 20, to exit",
    session_500, "ms", target="< 8 ms", met=check(session_500, lambda v: v < 8.0))

# --- Whole processes: start to exit and throughput ------------------------------------------
sec = "whole process"
hf_floor = hyperfine("hf_initialize", "floor")
hf_mcp = hyperfine("hf_initialize", "TintdockMCP")
hf_sdk = hyperfine("hf_initialize_sdk")
row(sec, "TintdockMCP start, initialize, reply, exit (hyperfine)", hf_mcp, "ms", "floor",
    hf_floor, ratio(hf_mcp, hf_floor), "floor")
row(sec, "TintdockMCP start, initialize, reply, exit (hyperfine)", hf_mcp, "ms", "SDK server",
    hf_sdk, ratio(hf_sdk, hf_mcp), "faster")
s_mcp = driver("mcp_session")
s_sdk = driver("sdk_session")
row(sec, "TintdockMCP initialize + get_brand_palette, to exit", s_mcp, "ms", "SDK server",
    s_sdk, ratio(s_sdk, s_mcp), "faster")
c_mcp = hyperfine("hf_calls_mcp")
c_sdk = hyperfine("hf_calls_sdk")
cps_mcp = 10000 / (c_mcp / 1000.0) if c_mcp else None
cps_sdk = 10000 / (c_sdk / 1000.0) if c_sdk else None
row(sec, "TintdockMCP tools/call per second, 10,000 piped, 50 palettes", cps_mcp, "/s",
    "SDK server", cps_sdk, ratio(cps_mcp, cps_sdk), "SDK", ">= 20x SDK",
    check(ratio(cps_mcp, cps_sdk), lambda v: v >= 20.0))
for name, label in (("mcp_calls_check", "TintdockMCP"), ("sdk_calls_check", "SDK server")):
    d = load(name + ".json")
    if d:
        row(sec, "%s reply lines for 10,002 input lines" % label, d["output_lines"], "lines")

# --- Peak memory ------------------------------------------------------------------------------
sec = "peak memory"
f_rss = rss("floor")
row(sec, "floor", f_rss, "MB")
row(sec, "pgrep", rss("pgrep"), "MB")
m = rss("mcp_session")
row(sec, "TintdockMCP, session of 3 calls, 50 palettes", m, "MB", "SDK server",
    rss("sdk_session"), ratio(rss("sdk_session"), m), "smaller", "< 8 MB",
    check(m, lambda v: v < 8.0))
m = rss("mcp_calls")
row(sec, "TintdockMCP, 10,000 calls, 50 palettes", m, "MB", target="< 8 MB",
    met=check(m, lambda v: v < 8.0))
h = rss("helper_setcolors")
row(sec, "TintDockHelper, setColors 1 MiB request", h, "MB", target="< 32 MB",
    met=check(h, lambda v: v < 32.0))
row(sec, "TintDockHelper, ping", rss("helper_ping"), "MB")
row(sec, "TintdockHost, setColors 1 MiB request", rss("host_setcolors"), "MB")
row(sec, "TintdockHost, ping", rss("host_ping"), "MB")

# --- Charts -----------------------------------------------------------------------------------


OURS_COLOUR, PEER_COLOUR = "#2f6db3", "#9a9a9a"


def bar_chart(path, title, xlabel, peers, bars):
    """Horizontal bars on a logarithmic axis (the peers differ by orders of magnitude), each
    labelled with its value; a legend below the axis tells Tintdock's programs (blue) from the
    peers (grey), which PEERS names."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    bars = [(label, value, ours) for label, value, ours in bars if value]
    if not bars:
        return
    height = 0.45 * len(bars) + 1.6
    fig, ax = plt.subplots(figsize=(7.5, height))
    labels = [b[0] for b in bars][::-1]
    values = [b[1] for b in bars][::-1]
    colours = [OURS_COLOUR if b[2] else PEER_COLOUR for b in bars][::-1]
    ax.barh(labels, values, color=colours)
    ax.set_xscale("log")
    ax.set_xlabel(xlabel)
    ax.set_title(title, fontsize=11)
    for y, v in enumerate(values):
        ax.text(v * 1.08, y, fmt(v, "ms"), va="center", fontsize=8)
    ax.set_xlim(min(values) / 2, max(values) * 4)
    fig.legend(handles=[Patch(color=OURS_COLOUR, label="Tintdock's programs"),
                        Patch(color=PEER_COLOUR, label="peers: " + peers)],
               loc="lower center", ncol=2, fontsize=8, frameon=False)
    fig.tight_layout(rect=(0, 0.4 / height, 1, 1))  # the bottom 0.4 inch for the legend
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


if CHARTS:
    bar_chart(os.path.join(CHARTS, "first_reply.svg"), "Start to first reply (median)",
              "milliseconds (log scale)", "floors, pgrep, SDK server", [
                  ("floor, line", floor_line, False),
                  ("floor, frame", floor_frame, False),
                  ("pgrep -x alone", pgrep, False),
                  ("TintdockMCP initialize", mcp_first, True),
                  ("TintDockHelper ping", driver("helper_ping"), True),
                  ("TintdockHost ping", driver("host_ping"), True),
                  ("SDK server initialize", sdk_first, False)])
    # The first three: one process's CPU to exit over 2,000 piped calls on the 50 x 8 store,
    # divided by 2,000 (start-up included). The last: TintdockMCP on the 500 x 20 store, the
    # same 2,000 calls less a fresh process's initialize and first call, over 1,999.
    bar_chart(os.path.join(CHARTS, "per_call.svg"),
              "CPU per get_brand_palette call, 2,000 calls piped into one process\n"
              "50 x 8: CPU to exit / 2,000 calls; 500 x 20: warm calls only",
              "CPU milliseconds per call (log scale)", "I/O floor, SDK server", [
                  ("I/O floor, 50 x 8", per(calls_floor), False),
                  ("TintdockMCP, 50 x 8", per(calls_mcp), True),
                  ("SDK server, 50 x 8", per(calls_sdk), False),
                  ("TintdockMCP, 500 x 20, warm", warm_500, True)])

# --- Print ------------------------------------------------------------------------------------
try:
    with open(os.path.join(OUT, "machine.txt")) as f:
        machine = f.read().strip().splitlines()
except OSError:
    machine = []
for line in machine:
    print("- " + line)
loads = [float(l.split(":")[1].split()[0]) for l in machine if l.startswith("load average")]
if any(l > 1.0 for l in loads):
    print("- **warning**: the machine was busy (load average above 1); the whole-process "
          "figures are unreliable")
# One table per section, each under its own heading, so that a chart can stand beside its table.
header = ("Measure", "Ours", "Peer", "Peer's", "Ratio", "Target", "Met")
sections = []
for r in rows:
    if not sections or sections[-1][0] != r[0]:
        sections.append((r[0], []))
    sections[-1][1].append(r[1:])
for name, section_rows in sections:
    print()
    print("### " + name[0].upper() + name[1:])
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in section_rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
