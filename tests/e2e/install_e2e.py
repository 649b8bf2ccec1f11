#!/usr/bin/python3
"""The door as a sysop installs it: make install into a scratch DESTDIR,
the installed binary playing a call from the installed sample QUESTION.DAT,
its manual page through man, and make uninstall leaving nothing behind.
Also QUIBBET_QUESTIONS on the real binary: another question file, or one
that is missing."""

import os
import shutil
import subprocess
import tempfile
import unittest

from door_process import SOURCE, door_sys
from session_e2e import Caller

BUILD = os.environ.get("QUIBBET_BUILD_DIR", os.path.join(SOURCE, "build"))


def make(*args):
    """The sysop's make, run in the source folder on this test's build (the
    packages are make test's business: -o deps leaves them alone)."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    return subprocess.run(["make", "-s", "-o", "deps", "-C", SOURCE, "BUILD=" + BUILD] + list(args), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def node_dir(parent):
    """A node's folder with a DOOR.SYS for an ANSI caller; returns the /D path."""
    node = os.path.join(parent, "node1")
    os.makedirs(node, exist_ok=True)
    with open(os.path.join(node, "DOOR.SYS"), "w", newline="") as f:
        f.write(door_sys())
    return os.path.join(node, "DOOR.SYS")


def debug_sections(binary):
    """The binary's .debug_* sections (none once stripped)."""
    r = subprocess.run(["readelf", "-S", "-W", binary], stdout=subprocess.PIPE, text=True, check=True)
    return [w for w in r.stdout.split() if w.startswith(".debug_")]


def first_question(path):
    with open(path, "rb") as f:
        return f.read().split(b"\r\n")[0].decode("cp437")


class InstalledTree(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-install-")
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def caller(self, *args, **kwargs):
        c = Caller(*args, **kwargs)
        self.callers.append(c)
        return c

    def test_install_plays_renders_its_page_and_uninstalls(self):
        # The default install is stripped; STRIP= keeps the debug information.
        for prefix, strip in ((None, None), ("/opt/quibbet", ""), ("/opt/quibbet", None)):
            with self.subTest(prefix=prefix, strip=strip):
                dest = os.path.join(self.dir, "root-" + (prefix or "default").strip("/").replace("/", "-"))
                extra = (["PREFIX=" + prefix] if prefix else []) + (["STRIP=" + strip] if strip is not None else [])
                root = dest + (prefix or "/usr/local")
                r = make("install", "DESTDIR=" + dest, *extra)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertEqual(files_under(dest), sorted(os.path.relpath(root + p, dest) for p in (
                    "/bin/quibbet", "/share/quibbet/QUESTION.DAT", "/share/quibbet/DOOR.SYS",
                    "/share/quibbet/quibbet.logrotate", "/share/man/man6/quibbet.6",
                    "/share/doc/quibbet/README.md", "/share/doc/quibbet/LICENSE", "/share/doc/quibbet/SYSOPS.md",
                    "/share/doc/quibbet/BAD_INPUTS.md", "/share/doc/quibbet/PERFORMANCE.md",
                    "/lib/systemd/system/quibbet-rlogin.socket", "/lib/systemd/system/quibbet-rlogin@.service",
                    "/lib/systemd/system/quibbet-telnet.socket", "/lib/systemd/system/quibbet-telnet@.service")))
                binary = root + "/bin/quibbet"
                self.assertTrue(os.access(binary, os.X_OK))
                if strip is None:
                    self.assertEqual(debug_sections(binary), [])
                else:
                    self.assertIn(".debug_info", debug_sections(binary))
                sample = root + "/share/quibbet/QUESTION.DAT"

                # A call in a door folder holding only the installed sample,
                # from the installed sample DOOR.SYS.
                door = os.path.join(self.dir, "door")
                os.makedirs(door, exist_ok=True)
                shutil.copy(sample, os.path.join(door, "QUESTION.DAT"))
                c = self.caller(door, ["/N1", "/D" + root + "/share/quibbet/DOOR.SYS"], binary=binary)
                c.wait_for("to continue or")
                c.send("Y")
                c.wait_for("instructions?")
                c.send("N")
                c.wait_for("Question #1 of 50")
                c.wait_for(first_question(sample))
                c.send("Q")
                c.wait_for("Press any key")
                c.send(" ")
                self.assertEqual(c.finish(), 0)

                # Without arguments at a terminal: the usage screen.
                u = self.caller(door, [], binary=binary)
                u.wait_for("Other command line parameters:")
                self.assertEqual(u.finish(), 0)

                # The manual page renders without a warning.
                page = root + "/share/man/man6/quibbet.6"
                m = subprocess.run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, timeout=60)
                self.assertEqual(m.returncode, 0)
                self.assertEqual(m.stderr, "")
                for text in ("QUIBBET(6)", "SYNOPSIS", "ENVIRONMENT", "EXIT STATUS", "FILES", "QUIBBET_QUESTIONS",
                             "MIT License"):
                    self.assertIn(text, m.stdout)
                # Its FILES section names the installed files where they are.
                files = m.stdout[m.stdout.index("\nFILES"):m.stdout.index("\nEXAMPLES")]
                for installed in ("/bin/quibbet", "/share/quibbet/QUESTION.DAT", "/share/quibbet/DOOR.SYS",
                                  "/share/quibbet/quibbet.logrotate", "/share/doc/quibbet/SYSOPS.md"):
                    self.assertIn((prefix or "/usr/local") + installed, files)
                if prefix:
                    self.assertNotIn("/usr/local", m.stdout)

                r = make("uninstall", "DESTDIR=" + dest, *extra)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertEqual(files_under(dest), [])
                for gone in ("/share/quibbet", "/share/doc/quibbet"):
                    self.assertFalse(os.path.exists(root + gone), gone)


