#!/usr/bin/python3
"""The door server as systemd starts it: systemd-socket-activate accepts
each connection and starts `quibbet --serve rlogin|telnet` for it (the
connection as descriptor 3 with --accept, on stdin and stdout with
--inetd). Callers come with real clients, Debian's rlogin and inetutils
telnet on a pty read back through pyte, or as raw sockets where a client
would never send what the test needs."""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from door_process import BINARY, SOURCE, WAIT_S, Terminal, listens_on, telnet_data, unused_port, visible

RLOGIN = "/usr/bin/rsh-redone-rlogin"
TELNET = "/usr/bin/inetutils-telnet"
ACTIVATE = "/usr/bin/systemd-socket-activate"


class Server:
    """systemd-socket-activate on a loopback port, starting one door per
    connection in a scratch folder with QUESTION.DAT; env reaches the door."""

    def __init__(self, protocol, inetd=False, env=None, address="127.0.0.1"):
        self.dir = tempfile.mkdtemp(prefix="quibbet-serve-")
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(self.dir, "QUESTION.DAT"))
        self.log = os.path.join(self.dir, "door.log")
        env = dict({"QUIBBET_LOG": self.log}, **(env or {}))
        self.port = unused_port()
        # No address: both families, as a unit's ListenStream=513 listens.
        listen = "%s:%d" % (address, self.port) if address else str(self.port)
        argv = [ACTIVATE, "--accept", "-l", listen] + (["--inetd"] if inetd else [])
        for name, value in env.items():
            argv += ["-E", "%s=%s" % (name, value)]
        argv += [os.path.abspath(BINARY), "--serve", protocol]
        self.proc = subprocess.Popen(argv, cwd=self.dir, start_new_session=True, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT_S
        while not listens_on(self.proc.pid, self.port):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("systemd-socket-activate never listened")
            time.sleep(0.01)

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, text):
        deadline = time.monotonic() + WAIT_S
        while text not in self.log_text():
            if time.monotonic() > deadline:
                raise AssertionError("the log never said %r:\n%s" % (text, self.log_text()))
            time.sleep(0.02)

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except OSError:
            pass
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """A client program on a pty of 80 x 25, its screen read through pyte."""

    def __init__(self, argv, term):
        self.terminal = Terminal("cp437")
        slave = self.terminal.slave
        env = {"PATH": "/usr/bin:/bin", "TERM": term, "HOME": "/tmp", "USER": "tester"}
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
                                     preexec_fn=lambda: __import__("fcntl").ioctl(0, __import__("termios").TIOCSCTTY, 0))

    def wait_for(self, text, count=1):
        """Waits until the screen shows text (count times)."""
        deadline = time.monotonic() + WAIT_S
        while self.terminal.text().count(text) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("never saw %r:\n%s" % (text, self.terminal.text()))
            ready, _, _ = select.select([self.terminal.master], [], [], min(left, 0.2))
            if ready:
                try:
                    data = os.read(self.terminal.master, 65536)
                except OSError:
                    data = b""
                if not data and self.proc.poll() is not None:
                    raise AssertionError("the client ended before %r:\n%s" % (text, self.terminal.text()))
                self.terminal.feed(data)

    def send(self, keys):
        self.terminal.send(keys)

    def finish(self):
        """Reads the pty until the client has ended; its exit code."""
        deadline = time.monotonic() + WAIT_S
        while self.proc.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([self.terminal.master], [], [], 0.1)
            if ready:
                try:
                    self.terminal.feed(os.read(self.terminal.master, 65536))
                except OSError:
                    pass
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.terminal.close()


def play_whole_test(c):
    c.wait_for("to continue or")
    c.send("Y")
    c.wait_for("instructions?")
    c.send("N")
    for n in range(1, 51):
        c.wait_for("Question #%d of 50" % n)
        c.send("N" if n % 2 else "y")
    c.wait_for("Your purity score is: 50 percent.")
    c.send("\x1b")
    c.wait_for("Press any key")
    c.send(" ")


def shown(wire):
    """What a caller's screen shows of the door's bytes: telnet commands,
    ANSI sequences and AVATAR colour codes out."""
    return re.sub(rb"\x16\x01.", b"", visible(telnet_data(wire)), flags=re.S)


def read_until_closed(s, got=b""):
    """Reads until the door ends the connection (a reset too: the door may
    leave unread bytes behind)."""
    while True:
        try:
            data = s.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            return got
        got += data


def read_until(s, check, got=b""):
    while not check(got):
        data = s.recv(65536)
        if not data:
            raise AssertionError("the door ended the connection after %r" % got[-200:])
        got += data
    return got


