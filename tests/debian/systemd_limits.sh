#!/bin/bash
# Run at boot in the virtual machine of systemd_check.sh (a kernel of its
# own, cgroup v2): one RLogin caller, and the instance's MemoryMax and
# TasksMax read back from its cgroup. Writes ok and FAIL lines, then
# "limits: done", to /root/limits.log; its unit then powers the machine off.
exec >/root/limits.log 2>&1
fail() { echo "FAIL: $*"; }
finish() { echo "limits: done"; exit 0; }
[ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] || { fail "no cgroup v2 hierarchy"; finish; }
exec 3<>/dev/tcp/127.0.0.1/513 || { fail "no connection to port 513"; finish; }
printf '\0me\0Jane Doe\0ansi/38400\0' >&3
# A NUL answers the header; then the age warning.
IFS= read -r -d '' -t 20 -u 3 _ || { fail "no answer to the RLogin header"; finish; }
unit=""
for _ in $(seq 200); do
  unit=$(systemctl list-units --plain --no-legend 'quibbet-rlogin@*' | cut -d' ' -f1)
  [ -n "$unit" ] && break
  sleep 0.1
done
[ -n "$unit" ] || { fail "no instance for the call"; finish; }
cg=/sys/fs/cgroup$(systemctl show -P ControlGroup "$unit")
sleep 2  # the door's pause after the header, and its first screens
printf 'Y' >&3
sleep 2
read_cg() { cat "$cg/$1" 2>/dev/null || echo none; }
memory_max=$(read_cg memory.max) pids_max=$(read_cg pids.max)
memory=$(read_cg memory.current) pids=$(read_cg pids.current)
[ "$memory_max" = 33554432 ] || fail "memory.max of the instance is $memory_max, not MemoryMax=32M"
[ "$pids_max" = 4 ] || fail "pids.max of the instance is $pids_max, not TasksMax=4"
[ "$pids" = 1 ] || fail "the instance has $pids tasks, not the door alone"
grep -q "^oom_kill 0" "$cg/memory.events" || fail "the door was killed for memory: $(tr '\n' ' ' <"$cg/memory.events")"
grep -q "^max 0" "$cg/pids.events" || fail "the door was refused a task: $(cat "$cg/pids.events")"
[ "$(systemctl is-active "$unit")" = active ] || fail "the instance ended under its limits"
exec 3<&-
echo "ok: under $(systemctl --version | head -1) on $(uname -r), cgroup v2: $unit has memory.max $memory_max" \
  "and pids.max $pids_max, the door using $((memory / 1024)) kB and $pids task"
finish
