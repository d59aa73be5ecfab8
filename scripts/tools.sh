#!/usr/bin/env bash
# Makes the tool folder tools/bin: the external image tools under the names the server runs.
# Debian's tools are linked; cjpeg-mod is built once from the encoder source that the npm
# package mozjpeg@8.0.0 ships and kept in the user's cache directory, so a fresh checkout
# only links it. A cached binary that answers -version is never rebuilt.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=tools/bin
mkdir -p "$bin"

link_tool() {  # link_tool <name in tools/bin> <Debian command>
  local target
  target=$(command -v "$2")
  ln -sfn "$target" "$bin/$1"
}

link_tool pngquant-mod pngquant
link_tool advdef advdef
link_tool advpng advpng
link_tool gifsicle gifsicle
link_tool cwebp cwebp
link_tool gif2webp gif2webp

# cjpeg-mod: the encoder's cjpeg, which reads JPEG input and keeps its APPn and COM markers.
cjpeg_version=mozjpeg-8.0.0
cjpeg_cache="${XDG_CACHE_HOME:-$HOME/.cache}/core-tools/$cjpeg_version"
cjpeg_bin="$cjpeg_cache/cjpeg-mod"

cjpeg_works() { [ -x "$1" ] && "$1" -version >/dev/null 2>&1 </dev/null; }

work=''
# The build folder goes on every way out of the script, failures included.
trap 'if [ -n "$work" ]; then rm -rf "$work"; fi' EXIT

build_cjpeg() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/cjpeg-mod-build.XXXXXX")
  echo "tools: building cjpeg-mod in $work (once; cached in $cjpeg_cache)"
  (
    cd "$work"
    # Only the package's files: its install script would download a prebuilt binary.
    npm pack --loglevel=error --ignore-scripts mozjpeg@8.0.0 >/dev/null
    tar xzf mozjpeg-8.0.0.tgz package/vendor/source/mozjpeg.tar.gz
    tar xzf package/vendor/source/mozjpeg.tar.gz
    cd mozjpeg
    # The whole tree: building the cjpeg target alone fails on the SIMD library's order.
    autoreconf -fiv >autoreconf.log 2>&1 || { tail -n 40 autoreconf.log; exit 1; }
    ./configure --disable-shared >configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
    make -j"$(nproc)" >make.log 2>&1 || { tail -n 40 make.log; exit 1; }
    cjpeg_works ./cjpeg
  )
  mkdir -p "$cjpeg_cache"
  # Copy then rename, so a half-written binary never sits under the cached name.
  cp "$work/mozjpeg/cjpeg" "$cjpeg_bin.tmp.$$"
  mv -f "$cjpeg_bin.tmp.$$" "$cjpeg_bin"
}

if ! cjpeg_works "$cjpeg_bin"; then
  build_cjpeg
fi
ln -sfn "$cjpeg_bin" "$bin/cjpeg-mod"
cjpeg_works "$bin/cjpeg-mod"
