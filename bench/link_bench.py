#!/usr/bin/env python3
"""The door's cost and speed on each transport, side by side in one run.

  idle CPU and wakeups   a door waiting at a prompt for --idle-seconds
                         (all transports at once), from /proc/<pid>/schedstat
                         and the context-switch counts in /proc/<pid>/status
  hang-up to exit        caller gone (pipe/socket/pty master closed) or
                         SIGHUP, to the door's end (seen through a pidfd)
  key latency            a key written by the caller to the first byte of
                         the answer, over --keys answers
  write() calls          write() and send() calls per full session and per
                         screen (each answer repaints the question: one
                         screen), counted by strace (else from syscw in
                         /proc/<pid>/io, which misses a socket's sends)
  peak RSS               VmHWM at the end of a session
  first byte             start of the program to the first byte the caller
                         reads (telnet: the option negotiation), and to the
                         first byte of the door's own screen
  lone ESC               ESC alone at the score to the first byte of the
                         exit screen: the 50 ms wait for the rest of a
                         cursor or function key's sequence, and no more

Goals: idle < 0.1% of a core and < 2 wakeups/s; hang-up to exit < 200 ms;
key p99 < 5 ms; <= 3 writes per screen; RSS < 8 MiB; first byte < 50 ms;
lone ESC < 100 ms.
"""

import argparse
import os
import re
import signal
import time

import doorrun


def to_first_prompt(door):
    door.wait_for("Press Y to continue")


def idle(binary, seconds):
    nodes, doors = [], []
    try:
        for t in doorrun.TRANSPORTS:
            node = doorrun.make_node()
            nodes.append(node)
            doors.append(doorrun.Door(binary, t, node))
        for d in doors:
            to_first_prompt(d)
        time.sleep(1.5)  # past the start-up pause
        before = [(d.cpu_ns(), d.switches()) for d in doors]
        t0 = time.perf_counter()
        time.sleep(seconds)
        elapsed = time.perf_counter() - t0
        result = {}
        for d, (cpu0, sw0) in zip(doors, before):
            cpu = (d.cpu_ns() - cpu0) / 1e9
            result[d.transport] = (100.0 * cpu / elapsed, (d.switches() - sw0) / elapsed)
        return result
    finally:
        for d in doors:
            d.kill()
        for n in nodes:
            doorrun.remove_node(n)


def hang_up_to_exit(binary, transport, how, repeats):
    times = []
    for _ in range(repeats):
        node = doorrun.make_node()
        door = doorrun.Door(binary, transport, node)
        try:
            to_first_prompt(door)
            time.sleep(0.3)  # idle at the prompt, as a caller who just left
            t0 = time.perf_counter()
            if how == "line":
                door.hang_up()
            else:
                os.kill(door.pid, signal.SIGHUP)
            t1 = door.wait_exit()
            times.append((t1 - t0) * 1000.0 if t1 else float("inf"))
        finally:
            door.kill()
            doorrun.remove_node(node)
    return times


