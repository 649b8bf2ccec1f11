#!/usr/bin/python3
"""The real binary as a BBS runs it: a DOOR.SYS in a temporary directory,
the caller on a pty, a script answering every prompt. The ANSI stream the
caller receives is fed to a terminal emulator (pyte) and read back."""

import codecs
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

BINARY = os.environ.get("QUIBBET_BINARY", "build/quibbet")
SOURCE = os.environ.get("QUIBBET_SOURCE_DIR", os.getcwd())
WAIT_S = 20  # a generous bound for each expected screen, never a measurement


def door_sys(emulation="GR", seconds=3600):
    lines = [""] * 20
    lines[0] = "COM1:"
    lines[1] = "38400"
    lines[3] = "1"
    lines[9] = "TEST CALLER"
    lines[17] = str(seconds)
    lines[19] = emulation
    return "\n".join(lines) + "\n"  # LF line ends, as Synchronet writes them


class Caller:
    """A door started on a pty of 80 x 25, as a Linux BBS starts it; the
    screen is read in encoding (a local run draws in UTF-8)."""

    def __init__(self, workdir, args, env=None, encoding="cp437", binary=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        full_env = dict(os.environ, TERM="xterm")
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [os.path.abspath(binary or BINARY)] + args, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
            cwd=workdir, env=full_env, start_new_session=True)
        os.close(slave)
        self.received = b""
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.received += data
        self.stream.feed(self.decoder.decode(data))
        return True

    def wait_for(self, text):
        """Waits until the caller's screen shows text (colour changes between
        its characters do not matter: the screen is what the caller sees)."""
        deadline = time.monotonic() + WAIT_S
        while text not in "\n".join(self.screen.display):
            left = deadline - time.monotonic()
            if left <= 0 or (not self.pump(left) and self.proc.poll() is not None):
                raise AssertionError("never saw %r; screen:\n%s" % (text, "\n".join(self.screen.display)))
        return True

    def send(self, keys):
        os.write(self.master, keys.encode("cp437"))

    def cell(self, x, y):
        """The cell at column x, row y (1-based)."""
        return self.screen.buffer[y - 1][x - 1]

    def row(self, y):
        return self.screen.display[y - 1]

    def finish(self):
        deadline = time.monotonic() + WAIT_S
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.pump(0.05)
        while self.pump(0.05):
            pass
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        try:
            os.close(self.master)
        except OSError:
            pass


class DoorOnPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-e2e-")
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(self.dir, "QUESTION.DAT"))
        os.mkdir(os.path.join(self.dir, "node1"))
        with open(os.path.join(self.dir, "node1", "DOOR.SYS"), "w") as f:
            f.write(door_sys())
        self.caller = Caller(self.dir, ["/N1", "-D" + os.path.join(self.dir, "node1", "door.sys")])

    def tearDown(self):
        self.caller.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_a_whole_test_shows_the_score_where_the_caller_expects_it(self):
        c = self.caller
        c.wait_for("to continue or")
        c.send("Y")
        c.wait_for("instructions?")
        c.send("N")
        for n in range(1, 51):
            c.wait_for("Question #%d of 50" % n)
            c.wait_for("Q to quit): ")
            c.send("N" if n % 2 else "y")
        c.wait_for("to quit...")
        score = "Your purity score is: 50 percent."
        row = c.row(11)
        self.assertEqual(row.strip(), score)
        self.assertEqual(row.index("Your"), (79 - len(score)) // 2)
        c.send("\x1b")
        c.wait_for("Press any key")
        c.send(" ")
        self.assertEqual(c.finish(), 0)

    def test_hang_up_mid_test_ends_the_door(self):
        c = self.caller
        c.wait_for("to continue or")
        c.send("Y")
        c.wait_for("instructions?")
        c.send("N")
        c.wait_for("Question #1 of 50")
        c.wait_for("Q to quit): ")
        os.close(c.master)  # the caller hangs up: the pty goes away
        deadline = time.monotonic() + WAIT_S
        while c.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIsNotNone(c.proc.poll(), "the door kept running after the hang-up")
        self.assertEqual(c.proc.returncode, 0)


class ScreensOnATerminalThatDoesNotHome(unittest.TestCase):
    """pyte, like xterm and PuTTY, clears on ESC[2J but leaves the cursor
    where it was: a screen written after a clear must still start at the
    top."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-e2e-")
        with open(os.path.join(self.dir, "DOOR.SYS"), "w") as f:
            f.write(door_sys())
        self.caller = Caller(self.dir, ["/D" + os.path.join(self.dir, "DOOR.SYS")])

    def tearDown(self):
        self.caller.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_missing_question_file_warning_is_on_row_1(self):
        c = self.caller
        c.wait_for("to continue or")
        c.send("Y")
        c.wait_for("instructions?")
        c.send("N")
        c.wait_for("Please notify your sysop")
        self.assertEqual(c.row(1).strip(), "WARNING: I cannot find QUESTION.DAT.")
        self.assertEqual(c.row(3).strip(), "Please notify your sysop of this error immediately.")
        c.wait_for("Press any key")
        c.send(" ")
        self.assertEqual(c.finish(), 0)


class LocalScreenColours(unittest.TestCase):
    """A local run (/L) at a terminal of each type, read back cell by cell:
    the PC's colours wherever the terminal has 8 or more (bright ones bold
    on 8 colours, bright colours on 16 and up, which read back alike here),
    monochrome only without colours or with NO_COLOR."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-e2e-")
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(self.dir, "QUESTION.DAT"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def age_warning(self, c):
        for y in range(1, 26):
            x = c.row(y).find("YOU MUST BE 18")
            if x >= 0:
                return c.cell(x + 1, y)
        raise AssertionError("no age warning:\n" + "\n".join(c.screen.display))

    def test_status_bar_and_age_warning_on_each_terminal_type(self):
        # (fg, bg, bold) as pyte names them; brown is the PC's yellow without
        # its intensity.
        colour = {
            "name": ("brown", "blue", True),        # yellow on blue
            "label": ("blue", "blue", True),        # light blue on blue
            "figure": ("cyan", "blue", True),       # light cyan on blue
            "title": ("cyan", "blue", True),
            "warning": ("red", "black", True),      # light red on black
            "blank": (None, "black", None),         # a cleared cell: black, not the terminal's default
        }
        cases = [
            ("xterm", {}, True),
            ("linux", {}, True),
            ("screen", {}, True),
            ("xterm-256color", {}, True),
            # The sysop's terminal for remote calls does not decide a local run's colours.
            ("xterm with a vt100 for remote calls", {"QUIBBET_LOCAL": "/dev/null", "QUIBBET_LOCAL_TERM": "vt100"}, True),
            ("xterm with NO_COLOR", {"NO_COLOR": "1"}, False),
            ("vt100", {}, False),
        ]
        for name, env, coloured in cases:
            with self.subTest(name):
                term = name.split()[0]
                c = Caller(self.dir, ["/L"], dict(env, TERM=term, LANG="C.UTF-8"), encoding="utf-8")
                try:
                    c.wait_for("Enter your name")
                    c.send("Sysop\r")
                    c.wait_for("Press Y to continue")
                    c.wait_for("KP: 0:00")
                    bar = c.row(25)
                    self.assertEqual(bar[1:6], "Sysop", bar)
                    self.assertEqual(bar[60:63], "KP:", bar)
                    cells = {
                        "name": c.cell(2, 25),
                        "label": c.cell(61, 25),
                        "figure": c.cell(65, 25),
                        "title": c.cell(2, 24),
                        "warning": self.age_warning(c),
                        "blank": c.cell(40, 2),
                    }
                    for what, cell in cells.items():
                        look = (cell.fg, cell.bg, cell.bold)
                        if what == "blank":
                            look = (None, cell.bg, None)
                        if coloured:
                            self.assertEqual(look, colour[what], "%s: %s" % (name, what))
                            self.assertFalse(cell.reverse, "%s: %s" % (name, what))
                        elif what in ("name", "label", "figure", "title"):
                            # The monochrome bar: reverse video, no colour.
                            self.assertTrue(cell.reverse, "%s: %s" % (name, what))
                            self.assertEqual((cell.fg, cell.bg), ("default", "default"), "%s: %s" % (name, what))
                        else:
                            self.assertFalse(cell.reverse, "%s: %s" % (name, what))
                            self.assertEqual(cell.bg, "default", "%s: %s" % (name, what))
                    # Bright text is bright in monochrome too.
                    self.assertTrue(cells["warning"].bold, name)
                    c.send("\x03")
                    self.assertEqual(c.finish(), 255, name)
                finally:
                    c.close()


if __name__ == "__main__":
    unittest.main()
