"""What scripts/package makes, as a sysop receives it: the .deb installed
into a scratch root and removed again, its program run on a sample board,
lintian's errors, and the Windows zip's files. Makes the packages itself,
with a revision of its own that must not reach the program. ROSTRIM_BIN,
where given, is a tested build whose output the packaged one must match."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))
import bbsfixture as fx  # noqa: E402
import term  # noqa: E402

OUT = os.path.join(TOP, "build-package")
REVISION = "3test"
CLOCK = term.faked("1991-11-06 14:05:00")


def setUpModule():
    global VERSION, DEB, ZIP
    env = dict(os.environ, ROSTRIM_PACKAGE_REVISION=REVISION)
    subprocess.run([os.path.join(TOP, "scripts", "package")], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(OUT, "linux", "VERSION")) as f:
        VERSION = f.read().strip()
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    DEB = os.path.join(OUT, f"rostrim_{VERSION}-{REVISION}_{arch}.deb")
    ZIP = os.path.join(OUT, f"rostrim-{VERSION}-{REVISION}-win64.zip")


def output(*args, **kw):
    return subprocess.run(list(args), capture_output=True, check=True, **kw).stdout


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def section_names(binary):
    """The sections' names, as the binutils for its format read them."""
    tool = "x86_64-w64-mingw32-objdump" if binary.endswith(".exe") else "objdump"
    lines = output(tool, "-h", binary).decode().splitlines()
    return [ln.split()[1] for ln in lines if ln.split() and ln.split()[0].isdigit()]


