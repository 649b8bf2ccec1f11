#!/usr/bin/env python3
"""Many doors at once: --nodes doors (default 250), each on a pty of its own
as a BBS node runs it, all idle at the age prompt. As a BBS lays them out,
each has its drop file in its node's folder (node1/, node2/, ... side by
side in one BBS folder), and all run in the door's folder with QUESTION.DAT.
Over --seconds: their CPU time summed as a share of one core, their
wake-ups (context switches) and their memory (PSS splits the pages they
share). Goals: under 2% of one core
for 250; for 1000, under 0.1% of one core and under 0.5 GiB in all.

--binary may be given more than once (the door before and after a change):
each runs in turn with the same nodes and window, and the figures are shown
side by side. Without ptys enough for every node (/proc/sys/kernel/pty/max
less those in use), the doors run on pipes instead.

Bounded: every door gets up to 60 s to reach its prompt, and all of them
are killed and their nodes removed at the end, whatever happened."""

import argparse
import resource
import time

import doorrun


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def free_ptys():
    try:
        with open("/proc/sys/kernel/pty/max") as f:
            most = int(f.read())
        with open("/proc/sys/kernel/pty/nr") as f:
            used = int(f.read())
        return most - used
    except OSError:
        return 0


def measure(binary, nodes, seconds, transport):
    # As a BBS lays it out: the door's folder, and node1/ ... side by side.
    bbs, door_dir, node_dirs = doorrun.make_bbs(nodes)
    doors = []
    try:
        for node_dir in node_dirs:
            doors.append(doorrun.Door(binary, transport, door_dir, drop_dir=node_dir))
        deadline = time.monotonic() + 60
        for d in doors:
            d.wait_for("Press Y to continue", timeout=max(1.0, deadline - time.monotonic()))
        time.sleep(1.5)
        before = [(d.cpu_ns(), d.switches()) for d in doors]
        t0 = time.perf_counter()
        time.sleep(seconds)
        elapsed = time.perf_counter() - t0
        r = {"elapsed": elapsed}
        r["cpu"] = sum(d.cpu_ns() - b[0] for d, b in zip(doors, before)) / 1e9 / elapsed
        r["wakeups"] = sum(d.switches() - b[1] for d, b in zip(doors, before)) / elapsed
        r["rss"] = sum(d.status("VmRSS") for d in doors)
        r["hwm"] = max(d.status("VmHWM") for d in doors)
        r["pss"] = sum(pss_kib(d.pid) for d in doors)
        r["alive"] = sum(1 for d in doors if d.proc.poll() is None)
        # Every node hangs up at once; all doors must end.
        t0 = time.perf_counter()
        for d in doors:
            d.hang_up()
        ended = [d.wait_exit(timeout=20) for d in doors]
        r["ended"] = sum(1 for e in ended if e)
        r["slowest"] = max((e - t0) * 1000 for e in ended if e) if any(ended) else float("nan")
        return r
    finally:
        for d in doors:
            d.kill()
        doorrun.remove_node(bbs)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append",
                    help="the door (again for another one to compare); default build/quibbet")
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--transport", default="pty", choices=doorrun.TRANSPORTS)
    args = ap.parse_args()
    named = args.binary or ["build/quibbet"]  # as the table shows them
    binaries = doorrun.binaries(args.binary)
    # A pty master or a pipe end or two per door, and the bench's own.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4 * args.nodes + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, want) if hard != resource.RLIM_INFINITY else want, hard))
    transport = args.transport
    if transport in ("pty", "serial") and free_ptys() < args.nodes + 16:
        print("only %d ptys free: the doors run on pipes" % free_ptys())
        transport = "pipe"
    n = args.nodes
    results = [measure(b, n, args.seconds, transport) for b in binaries]
    print("%d doors on %s links, idle at a prompt for %.0f s" % (n, transport, results[0]["elapsed"]))
    rows = [
        ("binary", named),
        ("total CPU, % of one core", ["%.4f" % (100 * r["cpu"]) for r in results]),
        ("CPU per door, % of one core", ["%.6f" % (100 * r["cpu"] / n) for r in results]),
        ("total wakeups per second", ["%.2f" % r["wakeups"] for r in results]),
        ("wakeups per door per minute", ["%.2f" % (60 * r["wakeups"] / n) for r in results]),
        ("total PSS, MiB", ["%.1f" % (r["pss"] / 1024.0) for r in results]),
        ("PSS per door, KiB", ["%.0f" % (r["pss"] / n) for r in results]),
        ("RSS per door, KiB (shared counted in each)", ["%.0f" % (r["rss"] / n) for r in results]),
        ("peak RSS (VmHWM) of the largest, KiB", ["%d" % r["hwm"] for r in results]),
        ("still running", ["%d of %d" % (r["alive"], n) for r in results]),
        ("all hung up: ended", ["%d of %d" % (r["ended"], n) for r in results]),
        ("all hung up: last end after, ms", ["%.0f" % r["slowest"] for r in results]),
    ]
    width = max(len(r[0]) for r in rows)
    col = max(14, max(len(v) for r in rows for v in r[1]))
    for label, vals in rows:
        print("  %-*s  %s" % (width, label, "  ".join("%*s" % (col, v) for v in vals)))


if __name__ == "__main__":
    main()
