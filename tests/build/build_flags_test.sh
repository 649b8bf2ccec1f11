#!/bin/sh
# What the Makefile configures, each in a scratch folder: make's build (the
# sysop's) compiles without -Werror and without the tests; make test's two
# builds compile every file with -Werror.
set -eu
source_dir=$1
scratch=$(mktemp -d /tmp/quibbet-flags-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL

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
echo "make: no -Werror, no tests; make test: -Werror on every file of both builds"
