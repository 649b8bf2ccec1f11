# Sourced by the checks in a fresh Debian 12 root (bare_debian.sh,
# deb_check.sh), which run as root on a Debian machine with mmdebstrap.

# The machine's own Debian apt sources, which the root gets too.
debian_sources() {
  for f in "${QUIBBET_APT_SOURCES:-}" /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -n "$f" ] && [ -s "$f" ]; then echo "$f"; return 0; fi
  done
  echo "no apt sources on this machine (set QUIBBET_APT_SOURCES)" >&2
  return 1
}

# make_root DIR: a Debian 12 root of the required and important packages
# only, what the installer gives with no tasks picked.
make_root() {
  sources=$(debian_sources)
  mmdebstrap --variant=important --quiet bookworm "$1" "$sources"
  # Its libraries were all just written, and the page cache holds them as
  # the writes left it, in large pieces that map far more of a library
  # into each process than a booted machine's cache (libc: 300 kB more of
  # a door's resident memory). Dropped, as a boot would.
  find "$1" -xdev -type f -name '*.so*' \
    -exec dd if=/dev/null of={} oflag=nocache conv=notrunc,fdatasync count=0 status=none \;
  # The machine's resolver, mounted over this file inside.
  rm -f "$1/etc/resolv.conf" && touch "$1/etc/resolv.conf"
}

# in_root DIR SCRIPT: runs the sh script as root in DIR, with a clean
# environment, in a mount namespace of its own: /proc, /sys, /dev and the
# resolver are mounted there, and the mounts go when the script ends.
in_root() {
  unshare --mount --propagation private sh -ec '
    mount -t proc proc "$1/proc"
    mount --rbind /sys "$1/sys"
    mount --rbind /dev "$1/dev"
    mount --bind /etc/resolv.conf "$1/etc/resolv.conf"
    exec chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -ec "$2"
  ' in_root "$1" "$2"
}
