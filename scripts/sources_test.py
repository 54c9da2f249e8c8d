"""Third-party code reaches the project only through package clients, by package name.

Two checks: no tracked file names the host of a package archive or registry (and no npm lock
file pins a download address), and scripts/lib/debian-source derives its deb-src list from the
system's apt configuration and leaves a complete cache folder alone. Nothing here touches the
network: the apt configuration is a fixture that lists no archive, so any download attempt
fails at once.
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "lib", "debian-source")

# Hosts of Debian's archives and of the npm registry, written so that this file does not match.
ARCHIVE_HOST = re.compile(r"deb\.debian|debian\.org|registry\.npmjs|npmjs\.org|snapshot\.debian")
LOCK_RESOLVED = re.compile(r'"resolved"\s*:')


def tracked_files():
    """The checkout's tracked files, or None when ROOT is no git checkout (a source tarball)."""
    if shutil.which("git") is None:
        return None
    run = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if run.returncode != 0:
        return None
    return [name for name in run.stdout.decode().split("\0") if name]


class TrackedFilesNameNoArchive(unittest.TestCase):
    def test_no_archive_host_and_no_lock_file_address(self):
        files = tracked_files()
        if files is None:
            self.skipTest("not a git checkout")
        hits = []
        for name in files:
            path = os.path.join(ROOT, name)
            if not os.path.isfile(path):
                continue  # deleted in the work tree, or a submodule
            with open(path, "rb") as f:
                data = f.read()
            if b"\0" in data:
                continue  # binary
            text = data.decode("utf-8", "replace")
            is_lock = os.path.basename(name) == "package-lock.json"
            for number, line in enumerate(text.splitlines(), 1):
                if ARCHIVE_HOST.search(line) or (is_lock and LOCK_RESOLVED.search(line)):
                    hits.append(f"{name}:{number}: {line.strip()[:120]}")
        self.assertEqual(hits, [], "package archive addresses in tracked files")


@unittest.skipUnless(shutil.which("apt-config") and shutil.which("apt-get"), "no apt here")
class DebianSource(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.etc = os.path.join(self.tmp, "etc")
        os.makedirs(os.path.join(self.etc, "parts"))
        self.cache = os.path.join(self.tmp, "cache")
        # Only the fixture's lists are read: no system apt.conf.d either.
        conf = os.path.join(self.tmp, "apt.conf")
        with open(conf, "w") as f:
            f.write(f'Dir::Etc::SourceList "{self.etc}/sources.list";\n'
                    f'Dir::Etc::SourceParts "{self.etc}/parts";\n'
                    f'Dir::Etc::Parts "{self.tmp}/no-conf.d";\n'
                    f'Dir::Etc::Main "{self.tmp}/no-apt.conf";\n')
        self.env = dict(os.environ, APT_CONFIG=conf, XDG_CACHE_HOME=self.cache)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def write(self, relative, text):
        with open(os.path.join(self.etc, relative), "w") as f:
            f.write(textwrap.dedent(text))

    def run_script(self, *args):
        return subprocess.run([SCRIPT, *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def test_print_sources_turns_deb_entries_into_deb_src(self):
        self.write("sources.list", """\
            # a comment
            deb http://mirror.invalid/debian bookworm main contrib
              deb [arch=amd64 signed-by=/k.gpg] http://mirror.invalid/other stable main # note
            deb-src http://mirror.invalid/debian bookworm main contrib
            #deb http://mirror.invalid/commented bookworm main
            """)
        self.write("parts/b.list", "deb http://mirror.invalid/b b main\n")
        self.write("parts/ignored.list.disabled", "deb http://mirror.invalid/ignored x main\n")
        self.write("parts/a.sources", """\
            # stanza comment
            Types: deb deb-src
            URIs: http://mirror.invalid/a
            Suites: s1
            Components: main
            Signed-By:
             -----BEGIN PGP PUBLIC KEY BLOCK-----
             .
             -----END PGP PUBLIC KEY BLOCK-----

            Types: deb
            Enabled: no
            URIs: http://mirror.invalid/disabled
            Suites: s2

            Types: rpm
            URIs: http://mirror.invalid/not-debian
            """)
        run = self.run_script("--print-sources")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, textwrap.dedent("""\
            deb-src [arch=amd64 signed-by=/k.gpg] http://mirror.invalid/other stable main
            deb-src http://mirror.invalid/b b main
            deb-src http://mirror.invalid/debian bookworm main contrib
            Types: deb-src
            URIs: http://mirror.invalid/a
            Suites: s1
            Components: main
            Signed-By:
             -----BEGIN PGP PUBLIC KEY BLOCK-----
             .
             -----END PGP PUBLIC KEY BLOCK-----

            """))

    def make_package(self, corrupt=False):
        """A source package folder in the cache whose .dsc lists its two files' checksums."""
        folder = os.path.join(self.cache, "tintdock", "sources", "demo")
        os.makedirs(folder)
        files = {"demo_1.0.orig.tar.gz": b"upstream", "demo_1.0-1.debian.tar.xz": b"packaging"}
        lines = []
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data + (b"!" if corrupt and name.endswith("orig.tar.gz") else b""))
            lines.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}")
        with open(os.path.join(folder, "demo_1.0-1.dsc"), "w") as f:
            f.write("Format: 3.0 (quilt)\nSource: demo\nVersion: 1.0-1\nChecksums-Sha256:\n" +
                    "\n".join(lines) + "\n")
        return folder

    def snapshot(self, folder):
        return {n: pathlib.Path(folder, n).read_bytes() for n in os.listdir(folder)}

    def test_complete_folder_is_printed_without_any_download(self):
        folder = self.make_package()
        for arg in ("demo", "demo=1.0-1"):
            run = self.run_script(arg)
            self.assertEqual((run.returncode, run.stdout), (0, folder + "\n"), run.stderr)

    def test_incomplete_folder_is_fetched_again_and_kept_when_that_fails(self):
        # A wrong checksum or another version sends the script to the archives; the fixture
        # lists none, so it fails with a message and the folder stays as it was.
        for corrupt, arg in ((True, "demo"), (False, "demo=2.0-1")):
            with self.subTest(corrupt=corrupt, arg=arg):
                folder = self.make_package(corrupt=corrupt)
                before = self.snapshot(folder)
                run = self.run_script(arg)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                self.assertIn("no deb entry", run.stderr)
                self.assertEqual(self.snapshot(folder), before)
                self.assertEqual(sorted(os.listdir(os.path.dirname(folder))), [".lock", "demo"])
                shutil.rmtree(folder)

    def test_malformed_arguments_exit_2(self):
        for args in ((), ("--frobnicate",), ("Demo/../x",), ("--print-sources", "demo")):
            with self.subTest(args=args):
                run = self.run_script(*args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.startswith("debian-source: "), run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
