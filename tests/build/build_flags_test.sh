#!/bin/sh
# What the Makefile configures, each in a scratch folder: make's build (the
# sysop's) compiles without -Werror and without the tests; make test's two
# builds compile every file with -Werror.
set -eu
source_dir=$1
scratch=$(mktemp -d /tmp/quibbet-flags-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# Only the Makefile's flags: none a package build (dpkg-buildpackage) exports.
unset MAKEFLAGS MFLAGS MAKELEVEL CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

fail() { echo "FAIL: $*"; exit 1; }

# Every compile command of a build folder, one a line.
commands() { grep '"command":' "$1/compile_commands.json"; }

# The packages are make test's business (-o: not remade here).
make -s -o deps -o test-deps -C "$source_dir" BUILD="$scratch/plain" "$scratch/plain/build.ninja"
commands "$scratch/plain" | grep -q 'door/main.cpp' || fail "make's build compiles no door/main.cpp"
if commands "$scratch/plain" | grep -q -- '-Werror'; then fail "make's build has -Werror"; fi
if commands "$scratch/plain" | grep -q -- '_test.cpp'; then fail "make's build compiles the tests"; fi

make -s -o deps -o test-deps -C "$source_dir" BUILD="$scratch/test" ASAN_BUILD="$scratch/asan" test-configure
for dir in test asan; do
  commands "$scratch/$dir" | grep -q -- '_test.cpp' || fail "make test's $dir build has no tests"
  if commands "$scratch/$dir" | grep -v -q -- '-Werror'; then fail "make test's $dir build compiles without -Werror"; fi
done
# A compiler that warns where ours does not (here a #warning in every file):
# in a folder make test left with -Werror, make still builds the door.
printf '#warning "a warning a newer compiler gives"\n' >"$scratch/warn.h"
make -s -o deps -o test-deps -C "$source_dir" BUILD="$scratch/warn" "$scratch/warn/build.ninja"
cmake -S "$source_dir" -B "$scratch/warn" -DQUIBBET_WERROR=ON -DCMAKE_CXX_FLAGS="-include $scratch/warn.h" >/dev/null
make -s -o deps -C "$source_dir" BUILD="$scratch/warn" JOBS=4 build >"$scratch/warn.log" 2>&1 ||
  { cat "$scratch/warn.log"; fail "make gave no door where the compiler warns"; }
[ -x "$scratch/warn/quibbet" ] || fail "make gave no door where the compiler warns"
grep -q 'building again without -Werror' "$scratch/warn.log" || fail "the door was built with -Werror"
echo "make: no -Werror, no tests, a door despite warnings; make test: -Werror on every file of both builds"
