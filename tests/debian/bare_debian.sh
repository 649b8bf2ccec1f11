#!/bin/sh
# The README's two commands on a bare Debian 12 (no make, no git), as a
# new sysop types them: a clone of this repository's HEAD in a fresh root,
# ./make run playing a local call from keys on stdin, then ./make test.
# Run by make check-bare-debian, as root; not part of make test.
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/debian/debian_root.sh"
scratch=$(mktemp -d /var/tmp/quibbet-bare-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

make_root "$scratch/root"
git clone --quiet --no-hardlinks "$source_dir" "$scratch/root/root/quibbet"
in_root "$scratch/root" '
  cd /root/quibbet
  if command -v make >/dev/null || command -v git >/dev/null; then echo "FAIL: the root is not bare"; exit 1; fi
  # A name (Enter alone: Sysop), Y at the age warning, N to the
  # instructions, Q at the first question, a key at the exit screen.
  printf "\rYNQ " | QUIBBET_LOG=/root/play.log ./make run 2>/root/screen.txt
  grep -q "link local" /root/play.log || { cat /root/play.log; echo "FAIL: ./make run played no local call"; exit 1; }
  grep -q "end: the door finished, exit code 0" /root/play.log || { cat /root/play.log; echo "FAIL: ./make run"; exit 1; }
  ./make test
'
echo "check-bare-debian: ./make run and ./make test pass on a bare Debian 12"
