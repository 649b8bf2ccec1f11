"""Running the real door on each transport for the benchmarks: a node
directory, the door started as a BBS (or a telnet caller) would reach it,
and the caller's side to read and write. Linux only; reads /proc."""

import fcntl
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import termios
import time

TRANSPORTS = ["pipe", "pty", "socketpair", "telnet", "serial", "door32", "connect"]

# Transports whose wire carries telnet framing.
TELNET_WIRES = ("telnet", "door32")

# DOOR32.SYS for "door32" (Synchronet: LF, the dup'ed socket's number) and
# "connect" (ENiGMA's socket doors: no descriptor, -1; CR LF).
def door32_sys(handle, eol):
    lines = ["2", str(handle), "115200", "Bench BBS", "1", "Jane Caller", "Jane", "100", "60", "1", "1"]
    return (eol.join(lines) + eol).encode()

DOOR_SYS = ["COM1:", "38400", "8", "1", "N", "Y", "Y", "Y", "Anytown", "Jane Caller",
            "x", "x", "x", "x", "x", "x", "x", "3600", "x", "GR"]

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


def make_node():
    node = tempfile.mkdtemp(prefix="quibbet-bench-")
    with open(os.path.join(node, "DOOR.SYS"), "wb") as f:
        f.write(("\r\n".join(DOOR_SYS) + "\r\n").encode())
    with open(os.path.join(node, "QUESTION.DAT"), "wb") as f:
        for i in range(1, 51):
            f.write(b"Have you ever timed question %d?\r\n" % i)
    return node


def remove_node(node):
    shutil.rmtree(node, ignore_errors=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Door:
    """The door on one transport; the bench is its caller."""

    def __init__(self, binary, transport, node, wrap=None, env_extra=None):
        self.transport = transport
        self.received = b""
        self.caller_fd = None
        self.sock = None
        self.master = None
        self.slave = None
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8", "HOME": "/tmp"}
        env.update(env_extra or {})
        drop_file = "DOOR32.SYS" if transport in ("door32", "connect") else "DOOR.SYS"
        args = (wrap or []) + [binary, "/D" + os.path.join(node, drop_file)]
        kw = dict(cwd=node, env=env, start_new_session=True, stderr=subprocess.DEVNULL)
        listener = None
        to_close = []
        port = None
        if transport == "pipe":
            in_r, in_w = os.pipe()
            out_r, out_w = os.pipe()
            kw.update(stdin=in_r, stdout=out_w)
            to_close = [in_r, out_w]
            self.write_fd, self.read_fd = in_w, out_r
        elif transport == "socketpair":
            a, b = socket.socketpair()
            kw.update(stdin=b.fileno(), stdout=b.fileno())
            self._pair = b
            self.sock = a
            self.write_fd = self.read_fd = a.fileno()
        elif transport == "pty":
            self.master, slave = os.openpty()
            kw.update(stdin=slave, stdout=slave, stderr=slave,
                      preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            to_close = [slave]
            self.write_fd = self.read_fd = self.master
        elif transport == "serial":
            self.master, self.slave = os.openpty()
            env["QUIBBET_COM1"] = "serial:" + os.ttyname(self.slave)
            kw.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            self.write_fd = self.read_fd = self.master
        elif transport == "telnet":
            port = free_port()
            env["QUIBBET_COM1"] = "telnet:127.0.0.1:%d" % port
            kw.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        elif transport == "door32":
            # The BBS's end of a real TCP connection, passed down as is.
            server = socket.create_server(("127.0.0.1", 0))
            self.sock = socket.create_connection(server.getsockname())
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            bbs, _ = server.accept()
            server.close()
            with open(os.path.join(node, drop_file), "wb") as f:
                f.write(door32_sys(bbs.fileno(), "\n"))
            kw.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(bbs.fileno(),))
            self._pair = bbs
            self.write_fd = self.read_fd = self.sock.fileno()
        elif transport == "connect":
            listener = socket.create_server(("127.0.0.1", 0))
            env["QUIBBET_COM1"] = "connect:127.0.0.1:%d" % listener.getsockname()[1]
            with open(os.path.join(node, drop_file), "wb") as f:
                f.write(door32_sys(-1, "\r\n"))
            kw.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        else:
            raise ValueError(transport)
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(args, **kw)
        for fd in to_close:
            os.close(fd)
        if transport in ("socketpair", "door32"):
            self._pair.close()
        if listener is not None:
            listener.settimeout(20)
            self.sock, _ = listener.accept()
            listener.close()
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.write_fd = self.read_fd = self.sock.fileno()
        if transport == "telnet":
            deadline = time.monotonic() + 20
            while True:
                try:
                    self.sock = socket.create_connection(("127.0.0.1", port))
                    break
                except OSError:
                    if time.monotonic() > deadline or self.proc.poll() is not None:
                        raise
                    time.sleep(0.002)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.write_fd = self.read_fd = self.sock.fileno()
        self.pid = self.proc.pid

    # The caller's side.
    def shown(self):
        data = telnet_data(self.received) if self.transport in TELNET_WIRES else self.received
        return visible(data)

    def pump(self, timeout):
        """Reads what comes within timeout seconds; False at the end."""
        r, _, _ = select.select([self.read_fd], [], [], max(0.0, timeout))
        if not r:
            return True
        try:
            data = os.read(self.read_fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.received += data
        return True

    def wait_for(self, text, timeout=20.0, start=0):
        """Waits until text shows at or after offset start of shown()."""
        deadline = time.monotonic() + timeout
        needle = text.encode("cp437")
        while True:
            at = self.shown().find(needle, start)
            if at >= 0:
                return at + len(needle)
            left = deadline - time.monotonic()
            if left <= 0 or not self.pump(left):
                raise RuntimeError("%s: never saw %r; tail %r" % (self.transport, text, self.received[-200:]))

    def send(self, data):
        os.write(self.write_fd, data)

    def hang_up(self):
        """The caller goes: pipe, socket or pty master closed."""
        if self.sock is not None:
            self.sock.close()
        else:
            for fd in {self.write_fd, self.read_fd}:
                os.close(fd)
            self.master = None  # the pty master was one of them
        self.write_fd = self.read_fd = None

    # The door's side, from /proc.
    def status(self, key):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_ns(self):
        with open("/proc/%d/schedstat" % self.pid) as f:
            return int(f.read().split()[0])

    def switches(self):
        return self.status("voluntary_ctxt_switches") + self.status("nonvoluntary_ctxt_switches")

    def write_calls(self):
        with open("/proc/%d/io" % self.pid) as f:
            for line in f:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
        return 0

    def wait_exit(self, timeout=20.0):
        """Seconds until the door ended (pidfd, no polling), or None."""
        fd = os.pidfd_open(self.pid)
        try:
            r, _, _ = select.select([fd], [], [], timeout)
        finally:
            os.close(fd)
        if not r:
            return None
        self.proc.wait()
        return time.perf_counter()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.sock is not None:
            self.sock.close()
        elif self.transport == "pipe" and self.write_fd is not None:
            for fd in (self.write_fd, self.read_fd):
                try:
                    os.close(fd)
                except OSError:
                    pass
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.write_fd = self.read_fd = self.master = self.slave = None


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]
