#!/usr/bin/python3
"""The real binary as a BBS runs it: a DOOR.SYS in a temporary directory,
the caller on a pty, a script answering every prompt. The ANSI stream the
caller receives is fed to a terminal emulator (pyte) and read back."""

import os
import shutil
import tempfile
import time
import unittest

from door_process import SOURCE, WAIT_S, DoorProcess, door_sys, make_node


def synchronet_door_sys(emulation="GR", seconds=3600):
    """A DOOR.SYS with LF line ends, as Synchronet writes them."""
    return door_sys(eol="\n", name="TEST CALLER", seconds=seconds, graphics=emulation)


class Caller(DoorProcess):
    """A door started on a pty of 80 x 25, as a Linux BBS starts it; the
    screen is read in encoding (a local run draws in UTF-8)."""

    def __init__(self, workdir, args, env=None, encoding="cp437", binary=None):
        super().__init__(workdir, args, dict({"TERM": "xterm"}, **(env or {})), encoding=encoding, binary=binary)

    def row(self, y):
        return self.caller.row(y)

    def cell(self, x, y):
        return self.caller.cell(x, y)

    @property
    def screen(self):
        return self.caller.screen


class DoorOnPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-e2e-")
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(self.dir, "QUESTION.DAT"))
        os.mkdir(os.path.join(self.dir, "node1"))
        with open(os.path.join(self.dir, "node1", "DOOR.SYS"), "w") as f:
            f.write(synchronet_door_sys())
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
        c.hang_up()  # the caller hangs up: the pty goes away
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
        self.dir = make_node(drop_text=synchronet_door_sys(), questions=False)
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


class WithoutATerminalEmulator(unittest.TestCase):
    """The launcher as the benchmarks use it, with no terminal emulator on
    the caller's pty (pyte missing, or not wanted): its waits find the
    caller's words in what came."""

    def test_a_call_is_played_by_its_words(self):
        node = make_node()
        door = DoorProcess(node, ["/D" + os.path.join(node, "DOOR.SYS")], emulate=False)
        try:
            self.assertIsNone(door.caller.screen)
            door.wait_for("Press Y to continue")
            door.send("N")
            door.wait_for("Press any key")
            self.assertIn("YOU MUST BE 18 OR OLDER", door.caller.text())
            door.send("x")
            self.assertEqual(door.finish(), 0)
        finally:
            door.close()
            shutil.rmtree(node, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
