#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test through CTest:
# the fuzz targets and the clang thread-safety build only build; the unit tests run under
# ASan+UBSan, the threaded suites under TSan (only their executables are built there, so
# -L unit runs just them), and the default build runs everything,
# end-to-end tests included. Ends with CTest's own summary line.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

jobs=$(nproc)
build() {  # build <preset> [cmake --build arguments]
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

build fuzz --target fuzzers
build clang-tsa --target core

build asan --target unit_tests
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -L unit -j "$jobs" --output-on-failure)

build tsan --target tsan_tests
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest -L unit -j "$jobs" --output-on-failure)

build default
cd build/default
ctest -j "$jobs" --output-on-failure
