"""Running the real door on each transport for the benchmarks: a node
directory, the door started as a BBS (or a telnet caller) would reach it,
and the caller's side to read and write. Linux only; reads /proc."""

import os
import select
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import door_process  # noqa: E402
from door_process import telnet_data, visible  # noqa: E402,F401  (the benchmarks' own names for them)

TRANSPORTS = ["pipe", "pty", "socketpair", "telnet", "serial", "door32", "connect"]

# Transports whose wire carries telnet framing.
TELNET_WIRES = ("telnet", "door32")


# DOOR32.SYS for "door32" (Synchronet: LF, the dup'ed socket's number) and
# "connect" (ENiGMA's socket doors: no descriptor, -1; CR LF).
def binaries(named):
    """The doors a bench measures: those named by --binary, or build/quibbet."""
    return [os.path.abspath(b) for b in (named or [os.path.join(os.path.dirname(__file__), "..", "build", "quibbet")])]


def door32_sys(handle, eol):
    return door_process.door32_sys(eol, handle=handle, baud="115200", real_name="Jane Caller", alias="Jane").encode()


QUESTIONS = "".join("Have you ever timed question %d?\r\n" % i for i in range(1, 51))


def make_node():
    return door_process.make_node(drop_text=door_process.door_sys(name="Jane Caller"), questions=QUESTIONS,
                                  prefix="quibbet-bench-")


def make_bbs(nodes):
    """A BBS laid out as on disk: the door's folder (QUESTION.DAT, the
    working directory) and a folder for each node side by side, node1/ to
    node<nodes>/, each with its caller's DOOR.SYS. Returns the BBS's folder,
    the door's and the node folders."""
    root = tempfile.mkdtemp(prefix="quibbet-bench-bbs-")
    door_dir = os.path.join(root, "doors", "quibbet")
    os.makedirs(door_dir)
    door_process.write_file(door_dir, "QUESTION.DAT", QUESTIONS)
    node_dirs = []
    for n in range(1, nodes + 1):
        node_dir = os.path.join(root, "node%d" % n)
        os.mkdir(node_dir)
        door_process.write_file(node_dir, "DOOR.SYS", door_process.door_sys(node=str(n), name="Jane Caller"))
        node_dirs.append(node_dir)
    return root, door_dir, node_dirs


def remove_node(node):
    shutil.rmtree(node, ignore_errors=True)


def wait_readable(fd, timeout):
    """Whether fd has something to read (or its end) within timeout seconds.
    poll, not select: a thousand doors take descriptors past 1024."""
    p = select.poll()
    p.register(fd, select.POLLIN)
    return bool(p.poll(max(0, int(timeout * 1000 + 0.999))))


class Door(door_process.DoorProcess):
    """The door on one transport, started by the one launcher; the bench is
    its caller and reads what it measures itself."""

    def __init__(self, binary, transport, node, wrap=None, env_extra=None, drop_dir=None):
        """node: the working directory; drop_dir: the folder of the drop
        file (the node's own, as a BBS has it), else node."""
        if transport not in TRANSPORTS:
            raise ValueError(transport)
        self.transport = transport
        drop_dir = drop_dir or node
        env = dict(env_extra or {})
        drop_file = "DOOR32.SYS" if transport in ("door32", "connect") else "DOOR.SYS"
        master = slave = caller = bbs = listener = None
        pass_fds = ()
        if transport == "serial":
            master, slave = os.openpty()
            env["QUIBBET_COM1"] = "serial:" + os.ttyname(slave)
        elif transport == "door32":
            # The BBS's end of a real TCP connection, passed down as is.
            server = socket.create_server(("127.0.0.1", 0))
            caller = socket.create_connection(server.getsockname())
            bbs, _ = server.accept()
            server.close()
            with open(os.path.join(drop_dir, drop_file), "wb") as f:
                f.write(door32_sys(bbs.fileno(), "\n"))
            pass_fds = (bbs.fileno(),)
        elif transport == "connect":
            listener = socket.create_server(("127.0.0.1", 0))
            env["QUIBBET_COM1"] = "connect:127.0.0.1:%d" % listener.getsockname()[1]
            with open(os.path.join(drop_dir, drop_file), "wb") as f:
                f.write(door32_sys(-1, "\r\n"))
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
            listener.settimeout(20)
            self.sock, _ = listener.accept()
            listener.close()
        if transport == "serial":
            self.write_fd = self.read_fd = master
        elif transport in ("door32", "connect"):
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.write_fd = self.read_fd = self.sock.fileno()

    # The caller's side.
    def shown(self):
        data = telnet_data(self.received) if self.transport in TELNET_WIRES else self.received
        return visible(data)

    def pump(self, timeout):
        """Reads what comes within timeout seconds; False at the end."""
        if not wait_readable(self.read_fd, timeout):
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
        """The caller goes: pipe, socket, pty master or serial line closed."""
        if self.transport == "serial":
            os.close(self.master)
            self.write_fd = self.read_fd = None
        else:
            super().hang_up()
        self.master = None

    # The door's side, from /proc.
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
            ended = wait_readable(fd, timeout)
        finally:
            os.close(fd)
        if not ended:
            return None
        self.proc.wait()
        return time.perf_counter()

    def kill(self):
        """The door and its process group gone, every descriptor closed."""
        if self.transport == "serial":
            self.write_fd = self.read_fd = None  # the line's, closed here
            for fd in (self.master, self.slave):
                if fd is not None:
                    os.close(fd)
        self.close()
        self.write_fd = self.read_fd = self.master = self.slave = None


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]
