#!/usr/bin/python3
"""The sysop watching a remote call: the real binary with its caller on one
pty and QUIBBET_LOCAL naming a second pty, the sysop's terminal. What each
side receives is fed to a terminal emulator (pyte) and read back cell by
cell: the local screen with its status bar on the sysop's side, the door's
window the same on both sides, and keys typed on the sysop's side taken as
local keys."""

import os
import re
import shutil
import termios
import unittest

from door_process import DoorProcess, door_sys as door_sys_file, dorinfo as dorinfo_file, fill, make_node


def door_sys(baud, emulation):
    return door_sys_file(baud=baud, node="2", name="Jane Caller", graphics=emulation)


def dorinfo(baud, emulation):
    return dorinfo_file(baud=baud + " BAUD,N,8,1", first_name="JANE", last_name="CALLER", emulation=emulation)


class SysopWatchesACall(unittest.TestCase):
    def start(self, drop_name, drop_text, env=None):
        self.stop()
        self.dir = make_node(drop_name, drop_text, prefix="quibbet-sysop-")
        # TERM is the caller's business here; the sysop's terminal type comes
        # from QUIBBET_LOCAL_TERM.
        self.door = DoorProcess(self.dir, ["/N2", "/D" + os.path.join(self.dir, drop_name)],
                                dict({"TERM": "dumb", "QUIBBET_LOCAL_TERM": "xterm-256color"}, **(env or {})),
                                local_screen=True)
        self.caller = self.door.caller
        self.sysop = self.door.local

    def stop(self):
        if self.door is None:
            return
        self.door.close()
        self.door = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def setUp(self):
        self.door = None

    def tearDown(self):
        self.stop()

    def wait_until(self, what, check):
        self.door.wait_until(what, check)

    def wait_sysop(self, text):
        self.wait_until(repr(text) + " on the sysop's side", lambda: text in self.sysop.text())

    def wait_caller(self, text):
        self.wait_until(repr(text) + " on the caller's side", lambda: text in self.caller.text())

    def wait_figures(self):
        # Both clock figures written: idle at 65, time left at 74.
        self.wait_until("the clock figures", lambda: re.match(r"\d+:\d\d", self.sysop.row(25)[73:79]))

    def finish(self):
        return self.door.finish()

    def test_status_bar_of_each_emulation_and_baud_rate(self):
        cases = [
            ("ANSI at 38400", "DOOR.SYS", door_sys("38400", "GR"), "38400", "Ansi"),
            ("ASCII at 2400", "DOOR.SYS", door_sys("2400", "NG"), "2400", "Mono"),
            ("AVATAR at 115200", "DORINFO1.DEF", dorinfo("115200", 2), "115200", "Avt0"),
        ]
        for name, drop_name, drop_text, baud, tag in cases:
            with self.subTest(name):
                self.start(drop_name, drop_text)
                self.wait_sysop("Press Y to continue")
                self.wait_figures()
                bar = self.sysop.row(25)
                self.assertEqual(bar[1:12], "Jane Caller", bar)
                self.assertEqual(bar[37:42], "Node2", bar)
                self.assertEqual(bar[53 - len(baud):53], baud, bar)
                self.assertEqual(bar[52 - len(baud)], " ", bar)
                self.assertEqual(bar[54:58], tag, bar)
                self.assertEqual(bar[64:68], "0:00", bar)
                self.assertRegex(bar[73:79], r"^(60:00|59:[0-5]\d) $", bar)
                self.assertTrue(self.sysop.row(24).startswith(" Quibbet Purity Test v"), self.sysop.row(24))
                # Colours as the sysop's terminal type has them, whatever TERM
                # says: the colour bar is on blue.
                self.assertEqual(self.sysop.screen.buffer[24][1].bg, "blue")
                self.sysop.send("\x03")  # the local Ctrl-Break
                self.assertEqual(self.finish(), 255)
                self.assertEqual(termios.tcgetattr(self.sysop.slave), self.sysop.modes_before)
                self.stop()

    def test_window_matches_the_callers_screen_and_sysop_keys_are_local(self):
        self.start("DOOR.SYS", door_sys("38400", "GR"))
        self.wait_sysop("Press Y to continue")
        self.wait_caller("Press Y to continue")
        self.wait_figures()
        # The door's window, rows 1 to 23, as the caller sees it.
        for y in range(1, 24):
            self.assertEqual(self.sysop.row(y), self.caller.row(y), "row %d" % y)
        self.assertIn("YOU MUST BE 18 OR OLDER", self.sysop.text())
        # The sysop answers the age prompt for the caller.
        self.sysop.send("y")
        self.wait_caller("Do you want instructions?")
        self.wait_sysop("Do you want instructions?")
        self.caller.send("n")
        self.wait_caller("Question #1 of 50")
        self.wait_sysop("Question #1 of 50")
        for y in range(1, 24):
            self.assertEqual(self.sysop.row(y), self.caller.row(y), "row %d" % y)
        self.assertEqual(self.sysop.row(25)[1:12], "Jane Caller")
        self.caller.send("q")
        self.wait_caller("Press any key")
        self.caller.send("x")
        self.assertEqual(self.finish(), 0)
        # Given back as it was, with the last screen left in view as text.
        self.assertEqual(termios.tcgetattr(self.sysop.slave), self.sysop.modes_before)
        tail = self.sysop.received[self.sysop.received.rfind(b"\x1b[?1049l"):].decode("utf-8", "replace")
        self.assertIn("Press any key to continue", tail)
        self.assertNotIn(b"Jane Caller", self.caller.received)

    def test_terminal_that_falls_behind_shows_the_newest_screen_once_it_reads_on(self):
        # The sysop's terminal is full but for a little room when the door
        # draws a screen larger than that: it takes what fits, the caller is
        # not held up, and once the terminal reads on it shows that screen
        # whole, the part that had to wait included.
        self.start("DOOR.SYS", door_sys("38400", "GR"))
        self.wait_sysop("Press Y to continue")
        self.caller.send("y")
        self.wait_sysop("Do you want instructions?")
        # Just after the clock's draw of a second (the time left moved on), so
        # none comes meanwhile.
        left = self.sysop.row(25)[73:79]
        self.wait_until("the clock's next second", lambda: self.sysop.row(25)[73:79] != left)
        fill(self.sysop, piece=256, room=True)  # room for a few hundred bytes
        master, self.sysop.master = self.sysop.master, None  # not read until the caller has the screen
        self.caller.send("y")
        self.wait_caller("Press ENTER to continue or any other key to exit the door.")
        self.sysop.master = master
        self.wait_until("the caller's window on the sysop's side",
                        lambda: self.sysop.screen.display[:23] == self.caller.screen.display[:23])
        self.assertEqual(self.sysop.row(25)[1:12], "Jane Caller", self.sysop.text())
        self.caller.send("x")
        self.wait_caller("Press any key")
        self.caller.send("x")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(termios.tcgetattr(self.sysop.slave), self.sysop.modes_before)

    def test_colours_on_eight_colour_sysop_terminals(self):
        # A console or tmux/screen window has 8 colours and 64 pairs: the PC's
        # colours with bold for the bright ones, as pyte reads them back.
        for term in ("linux", "screen", "xterm"):
            with self.subTest(term):
                self.start("DOOR.SYS", door_sys("38400", "GR"), {"QUIBBET_LOCAL_TERM": term})
                self.wait_sysop("Press Y to continue")
                self.wait_figures()
                bar = self.sysop.screen.buffer[24]
                looks = {
                    "caller's name": (bar[1], ("brown", "blue", True)),      # yellow on blue
                    "KP: label": (bar[60], ("blue", "blue", True)),          # light blue on blue
                    "time left": (bar[73], ("cyan", "blue", True)),          # light cyan on blue
                    "title row": (self.sysop.screen.buffer[23][1], ("cyan", "blue", True)),
                }
                text = self.sysop.text().split("\n")
                y = next(i for i, row in enumerate(text) if "YOU MUST BE 18" in row)
                looks["age warning"] = (self.sysop.screen.buffer[y][text[y].index("YOU")], ("red", "black", True))
                for what, (cell, want) in looks.items():
                    self.assertEqual((cell.fg, cell.bg, cell.bold), want, "%s: %s" % (term, what))
                self.sysop.send("\x03")
                self.assertEqual(self.finish(), 255)
                self.assertEqual(termios.tcgetattr(self.sysop.slave), self.sysop.modes_before)
                self.stop()


if __name__ == "__main__":
    unittest.main()
