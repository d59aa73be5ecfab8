#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest presets (CMakePresets.json
# holds the build folders, the targets each build needs and the sanitizer settings):
#   clang-tsa  the server built by clang with -Wthread-safety as errors (build only)
#   asan       the unit tests under ASan + UBSan
#   tsan       the threaded suites under TSan
#   fuzz       every fuzz target for a short fixed time, seeded with the test images
#   package    the Debian package, built and used in a fresh minimal Debian 12 root
#              (scripts/package_check.sh; needs root, or sudo, and fails without)
#   default    everything else: unit, end-to-end and the formatting check
# Ends with CTest's own summary line of the default run.
#   ./test.sh           all of it, as CI runs it
#   ./test.sh --quick   the default preset only, for local iteration
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "${1:-}" in
  '') ;;
  --quick) quick=1 ;;
  *)
    echo "usage: $0 [--quick]" >&2
    exit 2
    ;;
esac

scripts/setup.sh

jobs=$(nproc)
stage() {  # stage <preset> [test]: configure and build the preset, then run its tests if asked
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "${2:-}" = test ]; then ctest --preset "$preset" -j "$jobs"; fi
}

if [ "$quick" -eq 0 ]; then
  stage clang-tsa
  stage asan test
  stage tsan test
  stage fuzz test
  # Before the default stage, so the run still ends with CTest's summary line.
  echo "== package"
  package_start=$SECONDS
  scripts/package_check.sh
  echo "== package: $((SECONDS - package_start)) s"
fi
stage default test
