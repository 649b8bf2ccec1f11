#!/bin/sh
# The door server's units under systemd as PID 1: the Debian package
# installed in a fresh Debian 12 root, the root booted with systemd-nspawn
# (a network of its own: loopback only), the sockets enabled as the guide
# has a sysop do it, and callers playing over RLogin and telnet with real
# clients (systemd_calls.py, run from this machine in the booted one's
# network); then MemoryMax= and TasksMax= read back under the same root
# booted by qemu. Run by make check-systemd (after make deb), as root; not
# part of make test. The machines are halted and the root removed on every
# way out.
set -eu
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/debian/debian_root.sh"
scratch=$(mktemp -d /var/tmp/quibbet-systemd-XXXXXX)
machine=quibbet-check-$$
nspawn=""
calls=""
qemu=""
fail() { echo "FAIL: $*"; exit 1; }
# Waits up to $1 seconds for the shell command $2 to succeed.
wait_for() {
  for _ in $(seq $(($1 * 10))); do
    if eval "$2" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
halt() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    # One SIGTERM halts the machine as a poweroff would; a second ends it.
    kill -TERM "$nspawn"
    wait_for 30 '! kill -0 "$nspawn"' || { kill -TERM "$nspawn"; sleep 1; kill -KILL "$nspawn" 2>/dev/null || true; }
    wait "$nspawn" 2>/dev/null || true
  fi
  nspawn=""
}
cleanup() {
  for p in $calls $qemu; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  halt
  rm -rf "$scratch"
  rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

make_root "$scratch/root"
cp "$deb" "$scratch/root/tmp/quibbet.deb"
sed '1s/.*/Have you ever waved back at someone who was waving at another person?\r/' \
  "$source_dir/QUESTION.DAT" >"$scratch/root/tmp/QUESTION.DAT"
in_root "$scratch/root" '
  dpkg -i /tmp/quibbet.deb >/dev/null 2>&1 || true
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq >/dev/null
  dpkg-query -W -f="\${Status}\n" quibbet | grep -qx "install ok installed" || { echo "FAIL: not installed"; exit 1; }
  # A question file the sysop chose for telnet callers, named as the guide
  # shows (a drop-in, what systemctl edit writes).
  mkdir -p /srv/quibbet /etc/systemd/system/quibbet-telnet@.service.d
  mv /tmp/QUESTION.DAT /srv/quibbet/QUESTION.DAT
  printf "[Service]\nEnvironment=QUIBBET_QUESTIONS=/srv/quibbet/QUESTION.DAT\n" \
    >/etc/systemd/system/quibbet-telnet@.service.d/override.conf
  rm /tmp/quibbet.deb
'

systemd-nspawn --quiet -D "$scratch/root" -M "$machine" --register=no --keep-unit --private-network \
  --boot --console=pipe </dev/null >"$scratch/console.log" 2>&1 &
nspawn=$!
leader_of() { for p in $(ps -o pid= --ppid "$nspawn"); do [ "$(cat /proc/$p/comm)" = systemd ] && echo $p; done; }
wait_for 30 'test -n "$(leader_of)"' || { cat "$scratch/console.log"; fail "systemd-nspawn booted no systemd"; }
leader=$(leader_of)
in_machine() { timeout 60 nsenter -t "$leader" -a /bin/sh -c "$1"; }
wait_for 30 'in_machine "test -S /run/systemd/private"' || fail "systemd in the machine never listened for systemctl"
state=$(in_machine 'systemctl is-system-running --wait' || true)
[ "$state" = running ] || { in_machine 'systemctl --failed --no-pager' || true; fail "the machine is $state, not running"; }
echo "ok: $(in_machine 'systemctl --version | head -1') booted as PID 1 ($(in_machine 'cat /proc/1/comm'))" \
  "with systemd-nspawn $(systemd-nspawn --version | head -1 | cut -d" " -f2)"

# As the guide has the sysop do it.
in_machine 'systemctl enable --now quibbet-rlogin.socket quibbet-telnet.socket' >/dev/null 2>&1 ||
  fail "systemctl enable --now of the two sockets"
# In the background, so that a signal to this script ends it at once.
timeout 300 nsenter -t "$leader" -n /usr/bin/python3 "$source_dir/tests/debian/systemd_calls.py" "$leader" &
calls=$!
wait "$calls" || fail "the calls under systemd (above)"
calls=""

halt

# MemoryMax= and TasksMax= need systemd to hold the memory and pids cgroup
# controllers, which a container on a cgroup v1 host does not get: the
# same root, with Debian's kernel, booted by qemu (emulated: nothing is
# asked of the host's virtualisation) for one caller whose cgroup is read.
in_root "$scratch/root" 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-image-amd64 >/dev/null'
cp "$source_dir/tests/debian/systemd_limits.sh" "$scratch/root/root/limits.sh"
printf '[Unit]\nAfter=multi-user.target\nSuccessAction=poweroff\nFailureAction=poweroff\n[Service]\nType=oneshot\nExecStart=/bin/bash /root/limits.sh\n' \
  >"$scratch/root/etc/systemd/system/quibbet-limits.service"
ln -s /etc/systemd/system/quibbet-limits.service "$scratch/root/etc/systemd/system/multi-user.target.wants/"
echo "/dev/vda / ext4 rw 0 1" >"$scratch/root/etc/fstab"
mkfs.ext4 -q -d "$scratch/root" "$scratch/disk.img" 4G >/dev/null
kernel=$(ls "$scratch"/root/boot/vmlinuz-* | tail -1)
initrd=$(ls "$scratch"/root/boot/initrd.img-* | tail -1)
timeout 300 qemu-system-x86_64 -accel tcg,thread=multi -m 1024 -smp 2 -kernel "$kernel" -initrd "$initrd" \
  -append "root=/dev/vda rw console=ttyS0 quiet" -drive file="$scratch/disk.img",format=raw,if=virtio \
  -nic none -display none -serial file:"$scratch/serial.log" -no-reboot </dev/null &
qemu=$!
wait "$qemu" || { tail -c 2000 "$scratch/serial.log"; fail "the virtual machine did not power off within 300 s"; }
qemu=""
debugfs -R "cat /root/limits.log" "$scratch/disk.img" 2>/dev/null >"$scratch/limits.log"
cat "$scratch/limits.log"
grep -q "^limits: done" "$scratch/limits.log" || { tail -c 2000 "$scratch/serial.log"; fail "the limits were never read"; }
if grep -q "^FAIL" "$scratch/limits.log"; then fail "MemoryMax= or TasksMax= (above)"; fi

echo "check-systemd: $(basename "$1") serves RLogin and telnet callers under systemd as PID 1, sandboxed and limited"