def session(binary, transport, keys):
    """One long session: latency per answer, writes per screen, RSS, first byte."""
    node = doorrun.make_node()
    door = doorrun.Door(binary, transport, node)
    out = {}
    try:
        # First byte the caller reads, and first byte of the door's screen.
        while not door.received:
            if not door.pump(20):
                raise RuntimeError("no output")
        out["first_byte_ms"] = (time.perf_counter() - door.started) * 1000.0
        while not door.shown():
            if not door.pump(20):
                raise RuntimeError("no screen")
        out["first_screen_ms"] = (time.perf_counter() - door.started) * 1000.0
        pos = door.wait_for("Press Y to continue")
        door.send(b"Y")
        pos = door.wait_for("Do you want instructions?", start=pos)
        door.send(b"N")
        latencies, writes = [], []
        answered = 0
        question = 1
        pos = door.wait_for("Question #1 of 50", start=pos)
        while answered < keys:
            # Let the whole screen arrive before the next key.
            door.pump(0.002)
            w0 = door.write_calls()
            seen = len(door.received)
            t0 = time.perf_counter()
            door.send(b"N")
            while len(door.received) == seen:
                if not door.pump(5):
                    raise RuntimeError("door went away")
            latencies.append((time.perf_counter() - t0) * 1000.0)
            answered += 1
            if question < 50:
                question += 1
                pos = door.wait_for("Question #%d of 50" % question, start=pos)
            else:
                pos = door.wait_for("to quit...", start=pos)
                writes.append(door.write_calls() - w0)
                door.send(b" ")
                question = 1
                pos = door.wait_for("Question #1 of 50", start=pos)
                continue
            time.sleep(0.001)
            writes.append(door.write_calls() - w0)
        door.send(b"Q")
        pos = door.wait_for("Press any key", start=pos)
        time.sleep(0.05)
        out["rss_kib"] = door.status("VmHWM")
        door.send(b"x")
        door.wait_exit()
        out["latencies"] = latencies
        out["writes_per_screen"] = writes
    finally:
        door.kill()
        doorrun.remove_node(node)
    return out


def start_to_link_open(binary, transport):
    """Start of the program to the FOSSIL open (04h), the last step before
    the door's one-second start-up pause: seen as the pty or serial line
    turning raw, or the telnet door's option negotiation arriving. None
    where the open leaves no trace the caller can see (pipes, sockets)."""
    import termios
    if transport not in ("pty", "serial", "telnet"):
        return None
    node = doorrun.make_node()
    door = doorrun.Door(binary, transport, node)
    try:
        if transport == "telnet":
            while not door.received:
                door.pump(20)
            return (time.perf_counter() - door.started) * 1000.0
        probe = door.slave if transport == "serial" else door.master  # a master reads its slave's modes
        deadline = time.monotonic() + 20
        while termios.tcgetattr(probe)[3] & termios.ECHO:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.0002)
        return (time.perf_counter() - door.started) * 1000.0
    finally:
        door.kill()
        doorrun.remove_node(node)


# A key the caller typed, as strace shows the door reading it, and a write
# to anything (write() to a pipe, pty or serial line, send() to a socket).
KEY_READ = re.compile(r'^(?:\d+\s+)?(read|recvfrom)\(\d+, "(N|Y|x|\\33)", .*\)\s+= 1$')
WRITE = re.compile(r'^(?:\d+\s+)?(write|sendto)\(')


def count_writes(trace):
    """From an strace -f log: the writes of the whole session, and those
    after each key but the last up to the next key (one screen each)."""
    total, screens, current = 0, [], None
    with open(trace) as f:
        for line in f:
            line = line.rstrip("\n")
            if KEY_READ.match(line):
                if current is not None:
                    screens.append(current)
                current = 0
            elif WRITE.match(line):
                total += 1
                if current is not None:
                    current += 1
    # The last key ends the door: no screen follows it.
    return total, screens


def writes_per_full_session(binary, transport):
    """write() and send() calls from start to exit of one whole test (53
    keys), and per screen, under strace -f when it is there (syscw in
    /proc/<pid>/io does not count a socket's sends)."""
    node = doorrun.make_node()
    trace = os.path.join(node, "strace.out")
    wrap = ["strace", "-f", "-e", "trace=read,recvfrom,write,sendto", "-o", trace] if have("strace") else None
    door = doorrun.Door(binary, transport, node, wrap=wrap)
    count, screens = None, None
    try:
        pos = door.wait_for("Press Y to continue")
        door.send(b"Y")
        pos = door.wait_for("Do you want instructions?", start=pos)
        door.send(b"N")
        for q in range(1, 51):
            pos = door.wait_for("Question #%d of 50" % q, start=pos)
            door.send(b"N")
        pos = door.wait_for("to quit...", start=pos)
        door.pump(0.05)  # the whole score screen first
        seen = len(door.received)
        t0 = time.perf_counter()
        door.send(b"\x1b")
        while len(door.received) == seen:
            if not door.pump(5):
                raise RuntimeError("door went away")
        esc_ms = (time.perf_counter() - t0) * 1000.0
        pos = door.wait_for("Press any key", start=pos)
        door.send(b"x")
        door.wait_exit()
        if wrap:
            count, screens = count_writes(trace)
    finally:
        door.kill()
        doorrun.remove_node(node)
    return count, esc_ms, screens


