#!/bin/sh
# Draws the placeholder shown when no thumbnail can be made: a 205x205 light grey square with
# a white outlined picture symbol (mountains under a sun) above the words NO THUMBNAIL, reduced
# to a 17-colour palette PNG with gamma and sRGB chunks. Run by hand (needs Debian's
# imagemagick and pngquant); the result is committed and embedded by the build.
#   src/host/assets/draw-no-thumbnail.sh [output.png]
set -eu
out=${1:-$(dirname "$0")/no-thumbnail.png}
convert=${CONVERT:-/usr/bin/convert}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$convert" -size 205x205 xc:'#d4d6d9' \
  -fill none -stroke white -strokewidth 5 \
  -draw 'roundrectangle 52,34 152,112 8,8' \
  -draw 'circle 122,60 122,69' \
  -strokewidth 4 -draw 'polyline 58,104 86,70 104,90 116,78 146,104' \
  -stroke none -fill white -font "$font" -pointsize 18 \
  -gravity north -annotate +0+134 'NO THUMBNAIL' \
  -strip -define png:color-type=2 "$tmp/rgb.png"
# 17 colours: the grey, white and the anti-aliased steps between them.
pngquant --force --speed 1 --nofs --strip --output "$tmp/pal.png" 17 "$tmp/rgb.png"
# The gamma (1/2.2) and sRGB (perceptual) chunks after the header tell a viewer the colours
# are plain sRGB; neither tool writes them for a picture drawn from nothing.
python3 - "$tmp/pal.png" "$out" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
end_of_header = 8 + 12 + 13
extra = chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"sRGB", b"\x00")
open(sys.argv[2], "wb").write(data[:end_of_header] + extra + data[end_of_header:])
PY