def raw_call(port, send=b"", hang_up=True):
    """Connects, sends bytes (and with hang_up, says no more come) and reads
    until the door closes the connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
    s.sendall(send)
    if hang_up:
        s.shutdown(socket.SHUT_WR)
    got = read_until_closed(s)
    s.close()
    return got


class ServedCalls(unittest.TestCase):
    """A server for each test, and the client a test starts closed after it."""
    protocol, inetd, env = "rlogin", False, None

    def setUp(self):
        self.server = Server(self.protocol, inetd=self.inetd, env=self.env)
        self.client = None

    def tearDown(self):
        if self.client is not None:
            self.client.close()
        self.server.close()


class RloginCallers(ServedCalls):
    protocol, inetd = "rlogin", False
    env = {"QUIBBET_INSTANCE": "4-127.0.0.1:513-127.0.0.1:1022", "QUIBBET_MINUTES": "45"}

    def test_a_caller_plays_a_whole_test_under_their_rlogin_name(self):
        self.client = c = Client([RLOGIN, "-l", "Jane Doe", "-p", str(self.server.port), "127.0.0.1"], "ansi-bbs")
        play_whole_test(c)
        self.server.wait_log("end")
        log = self.server.log_text()
        self.assertIn('rlogin call from 127.0.0.1 port ', log)
        self.assertIn(': "Jane Doe", terminal "ansi-bbs" (ANSI), 38400 bps, node 5, 45 minutes', log)
        self.assertNotIn("tester", log, "the client user name is never shown")

    def test_a_header_that_is_not_one_ends_the_call_with_nothing_sent(self):
        cases = [
            ("not a NUL first", b"GET / HTTP/1.0\r\n\r\n", True, "the header does not begin with a NUL"),
            ("too long", b"\0" + b"x" * 600, True, "the header is longer than 512 bytes"),
            ("not NUL-ended", b"\0me\0Jane\0ansi", True, "the connection ended before the header's fourth NUL"),
            ("late", b"\0me\0Jane\0ansi", False, "no RLogin header within 10 seconds"),
        ]
        for name, header, hang_up, why in cases:
            with self.subTest(name):
                self.assertEqual(raw_call(self.server.port, header, hang_up), b"")
                self.server.wait_log(why + "; the connection ends, nothing sent")

    def test_no_server_user_name_asks_for_one_and_window_sizes_are_no_keys(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_S)
        s.sendall(b"\0secret\0\0avatar/9600\0")
        got = read_until(s, lambda g: b"Enter your name: " in shown(g))
        self.assertEqual(got[:2], b"\0\x0c", "one NUL answers the header, then the AVATAR screen is cleared")
        window = b"\xff\xff\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00"
        s.sendall(b"J" + window + b"o\r")
        echo = lambda g: shown(g).split(b"Enter your name: ", 1)[1]  # noqa: E731
        got = read_until(s, lambda g: b"\r\n" in echo(g), got)
        self.assertEqual(echo(got).split(b"\r\n")[0], b"Jo")
        s.close()
        self.server.wait_log('"Jo", terminal "avatar" (AVATAR), 9600 bps')
        self.assertNotIn("secret", self.server.log_text())


@unittest.skipUnless(socket.has_ipv6, "no IPv6 on this machine")
class DualStackListener(ServedCalls):
    """A socket on both families, as the shipped units listen: an IPv4
    caller reaches the door as an IPv4-mapped IPv6 address."""
    protocol, inetd = "rlogin", False

    def setUp(self):
        self.server = Server(self.protocol, address=None)
        self.client = None

    def test_an_ipv4_caller_is_logged_by_its_ipv4_address(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_S)
        port = s.getsockname()[1]
        s.sendall(b"\0me\0Jane\0ansi/38400\0")
        read_until(s, lambda g: len(g) > 0)
        s.close()
        self.server.wait_log("end")
        self.assertIn('rlogin call from 127.0.0.1 port %d: "Jane"' % port, self.server.log_text())


class TelnetCallers(ServedCalls):
    protocol, inetd = "telnet", True

    def test_a_caller_names_themselves_at_the_prompt_and_plays(self):
        self.client = c = Client([TELNET, "127.0.0.1", str(self.server.port)], "xterm")
        c.wait_for("* Quibbet Purity Test Local Login")
        c.wait_for("* Enter your name: ")
        c.send("\r")  # an empty name is asked again
        c.wait_for("* Enter your name: ", count=2)
        c.send("Jane Doe\r")
        play_whole_test(c)
        self.server.wait_log("end")
        log = self.server.log_text()
        self.assertRegex(log, r'telnet call from 127\.0\.0\.1 port \d+: "Jane Doe", terminal "(?i:xterm)" \(ANSI\), '
                              r'node 1, 60 minutes')

    def test_three_empty_names_end_the_call(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_S)
        got = b""
        for tries in range(1, 4):
            got = read_until(s, lambda g: shown(g).count(b"Enter your name: ") == tries, got)
            s.sendall(b"\r\n")
        got = read_until_closed(s, got)
        s.close()
        # A client that does not answer the terminal-type question is ANSI.
        self.assertIn(b"\x1b[2J\x1b[H", got)
        self.server.wait_log("no name given in 3 tries; the connection ends")


if __name__ == "__main__":
    unittest.main()
