#!/usr/bin/python3
"""The real binary as a BBS runs it: a DOOR.SYS in a temporary directory,
the caller on a pty, a script answering every prompt. The ANSI stream the
caller receives is fed to a terminal emulator (pyte) and read back."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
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
    """A door started on a pty, as a Linux BBS starts it."""

    def __init__(self, workdir, args, env=None):
        self.master, slave = os.openpty()
        full_env = dict(os.environ, TERM="xterm", **(env or {}))
        self.proc = subprocess.Popen(
            [os.path.abspath(BINARY)] + args, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
            cwd=workdir, env=full_env, start_new_session=True)
        os.close(slave)
        self.received = b""
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)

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
        self.stream.feed(data.decode("cp437"))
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


if __name__ == "__main__":
    unittest.main()
