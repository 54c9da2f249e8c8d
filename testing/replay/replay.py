#!/usr/bin/env python3
"""NAME
    replay.py - run the three programs over the replay corpus; record or check what they do

SYNOPSIS
    replay.py record --helper PATH --mcp PATH --host PATH [--corpus DIR] [--expected DIR]
    replay.py check  --helper PATH --mcp PATH --host PATH [--corpus DIR] [--expected DIR]
                     [--only SUBSTRING] [--jobs N]

DESCRIPTION
    Every case of CORPUS/cases.json runs one program (helper: TintDockHelper, mcp:
    TintdockMCP, host: TintdockHost) in a fresh sandbox home: a temporary folder, copied
    from CORPUS/homes/HOME, that becomes $HOME. The case's stream is written to the
    program's standard input, which is then closed. Afterwards the program's standard
    output and every file left in the sandbox home are taken.

    record  writes them to EXPECTED (replacing it): CASE.json (exit status, the value of
            every file left in the home, and the name of the file holding the replies) and
            CASE.out (the replies, masked as below; cases with the same replies share the
            first one's file). Record once, from the programs of the baseline, and commit
            the result.

    check   runs the given programs and compares: every reply byte for byte, every stored
            file equal in value (property lists read with plistlib, JSON files parsed;
            other files byte for byte), its permission bits, and the set of files. It
            prints a diff of each difference and exits 1 if there was any.

    Cases whose "app" is true run while a stand-in main application (a copy of sleep
    named Tintdock) runs, so that TintDockHelper serves the whole stream in loop mode;
    the others run while no process of that name exists (TintDockHelper then answers
    one request and exits). The two groups run one after the other.

MASKS
    The only outputs that depend on the clock or the process are masked, here, by rule
    (function mask_reply and mask_value):
      - "pid": followed by the child's own process id becomes "pid":"<pid>";
      - any number in a reply or in a stored value that lies within the wall-clock window of
        the run, as milliseconds since 1970 (the time setColors stores when the request
        carries none, and the usage record's times) becomes "<now>".
    Standard error (diagnostics) and the legacy host's debug log are not compared.

OPTIONS
    --corpus DIR      the corpus (default: corpus beside this script)
    --expected DIR    the recorded outputs (default: expected beside this script)
    --only TEXT       run only the cases whose name contains TEXT
    --jobs N          cases run at once (default 4)
    --app-name NAME   the main application's process name (default Tintdock)

EXIT STATUS
    0 all cases as recorded, 1 a difference, 2 a usage or set-up error, 77 the cases run
    were as recorded but those that need no main application were skipped, because a
    process of its name that this run did not start was running.
"""
import argparse
import concurrent.futures
import difflib
import gzip
import json
import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 30  # seconds per case; a program still running then has hung


# --------------------------------------------------------------------------------------------
# Masks: the one place that says what may differ from run to run.

NUMBER = re.compile(rb"(?<![\w.+-])-?\d{12,14}(?:\.\d+)?(?:[eE][+-]?\d+)?(?![\w.])")


class Window:
    """The run's wall-clock interval in milliseconds since 1970, with a second's margin."""

    def __init__(self, start, end):
        self.low = start * 1000.0 - 1000.0
        self.high = end * 1000.0 + 1000.0

    def holds(self, number):
        return isinstance(number, (int, float)) and not isinstance(number, bool) and \
            self.low <= number <= self.high


def mask_reply(body, pid, window):
    body = re.sub(rb'"pid":%d(?![\d.eE])' % pid, b'"pid":"<pid>"', body)
    return NUMBER.sub(lambda m: b'"<now>"' if window.holds(float(m.group())) else m.group(), body)


def mask_value(value, window):
    """A JSON-able, typed form of a stored value, with times of the run masked."""
    if isinstance(value, dict):
        return {"dict": {k: mask_value(v, window) for k, v in sorted(value.items())}}
    if isinstance(value, list):
        return [mask_value(v, window) for v in value]
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, (int, float)):
        kind = "int" if isinstance(value, int) else "real"
        return {kind: "<now>" if window.holds(value) else repr(value)}
    if isinstance(value, str):
        return {"string": value}
    if isinstance(value, bytes):
        try:
            return {"data": value.decode("utf-8")}
        except UnicodeDecodeError:
            return {"data_hex": value.hex()}
    if value is None:
        return {"null": None}
    if isinstance(value, plistlib.UID):
        return {"uid": value.data}
    if hasattr(value, "isoformat"):
        return {"date": value.isoformat()}
    return {"other": repr(value)}


