#!/usr/bin/env bash
# Runs one fuzz target for a while, seeded with the test images of its format, at low priority.
#   fuzz/run.sh <target> [seconds, default 900] [more libFuzzer flags...]
# Build first: cmake --preset fuzz && cmake --build --preset fuzz -j2
# (`ctest --preset fuzz` runs every target this way for a short time.) The build folder is
# build/fuzz, or $CORE_FUZZ_BUILD_DIR. The corpus grows in <build>/corpus/<target>; failing
# inputs land in <build>/findings/<target>/. The EXIF target takes TIFF blocks, so its seeds
# are the EXIF blocks of the test JPEGs; the WebP target's are made from the test PNGs and GIFs
# by the tool folder's encoders, the AVIF target's from the test PNGs; the gRPC-Web target has
# no image format and starts from nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target name, e.g. format_exif_thumbnail_fuzz}
seconds=${2:-900}
shift $(($# < 2 ? $# : 2))
build=${CORE_FUZZ_BUILD_DIR:-$root/build/fuzz}
bin=$build/bin/$target
images=$root/testdata/corpus
corpus=$build/corpus/$target
seeds=$build/seeds/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$seeds" "$findings"
case $target in
  format_exif_thumbnail_fuzz)
    node "$root/fuzz/exif_blocks.mjs" "$seeds" "$images"/jpeg/* "$images"/malformed/*.jp*g ;;
  format_jpg_chunks_fuzz | format_jpeg_orientation_fuzz)
    cp "$images"/jpeg/* "$images"/malformed/*.jp*g "$seeds" ;;
  format_png_chunks_fuzz) cp "$images"/png/* "$images"/malformed/*.png "$seeds" ;;
  format_webp_container_fuzz)
    # No WebP is kept with the test images: the encoders of the tool folder make the seeds.
    for f in "$images"/png/basn*.png; do
      name=$(basename "$f" .png)
      "$root/tools/bin/cwebp" -quiet -lossless -o "$seeds/$name.lossless.webp" -- "$f" || true
      "$root/tools/bin/cwebp" -quiet -o "$seeds/$name.lossy.webp" -- "$f" || true
    done
    for f in "$images"/gif/*.gif; do
      "$root/tools/bin/gif2webp" -quiet -o "$seeds/$(basename "$f" .gif).webp" -- "$f" || true
    done ;;
  format_avif_header_fuzz)
    # No AVIF is kept with the test images either: the tool folder's encoder makes the seeds.
    for f in "$images"/png/basn*.png; do
      "$root/tools/bin/avifenc" -s 10 -o "$seeds/$(basename "$f" .png).avif" -- "$f" >/dev/null || true
    done ;;
  imaging_thumbnail_fuzz)
    cp "$images"/jpeg/* "$images"/png/* "$images"/gif/* "$images"/malformed/* "$seeds" ;;
  rpc_grpc_web_fuzz) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
# Inputs that once failed a target stay among its seeds, so every run tries them first.
if [ -d "$root/fuzz/regressions/$target" ]; then cp "$root/fuzz/regressions/$target"/* "$seeds"; fi
# A short run spends its time on inputs, not on decoding a few large photos:
# CORE_FUZZ_SEED_MAX_BYTES, when set, leaves out the seeds above that size.
if [ -n "${CORE_FUZZ_SEED_MAX_BYTES:-}" ]; then
  find "$seeds" -type f -size +"${CORE_FUZZ_SEED_MAX_BYTES}"c -delete
fi
cd "$findings"
exec nice -n 15 "$bin" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$corpus" "$seeds"
