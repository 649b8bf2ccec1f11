#!/bin/sh
# make for a machine that may not have it yet: a bare Debian has no make.
# Installs it from Debian when it is missing, then hands every argument on
# to it in this folder: ./make run, ./make test, ./make install ...
set -e
if ! command -v make >/dev/null 2>&1; then
  echo "installing: make"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq make >/dev/null
fi
cd "$(dirname "$0")"
exec make "$@"