class DoorServerUnits(unittest.TestCase):
    """The door server's systemd units as make install writes them: they
    start the installed binary in the folder of the installed sample, and
    systemd-analyze verify finds nothing to say about them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-units-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_installed_units_verify_clean(self):
        prefix = os.path.join(self.dir, "opt")
        r = make("install", "PREFIX=" + prefix)
        self.assertEqual(r.returncode, 0, r.stdout)
        units = os.path.join(prefix, "lib/systemd/system")
        for protocol in ("rlogin", "telnet"):
            with self.subTest(protocol):
                with open(os.path.join(units, "quibbet-%s@.service" % protocol)) as f:
                    service = f.read()
                self.assertIn("ExecStart=%s/bin/quibbet --serve %s\n" % (prefix, protocol), service)
                self.assertIn("WorkingDirectory=%s/share/quibbet\n" % prefix, service)
                with open(os.path.join(units, "quibbet-%s.socket" % protocol)) as f:
                    self.assertIn("Accept=yes\n", f.read())
                names = ["quibbet-%s.socket" % protocol, "quibbet-%s@.service" % protocol]
                v = subprocess.run(["systemd-analyze", "verify", "--man=no"] + names, cwd=units,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, timeout=120)
                self.assertEqual((v.returncode, v.stdout), (0, ""))


class QuestionsSetting(unittest.TestCase):
    """QUIBBET_QUESTIONS names the question file, read as QUESTION.DAT is."""

    # A translation in the PC character set, as a sysop would write one.
    TRANSLATED = ("Hast du je ein Lied gesungen, das dir peinlich war?\r\n"
                  "\u00c9tais-tu d\u00e9j\u00e0 en retard \u00e0 ton propre anniversaire?\r\n").encode("cp437")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-questions-")
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def play_to_first_screen(self, workdir, env):
        c = Caller(workdir, ["/N1", "/D" + node_dir(self.dir)], env=env)
        self.callers.append(c)
        c.wait_for("to continue or")
        c.send("Y")
        c.wait_for("instructions?")
        c.send("N")
        return c

    def test_another_file_shows_its_questions(self):
        door = os.path.join(self.dir, "door")
        os.makedirs(os.path.join(door, "de"))
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), door)
        with open(os.path.join(door, "de", "FRAGEN.DAT"), "wb") as f:
            f.write(self.TRANSLATED)
        cases = [("relative, other case", "de/fragen.dat"),
                 ("absolute", os.path.join(door, "de", "FRAGEN.DAT"))]
        for what, setting in cases:
            with self.subTest(what):
                c = self.play_to_first_screen(door, {"QUIBBET_QUESTIONS": setting})
                c.wait_for("Question #1 of 50")
                c.wait_for("Hast du je ein Lied gesungen, das dir peinlich war?")
                c.send("N")
                c.wait_for("Question #2 of 50")
                c.wait_for("\u00c9tais-tu d\u00e9j\u00e0 en retard \u00e0 ton propre anniversaire?")
                c.send("Q")
                c.wait_for("Press any key")
                c.send(" ")
                self.assertEqual(c.finish(), 0)

    def test_a_missing_file_is_a_missing_question_dat(self):
        # The same warning and exit as a door folder without QUESTION.DAT.
        with_file = os.path.join(self.dir, "with")
        without = os.path.join(self.dir, "without")
        os.makedirs(with_file)
        os.makedirs(without)
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), with_file)
        too_long = "./" * 40 + "QUESTION.DAT"
        cases = [("no QUESTION.DAT", without, {}, None),
                 ("QUIBBET_QUESTIONS names no file", with_file, {"QUIBBET_QUESTIONS": "nowhere/QUESTION.DAT"},
                  "QUIBBET_QUESTIONS=nowhere/QUESTION.DAT: no such file"),
                 ("too long a path", with_file, {"QUIBBET_QUESTIONS": too_long},
                  "QUIBBET_QUESTIONS=" + too_long + ": longer than 79 characters"),
                 # A Linux path: a * or ? is part of a name, not a wildcard.
                 ("a star beside QUESTION.DAT", with_file, {"QUIBBET_QUESTIONS": "*"},
                  "QUIBBET_QUESTIONS=*: no such file"),
                 ("a question mark", with_file, {"QUIBBET_QUESTIONS": "QUESTION.DA?"},
                  "QUIBBET_QUESTIONS=QUESTION.DA?: no such file")]
        screens = []
        for n, (what, workdir, env, logged) in enumerate(cases):
            with self.subTest(what):
                log = os.path.join(self.dir, "door%d.log" % n)
                c = self.play_to_first_screen(workdir, dict(env, QUIBBET_LOG=log))
                c.wait_for("WARNING: I cannot find QUESTION.DAT.")
                c.wait_for("Press any key")
                c.send(" ")
                self.assertEqual(c.finish(), 0)
                self.assertNotIn(b"Question #", c.received)
                with open(log, encoding="utf-8") as f:
                    lines = f.read()
                self.assertIn("end: QUESTION.DAT not found, exit code 0", lines)
                if logged:
                    self.assertIn(logged, lines)
                else:
                    self.assertNotIn("QUIBBET_QUESTIONS", lines)
                screens.append([row.rstrip() for row in c.screen.display])
        for screen in screens[1:]:
            self.assertEqual(screen, screens[0])


if __name__ == "__main__":
    unittest.main()
