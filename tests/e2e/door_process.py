"""The real door run as the world runs it, for the e2e scripts and the
benchmarks: one launcher for a pty that becomes the door's controlling
terminal, pipes, a socket pair, its own telnet port, or a line the door
finds another way; always a clean environment; the door's process group
killed and reaped on every way out (close(), a with block, or at exit);
and the drop files as BBSes write them. Linux only: it reads /proc.
Every wait has a generous bound; nothing here measures how long anything
took."""

import atexit
import codecs
import fcntl
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time

BINARY = os.environ.get("QUIBBET_BINARY", "build/quibbet")
SOURCE = os.environ.get("QUIBBET_SOURCE_DIR", os.getcwd())
WAIT_S = 20  # a generous bound for each expected screen, never a measurement

# The door's exit code when its link cannot be had (a port in use).
EXIT_LINK_SETTING = 78
# Tries at a telnet port that another process took first.
PORT_TRIES = 8

# The environment every door starts with; the caller's own shell's
# (a QUIBBET_COM1 set there, say) never reaches it.
CLEAN_ENV = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8", "HOME": "/tmp"}


def clean_env(extra=None):
    """CLEAN_ENV with extra over it; a value of None leaves that name out."""
    env = dict(CLEAN_ENV)
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# Drop files: every line with ordinary values, the interesting ones by name.

# The lines and their ordinary values are testing/dropfiles/, which the
# C++ tests read too: each a value, or {key=ordinary value} for one a test
# may set, then the line's meaning after "  #".
_DROP_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "dropfiles")


def drop_file_lines(drop_file, values):
    """The lines of a drop file (DOOR.SYS, DORINFO1.DEF, DOOR32.SYS), the
    named ones as values gives them; element 0 is line 1."""
    lines = []
    with open(os.path.join(_DROP_FILES, drop_file), encoding="cp437", newline="") as f:
        known = set()
        for line in f.read().split("\n")[:-1]:
            line = line.split("  #")[0].rstrip(" ")
            m = re.fullmatch(r"\{(\w+)=(.*)\}", line)
            if m:
                known.add(m.group(1))
                line = str(values.get(m.group(1), m.group(2)))
            lines.append(line)
    unknown = set(values) - known
    if unknown:
        raise TypeError("%s has no line named %s" % (drop_file, ", ".join(sorted(unknown))))
    return lines


def door_sys_lines(**values):
    """The 52 lines of a DOOR.SYS."""
    return drop_file_lines("DOOR.SYS", values)


def dorinfo_lines(**values):
    """The 13 lines of a DORINFO1.DEF."""
    return drop_file_lines("DORINFO1.DEF", values)


def door32_lines(**values):
    """The 11 lines of a DOOR32.SYS."""
    return drop_file_lines("DOOR32.SYS", values)


def join_lines(lines, eol="\r\n"):
    return "".join(line + eol for line in lines)


def door_sys(eol="\r\n", **values):
    return join_lines(door_sys_lines(**values), eol)


def dorinfo(eol="\r\n", **values):
    return join_lines(dorinfo_lines(**values), eol)


def door32_sys(eol="\r\n", **values):
    return join_lines(door32_lines(**values), eol)


def make_node(drop_name="DOOR.SYS", drop_text=None, questions=True, prefix="quibbet-e2e-"):
    """A scratch node directory: the drop file (a DOOR.SYS for "Jane Caller"
    unless given) and the sample QUESTION.DAT unless questions is False;
    a string is the question file's text."""
    node = tempfile.mkdtemp(prefix=prefix)
    write_file(node, drop_name, door_sys(name="Jane Caller") if drop_text is None else drop_text)
    if questions is True:
        shutil.copy(os.path.join(SOURCE, "QUESTION.DAT"), os.path.join(node, "QUESTION.DAT"))
    elif questions:
        write_file(node, "QUESTION.DAT", questions)
    return node


def write_file(directory, name, text):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("cp437"))


# What the caller's terminal shows of the door's bytes.

_ESCAPE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()].|\x1b.")


def telnet_data(wire):
    """The data in telnet wire bytes: IAC IAC as one FFh, commands dropped."""
    out = bytearray()
    i = 0
    while i < len(wire):
        b = wire[i]
        if b != 0xFF or i + 1 >= len(wire):
            out.append(b)
            i += 1
            continue
        cmd = wire[i + 1]
        if cmd == 0xFF:
            out.append(0xFF)
            i += 2
        elif cmd >= 0xFB:
            i += 3
        else:
            i += 2
    return bytes(out)