def have(program):
    return any(os.access(os.path.join(p, program), os.X_OK) for p in os.environ.get("PATH", "").split(":"))


def figures(binary, args):
    ts = doorrun.TRANSPORTS
    rows = []
    idle_r = idle(binary, args.idle_seconds)
    rows.append(("idle CPU, % of a core", ["%.4f" % idle_r[t][0] for t in ts]))
    rows.append(("idle wakeups/s", ["%.2f" % idle_r[t][1] for t in ts]))
    for how, label in (("line", "hang-up (line) to exit, ms, max"), ("sighup", "SIGHUP to exit, ms, max")):
        vals = []
        for t in ts:
            times = hang_up_to_exit(binary, t, how, args.hangups)
            vals.append("%.1f" % max(times))
        rows.append((label, vals))
    sessions = {t: session(binary, t, args.keys) for t in ts}
    rows.append(("key latency p50, ms", ["%.3f" % doorrun.percentile(sessions[t]["latencies"], 50) for t in ts]))
    rows.append(("key latency p99, ms", ["%.3f" % doorrun.percentile(sessions[t]["latencies"], 99) for t in ts]))
    full = {t: writes_per_full_session(binary, t) for t in ts}
    # Counted by strace where it is there; syscw misses a socket's sends.
    per_screen = {t: full[t][2] or sessions[t]["writes_per_screen"] for t in ts}
    rows.append(("writes per screen, mean", ["%.2f" % (sum(per_screen[t]) / max(1, len(per_screen[t]))) for t in ts]))
    rows.append(("writes per screen, max", ["%d" % max(per_screen[t]) for t in ts]))
    rows.append(("writes per full session (strace)", ["%s" % full[t][0] for t in ts]))
    rows.append(("lone ESC to the exit screen, ms", ["%.1f" % full[t][1] for t in ts]))
    rows.append(("peak RSS (VmHWM), KiB", ["%d" % sessions[t]["rss_kib"] for t in ts]))
    rows.append(("start to first byte, ms", ["%.1f" % sessions[t]["first_byte_ms"] for t in ts]))
    rows.append(("start to first screen byte, ms", ["%.1f" % sessions[t]["first_screen_ms"] for t in ts]))
    opened = {t: start_to_link_open(binary, t) for t in ts}
    rows.append(("start to link open (04h), ms", ["n/a" if opened[t] is None else "%.1f" % opened[t] for t in ts]))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append",
                    help="the door; again for another one (before a change), shown as first / second in each cell")
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--hangups", type=int, default=5)
    args = ap.parse_args()
    binaries = doorrun.binaries(args.binary)
    ts = doorrun.TRANSPORTS

    print("quibbet link benchmark: %s" % " / ".join(binaries))
    print("idle window %.0f s, %d keys per transport, %d hang-ups per kind" % (args.idle_seconds, args.keys, args.hangups))
    each = [figures(b, args) for b in binaries]
    rows = [(label, [" / ".join(r[i][1][c] for r in each) for c in range(len(ts))])
            for i, (label, _) in enumerate(each[0])]

    width = max(len(r[0]) for r in rows)
    col = max(11, max(len(v) for r in rows for v in r[1]))
    print()
    print("%-*s  %s" % (width, "", "  ".join("%*s" % (col, t) for t in ts)))
    for label, vals in rows:
        print("%-*s  %s" % (width, label, "  ".join("%*s" % (col, v) for v in vals)))


if __name__ == "__main__":
    main()
