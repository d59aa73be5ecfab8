#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on 127.0.0.1:8080 with the tool
# folder and a cache folder under the user's cache directory. Further flags pass through
# (a later flag wins, so "./run.sh -port 9000" moves the port).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target core epeg
cache="${XDG_CACHE_HOME:-$HOME/.cache}/core"
mkdir -p "$cache"
exec build/default/bin/core -port 8080 -binDir "$PWD/tools/bin" -cacheDir "$cache" "$@"
