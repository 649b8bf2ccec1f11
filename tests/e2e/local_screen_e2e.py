#!/usr/bin/python3
"""The local screen on the terminal the door was started on, read back
through a terminal emulator (pyte): a terminal that stops reading never
holds up a telnet or connect caller (nor a local run's Ctrl-C) and shows
the current screen once it reads again, and a terminal of fewer than 25
rows keeps the status bar on its bottom row."""

import fcntl
import os
import select
import shutil
import socket
import tempfile
import termios
import time
import unittest

import pyte

from door_process import SOURCE, WAIT_S, DoorProcess, fill, make_node, telnet_data


class StalledTerminal(unittest.TestCase):
    def setUp(self):
        self.node = make_node()
        self.door = None

    def tearDown(self):
        if self.door is not None:
            self.door.close()
        shutil.rmtree(self.node, ignore_errors=True)

    def read_terminal_until(self, what, check):
        """Reads the door's own terminal again (and the caller's side) until
        check() holds."""
        door, local = self.door, self.door.caller
        deadline = time.monotonic() + WAIT_S
        while not check():
            if time.monotonic() > deadline:
                self.fail("never saw %s on the door's terminal:\n%s" % (what, local.text()))
            ready, _, _ = select.select([local.master], [], [], 0.1)
            if ready:
                local.feed(os.read(local.master, 65536))
            door.pump(0)

    def start(self, link):
        """The door started at a pty for a caller on its own telnet port, or
        connecting out to a BBS that listens (raw bytes, as ENiGMA's socket
        doors)."""
        args, env = ["/D" + os.path.join(self.node, "DOOR.SYS")], {"TERM": "xterm"}
        if link == "telnet":
            return DoorProcess(self.node, args, env, telnet=True, encoding="utf-8")
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(WAIT_S)
            env["QUIBBET_COM1"] = "connect:127.0.0.1:%d" % listener.getsockname()[1]
            door = DoorProcess(self.node, args, env, encoding="utf-8")
            door.sock, _ = listener.accept()
        door.sock.settimeout(None)
        door.read_fd = door.write_fd = door.sock.fileno()  # the caller's side from here on
        return door

    def test_caller_plays_on_and_the_terminal_shows_the_current_screen_when_read_again(self):
        for link in ("telnet", "connect"):
            with self.subTest(link):
                self.door = door = self.start(link)
                local = door.caller  # the terminal the door was started on: nobody reads it from here on
                fill(local)
                at = door.wait_for("Press Y to continue")
                door.send("y")
                at = door.wait_for("Do you want instructions?", at)
                door.send("n")
                for n in range(1, 51):
                    at = door.wait_for("Question #%d of 50" % n, at)
                    at = door.wait_for("Q to quit): ", at)
                    door.send("N" if n % 2 else "y")
                door.wait_for("Your purity score is: 50 percent.", at)
                # The caller's screen as their terminal shows it.
                callers = pyte.Screen(80, 25)
                pyte.Stream(callers).feed(telnet_data(door.received).decode("cp437"))
                # Read again, the door's terminal catches up with the call: the
                # same window as the caller's, the status bar under it.
                self.read_terminal_until("the score", lambda: "Your purity score is: 50 percent." in local.text())
                self.read_terminal_until("the caller's window",
                                         lambda: local.screen.display[:23] == callers.display[:23])
                self.assertEqual(local.row(25)[1:12], "Jane Caller", local.text())
                self.assertIn("KP:", local.row(25))
                door.send("\x1b")
                door.wait_for("Press any key")
                door.send("x")
                self.assertEqual(door.finish(), 0)
                self.assertEqual(termios.tcgetattr(local.slave), local.modes_before)
                door.close()
                self.door = None

    def test_local_run_ends_on_ctrl_c_and_gives_the_terminal_back(self):
        # The door opens its terminal again for writes of its own; a user who
        # may not (the door run under su at the sysop's terminal) makes the
        # shared descriptor non-blocking until the end.
        cases = [
            ("the door's own terminal", None),
            ("another user's terminal", ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]),
        ]
        for name, wrap in cases:
            with self.subTest(name):
                if wrap and os.geteuid() != 0:
                    self.skipTest("only root runs the door as another user")
                door = DoorProcess(self.node, ["/L"], {"TERM": "xterm"}, encoding="utf-8", wrap=wrap)
                try:
                    local = door.caller
                    door.wait_for("Enter your name")
                    door.read_fd = None  # nobody reads the terminal from here on
                    fill(local)
                    door.send("Sysop\r")
                    door.send("\x03")
                    self.assertEqual(door.finish(), 255, name)
                    self.assertEqual(termios.tcgetattr(local.slave), local.modes_before, name)
                    self.assertFalse(fcntl.fcntl(local.slave, fcntl.F_GETFL) & os.O_NONBLOCK, name)
                finally:
                    door.close()


class ShortTerminal(unittest.TestCase):
    """A local run on terminals of 25 rows and fewer: the bar on the bottom
    row; the identity line gives way first, then the window's bottom
    rows."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quibbet-e2e-")
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(self.dir, "QUESTION.DAT"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_status_bar_is_on_the_bottom_row(self):
        cases = [
            # rows, the identity line's row (None: not shown), rows of the window shown
            (25, 24, 23),
            (24, None, 23),  # xterm's, GNOME Terminal's and PuTTY's default
            (20, None, 19),
        ]
        window = None  # the window's 23 rows on 25 rows
        for rows, identity_row, window_rows in cases:
            with self.subTest(rows=rows):
                door = DoorProcess(self.dir, ["/L"], {"TERM": "xterm"}, encoding="utf-8", rows=rows)
                try:
                    door.wait_for("Enter your name")
                    door.send("Sysop\r")
                    door.wait_for("Press Y to continue")
                    door.wait_until("the clock figures", lambda: "KP: 0:00" in door.caller.row(rows))
                    shown = door.caller.screen.display
                    bar = shown[rows - 1]
                    self.assertEqual(bar[1:6], "Sysop", bar)
                    self.assertEqual(bar[60:63], "KP:", bar)
                    identity = [y + 1 for y, row in enumerate(shown) if row.startswith(" Quibbet Purity Test v")]
                    self.assertEqual(identity, [identity_row] if identity_row else [], "\n".join(shown))
                    if window is None:
                        window = shown[:23]
                    self.assertEqual(shown[:window_rows], window[:window_rows], "\n".join(shown))
                    door.send("\x03")
                    self.assertEqual(door.finish(), 255)
                finally:
                    door.close()


if __name__ == "__main__":
    unittest.main()
