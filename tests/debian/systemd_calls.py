#!/usr/bin/python3
"""Calls to the door server's units under a booted systemd, for
systemd_check.sh: run in the machine's network namespace (nsenter -n),
with the machine's leader process as its argument, to reach systemctl,
journalctl and /proc inside it (nsenter -a). Real clients on ptys (Debian's
rlogin, inetutils telnet) and raw sockets call in on 127.0.0.x. Every wait
is bounded; a check that fails prints a FAIL line and the script ends 1."""

import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from serve_e2e import RLOGIN, TELNET, Client, play_whole_test, read_until  # noqa: E402

LEADER = sys.argv[1]
WAIT_S = 20  # a bound for each wait, never a measurement
# The door's folder the check set up for telnet callers: its first question.
SYSOP_QUESTION = "Have you ever waved back at someone who was waving at another person?"


def fail(why):
    print("FAIL: " + why, flush=True)
    sys.exit(1)


def inside(command, check=False):
    """A shell command run in the machine; its output."""
    r = subprocess.run(["nsenter", "-t", LEADER, "-a", "/bin/sh", "-c", command], capture_output=True, text=True,
                       timeout=WAIT_S)
    if check and r.returncode != 0:
        fail("in the machine, %r: %s" % (command, r.stderr.strip()))
    return r.stdout


def units(prefix):
    """The running door instances of quibbet-<prefix>@.service."""
    return inside("systemctl list-units --plain --no-legend --state=active,activating,deactivating "
                  "'quibbet-%s@*.service' | cut -d' ' -f1" % prefix).split()


def wait_until(what, test):
    deadline = time.monotonic() + WAIT_S
    while True:
        got = test()
        if got:
            return got
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.05)


def wait_gone(unit):
    """Waits for an instance to end; how long it took."""
    start = time.monotonic()
    wait_until("%s still runs %d s after its caller hung up" % (unit, WAIT_S),
               lambda: inside("systemctl is-active %s" % unit).strip() in ("inactive", "failed", "unknown"))
    return time.monotonic() - start


def journal(unit):
    """The door's own log lines of one instance."""
    return inside("journalctl --no-pager -o cat -t quibbet _SYSTEMD_UNIT=%s" % unit)


def one_unit(prefix):
    return wait_until("no quibbet-%s@ instance started for the call" % prefix,
                      lambda: units(prefix)[0] if len(units(prefix)) == 1 else None)


def instance_of(unit):
    """systemd's count and the caller's port from the instance name
    (<count>-<local address:port>-<peer address:port>)."""
    m = re.match(r"quibbet-\w+@(\d+)-.*:(\d+)\.service$", unit)
    if not m:
        fail("an instance name with no count and peer port: " + unit)
    return int(m.group(1)), int(m.group(2))


