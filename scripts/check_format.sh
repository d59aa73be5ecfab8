#!/usr/bin/env bash
# Fails when a C or C++ file of the tree (tracked, or new and not ignored) is not formatted as
# the repository's .clang-format says, and names each such file. CTest runs it as the test
# `format`, so CI fails on unformatted code.
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

files=()
while IFS= read -r f; do
  if [ -f "$f" ]; then files+=("$f"); fi  # a file deleted but not yet staged is listed too
done < <(git ls-files --cached --others --exclude-standard -- '*.cc' '*.h' '*.c')
if [ "${#files[@]}" -eq 0 ]; then
  echo "format: no C or C++ files found" >&2
  exit 1
fi

if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

# One run over every file; each complaint starts with "<file>:<line>:<column>: error:".
status=0
out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$out" | sort -u)
  if [ "${#bad[@]}" -eq 0 ]; then
    printf '%s\n' "$out" >&2  # clang-format itself failed
    exit 1
  fi
  printf 'format: not formatted as .clang-format says: %s\n' "${bad[@]}" >&2
  echo "format: run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
