#!/usr/bin/env python3
"""Many doors at once: --nodes doors (default 250), each on a pty of its own
as a BBS node runs it, all idle at the age prompt; their CPU time summed
over --seconds, as a share of one core. Goal: under 2% of one core for 250.

Bounded: every door gets up to 60 s to reach its prompt, and all of them
are killed and their nodes removed at the end, whatever happened."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doorrun  # noqa: E402


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "quibbet"))
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--transport", default="pty", choices=doorrun.TRANSPORTS)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    node = doorrun.make_node()  # one node directory: the doors only read it
    doors = []
    try:
        for _ in range(args.nodes):
            doors.append(doorrun.Door(binary, args.transport, node))
        deadline = time.monotonic() + 60
        for d in doors:
            d.wait_for("Press Y to continue", timeout=max(1.0, deadline - time.monotonic()))
        time.sleep(1.5)
        before = [(d.cpu_ns(), d.switches()) for d in doors]
        t0 = time.perf_counter()
        time.sleep(args.seconds)
        elapsed = time.perf_counter() - t0
        cpu = sum(d.cpu_ns() - b[0] for d, b in zip(doors, before)) / 1e9
        wakeups = sum(d.switches() - b[1] for d, b in zip(doors, before)) / elapsed
        rss = sum(d.status("VmRSS") for d in doors)
        pss = sum(pss_kib(d.pid) for d in doors)
        alive = sum(1 for d in doors if d.proc.poll() is None)
        print("%d doors on %s links, idle at a prompt for %.0f s" % (args.nodes, args.transport, elapsed))
        print("  total CPU:        %.3f%% of one core (%.4f%% per door)" % (100 * cpu / elapsed, 100 * cpu / elapsed / args.nodes))
        print("  total wakeups/s:  %.1f (%.2f per door)" % (wakeups, wakeups / args.nodes))
        print("  total RSS:        %.1f MiB (%.0f KiB per door, shared libraries counted in each)"
              % (rss / 1024.0, rss / args.nodes))
        print("  total PSS:        %.1f MiB (%.0f KiB per door, shared pages split)" % (pss / 1024.0, pss / args.nodes))
        print("  still running:    %d of %d" % (alive, args.nodes))
        # Every node hangs up at once; all doors must end.
        t0 = time.perf_counter()
        for d in doors:
            d.hang_up()
        ended = [d.wait_exit(timeout=20) for d in doors]
        slowest = max((e - t0) * 1000 for e in ended if e) if any(ended) else float("nan")
        print("  all hung up:      %d of %d ended, the last %.0f ms after the first hang-up"
              % (sum(1 for e in ended if e), args.nodes, slowest))
    finally:
        for d in doors:
            d.kill()
        doorrun.remove_node(node)


if __name__ == "__main__":
    main()