def check_sandbox(unit):
    """What the running door is allowed, seen from inside the machine."""
    shown = dict(line.split("=", 1) for line in inside(
        "systemctl show -p MainPID,User,DynamicUser,ProtectSystem,ProtectHome,PrivateTmp,NoNewPrivileges,"
        "MemoryMax,TasksMax,MemoryCurrent,TasksCurrent %s" % unit).split("\n") if "=" in line)
    want = {"DynamicUser": "yes", "User": "quibbet-rlogin", "ProtectSystem": "strict", "ProtectHome": "yes",
            "PrivateTmp": "yes", "NoNewPrivileges": "yes", "MemoryMax": str(32 << 20), "TasksMax": "4"}
    for name, value in want.items():
        if shown.get(name) != value:
            fail("%s: %s=%s, not %s" % (unit, name, shown.get(name), value))
    pid = shown["MainPID"]
    status = inside("cat /proc/%s/status" % pid)
    uid = int(re.search(r"^Uid:\s+(\d+)", status, re.M).group(1))
    if not 61184 <= uid <= 65519:
        fail("the door runs as uid %d, not a dynamic user's (61184-65519)" % uid)
    if "quibbet" in inside("cat /etc/passwd"):
        fail("the dynamic user is written in /etc/passwd")
    if "direct:%d" % uid not in inside("ls /run/systemd/dynamic-uid"):
        fail("uid %d is not one systemd made for a dynamic user" % uid)
    # MemoryMax and TasksMax are enforced only where systemd holds those
    # cgroup controllers: the door must fit them with room to spare.
    threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
    resident = int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.M).group(1))
    if threads > 1 or resident > 8 << 10:
        fail("the door has %d threads and %d kB resident: near TasksMax=4 or MemoryMax=32M" % (threads, resident))
    shown["resident"] = resident
    for field, value in (("NoNewPrivs", "1"), ("CapEff", "0000000000000000"), ("Seccomp", "2")):
        if not re.search(r"^%s:\s+%s$" % (field, value), status, re.M):
            fail("the door's %s is not %s" % (field, value))
    # As the door, in its mount namespace: places anyone may write to,
    # which the settings must close (and the machine's own /tmp has a file
    # the door must not see).
    inside("mkdir -p /srv/open /home/open && chmod 1777 /srv/open /home/open && "
           "touch /tmp/the-machines-own-tmp", check=True)
    as_door = "nsenter -t %s -m -S %d -G %d sh -c " % (pid, uid, uid)
    probes = [
        ("ProtectSystem=strict", "touch /srv/open/x.$$"),
        ("ProtectHome=yes", "ls /home/open"),
        ("PrivateTmp=yes", "test -e /tmp/the-machines-own-tmp"),
    ]
    for setting, probe in probes:
        # The same user outside the door's namespace can: the probe means something.
        if "can" not in inside("nsenter -S %d -G %d sh -c '%s && echo can'" % (uid, uid, probe)):
            fail("the probe of %s fails outside the door too: %r" % (setting, probe))
        if "broken" in inside(as_door + "'%s 2>/dev/null && echo broken'" % probe):
            fail("%s does not hold: the door could %r" % (setting, probe))
    if "ok" not in inside(as_door + "'touch /tmp/mine && echo ok'"):
        fail("the door cannot write in its own /tmp")
    mounts = inside("cat /proc/%s/mountinfo" % pid)
    root = [m for m in mounts.splitlines() if m.split()[4] == "/"]
    if not root or "ro" not in root[-1].split()[5].split(","):
        fail("/ is not read-only for the door")
    print("ok: %s runs as dynamic user quibbet-rlogin (uid %d), no capabilities, no new privileges, "
          "seccomp on; the system read-only, /home hidden, its own /tmp" % (unit, uid), flush=True)
    return shown


def rlogin_call_plays_to_a_score():
    c = Client([RLOGIN, "-l", "Jane Doe", "127.0.0.1"], "ansi-bbs")
    try:
        c.wait_for("to continue or")
        unit = one_unit("rlogin")
        shown = check_sandbox(unit)
        play_whole_test(c)
        if c.finish() is None:
            fail("the rlogin client still runs after the door's exit screen")
    finally:
        c.close()
    took = wait_gone(unit)
    count, port = instance_of(unit)
    log = journal(unit)
    want = [
        'rlogin call from 127.0.0.1 port %d: "Jane Doe", terminal "ansi-bbs" (ANSI), 38400 bps, node %d, 60 minutes'
        % (port, count + 1),
        'start: node %d, caller "Jane Doe", emulation ANSI' % (count + 1),
        "end: the door finished, exit code 0",
    ]
    for line in want:
        if line not in log:
            fail("the journal of %s lacks %r:\n%s" % (unit, line, log))
    accounted = "%s (the door's peak: %d kB resident, 1 task)" % (
        "not enforced in this container (no memory or pids cgroup controller for systemd; qemu next)"
        if shown.get("MemoryCurrent", "[not set]") == "[not set]" else "accounted", shown["resident"])
    print("ok: an rlogin caller played to a score; the journal has the call from 127.0.0.1 port %d as node %d; "
          "the instance ended %.1f s after the door's last screen" % (port, count + 1, took), flush=True)
    return accounted


def telnet_caller_hangs_up_mid_test():
    c = Client([TELNET, "127.0.0.1"], "xterm")
    try:
        c.wait_for("* Enter your name: ")
        c.send("Jo Tester\r")
        c.wait_for("to continue or")
        c.send("Y")
        c.wait_for("instructions?")
        c.send("N")
        c.wait_for("Question #1 of 50")
        c.wait_for(SYSOP_QUESTION)
        c.send("N")
        c.wait_for("Question #2 of 50")
        unit = one_unit("telnet")
        # The caller's terminal goes away mid-test: its connection closes.
        c.proc.kill()
        c.proc.wait()
    finally:
        c.close()
    took = wait_gone(unit)
    count, port = instance_of(unit)
    log = journal(unit)
    for line in ('telnet call from 127.0.0.1 port %d: "Jo Tester"' % port, "node %d, 60 minutes" % (count + 1),
                 "end: carrier lost"):
        if line not in log:
            fail("the journal of %s lacks %r:\n%s" % (unit, line, log))
    print("ok: a telnet caller played questions from the sysop's folder and hung up mid-test: "
          "%s ended %.1f s later, carrier lost, node %d" % (unit, took, count + 1), flush=True)


