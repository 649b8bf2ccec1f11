#!/usr/bin/env python3
"""The door server at scale: systemd-socket-activate --accept starts one
`quibbet --serve rlogin` per connection, as systemd does, and --callers
RLogin callers (default 1000) connect at once and stay idle at the age
warning. Over --seconds the idle doors' CPU (share of one core), wake-ups
(context switches) and memory (PSS splits the pages they share); then
--players of them (default 100) play whole tests at once, a think time of
--think-ms between keys, while the rest stay idle: every score is checked,
and the time from each key to the whole next screen is taken: to the
kernel's receive time of the screen's last bytes at the caller's socket
(what the door server costs), and to the moment this one script, serving
all the callers, read them (which adds its own turns).
Connection to first byte: to the header's NUL answer, and to the first
byte of the door's own screen (after the door's one-second start).

Goals: PSS per door at 1000 idle <= 150 KiB; 0 wake-ups and 0% CPU idle;
every score right; key-to-screen p99 < 2 ms.

--binary may be given more than once: each runs in turn, side by side.
Bounded: every wait has a limit, and the activator and every door are
killed at the end, whatever happened."""

import argparse
import os
import random
import resource
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

import doorrun
from doorrun import door_process, visible

AGE_PROMPT = b"Press Y to continue"
QUESTION_PROMPT = b"Q to quit): "


def children(pid):
    """The doors the activator started."""
    return [p for p in door_process._family(pid) if p != pid]


def cpu_ns(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0


def status(pid, name):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def switches(pid):
    return status(pid, "voluntary_ctxt_switches") + status(pid, "nonvoluntary_ctxt_switches")


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def private_by_mapping(pid):
    """KiB of private pages per mapping of one door, the largest first."""
    sizes, name = {}, "?"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                first = line.split()[0]
                if "-" in first and not first.endswith(":"):
                    parts = line.split()
                    name = parts[5] if len(parts) > 5 else "[anonymous]"
                elif first in ("Private_Clean:", "Private_Dirty:"):
                    sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    except OSError:
        pass
    return sorted(((v, k) for k, v in sizes.items() if v), reverse=True)


# The kernel's receive time of the bytes a read returns (Linux, as in
# <asm-generic/socket.h>): the time a screen reached the caller's socket,
# however long this one Python process took to come round to reading it.
SO_TIMESTAMPNS = 35
TIMESPEC = struct.Struct("@ll")


class Caller:
    def __init__(self, port, index):
        self.index = index
        self.buf = b""
        self.t_connect = time.perf_counter()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.sendall(b"\0bench\0Caller %d\0ansi-bbs/115200\0" % index)
        self.sock.setblocking(False)
        self.t_nul = self.t_screen = self.t_last = self.arrived_ns = None

    def read(self):
        try:
            data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(TIMESPEC.size))
        except BlockingIOError:
            return True
        except OSError:
            data, ancillary = b"", []
        if not data:
            return False
        now = self.t_last = time.perf_counter()
        self.arrived_ns = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= TIMESPEC.size:
                seconds, nanoseconds = TIMESPEC.unpack_from(value)
                self.arrived_ns = seconds * 1000000000 + nanoseconds
        if self.t_nul is None:
            self.t_nul = now
        if self.t_screen is None and len(self.buf + data) > 1:
            self.t_screen = now
        self.buf += data
        return True


def pump(sel, timeout):
    for key, _ in sel.select(timeout):
        key.data.read()


