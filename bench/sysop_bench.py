#!/usr/bin/env python3
"""What the sysop's screen (QUIBBET_LOCAL) costs the caller, side by side:
a call on a pty with no sysop's terminal, with one that is read (a sysop
watching), and with one that nobody reads (its buffer full from the start).

  key latency     a key written by the caller at a question to the first
                  byte of the next question, over the 50 questions
  idle CPU and    the door waiting at a prompt for --idle-seconds, from
  wakeups         /proc/<pid>/schedstat and the context-switch counts
  sysop bytes     bytes written to the sysop's terminal per question
                  screen, and in all for the whole session
  calls per wake  system calls the watched door makes per wake-up at the
                  prompt besides the poll it sleeps in, from strace -p over
                  --strace-seconds (skipped when strace is missing)

Not a test: nothing is asserted. Run: bench/sysop_bench.py --binary build/quibbet
"""

import argparse
import fcntl
import os
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time

import doorrun


class SysopPty:
    """A second pty standing for the sysop's terminal, 80 x 25."""

    def __init__(self, read):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.path = os.ttyname(self.slave)
        self.bytes = 0
        self.stop = False
        if read:
            self.thread = threading.Thread(target=self._read, daemon=True)
            self.thread.start()
        else:
            self.thread = None
            self._fill()

    def _read(self):
        while not self.stop:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)

    def _fill(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        took = True
        while took:
            took = False
            try:
                while os.write(fd, b"x" * 4096) > 0:
                    took = True
            except BlockingIOError:
                pass
            time.sleep(0.05)
        os.close(fd)

    def close(self):
        self.stop = True
        for fd in (self.master, self.slave):
            os.close(fd)


def calls_per_wake(pid, seconds):
    """System calls between the door's polls, per poll: the calls of each
    wake-up but the poll it sleeps in. None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile(prefix="quibbet-strace-") as out:
        trace = subprocess.Popen(["strace", "-qq", "-p", str(pid), "-o", out.name], stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        trace.terminate()
        trace.wait()
        names = [m.group(1) for m in (re.match(r"(\w+)\(", line) for line in open(out.name)) if m]
    polls = [i for i, name in enumerate(names) if name in ("poll", "ppoll")]
    if len(polls) < 2:
        return None
    between = names[polls[0] + 1:polls[-1]]
    return (len(between) - (len(polls) - 2)) / (len(polls) - 1)


def run(binary, mode, idle_seconds, strace_seconds):
    node = doorrun.make_node()
    sysop = None if mode == "none" else SysopPty(read=(mode == "watched"))
    env = {"QUIBBET_LOCAL": sysop.path} if sysop else {}
    door = doorrun.Door(binary, "pty", node, env_extra=env)
    result = {"mode": mode}
    try:
        door.wait_for("Press Y to continue")
        time.sleep(0.3)  # past the first draws
        # Voluntary switches are the door's own sleeps: one per wake-up. A
        # reader woken by its writes may also preempt it (involuntary).
        cpu0, sw0 = door.cpu_ns(), door.status("voluntary_ctxt_switches")
        time.sleep(idle_seconds)
        result["idle_cpu_ms_per_s"] = (door.cpu_ns() - cpu0) / 1e6 / idle_seconds
        result["idle_wakeups_per_s"] = (door.status("voluntary_ctxt_switches") - sw0) / idle_seconds
        if mode == "watched":
            result["calls_per_wake"] = calls_per_wake(door.pid, strace_seconds)
        door.send(b"y")
        at = door.wait_for("Do you want instructions?")
        door.send(b"n")
        at = door.wait_for("Question #1 ", start=at)
        latencies = []
        sysop_before = sysop.bytes if sysop else 0
        for q in range(2, 51):
            mark = len(door.received)
            sent = time.perf_counter()
            door.send(b"n")
            while len(door.received) == mark:
                door.pump(5)
            latencies.append((time.perf_counter() - sent) * 1000)
            at = door.wait_for("Question #%d " % q, start=at)
        if sysop:
            result["sysop_bytes_per_question"] = (sysop.bytes - sysop_before) / 49
        door.send(b"n")
        door.wait_for("Your purity score", start=at)
        door.send(b"\x1b")
        door.wait_for("Press any key", start=at)
        door.send(b"x")
        door.wait_exit()
        result["exit"] = door.proc.returncode
        result["key_p50_ms"] = doorrun.percentile(latencies, 50)
        result["key_p99_ms"] = doorrun.percentile(latencies, 99)
        if sysop:
            time.sleep(0.2)
            result["sysop_bytes_total"] = sysop.bytes
    finally:
        door.kill()
        if sysop:
            sysop.close()
        doorrun.remove_node(node)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/quibbet")
    parser.add_argument("--idle-seconds", type=float, default=5.0)
    parser.add_argument("--strace-seconds", type=float, default=5.5)
    args = parser.parse_args()
    rows = [run(os.path.abspath(args.binary), mode, args.idle_seconds, args.strace_seconds)
            for mode in ("none", "watched", "stuck")]
    columns = ["mode", "key_p50_ms", "key_p99_ms", "idle_cpu_ms_per_s", "idle_wakeups_per_s", "calls_per_wake",
               "sysop_bytes_per_question", "sysop_bytes_total", "exit"]
    print(" ".join("%-24s" % c for c in columns))
    for r in rows:
        cells = []
        for c in columns:
            v = r.get(c, "-")
            cells.append("%-24s" % (("%.3f" % v) if isinstance(v, float) else v))
        print(" ".join(cells))


if __name__ == "__main__":
    main()