def file_value(path, data, window):
    """A stored file's value: property lists and JSON files parsed, other files as bytes."""
    if path.endswith(".plist"):
        try:
            return {"plist": mask_value(plistlib.loads(data), window)}
        except Exception:  # not a property list: compared byte for byte
            pass
    if path.endswith(".json"):
        try:
            return {"json": mask_value(json.loads(data.decode("utf-8")), window)}
        except Exception:
            pass
    return {"bytes": mask_value(data, window)}


# --------------------------------------------------------------------------------------------
# Replies: frames (browser hosts) or lines (MCP server), masked one by one.

def split_frames(stream):
    units, rest = [], stream
    while len(rest) >= 4:
        (length,) = struct.unpack("=I", rest[:4])
        if len(rest) - 4 < length:
            break
        units.append(rest[4:4 + length])
        rest = rest[4 + length:]
    return units, rest


def masked_stdout(program, stream, pid, window):
    if program == "mcp":
        lines = stream.split(b"\n")
        return b"\n".join(mask_reply(line, pid, window) for line in lines)
    units, rest = split_frames(stream)
    out = b"".join(struct.pack("=I", len(b)) + b for b in (mask_reply(u, pid, window)
                                                              for u in units))
    return out + rest


def reply_units(program, stream):
    if program == "mcp":
        return stream.split(b"\n"), b""
    return split_frames(stream)


# --------------------------------------------------------------------------------------------
# Running one case.

def read_input(corpus, case):
    with open(os.path.join(corpus, case["input"]), "rb") as f:
        data = f.read()
    return gzip.decompress(data) if case["input"].endswith(".gz") else data


def tree(folder):
    files = {}
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            with open(path, "rb") as f:
                files[rel] = (f.read(), os.stat(path).st_mode & 0o7777)
    return files