def connect(source):
    """A raw RLogin connection from 127.0.0.<source>; whether the door
    answered it (False: closed with nothing sent)."""
    s = socket.socket()
    s.settimeout(WAIT_S)
    s.bind(("127.0.0.%d" % source, 0))
    s.connect(("127.0.0.1", 513))
    s.sendall(b"\0me\0Caller %d\0ansi/38400\0" % source)
    try:
        got = read_until(s, lambda g: len(g) > 0)
    except (AssertionError, ConnectionResetError):
        got = b""
    return s, got[:1] == b"\0"


def max_connections_are_honoured():
    """The shipped limits, MaxConnections=256 and MaxConnectionsPerSource=32:
    32 callers from 127.0.0.1 and a 33rd dropped, then 224 from seven other
    addresses and a 257th in all dropped."""
    held = []
    try:
        plan = [(1, 32, True), (1, 1, False)] + [(n, 32, True) for n in range(2, 9)] + [(9, 1, False)]
        for source, times, answered in plan:
            for _ in range(times):
                s, got = connect(source)
                if got != answered:
                    fail("a caller from 127.0.0.%d with %d others on was %s" % (source, len(held),
                                                                             "answered" if got else "dropped"))
                if answered:
                    held.append(s)
                else:
                    s.close()
        running = wait_until("not 256 instances for 256 callers",
                             lambda: len(units("rlogin")) == 256 and units("rlogin"))
        # The sysop ends one call: its caller's connection closes.
        stopped = [u for u in running if instance_of(u)[1] == held[0].getsockname()[1]]
        if not stopped:
            fail("no instance for the first caller among %s" % running)
        inside("systemctl stop " + stopped[0], check=True)
        try:
            read_until(held[0], lambda g: False)
        except (AssertionError, ConnectionResetError):
            pass
        except socket.timeout:
            fail("systemctl stop %s left its caller connected" % stopped[0])
    finally:
        for s in held:
            s.close()
    wait_until("instances still run %d s after their callers hung up: %s" % (WAIT_S, units("rlogin")[:5]),
               lambda: not units("rlogin"))
    nodes = set()
    for unit in running[:3] + running[-3:]:
        count, port = instance_of(unit)
        nodes.add(count + 1)
        if "port %d: \"Caller" % port not in journal(unit) or "node %d," % (count + 1) not in journal(unit):
            fail("the journal of %s lacks its call as node %d:\n%s" % (unit, count + 1, journal(unit)))
    dropped = inside("journalctl --no-pager -o cat -u quibbet-rlogin.socket")
    if dropped.count("Too many incoming connections") != 2:
        fail("the socket's journal does not say it dropped two connections:\n" + dropped)
    for line in dropped.splitlines():
        if "Too many" in line:
            print("  the socket's journal: " + line, flush=True)
    print("ok: MaxConnections=256 and MaxConnectionsPerSource=32 held: a 33rd caller from one address and a 257th "
          "in all were dropped with nothing sent; systemctl stop ended a call, and the other instances ended when "
          "their callers hung up (nodes %s among them)" % ", ".join(str(n) for n in sorted(nodes)), flush=True)


def main():
    for name in ("quibbet-rlogin.socket", "quibbet-telnet.socket"):
        if inside("systemctl is-active %s" % name).strip() != "active":
            fail(name + " is not listening")
    accounted = rlogin_call_plays_to_a_score()
    telnet_caller_hangs_up_mid_test()
    max_connections_are_honoured()
    print("note: MemoryMax=32M and TasksMax=4 are set on each instance, %s" % accounted, flush=True)


if __name__ == "__main__":
    try:
        main()
    except subprocess.TimeoutExpired as e:
        fail("no answer within %d s from %s" % (WAIT_S, e.cmd))
    except AssertionError as e:
        fail(str(e))
