#!/bin/sh
# The Debian package in a fresh Debian 12 root, as a sysop installs it:
# dpkg -i, then apt-get -f install for its dependencies; a call played
# from a folder of the sysop's with the sample DOOR.SYS; then dpkg --purge
# leaves nothing of it behind. Run by make check-deb (after make deb), as
# root; not part of make test.
set -eu
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/debian/debian_root.sh"
scratch=$(mktemp -d /var/tmp/quibbet-deb-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

make_root "$scratch/root"
cp "$deb" "$scratch/root/tmp/quibbet.deb"
in_root "$scratch/root" '
  fail() { echo "FAIL: $*"; exit 1; }
  # What is on the machine before, to compare with after the purge.
  everything() { find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /var/cache \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log -o -path /home/sysop/door \) -prune -o -print | sort; }
  useradd --create-home sysop
  everything >/tmp/before
  if dpkg -i /tmp/quibbet.deb; then fail "dpkg -i found the dependencies in a fresh root"; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq >/dev/null
  dpkg-query -W -f="\${Status}\n" quibbet | grep -qx "install ok installed" || fail "not installed"

  # The sysop plays a first call in a folder of their own (/usr/games is on
  # their PATH), the caller on stdin and stdout: Y at the age warning, N to
  # the instructions, Q at the first question, a key at the exit screen.
  runuser -l sysop -c "
    set -e
    mkdir door && cd door
    cp /usr/share/games/quibbet/QUESTION.DAT .
    quibbet --version | grep -qx \"quibbet 1.7\"
    printf YNQ\\  | QUIBBET_LOG=\$HOME/door/log quibbet /N1 /D/usr/share/games/quibbet/DOOR.SYS >screen
  " || fail "the sysop'\''s call"
  grep -q "start: node 1, caller \"SAMPLE CALLER\", emulation ANSI" /home/sysop/door/log || fail "no call in the log"
  grep -q "Have you ever" /home/sysop/door/screen || fail "no question reached the caller"
  if command -v man >/dev/null; then man -w 6 quibbet | grep -q /usr/share/man/man6/quibbet.6 || fail "no manual page"; fi
  for f in /usr/share/doc/quibbet/copyright /usr/share/doc/quibbet/SYSOPS.md.gz /usr/share/games/quibbet/DOOR.SYS \
           /usr/share/games/quibbet/quibbet.logrotate; do
    [ -f "$f" ] || fail "$f is not installed"
  done

  # The sample logrotate file, as the guide has the sysop put it in place,
  # rotates the log the door appends to.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq logrotate >/dev/null
  sed "s/ bbs bbs/ sysop sysop/" /usr/share/games/quibbet/quibbet.logrotate >/etc/logrotate.d/quibbet
  cp /home/sysop/door/log /var/log/quibbet.log
  logrotate --force --state /tmp/logrotate.state /etc/logrotate.d/quibbet
  [ -s /var/log/quibbet.log.1 ] && [ -f /var/log/quibbet.log ] || fail "the sample logrotate file rotates nothing"
  [ "$(stat -c %U /var/log/quibbet.log)" = sysop ] || fail "the new log is not the sysop'\''s"
  rm -f /etc/logrotate.d/quibbet /var/log/quibbet.log*

  dpkg --purge quibbet
  if dpkg-query -W quibbet 2>/dev/null; then fail "dpkg still knows quibbet after the purge"; fi
  if ls /var/lib/dpkg/info/quibbet.* 2>/dev/null; then fail "dpkg keeps files of quibbet after the purge"; fi
  rm -rf /home/sysop/door
  everything >/tmp/after
  # What was there before and not now, or now and not before, besides
  # what apt-get -f install brought (the dependencies and their files).
  left=$(comm -13 /tmp/before /tmp/after | grep -i quibbet || true)
  [ -z "$left" ] || fail "left after the purge: $left"
'
echo "check-deb: $(basename "$1") installs, plays a call and purges cleanly on Debian 12"
