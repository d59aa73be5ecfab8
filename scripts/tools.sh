#!/usr/bin/env bash
# Makes the tool folder tools/bin: the external image tools under the names the server runs.
# Debian's tools are linked; cjpeg-mod is built once from the encoder source that the npm
# package mozjpeg@8.0.0 ships and kept in the user's cache directory with the source's licence
# notices (notices/, quoted by the package's copyright file), so a fresh checkout only links
# it. A cached binary that answers -version is never rebuilt.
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
link_tool avifenc avifenc

# cjpeg-mod: the encoder's cjpeg, which reads JPEG input and keeps its APPn and COM markers.
cjpeg_version=mozjpeg-8.0.0
cjpeg_cache="${XDG_CACHE_HOME:-$HOME/.cache}/core-tools/$cjpeg_version"
cjpeg_bin="$cjpeg_cache/cjpeg-mod"

cjpeg_works() { [ -x "$1" ] && "$1" -version >/dev/null 2>&1 </dev/null; }

# The encoder's licence notices, which the package's copyright file quotes.
notices="$cjpeg_cache/notices"
notice_files=(LICENSE.md ijg-legal-issues.txt turbojpeg-bsd.txt simd-zlib.txt)

work=''
# The build folder goes on every way out of the script, failures included.
trap 'if [ -n "$work" ]; then rm -rf "$work"; fi' EXIT

unpack_source() {  # unpacks the encoder's source into $work/mozjpeg
  work=$(mktemp -d "${TMPDIR:-/tmp}/cjpeg-mod-build.XXXXXX")
  (
    cd "$work"
    # Only the package's files: its install script would download a prebuilt binary.
    npm pack --loglevel=error --ignore-scripts mozjpeg@8.0.0 >/dev/null
    tar xzf mozjpeg-8.0.0.tgz package/vendor/source/mozjpeg.tar.gz
    tar xzf package/vendor/source/mozjpeg.tar.gz
  )
}

keep_notices() {  # copies the notices out of the unpacked source in $work/mozjpeg
  local src="$work/mozjpeg"
  mkdir -p "$notices.tmp.$$"
  cp "$src/LICENSE.md" "$notices.tmp.$$/"
  # The IJG licence: the LEGAL ISSUES section of README.ijg, up to the next section.
  sed -n '/^LEGAL ISSUES$/,/^REFERENCES$/p' "$src/README.ijg" | sed '1,2d;$d' \
    >"$notices.tmp.$$/ijg-legal-issues.txt"
  # The BSD licence of the TurboJPEG code and the zlib licence of the SIMD code: their files'
  # opening comments, without the comment marks.
  sed -n '2,/^ \*\//p' "$src/turbojpeg.c" | sed '$d; s/^ \* \{0,1\}//; s/^ \*$//' \
    >"$notices.tmp.$$/turbojpeg-bsd.txt"
  sed -n '/^; Copyright 2009/,/^; \[TAB8\]/p' "$src/simd/jsimdext.inc" | sed '$d; s/^; \{0,1\}//' \
    >"$notices.tmp.$$/simd-zlib.txt"
  rm -rf "$notices"
  mv "$notices.tmp.$$" "$notices"
}

notices_kept() {
  local f
  for f in "${notice_files[@]}"; do [ -s "$notices/$f" ] || return 1; done
}

build_cjpeg() {
  unpack_source
  echo "tools: building cjpeg-mod in $work (once; cached in $cjpeg_cache)"
  keep_notices
  (
    cd "$work/mozjpeg"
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
elif ! notices_kept; then
  unpack_source
  keep_notices
fi
ln -sfn "$cjpeg_bin" "$bin/cjpeg-mod"
cjpeg_works "$bin/cjpeg-mod"