def visible(data):
    return _ESCAPE.sub(b"", data)


# Ports.

def unused_port():
    """A loopback port nobody holds right now: only for a port that must
    stay unused. A port for the door to listen on is handed by
    DoorProcess(telnet=True), which makes sure the door listens there."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _family(pid):
    """pid and every process below it (a door run under strace)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for tid in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def listens_on(pid, port):
    """Whether process pid, or one below it, holds a socket listening on
    the TCP port."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add("socket:[%s]" % fields[9])
        except OSError:
            pass
    if not inodes:
        return False
    for p in _family(pid):
        fd_dir = "/proc/%d/fd" % p
        try:
            names = os.listdir(fd_dir)
        except OSError:
            continue
        for name in names:
            try:
                if os.readlink(os.path.join(fd_dir, name)) in inodes:
                    return True
            except OSError:
                pass
    return False


class Terminal:
    """One pty of cols x rows and the screen a terminal (pyte) shows of
    what comes out of it, read in encoding (the PC's cp437 for a caller, a
    local screen draws in UTF-8). The test keeps the slave side open, so
    its modes can be read after the door ended."""

    def __init__(self, encoding="cp437", cols=80, rows=25, emulate=True):
        self.master, self.slave = os.openpty()
        if cols and rows:
            fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = self.stream = None
        if emulate:
            try:
                import pyte  # for rows and cells; words are found without it
            except ImportError:
                pyte = None
            if pyte is not None:
                self.screen = pyte.Screen(cols, rows)
                self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.received = b""

    def feed(self, data):
        self.received += data
        if self.stream is not None:
            self.stream.feed(self.decoder.decode(data))

    def path(self):
        return os.ttyname(self.slave)

    def text(self):
        """The screen as pyte shows it; without pyte, the visible text of
        what came (enough for finding words, not for rows and cells)."""
        if self.screen is None:
            return self.decoder_text()
        return "\n".join(self.screen.display)

    def decoder_text(self):
        return visible(self.received).decode("cp437", errors="replace")

    def row(self, y):
        """Row y (1-based)."""
        return self.screen.display[y - 1]

    def cell(self, x, y):
        """The cell at column x, row y (1-based)."""
        return self.screen.buffer[y - 1][x - 1]

    def send(self, keys, encoding="cp437"):
        os.write(self.master, keys.encode(encoding) if isinstance(keys, str) else keys)

    def hang_up(self):
        """The caller goes: the master side closes."""
        _close(self.master)
        self.master = None

    def close(self):
        for fd in (self.master, self.slave):
            _close(fd)
        self.master = self.slave = None


def fill(terminal, piece=4096, room=False):
    """Fills the pty's output buffer, as a terminal that stops reading
    leaves it: the door's next write there finds no room. NULs, which a
    terminal ignores. The kernel moves bytes on between its buffers a
    moment after a write, so it is full once a few tries in a row, a
    little apart, take nothing. The pty is opened anew so O_NONBLOCK stays
    here. The kernel keeps what is written in pieces of about that many
    bytes, and gives room back a whole piece at a time: with room, the
    terminal then reads a piece at a time (fed to its screen) until the
    pty takes a byte again, which leaves room for about a piece."""
    fd = os.open(terminal.path(), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        refused = 0
        while refused < 5:
            try:
                while True:
                    os.write(fd, b"\0" * piece)
            except BlockingIOError:
                pass
            try:
                os.write(fd, b"\0")
                refused = 0
            except BlockingIOError:
                refused += 1
            time.sleep(0.02)
        deadline = time.monotonic() + WAIT_S
        while room:
            if time.monotonic() > deadline:
                raise AssertionError("the pty never took anything again")
            terminal.feed(os.read(terminal.master, piece))
            time.sleep(0.02)
            try:
                os.write(fd, b"\0")
                return
            except BlockingIOError:
                pass
    finally:
        os.close(fd)


def wait_readable(fd, timeout):
    """Whether fd has something to read (or its end) within timeout seconds.
    poll, not select: a thousand doors take descriptors past 1024."""
    p = select.poll()
    p.register(fd, select.POLLIN)
    return bool(p.poll(max(0, int(timeout * 1000 + 0.999))))


def _close(fd):
    if fd is None:
        return
    try:
        os.close(fd)
    except OSError:
        pass


_RUNNING = set()


@atexit.register
def _kill_leftovers():
    for door in list(_RUNNING):
        door.close()


class DoorProcess:
    """One run of the door in directory cwd with the command line args.

    stdio: "pty" (a Terminal, the door's controlling terminal; stderr on
    a pipe of its own unless errors_on_pty), "pipe", "socketpair",
    "none" (stdin and stdout /dev/null: the caller comes another way).
    errors_to_null: stderr on /dev/null rather than a pipe. emulate: a
    terminal emulator (pyte) reads the pty's screen.
    telnet: the door listens on a port handed to it (QUIBBET_COM1=
    telnet:127.0.0.1:<port>), and once it does the caller connects; a pty
    of stdio "pty" is then the terminal the door was started on, which
    shows its local screen and is read only until the caller is in (the
    test reads caller.master itself after that).
    local_screen: a second Terminal (UTF-8), named by QUIBBET_LOCAL.
    env: over the clean environment. wrap: a program the door runs under.
    pass_fds: descriptors the door inherits as they are."""

    def __init__(self, cwd, args, env=None, stdio="pty", telnet=False, local_screen=False, errors_on_pty=False,
                 errors_to_null=False, emulate=True, encoding="cp437", cols=80, rows=25, wrap=None, pass_fds=(),
                 binary=None):
        self.stdio = stdio
        self.proc = None
        self.caller = None  # the Terminal of a pty run
        self.local = None
        self.sock = None
        self.write_fd = self.read_fd = None
        self.received = b""
        self.errors = b""
        self.port = None
        self._errors_fd = None
        self._child_fds = []
        self._pair = None
        env = clean_env(env)
        kw = dict(cwd=cwd, start_new_session=True, pass_fds=tuple(pass_fds))
        if stdio == "pty":
            self.caller = Terminal(encoding, cols, rows, emulate)
            kw.update(stdin=self.caller.slave, stdout=self.caller.slave,
                      preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            if errors_on_pty:
                kw.update(stderr=self.caller.slave)
            self.write_fd = self.read_fd = self.caller.master
        elif stdio == "pipe":
            in_r, in_w = os.pipe()
            out_r, out_w = os.pipe()
            kw.update(stdin=in_r, stdout=out_w)
            self._child_fds = [in_r, out_w]
            self.write_fd, self.read_fd = in_w, out_r
        elif stdio == "socketpair":
            a, b = socket.socketpair()
            kw.update(stdin=b.fileno(), stdout=b.fileno())
            self._pair = b
            self.sock = a
            self.write_fd = self.read_fd = a.fileno()
        elif stdio == "none":
            kw.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        else:
            raise ValueError(stdio)
        if "stderr" not in kw:
            kw.update(stderr=subprocess.DEVNULL if errors_to_null else subprocess.PIPE)
        if local_screen:
            self.local = Terminal("utf-8", cols, rows, emulate)
            env.setdefault("QUIBBET_LOCAL", self.local.path())
        argv = list(wrap or []) + [os.path.abspath(binary or BINARY)] + list(args)
        _RUNNING.add(self)
        if telnet:
            self._start_on_telnet_port(argv, env, kw)
        else:
            self._start(argv, env, kw)
        for fd in self._child_fds:
            os.close(fd)
        if self._pair is not None:
            self._pair.close()

    def _start(self, argv, env, kw):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, env=env, **kw)
        self.pid = self.proc.pid
        self._errors_fd = self.proc.stderr.fileno() if self.proc.stderr is not None else None

    def _start_on_telnet_port(self, argv, env, kw):
        # A port is only free until somebody takes it: the door gets a fresh
        # one and is known to listen there when /proc says so. A door that
        # found its port taken ends on its link setting, and starts again on
        # another.
        for _ in range(PORT_TRIES):
            self.port = unused_port()
            env["QUIBBET_COM1"] = "telnet:127.0.0.1:%d" % self.port
            self._start(argv, env, kw)
            deadline = time.monotonic() + WAIT_S
            while not listens_on(self.pid, self.port) and self.proc.poll() is None:
                if time.monotonic() > deadline:
                    raise AssertionError("the door never listened on its port")
                self._read_sides(0.01)
            if self.proc.returncode != EXIT_LINK_SETTING:
                break
            if self.proc.stderr is not None:
                self.proc.stderr.close()
            self.received = self.errors = b""
            for name in ("QUIBBET_LOG",):
                if name in env and os.path.exists(env[name]):
                    os.remove(env[name])
        if self.proc.poll() is not None:
            return
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT_S)
        self.sock.settimeout(None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.write_fd = self.read_fd = self.sock.fileno()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The caller's side.
    def shown(self):
        """What the caller's terminal shows, as bytes without escapes."""
        return visible(telnet_data(self.received) if self.sock is not None and self.stdio != "socketpair"
                       else self.received)

    def _sources(self):
        fds = {}
        if self.read_fd is not None:
            fds[self.read_fd] = "caller"
        if self._errors_fd is not None:
            fds[self._errors_fd] = "errors"
        if self.local is not None and self.local.master is not None:
            fds[self.local.master] = "local"
        return fds

    def pump(self, timeout):
        """Reads what comes on every side within timeout seconds; True when
        anything came."""
        return self._read_sides(timeout)

    def _read_sides(self, timeout):
        fds = self._sources()
        if not fds:
            time.sleep(max(0.0, timeout))
            return False
        p = select.poll()
        for fd in fds:
            p.register(fd, select.POLLIN)
        ready = [fd for fd, _ in p.poll(max(0, int(timeout * 1000 + 0.999)))]
        came = False
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            side = fds[fd]
            if not data:
                # Its end: nothing more comes that way.
                if side == "caller":
                    self.read_fd = None
                elif side == "errors":
                    self._errors_fd = None
                continue
            came = True
            if side == "caller":
                self.received += data
                if self.caller is not None and self.sock is None:
                    self.caller.feed(data)
            elif side == "errors":
                self.errors += data
            else:
                self.local.feed(data)
        return came

    def wait_until(self, what, check, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while not check():
            left = deadline - time.monotonic()
            if left <= 0 or (not self._read_sides(min(left, 0.2)) and self.proc.poll() is not None and
                             not self._read_sides(0)):
                screens = ""
                for name, t in (("caller", self.caller), ("local", self.local)):
                    if t is not None:
                        screens += "\n%s's screen:\n%s" % (name, t.text())
                raise AssertionError("never saw %s%s\ntail %r" % (what, screens, self.received[-200:]))

    def wait_for(self, text, start=0, timeout=WAIT_S):
        """Waits until the caller's screen shows text: on a pty the screen
        pyte keeps (colour changes between characters do not matter), else
        (a socket, a pipe, or telnet with the pty the local screen's)
        shown() at or after offset start. Returns the offset after it."""
        if self.caller is not None and self.sock is None and self.caller.screen is not None:
            self.wait_until(repr(text) + " on the caller's side", lambda: text in self.caller.text(), timeout)
            return len(self.received)
        needle = text.encode("cp437")
        self.wait_until(repr(text), lambda: self.shown().find(needle, start) >= 0, timeout)
        return self.shown().find(needle, start) + len(needle)

    def wait_local(self, text):
        self.wait_until(repr(text) + " on the sysop's side", lambda: text in self.local.text())

    def send(self, data):
        os.write(self.write_fd, data.encode("cp437") if isinstance(data, str) else data)

    def hang_up(self):
        """The caller goes: pipe, socket or pty master closed."""
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        elif self.caller is not None:
            self.caller.hang_up()
        else:
            for fd in {self.write_fd, self.read_fd}:
                _close(fd)
        self.write_fd = self.read_fd = None

    # The door's side.
    def finish(self, timeout=WAIT_S):
        """Waits for the door to end, reading all it writes; its exit code
        (negative: the signal), or None when it is still running."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read_sides(0.05)
        while self._read_sides(0.05):
            pass
        return self.proc.poll()

    def signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def status(self, key):
        """A figure of /proc/<pid>/status ("VmHWM"), 0 when not there."""
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        """Kills the door's process group if anything of it is left, reaps
        the door, and closes every descriptor of the run."""
        _RUNNING.discard(self)
        if self.proc is not None:
            if self.proc.poll() is None:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except OSError:
                    pass
                self.proc.kill()
                self.proc.wait()
            if self.proc.stderr is not None:
                self.proc.stderr.close()
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        elif self.caller is None:
            for fd in {self.write_fd, self.read_fd}:
                _close(fd)
        for t in (self.caller, self.local):
            if t is not None:
                t.close()
        self.write_fd = self.read_fd = None


# Every way a caller reaches the door: its stdio (a pipe pair, a pty, a
# socket pair), its own telnet port, a serial line (a pty stands in for
# it), a TCP connection handed down by DOOR32.SYS (Synchronet), and a
# connection the door makes to the BBS (ENiGMA's socket doors).
TRANSPORTS = ["pipe", "pty", "socketpair", "telnet", "serial", "door32", "connect"]

# Transports whose wire carries telnet framing.
TELNET_WIRES = ("telnet", "door32")


class Call(DoorProcess):
    """The door on one transport in node (a make_node folder), the test or
    benchmark its caller on write_fd and read_fd; no terminal emulator and
    the window size left alone, stderr on /dev/null. node is the working
    directory; drop_dir the folder of the drop file (the node's own, as a
    BBS has it), else node. The drop file for door32 and connect is a
    DOOR32.SYS written here."""

    def __init__(self, transport, node, env=None, wrap=None, binary=None, drop_dir=None):
        if transport not in TRANSPORTS:
            raise ValueError(transport)
        self.transport = transport
        drop_dir = drop_dir or node
        env = dict(env or {})
        drop_file = "DOOR32.SYS" if transport in ("door32", "connect") else "DOOR.SYS"
        master = slave = caller = bbs = listener = None
        pass_fds = ()
        if transport == "serial":
            master, slave = os.openpty()
            env["QUIBBET_COM1"] = "serial:" + os.ttyname(slave)
        elif transport == "door32":
            # The BBS's end of a real TCP connection, passed down as is
            # (Synchronet: LF line ends, the dup'ed socket's number).
            server = socket.create_server(("127.0.0.1", 0))
            caller = socket.create_connection(server.getsockname())
            bbs, _ = server.accept()
            server.close()
            write_file(drop_dir, drop_file, door32_sys("\n", handle=str(bbs.fileno()), baud="115200",
                                                   real_name="Jane Caller", alias="Jane"))
            pass_fds = (bbs.fileno(),)
        elif transport == "connect":
            # ENiGMA's socket doors: no descriptor (-1), CR LF.
            listener = socket.create_server(("127.0.0.1", 0))
            env["QUIBBET_COM1"] = "connect:127.0.0.1:%d" % listener.getsockname()[1]
            write_file(drop_dir, drop_file, door32_sys("\r\n", handle="-1", baud="115200", real_name="Jane Caller",
                                                   alias="Jane"))
        stdio = transport if transport in ("pipe", "pty", "socketpair") else "none"
        super().__init__(node, ["/D" + os.path.join(drop_dir, drop_file)], env, stdio=stdio,
                         telnet=transport == "telnet", errors_on_pty=True, errors_to_null=True, emulate=False,
                         cols=0, rows=0, wrap=wrap, pass_fds=pass_fds, binary=binary)
        self.master, self.slave = master, slave
        if self.caller is not None:
            self.master = self.caller.master
        if bbs is not None:
            bbs.close()
            self.sock = caller
        if listener is not None:
            listener.settimeout(WAIT_S)
            self.sock, _ = listener.accept()
            listener.close()
        if transport == "serial":
            self.write_fd = self.read_fd = master
        elif transport in ("door32", "connect"):
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.write_fd = self.read_fd = self.sock.fileno()

    def shown(self):
        data = telnet_data(self.received) if self.transport in TELNET_WIRES else self.received
        return visible(data)

    def hang_up(self):
        """The caller goes: pipe, socket, pty master or serial line closed."""
        if self.transport == "serial":
            os.close(self.master)
            self.write_fd = self.read_fd = None
        else:
            super().hang_up()
        self.master = None

    def close(self):
        """The door and its process group gone, every descriptor closed."""
        if self.transport == "serial":
            self.write_fd = self.read_fd = None  # the line's, closed here
            for fd in (self.master, self.slave):
                _close(fd)
        super().close()
        self.write_fd = self.read_fd = self.master = self.slave = None