def measure(binary, callers, players, seconds, think_ms, seed):
    folder = tempfile.mkdtemp(prefix="quibbet-door-server-")
    shutil.copy(os.path.join(door_process.SOURCE, "QUESTION.DAT"), os.path.join(folder, "QUESTION.DAT"))
    port = door_process.unused_port()
    log = os.path.join(folder, "door.log")
    activator = subprocess.Popen(["systemd-socket-activate", "--accept", "-l", "127.0.0.1:%d" % port,
                                  "-E", "QUIBBET_LOG=" + log, os.path.abspath(binary), "--serve", "rlogin"],
                                 cwd=folder, start_new_session=True, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sel = selectors.DefaultSelector()
    conns = []
    r = {}
    try:
        deadline = time.monotonic() + 30
        while not door_process.listens_on(activator.pid, port):
            if time.monotonic() > deadline:
                raise SystemExit("systemd-socket-activate never listened")
            time.sleep(0.01)
        for i in range(callers):
            c = Caller(port, i)
            conns.append(c)
            sel.register(c.sock, selectors.EVENT_READ, c)
            if i % 50 == 49:
                pump(sel, 0)
        deadline = time.monotonic() + 120
        while any(AGE_PROMPT not in visible(c.buf) for c in conns):
            if time.monotonic() > deadline:
                raise SystemExit("%d callers never saw the age warning" %
                                 sum(1 for c in conns if AGE_PROMPT not in visible(c.buf)))
            pump(sel, 0.5)
        r["nul_ms"] = [(c.t_nul - c.t_connect) * 1000 for c in conns]
        r["screen_ms"] = [(c.t_screen - c.t_connect) * 1000 for c in conns]
        doors = children(activator.pid)
        r["doors"] = len(doors)
        time.sleep(1.5)
        before = [(cpu_ns(p), switches(p)) for p in doors]
        t0 = time.perf_counter()
        time.sleep(seconds)
        elapsed = time.perf_counter() - t0
        r["elapsed"] = elapsed
        r["cpu"] = sum(cpu_ns(p) - b[0] for p, b in zip(doors, before)) / 1e9 / elapsed
        r["wakeups"] = sum(switches(p) - b[1] for p, b in zip(doors, before)) / elapsed
        r["pss"] = sum(pss_kib(p) for p in doors)
        r["rss"] = sum(status(p, "VmRSS") for p in doors)
        r["private"] = private_by_mapping(doors[0]) if doors else []

        # Some of them play whole tests at once; the rest stay idle.
        rng = random.Random(seed)
        playing = conns[:players]
        plan = {c.index: [rng.choice("Nn") if rng.random() < 0.5 else rng.choice("Yy") for _ in range(50)]
                for c in playing}
        step = {c.index: 0 for c in playing}  # 0 age warning, 1 instructions, 2.. questions, 52 score
        sent_at, sent_ns, waits_for, latencies, arrivals = {}, {}, {}, [], []
        due = {c.index: time.perf_counter() for c in playing}

        def next_key(c):
            s = step[c.index]
            if s == 0:
                return b"Y", b"instructions?"
            if s == 1:
                return b"N", b"Question #1 of 50"
            n = s - 1  # question n answered now
            if n < 50:
                return plan[c.index][n - 1].encode(), b"Question #%d of 50" % (n + 1)
            return plan[c.index][n - 1].encode(), b"percent."

        for c in playing:
            c.buf = b""
        done = set()
        deadline = time.monotonic() + 300
        while len(done) < len(playing):
            if time.monotonic() > deadline:
                raise SystemExit("the players never finished: steps %s" % sorted(step.values()))
            now = time.perf_counter()
            for c in playing:
                if c.index in done or c.index in waits_for or due[c.index] > now:
                    continue
                if step[c.index] >= 2 and QUESTION_PROMPT not in visible(c.buf):
                    continue
                key, wanted = next_key(c)
                c.buf = b""
                waits_for[c.index] = (wanted, QUESTION_PROMPT) if wanted.startswith(b"Question") else (wanted,)
                sent_at[c.index] = time.perf_counter()
                sent_ns[c.index] = time.time_ns()
                c.sock.send(key)
            wait = min([d - time.perf_counter() for i, d in due.items() if i not in waits_for and i not in done] +
                       [0.05])
            for key_, _ in sel.select(max(0.0, wait)):
                c = key_.data
                c.read()
                if c.index in waits_for and all(w in visible(c.buf) for w in waits_for[c.index]):
                    # To the read that brought the screen's end, not to this parse of it.
                    latencies.append((c.t_last - sent_at[c.index]) * 1000)
                    if c.arrived_ns is not None:
                        arrivals.append((c.arrived_ns - sent_ns[c.index]) / 1e6)
                    del waits_for[c.index]
                    step[c.index] += 1
                    due[c.index] = time.perf_counter() + think_ms / 1000.0
                    if step[c.index] == 52:
                        done.add(c.index)
        right = 0
        for c in playing:
            noes = sum(1 for a in plan[c.index] if a in "Nn")
            if b"Your purity score is: %d percent." % (2 * noes) in visible(c.buf):
                right += 1
        r["right"] = right
        r["latencies"] = latencies
        r["arrivals"] = arrivals
        r["idle_alive"] = sum(1 for p in doors if os.path.exists("/proc/%d" % p))
        return r
    finally:
        for c in conns:
            c.sock.close()
        try:
            os.killpg(activator.pid, signal.SIGKILL)
        except OSError:
            pass
        activator.wait()
        for p in children(activator.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append", help="the door (again for another to compare); default build/quibbet")
    ap.add_argument("--callers", type=int, default=1000)
    ap.add_argument("--players", type=int, default=100)
    ap.add_argument("--seconds", type=float, default=60, help="the idle window")
    ap.add_argument("--think-ms", type=float, default=20, help="a player's pause between a screen and the next key")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    named = args.binary or ["build/quibbet"]
    binaries = doorrun.binaries(args.binary)
    # A socket per caller here, and the activator's children inherit theirs.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 2 * args.callers + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want if hard == resource.RLIM_INFINITY else min(hard, want), hard))
    results = [measure(b, args.callers, args.players, args.seconds, args.think_ms, args.seed) for b in binaries]
    n = args.callers
    pct = doorrun.percentile
    print("%d RLogin callers through systemd-socket-activate --accept, idle at the age warning for %.0f s; "
          "then %d play whole tests (%.0f ms between a screen and the next key)"
          % (n, results[0]["elapsed"], args.players, args.think_ms))
    rows = [
        ("binary", named),
        ("doors running", ["%d" % r["doors"] for r in results]),
        ("idle: CPU of all, % of one core", ["%.4f" % (100 * r["cpu"]) for r in results]),
        ("idle: wake-ups of all, per second", ["%.2f" % r["wakeups"] for r in results]),
        ("idle: PSS of all, MiB", ["%.1f" % (r["pss"] / 1024.0) for r in results]),
        ("idle: PSS per door, KiB", ["%.0f" % (r["pss"] / n) for r in results]),
        ("idle: RSS per door, KiB (shared counted in each)", ["%.0f" % (r["rss"] / n) for r in results]),
        ("connection to the NUL answer, p50 / p99, ms",
         ["%.2f / %.2f" % (pct(r["nul_ms"], 50), pct(r["nul_ms"], 99)) for r in results]),
        ("connection to the first screen byte, p50 / p99, ms",
         ["%.1f / %.1f" % (pct(r["screen_ms"], 50), pct(r["screen_ms"], 99)) for r in results]),
        ("players' scores right", ["%d of %d" % (r["right"], args.players) for r in results]),
        ("key to the whole next screen at the caller's socket, p50 / p99, ms",
         ["%.3f / %.3f" % (pct(r["arrivals"], 50), pct(r["arrivals"], 99)) if r["arrivals"] else "n/a"
          for r in results]),
        ("key to the whole next screen as this script read it, p50 / p99, ms",
         ["%.3f / %.3f" % (pct(r["latencies"], 50), pct(r["latencies"], 99)) for r in results]),
        ("keys timed", ["%d" % len(r["latencies"]) for r in results]),
    ]
    width = max(len(r[0]) for r in rows)
    col = max(14, max(len(v) for r in rows for v in r[1]))
    for label, vals in rows:
        print("  %-*s  %s" % (width, label, "  ".join("%*s" % (col, v) for v in vals)))
    for b, r in zip(named, results):
        print("private pages of one idle door (%s), KiB:" % b)
        for kib, name in r["private"][:12]:
            print("  %6d  %s" % (kib, name))


if __name__ == "__main__":
    main()