def run_case(case, programs, corpus, scratch):
    home = tempfile.mkdtemp(prefix=case["name"] + ".", dir=scratch)
    fixture = os.path.join(corpus, "homes", case["home"])
    # git keeps no empty folder, so a home without files has no fixture folder in a clone.
    if os.path.isdir(fixture):
        shutil.copytree(fixture, home, dirs_exist_ok=True)
    before = tree(home)
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
           "TMPDIR": scratch}
    data = read_input(corpus, case)
    start = time.time()
    proc = subprocess.Popen([programs[case["program"]]] + case["args"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=home)
    try:
        out, _ = proc.communicate(data, timeout=TIMEOUT)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        status = "hung (killed after %d s)" % TIMEOUT
    except BrokenPipeError:  # the program stopped reading: what it wrote still counts
        out = proc.stdout.read()
        proc.wait()
        status = proc.returncode
    window = Window(start, time.time())
    files = {}
    for rel, (content, mode) in tree(home).items():
        entry = {"mode": "%04o" % mode}
        if before.get(rel) == (content, mode):
            entry["unchanged"] = True
        else:
            entry["value"] = file_value(rel, content, window)
        files[rel] = entry
    shutil.rmtree(home, ignore_errors=True)
    return {"exit": status, "files": files}, masked_stdout(case["program"], out, proc.pid, window)


class StandInApp:
    """A copy of sleep named as the main application, so that pgrep -x finds it."""

    def __init__(self, name, scratch):
        folder = tempfile.mkdtemp(dir=scratch)
        path = os.path.join(folder, name)
        shutil.copy(shutil.which("sleep"), path)
        self.proc = subprocess.Popen([path, "3600"])
        for _ in range(200):
            if app_running(name):
                return
            time.sleep(0.01)
        raise SystemExit("replay: the stand-in main application is not seen by pgrep")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def app_running(name):
    return subprocess.run(["pgrep", "-x", name], stdout=subprocess.DEVNULL).returncode == 0


def wait_until_no_app(name, seconds=60):
    deadline = time.time() + seconds
    while app_running(name):
        if time.time() > deadline:
            raise SystemExit(f"replay: a process named {name} runs (another test's stand-in?); "
                             "the one-shot cases need none")
        time.sleep(0.2)


def run_all(cases, programs, corpus, jobs, app_name):
    results = {}
    with tempfile.TemporaryDirectory(prefix="replay.") as scratch:
        for app in (False, True):
            group = [c for c in cases if c["app"] == app]
            if not group:
                continue
            stand_in = StandInApp(app_name, scratch) if app else None
            if not app and any(c["program"] != "mcp" for c in group):
                wait_until_no_app(app_name)
            try:
                with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                    futures = {c["name"]: pool.submit(run_case, c, programs, corpus, scratch)
                               for c in group}
                    for name, future in futures.items():
                        results[name] = future.result()
            finally:
                if stand_in:
                    stand_in.stop()
    return results


# --------------------------------------------------------------------------------------------
# Comparing.

def show(data, at, width=120):
    lo = max(0, at - width // 2)
    return ("..." if lo else "") + repr(data[lo:lo + width])[2:-1] + \
        ("..." if lo + width < len(data) else "")


def first_difference(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return i
    return n


def diff_replies(program, expected, actual):
    lines = []
    exp_units, exp_rest = reply_units(program, expected)
    act_units, act_rest = reply_units(program, actual)
    if len(exp_units) != len(act_units):
        lines.append(f"  {len(act_units)} replies, {len(exp_units)} recorded")
    for i, (e, a) in enumerate(zip(exp_units, act_units)):
        if e != a:
            at = first_difference(e, a)
            lines.append(f"  reply {i + 1} differs at byte {at}:")
            lines.append(f"    recorded: {show(e, at)}")
            lines.append(f"    now:      {show(a, at)}")
            if len(lines) > 12:
                break
    for extra, label in ((exp_units[len(act_units):], "missing"),
                         (act_units[len(exp_units):], "extra")):
        for unit in extra[:3]:
            lines.append(f"  {label} reply: {show(unit, 0)}")
    if exp_rest != act_rest:
        lines.append(f"  bytes after the last whole reply: recorded {show(exp_rest, 0)}, "
                     f"now {show(act_rest, 0)}")
    return lines or ["  replies differ"]


def expected_file(corpus, case, rel, entry):
    """The recorded value of one stored file; an unchanged file's value is the fixture's."""
    if not entry.get("unchanged"):
        return entry
    with open(os.path.join(corpus, "homes", case["home"], rel), "rb") as f:
        data = f.read()
    return {"mode": entry["mode"], "value": file_value(rel, data, Window(0, 0))}


def diff_files(corpus, case, expected, actual):
    lines = []
    for rel in sorted(set(expected) | set(actual)):
        if rel not in actual:
            lines.append(f"  file {rel}: recorded, now missing")
            continue
        if rel not in expected:
            lines.append(f"  file {rel}: not recorded, now present")
            continue
        e = expected_file(corpus, case, rel, expected[rel])
        a = expected_file(corpus, case, rel, actual[rel])
        if e["mode"] != a["mode"]:
            lines.append(f"  file {rel}: mode {a['mode']}, recorded {e['mode']}")
        if e["value"] != a["value"]:
            lines.append(f"  file {rel} differs in value:")
            dump = lambda v: json.dumps(v, indent=1, ensure_ascii=False).splitlines()  # noqa
            diff = list(difflib.unified_diff(dump(e["value"]), dump(a["value"]), "recorded",
                                             "now", n=2, lineterm=""))
            lines += ["    " + d[:200] for d in diff[:40]]
    return lines


def problems_of(case, result, corpus, expected_dir):
    summary, out = result
    try:
        with open(os.path.join(expected_dir, case["name"] + ".json")) as f:
            recorded = json.load(f)
        with open(os.path.join(expected_dir, recorded["replies"]), "rb") as f:
            recorded_out = f.read()
    except FileNotFoundError:
        return ["  nothing recorded for this case"]
    problems = []
    if summary["exit"] != recorded["exit"]:
        problems.append(f"  exit status {summary['exit']}, recorded {recorded['exit']}")
    if out != recorded_out:
        problems += diff_replies(case["program"], recorded_out, out)
    return problems + diff_files(corpus, case, recorded["files"], summary["files"])


def compare(case, result, corpus, expected_dir):
    return not problems_of(case, result, corpus, expected_dir)


def check(cases, results, corpus, expected_dir):
    failures = 0
    for case in cases:
        name = case["name"]
        problems = problems_of(case, results[name], corpus, expected_dir)
        if problems:
            failures += 1
            print(f"FAIL {name} ({case['program']}, home {case['home']}, input {case['input']})")
            print("\n".join(problems))
    print(f"replay: {len(cases) - failures} of {len(cases)} cases as recorded")
    return 1 if failures else 0


def record(cases, results, expected_dir):
    if os.path.isdir(expected_dir):
        shutil.rmtree(expected_dir)
    os.makedirs(expected_dir)
    written = {}  # replies -> file: cases with the same replies share one file
    for case in cases:
        summary, out = results[case["name"]]
        if summary["exit"] != 0:
            print(f"replay: warning: {case['name']} exited with {summary['exit']}")
        if out not in written:
            written[out] = case["name"] + ".out"
            with open(os.path.join(expected_dir, written[out]), "wb") as f:
                f.write(out)
        summary = dict(summary, replies=written[out])
        with open(os.path.join(expected_dir, case["name"] + ".json"), "w") as f:
            json.dump(summary, f, indent=1, ensure_ascii=False, sort_keys=True)
            f.write("\n")
    print(f"replay: recorded {len(cases)} cases in {expected_dir}")
    return 0


def main():
    parser = argparse.ArgumentParser(
        usage=__doc__.split("SYNOPSIS")[1].split("DESCRIPTION")[0],
        description="DESCRIPTION" + __doc__.split("DESCRIPTION")[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["record", "check"])
    parser.add_argument("--helper", required=True)
    parser.add_argument("--mcp", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--corpus", default=os.path.join(HERE, "corpus"))
    parser.add_argument("--expected", default=os.path.join(HERE, "expected"))
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--app-name", default="Tintdock")
    args = parser.parse_args()
    programs = {"helper": args.helper, "mcp": args.mcp, "host": args.host}
    for path in programs.values():
        if not os.access(path, os.X_OK):
            print(f"replay: {path} is not an executable program", file=sys.stderr)
            return 2
    with open(os.path.join(args.corpus, "cases.json")) as f:
        cases = [c for c in json.load(f) if args.only in c["name"]]
    os.umask(0o022)  # the permission bits of new files are part of what is compared
    # Tests that start a stand-in hold CTest's "main_app" lock, so a process of that name seen
    # now is not the suite's: on a developer's Mac it is the real application. The cases that
    # need it absent cannot run as recorded; they are skipped (exit 77) and the rest checked.
    skipped = []
    if app_running(args.app_name):
        if args.mode == "record":
            print(f"replay: a process named {args.app_name} runs; quit it to record",
                  file=sys.stderr)
            return 2
        skipped = [c for c in cases if not c["app"] and c["program"] != "mcp"]
        cases = [c for c in cases if c not in skipped]
        print(f"replay: skipped {len(skipped)} cases that need no process named "
              f"{args.app_name}: one that this suite did not start is running")
    results = run_all(cases, programs, args.corpus, args.jobs, args.app_name)
    if args.mode == "record":
        return record(cases, results, args.expected)
    failed = [c for c in cases if not compare(c, results[c["name"]], args.corpus, args.expected)]
    if failed:
        # Another program's stand-in main application that appears while the one-shot cases
        # run changes their mode: the failed cases run once more, alone, and only a difference
        # that comes back counts. Each one that passes the second time is named.
        again = run_all(failed, programs, args.corpus, 1, args.app_name)
        for case in failed:
            if compare(case, again[case["name"]], args.corpus, args.expected):
                print(f"replay: {case['name']} differed once and then ran as recorded")
            else:
                results[case["name"]] = again[case["name"]]
    status = check(cases, results, args.corpus, args.expected)
    return 77 if status == 0 and skipped else status


if __name__ == "__main__":
    sys.exit(main())
