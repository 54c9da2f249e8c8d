#!/usr/bin/env python3
"""NAME
    kill_during_write.py - signal a browser host at random moments of a large setColors

SYNOPSIS
    reliability/kill_during_write.py [--runs N] [--size MIB] HELPER SIGNAL

DESCRIPTION
    Writes, in a scratch home under $TMPDIR, a preference file holding an empty template list
    and a data value of MIB mebibytes (default 40), starts HELPER (a built TintDockHelper or TintdockHost)
    with that home, sends it one setColors request and, after a random time up to the length
    of one whole uninterrupted run (measured first), sends it SIGNAL (SIGTERM, SIGINT,
    SIGHUP, SIGKILL, ...). After each of the N runs (default 40) it counts the temporary
    files left beside the preference file (and removes them, so that no later run sweeps
    them) and checks the file: a property list holding the whole data value, with the old or
    the new templates. Prints one line of totals. Exits 2 on unknown options.
"""
import argparse, json, os, plistlib, random, signal, struct, subprocess, sys, tempfile, time


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"kill_during_write.py: {message}\n{__doc__.split('DESCRIPTION')[0]}")
        sys.exit(2)


def main():
    parser = Parser(add_help=True, usage=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--size", type=int, default=40)
    parser.add_argument("helper")
    parser.add_argument("signal")
    args = parser.parse_args()
    sig = getattr(signal, args.signal, None)
    if not isinstance(sig, signal.Signals):
        parser.error(f"unknown signal {args.signal}")

    home = tempfile.mkdtemp(prefix="tintdock-kill-")
    prefs = os.path.join(home, "Library/Preferences")
    os.makedirs(prefs)
    path = os.path.join(prefs, "com.tintdock.Tintdock.plist")
    old = b"[]"
    size = args.size << 20
    templates = [{"id": "11111111-2222-3333-4444-555555555555", "name": "New", "colors": []}]
    body = json.dumps({"type": "setColors", "templates": templates,
                       "activeTemplateId": "new", "lastModified": 2.0}).encode()
    frame = struct.pack("=I", len(body)) + body
    env = dict(os.environ, HOME=home)

    def prepare():
        with open(path, "wb") as f:
            plistlib.dump({"colorTemplates": old, "activeTemplateId": "old",
                           "colorLastModified": 1.0, "largeValue": b"v" * size},
                          f, fmt=plistlib.FMT_BINARY)

    def start():
        child = subprocess.Popen([args.helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env)
        child.stdin.write(frame)
        child.stdin.flush()
        return child

    prepare()
    began = time.monotonic()
    child = start()
    child.stdout.read(4)
    whole = time.monotonic() - began
    child.kill()
    child.wait()

    ended = left = left_bytes = damaged = 0
    found = {"old": 0, "new": 0}
    for _ in range(args.runs):
        prepare()
        child = start()
        time.sleep(random.uniform(0, whole))
        child.send_signal(sig)
        ended += child.wait() == -sig
        for name in os.listdir(prefs):
            if ".tmp-" in name:
                left += 1
                left_bytes += os.path.getsize(os.path.join(prefs, name))
                os.unlink(os.path.join(prefs, name))
        try:
            with open(path, "rb") as f:
                stored = plistlib.load(f)
            if len(stored["largeValue"]) != size:
                raise ValueError("the data value changed")
            found["old" if stored["colorTemplates"] == old else "new"] += 1
        except Exception:
            damaged += 1
    subprocess.run(["rm", "-rf", home], check=False)
    print(f"{args.signal}: {args.runs} runs, signal within {whole * 1000:.0f} ms; "
          f"ended by the signal {ended}; temporary files left {left} "
          f"({left_bytes / 2**20:.0f} MiB); file old {found['old']} new {found['new']}; "
          f"damaged {damaged}")


if __name__ == "__main__":
    main()
