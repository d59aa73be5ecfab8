#!/usr/bin/env bash
# How the results of `core compress` look next to their originals in a colour-managed,
# orientation-aware viewer. Copies the JPEG, PNG and GIF files of FOLDER (and below) into a
# scratch folder, compresses them three ways (export into another folder, export to lossy
# WebP, in place), and prints one line per result:
#   way, file, shown size of the original and the result (EXIF orientation applied), the
#   result's embedded profile, the colour-managed PSNR of the result against the original
#   (both rendered to sRGB through their own profiles) next to the PSNR of the same pair both
#   rendered through the original's profile (the result's pixels read as if it carried that
#   profile; for a CMYK original or one whose profile cannot describe the result, the result is
#   rendered as it is), frame counts, and whether the modification time was kept.
# A result that failed or was not kept is the original left in place ("kept").
# Needs ImageMagick, exiftool and webpmux.
# Usage: scripts/fidelity_report.sh FOLDER [CORE [TOOL FOLDER]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
src=$(cd "${1:?usage: $0 FOLDER [CORE [TOOL FOLDER]]}" && pwd)
core=${2:-$root/build/default/bin/core}
bin=${3:-$root/tools/bin}
srgb=/usr/share/color/icc/sRGB.icc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Flat copies with the subfolder in the name, keeping each file's modification time.
mkdir -p "$work/orig"
while IFS= read -r -d '' f; do
  rel=${f#"$src"/}
  cp -p "$f" "$work/orig/${rel//\//__}"
done < <(find "$src" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' \) -print0 | sort -z)

# An sRGB rendering of $1 into $3, upright; with $2, the pixels are read as if tagged with
# profile $2; $4 is the file's own profile as icc_of wrote it (empty when it has none).
# ImageMagick reads every CMYK JPEG as Adobe's inverted kind; one without Adobe's marker holds
# plain ink amounts, which is undone here so that such a file renders by the plain formula.
render() {
  local in=$1 as=${2:-} out=$3 own=$4
  if [ "$(identify -format '%[colorspace]' "$in[0]" 2>/dev/null)" = CMYK ] &&
    [ -z "$(exiftool -q -s3 -Adobe:ColorTransform "$in" 2>/dev/null)" ]; then
    convert "$in" -channel CMYK -negate +channel -colorspace sRGB -alpha off "png24:$out" 2>/dev/null
  elif [ -n "$as" ]; then
    convert "$in[0]" -auto-orient +profile icc -profile "$as" -profile "$srgb" \
      -colorspace sRGB -alpha off "png24:$out" 2>/dev/null
  elif [ -s "$own" ]; then
    convert "$in[0]" -auto-orient -profile "$srgb" -colorspace sRGB -alpha off "png24:$out" 2>/dev/null
  else
    convert "$in[0]" -auto-orient -colorspace sRGB -alpha off "png24:$out" 2>/dev/null
  fi
}

icc_of() {  # the ICC profile of $1 into the file $2 (empty when none)
  exiftool -q -b -ICC_Profile "$1" > "$2" 2>/dev/null || true
}

psnr() {  # PSNR of two renderings of equal size, or "size" when they differ
  local a=$1 b=$2
  if [ "$(identify -format '%wx%h' "$a")" != "$(identify -format '%wx%h' "$b")" ]; then
    echo size
    return
  fi
  local v
  v=$(compare -metric PSNR "$a" "$b" null: 2>&1 || true)
  echo "${v%% *}"
}

frames() {
  case "${1,,}" in
    *.webp) webpmux -info "$1" 2>/dev/null | awk '/Number of frames/ {print $4; f=1} END {if (!f) print 1}' ;;
    *.png) python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
i, n = 8, 1
while i + 8 <= len(d):
    length, kind = struct.unpack('>I4s', d[i:i + 8])
    if kind == b'acTL':
        n = struct.unpack('>I', d[i + 8:i + 12])[0]
    if kind == b'IDAT':
        break
    i += 12 + length
print(n)
PY
    ;;
    *) identify "$1" 2>/dev/null | wc -l ;;
  esac
}

colourspace_of_icc() { [ -s "$1" ] && dd if="$1" bs=1 skip=16 count=4 2>/dev/null | tr -d ' '; }

report() {  # report WAY ORIGINAL RESULT
  local way=$1 orig=$2 res=$3 name
  name=$(basename "$orig")
  # Apart: an export or in-place result has the original's name.
  local oicc="$work/original.icc" ricc="$work/result.icc"
  icc_of "$orig" "$oicc"
  icc_of "$res" "$ricc"
  local profile="-"
  [ -s "$ricc" ] && profile=$(exiftool -q -s3 -ProfileDescription "$ricc" 2>/dev/null || echo "?")
  [ -n "$profile" ] || profile="?"
  render "$orig" "" "$work/a.png" "$oicc" || { printf '%-7s %-44s unreadable original\n' "$way" "$name"; return; }
  if ! render "$res" "" "$work/b.png" "$ricc"; then
    printf '%-7s %-44s unreadable result\n' "$way" "$name"
    return
  fi
  local managed through
  managed=$(psnr "$work/a.png" "$work/b.png")
  # Through the original's profile, where it can describe the result's pixels.
  local ospace rspace
  ospace=$(colourspace_of_icc "$oicc" || true)
  rspace=$(identify -format '%[colorspace]' "$res[0]" 2>/dev/null || true)
  if [ -n "$ospace" ] && [ "$ospace" != CMYK ] && { [ "$ospace" = RGB ] || [ "$rspace" = Gray ]; }; then
    render "$orig" "$oicc" "$work/c.png" "$oicc" && render "$res" "$oicc" "$work/d.png" "$ricc" &&
      through=$(psnr "$work/c.png" "$work/d.png") || through="?"
  else
    through=$managed
  fi
  local shown_o shown_r
  shown_o=$(convert "$orig[0]" -auto-orient -format '%wx%h' info: 2>/dev/null)
  shown_r=$(convert "$res[0]" -auto-orient -format '%wx%h' info: 2>/dev/null)
  local kept="now"
  [ "$(stat -c %Y "$res")" = "$(stat -c %Y "$work/orig/$name")" ] && kept="kept"
  printf '%-7s %-44s %11s %11s %-24.24s %7s %7s %5s %5s %s\n' "$way" "$name" "$shown_o" "$shown_r" \
    "$profile" "$managed" "$through" "$(frames "$orig")" "$(frames "$res")" "$kept"
}

printf '%-7s %-44s %11s %11s %-24s %7s %7s %5s %5s %s\n' way file shown shown-res profile \
  'PSNR cm' 'PSNR src' fr fr-res mtime
for way in export webp inplace; do
  mkdir -p "$work/$way" "$work/$way-out" "$work/$way-cache"
  cp -p "$work/orig/"* "$work/$way/"
  case $way in
    export) args=(-out "$work/$way-out") ;;
    webp) args=(-webp lossy -out "$work/$way-out") ;;
    inplace) args=() ;;
  esac
  "$core" compress -quiet -binDir "$bin" -cacheDir "$work/$way-cache" "${args[@]}" "$work/$way" \
    > "$work/$way.log" 2>&1 || true
  for orig in "$work/orig/"*; do
    name=$(basename "$orig")
    case $way in
      export) res="$work/$way-out/$name" ;;
      webp) res="$work/$way-out/$name.webp" ;;
      inplace) res="$work/$way/$name" ;;
    esac
    if [ ! -f "$res" ]; then
      printf '%-7s %-44s %s\n' "$way" "$name" "no result (original left in place)"
      continue
    fi
    report "$way" "$orig" "$res"
  done
done
