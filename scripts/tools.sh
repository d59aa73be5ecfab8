#!/usr/bin/env bash
# Makes the tool folder tools/bin: the external image tools under the names the server runs.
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
