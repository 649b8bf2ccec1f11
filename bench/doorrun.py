"""Running the real door on each transport for the benchmarks: a node
directory, the door started as a BBS (or a telnet caller) would reach it,
and the caller's side to read and write. Linux only; reads /proc. The
door is started by the tests' launcher, tests/e2e/door_process.py, on
PYTHONPATH (make bench sets it)."""

import os
import shutil
import tempfile
import time

import door_process
from door_process import TRANSPORTS, telnet_data, visible  # noqa: F401  (the benchmarks' own names for them)


def binaries(named):
    """The doors a bench measures: those named by --binary, or build/quibbet."""
    return [os.path.abspath(b) for b in (named or [os.path.join(os.path.dirname(__file__), "..", "build", "quibbet")])]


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


wait_readable = door_process.wait_readable


class Door(door_process.Call):
    """The door on one transport, started by the one launcher; the bench is
    its caller and reads what it measures itself."""

    def __init__(self, binary, transport, node, wrap=None, env_extra=None, drop_dir=None):
        """node: the working directory; drop_dir: the folder of the drop
        file (the node's own, as a BBS has it), else node."""
        super().__init__(transport, node, env=env_extra, wrap=wrap, binary=binary, drop_dir=drop_dir)

    # The caller's side, read alone: what the benchmarks time.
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
        self.close()


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]