def estimate(program, root, prefix=(), env=None):
    """ESTIMATE on a fresh sample board: the status, the screen, the report."""
    bbs = fx.Bbs(os.path.join(root, "board"), fx.users(31))
    # ALL: two of three users are long gone, which the guard against a wrong
    # clock would warn of.
    r = subprocess.run(list(prefix) + [program, "ESTIMATE", "ALL"], cwd=bbs.main,
                       env=term.base_env(dict(CLOCK, **(env or {}))),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    report = bbs.read("ROSTRIM.EST", bbs.main)
    shutil.rmtree(os.path.join(root, "board"))
    return r.returncode, r.stdout, report


class Deb(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rostrim-package-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def field(self, name):
        return output("dpkg-deb", "-f", DEB, name).decode().strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "rostrim")
        self.assertEqual(self.field("Version"), f"{VERSION}-{REVISION}")
        self.assertTrue(self.field("Maintainer").endswith("@example.org>"))
        self.assertRegex(self.field("Depends"), r"^libc6 \(>= [0-9.]+\)$")
        # As dpkg-gencontrol counts: each file in whole KiB, each folder and link one.
        installed = sum(len(ds) + sum(1 if os.path.islink(os.path.join(d, f)) else
                                      -(-os.path.getsize(os.path.join(d, f)) // 1024) for f in fs)
                        for d, ds, fs in os.walk(self.unpacked()))
        self.assertEqual(int(self.field("Installed-Size")), installed)

    def unpacked(self):
        root = os.path.join(self.tmp, "root")
        if not os.path.isdir(root):
            subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
        return root

    def test_contents_owners_and_modes(self):
        listing = {}
        for line in output("dpkg-deb", "-c", DEB).decode().splitlines():
            mode, owner, _size, _day, _time, name = line.split(None, 5)
            listing[name] = (mode, owner)
        files = {n: m for n, (m, _o) in listing.items() if not n.endswith("/")}
        doc = "./usr/share/doc/rostrim/"
        guide = {doc + "doc/guide/" + p: "-rw-r--r--"
                 for p in os.listdir(os.path.join(TOP, "doc", "guide"))}
        self.assertIn(doc + "doc/guide/nightly-event.md", guide)
        self.assertEqual(files, dict({
            "./usr/bin/rostrim": "-rwxr-xr-x",
            "./usr/bin/rostrim-dosbox-event": "-rwxr-xr-x",
            "./usr/bin/rostrim-event": "-rwxr-xr-x",
            "./usr/share/rostrim/ROSTRIM.COM": "-rw-r--r--",
            "./usr/share/man/man1/rostrim.1.gz": "-rw-r--r--",
            "./usr/share/man/man1/rostrim-dosbox-event.1.gz": "-rw-r--r--",
            "./usr/share/man/man1/rostrim-event.1.gz -> rostrim-dosbox-event.1.gz": "lrwxrwxrwx",
            doc + "copyright": "-rw-r--r--",
            doc + "changelog.Debian.gz": "-rw-r--r--",
            doc + "README.md": "-rw-r--r--",
            doc + "ROSTRIM.DOC": "-rw-r--r--",
            doc + "examples/rostrim.service": "-rw-r--r--",
            doc + "examples/rostrim.timer": "-rw-r--r--",
            doc + "examples/rostrim-dosbox-event.service": "-rw-r--r--",
            doc + "examples/rostrim.logrotate": "-rw-r--r--",
            doc + "examples/EVENT.BAT": "-rw-r--r--",
            doc + "examples/BBS.BAT": "-rw-r--r--",
            doc + "examples/dosbox.conf": "-rw-r--r--",
            doc + "examples/rostrim.cron.d": "-rw-r--r--",
        }, **guide))
        self.assertEqual({o for _m, o in listing.values()}, {"root/root"})
        self.assertEqual({m for n, (m, _o) in listing.items() if n.endswith("/")}, {"drwxr-xr-x"})

    def test_files_as_debian_keeps_them(self):
        root = self.unpacked()
        for program in ("usr/bin/rostrim", "usr/bin/rostrim-event"):
            sections = section_names(os.path.join(root, program))
            self.assertNotIn(".symtab", sections)
            self.assertEqual([s for s in sections if s.startswith(".debug") or s == ".comment"], [],
                             program)
        # The DOS command as nasm made it.
        with open(os.path.join(root, "usr/share/rostrim/ROSTRIM.COM"), "rb") as f, \
                open(os.path.join(OUT, "linux", "ROSTRIM.COM"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        doc = os.path.join(root, "usr/share/doc/rostrim")
        for gz in (os.path.join(root, "usr/share/man/man1/rostrim.1.gz"),
                   os.path.join(doc, "changelog.Debian.gz")):
            with open(gz, "rb") as f:
                head = f.read(10)
            # gzip -9n: no name, no time stamp, the most compression.
            self.assertEqual((head[3] & 0x08, head[4:8], head[8]), (0, b"\0\0\0\0", 2), gz)
        with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(f"rostrim ({VERSION}-{REVISION}) unstable;"))
        with open(os.path.join(doc, "copyright"), "rb") as f:
            copyright = f.read()
        with open(os.path.join(TOP, "LICENSE"), "rb") as f:
            licence = f.read()
        self.assertTrue(copyright.startswith(
            b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn(b"\nCopyright: 2026 The ROSTRIM developers\nLicense: Expat\n", copyright)
        # The licence's text whole, as the format indents it.
        body = licence[licence.index(b"Permission"):]
        indented = b"".join(b" " + (ln if ln.strip() else b".") + b"\n" for ln in body.splitlines())
        self.assertTrue(copyright.endswith(b"License: Expat\n" + indented))
        for name, source in (("rostrim.service", "systemd/rostrim.service"),
                             ("rostrim.timer", "systemd/rostrim.timer"),
                             ("rostrim-dosbox-event.service", "systemd/rostrim-dosbox-event.service"),
                             ("rostrim.logrotate", "logrotate/rostrim"),
                             ("rostrim.cron.d", "cron.d/rostrim"),
                             ("EVENT.BAT", "EVENT.BAT"), ("BBS.BAT", "BBS.BAT"),
                             ("dosbox.conf", "dosbox.conf")):
            with open(os.path.join(doc, "examples", name), "rb") as f, \
                    open(os.path.join(TOP, "contrib", source), "rb") as g:
                self.assertEqual(f.read(), g.read(), name)
        guide = [("usr/share/doc/rostrim/doc/guide/" + p, "doc/guide/" + p)
                 for p in os.listdir(os.path.join(TOP, "doc", "guide"))]
        for installed, source in [("usr/bin/rostrim-dosbox-event", "contrib/dosbox-event"),
                                  ("usr/share/doc/rostrim/README.md", "README.md")] + guide:
            with open(os.path.join(root, installed), "rb") as f, \
                    open(os.path.join(TOP, source), "rb") as g:
                self.assertEqual(f.read(), g.read(), installed)
        # The manual as a DOS text file: code page 437 (here, ASCII), CR LF, no overstrikes.
        with open(os.path.join(doc, "ROSTRIM.DOC"), "rb") as f:
            manual = f.read()
        self.assertEqual(manual.count(b"\n"), manual.count(b"\r\n"))
        self.assertFalse(any(b >= 0x80 or b == 8 for b in manual))
        for heading in (b"\r\nSYNOPSIS\r\n", b"\r\nEXAMPLES\r\n", b"--version"):
            self.assertIn(heading, manual)

    def test_the_manuals_read_clean(self):
        for name in ("rostrim.1.gz", "rostrim-dosbox-event.1.gz"):
            page = os.path.join(self.unpacked(), "usr/share/man/man1", name)
            lint = subprocess.run(["mandoc", "-Tlint", "-W", "warning", page], capture_output=True)
            self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, b""), name)

    def test_the_packaged_program_runs_and_keeps_its_version(self):
        program = os.path.join(self.unpacked(), "usr/bin/rostrim")
        status, screen, report = estimate(program, self.tmp)
        self.assertEqual(status, 0, screen)
        self.assertTrue(screen.startswith(f"ROSTRIM v{VERSION} (for TG 2.5n+ only)".encode()))
        self.assertTrue(report.startswith(f"\r\nROSTRIM v{VERSION} ESTIMATE Mode Run on:".encode()))
        self.assertIn(b"Users Eligible for Delete =   20", report)
        with open(program, "rb") as f:
            self.assertNotIn(REVISION.encode(), f.read())
        tested = os.environ.get("ROSTRIM_BIN")
        if tested:
            # The release flags and the strip change nothing the sysop sees.
            self.assertEqual(estimate(tested, self.tmp), (status, screen, report))

    def test_installs_and_removes_with_dpkg(self):
        root = os.path.join(self.tmp, "system")
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The scratch system has no libc6 package to satisfy Depends.
        dpkg = ["dpkg", f"--root={root}", "--force-depends", "--force-not-root", "--no-triggers"]
        subprocess.run(dpkg + ["-i", DEB], check=True, capture_output=True)
        self.assertTrue(os.access(os.path.join(root, "usr/bin/rostrim"), os.X_OK))
        # The wrapper on PATH runs as its manual shows it, straight after dpkg -i.
        wrapper = os.path.join(root, "usr/bin/rostrim-dosbox-event")
        self.assertTrue(os.access(wrapper, os.X_OK))
        # A nightly board: the wrapper's PROCESS BACKUP carries no ALL.
        bbs = fx.Bbs(os.path.join(self.tmp, "board"), fx.nightly_users())
        event = os.path.join(self.tmp, "event")
        with open(event, "w") as f:
            f.write(f"#!/bin/sh\n[ -e {self.tmp}/once ] || {{ : > {self.tmp}/once; "
                    f": > {bbs.main}/EVENT.FLG; }}\n")
        os.chmod(event, 0o755)
        r = subprocess.run([wrapper, bbs.main, event], capture_output=True, timeout=120,
                           env=term.base_env(dict(CLOCK, PATH=os.path.join(root, "usr/bin") +
                                                  ":/usr/bin:/bin")))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn(b"Users Deleted in this run =   20", bbs.read("ROSTRIM.LOG", bbs.main))
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/doc/rostrim/README.md")))
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/doc/rostrim/ROSTRIM.DOC")))
        if shutil.which("man"):
            for name, headings in (("rostrim", (b"SYNOPSIS", b"EXIT STATUS", b"EXAMPLES", b"SEE ALSO")),
                                   ("rostrim-dosbox-event", (b"SYNOPSIS", b"EXIT STATUS", b"EXAMPLES"))):
                page = output("man", "-P", "cat", name,
                              env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man"),
                                       MANWIDTH="80", MAN_KEEP_FORMATTING=""))
                for heading in headings:
                    self.assertIn(heading, page, name)
        else:
            print("man: skipped (no man here)")
        subprocess.run(dpkg + ["-r", "rostrim"], check=True, capture_output=True)
        self.assertEqual(os.listdir(root), ["var"])

    def test_the_systemd_units_verify(self):
        """The examples' service and timer, with the service's program and
        manual those of the package (no systemd runs here to load them)."""
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("no systemd-analyze here")
        root = self.unpacked()
        units = os.path.join(self.tmp, "units")
        os.mkdir(units)
        examples = os.path.join(root, "usr/share/doc/rostrim/examples")
        for name in ("rostrim.service", "rostrim.timer", "rostrim-dosbox-event.service"):
            with open(os.path.join(examples, name)) as f:
                text = f.read()
            with open(os.path.join(units, name), "w") as f:
                f.write(text.replace("=/usr/bin/rostrim", f"={root}/usr/bin/rostrim"))
        r = subprocess.run([analyze, "verify", os.path.join(units, "rostrim.timer"),
                            os.path.join(units, "rostrim.service"),
                            os.path.join(units, "rostrim-dosbox-event.service")],
                           env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man")),
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # Both services are hardened, short of hiding the board's programs
        # from the check for another writer.
        for unit in ("rostrim.service", "rostrim-dosbox-event.service"):
            r = subprocess.run([analyze, "security", "--offline=true", "--no-pager",
                                os.path.join(units, unit)], capture_output=True, text=True)
            found = re.search(rf"Overall exposure level for {re.escape(unit)}: ([0-9.]+)",
                              r.stdout + r.stderr)
            self.assertIsNotNone(found, r.stdout + r.stderr)
            self.assertLess(float(found.group(1)), 3.0, r.stdout)
            with open(os.path.join(examples, unit)) as f:
                settings = [ln.split("=")[0] for ln in f.read().splitlines()
                            if not ln.startswith("#")]
            for hiding in ("PrivateUsers", "ProtectProc", "ProcSubset"):
                self.assertNotIn(hiding, settings, unit)

    def test_lintian_finds_no_error(self):
        if subprocess.run([os.path.join(TOP, "scripts", "deps"), "lintian"],
                          capture_output=True).returncode != 0 or not shutil.which("lintian"):
            self.skipTest("lintian could not be installed")
        r = subprocess.run(["lintian", "--fail-on", "error", DEB], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^E: ")


class Zip(unittest.TestCase):

    def setUp(self):
        self.zip = zipfile.ZipFile(ZIP)

    def tearDown(self):
        self.zip.close()

    def test_listing_and_text_files(self):
        self.assertEqual(self.zip.namelist(), ["rostrim.exe", "rostrim-event.exe", "ROSTRIM.COM",
                                               "README.txt", "ROSTRIM.DOC", "LICENSE.txt",
                                               "dosbox-event.cmd", "EVENT.BAT"])
        with open(os.path.join(OUT, "linux", "ROSTRIM.COM"), "rb") as f:
            self.assertEqual(self.zip.read("ROSTRIM.COM"), f.read())
        for name in self.zip.namelist()[3:]:
            data = self.zip.read(name)
            self.assertFalse(data.startswith(b"\xef\xbb\xbf"), name)
            data.decode("utf-8")
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name)
            self.assertNotIn(b"\b", data, name)
        with open(os.path.join(TOP, "LICENSE"), "rb") as f:
            self.assertEqual(self.zip.read("LICENSE.txt"), crlf(f.read()))
        for name in ("dosbox-event.cmd", "EVENT.BAT"):
            with open(os.path.join(TOP, "contrib", name), "rb") as f:
                self.assertEqual(self.zip.read(name), f.read(), name)
        title = f"ROSTRIM {VERSION} for Windows".encode()
        self.assertTrue(self.zip.read("README.txt").startswith(
            title + b"\r\n" + b"=" * len(title) + b"\r\n"))
        manual = self.zip.read("ROSTRIM.DOC")
        with open(os.path.join(OUT, "linux", "ROSTRIM.DOC"), "rb") as f:
            self.assertEqual(manual, f.read())
        for heading in (b"\r\nSYNOPSIS\r\n", b"\r\nEXAMPLES\r\n", b"\r\nSEE ALSO\r\n"):
            self.assertIn(heading, manual)
        self.assertIn(f"rostrim {VERSION}".encode(), manual)

    def test_the_program_is_stripped_and_runs(self):
        tmp = tempfile.mkdtemp(prefix="rostrim-zip-")
        try:
            for name in ("rostrim.exe", "rostrim-event.exe"):
                self.zip.extract(name, tmp)
                with open(os.path.join(tmp, name), "rb") as f:
                    data = f.read()
                self.assertEqual(data[:2], b"MZ", name)
                self.assertNotIn(REVISION.encode(), data)
                self.assertEqual([s for s in section_names(os.path.join(tmp, name))
                                  if s.startswith(".debug")], [], name)
            exe = os.path.join(tmp, "rostrim.exe")
            prefix = os.path.join(TOP, "build-windows", "wineprefix")
            if not shutil.which("wine") or not os.path.isfile(os.path.join(prefix, "system.reg")):
                self.skipTest("no wine prefix here (scripts/test-windows makes it)")
            env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "HOME": os.environ.get("HOME", "/root")}
            status, screen, report = estimate(exe, tmp, prefix=("wine",), env=env)
            self.assertEqual(status, 0, screen)
            self.assertTrue(report.startswith(f"\r\nROSTRIM v{VERSION} ESTIMATE Mode Run on:".encode()))
            self.assertIn(b"Users Eligible for Delete =   20", report)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
