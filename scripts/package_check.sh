#!/usr/bin/env bash
# Proves the Debian package on a fresh minimal Debian 12: builds it (scripts/package.sh),
# unpacks a pristine `debootstrap --variant=minbase bookworm` root into a new temporary folder,
# validates the menu entry with desktop-file-validate,
# mounts /proc there, installs the package with apt (no compiler, Node or browser), runs the
# installed commands, the manual, the completions, `core open` and the unit's command as an
# ordinary user (scripts/package_check_in_root.sh), purges the package and checks that nothing
# of it remains and the user's backups are untouched. Everything is unmounted and deleted
# afterwards, failures included. The pristine root is made once and kept as a tarball in the
# user's cache directory, outside the checkout, like the encoder. Needs root (chroot, mount);
# without it, the package is built and the rest runs through sudo.
#   scripts/package_check.sh [PACKAGE.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-}
if [ -z "$deb" ]; then deb=$(scripts/package.sh); fi
if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" "$deb"; fi

start=$SECONDS
cache="${XDG_CACHE_HOME:-$HOME/.cache}/core-tools"
tarball="$cache/debian-bookworm-minbase.tar.gz"

# The Debian mirror of apt's configured sources (deb.debian.org when none is found).
debian_mirror() {
  local uri
  uri=$({
    grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      sed 's/\[[^]]*\]//' | awk '{print $2}'
  } | grep -E '/debian/?$' | head -n1) || true
  echo "${uri:-http://deb.debian.org/debian}"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/core-package-check.XXXXXX")
root="$work/root"
cleanup() {
  local p mount
  # Whatever still runs inside the root (a server the checks started) ends first, by its id.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
  done
  sleep 0.2
  # Every mount below the root, deepest first.
  for mount in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/mounts | sort -r); do
    umount "$mount" 2>/dev/null || umount -l "$mount"
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

if [ ! -s "$tarball" ]; then
  mirror=$(debian_mirror)
  echo "package check: making the pristine Debian 12 root from $mirror (once; kept in $tarball)"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$work/pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; exit 1; }
  tar -C "$work/pristine" -czf "$tarball.tmp.$$" .
  mv -f "$tarball.tmp.$$" "$tarball"
  rm -rf --one-file-system "$work/pristine"
fi

# The menu entry as the package installs it: valid, and offered by file managers for the
# image types, which it hands to `core open` (tried as a user inside the root).
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
entry="$work/unpacked/usr/share/applications/core.desktop"
desktop-file-validate "$entry"
grep -qx 'Exec=core open %F' "$entry" || { echo "package check: FAILED: $(grep '^Exec=' "$entry")" >&2; exit 1; }
grep -qx 'MimeType=image/jpeg;image/png;image/gif;' "$entry" ||
  { echo "package check: FAILED: $(grep '^MimeType=' "$entry" || echo no MimeType)" >&2; exit 1; }

mkdir "$root"
tar -C "$root" -xzf "$tarball"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mkdir "$root/tmp/corpus"
cp testdata/corpus/jpeg/camera-nikon-p6000-gps-xmp.jpg "$root/tmp/corpus/photo.jpg"
cp testdata/corpus/png/photo-no-ancillary.png "$root/tmp/corpus/photo.png"
cp testdata/corpus/gif/static-photo-dithered.gif "$root/tmp/corpus/photo.gif"
cp scripts/package_check_in_root.sh "$root/tmp/"
chmod 0755 "$root/tmp/package_check_in_root.sh"
chroot "$root" /bin/bash /tmp/package_check_in_root.sh "/tmp/$(basename "$deb")"
echo "package check: $((SECONDS - start)) s"
