#!/usr/bin/env bash
# Builds the Debian package core_<version>_amd64.deb with CPack from the default preset's build
# (installed under /usr; packaging/CMakeLists.txt describes the layout) and prints its path on
# standard output; everything else goes to standard error.
#   sudo apt install ./core_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
cmake --preset default -DCMAKE_INSTALL_PREFIX=/usr >&2
# What the package holds; installing builds nothing else.
cmake --build --preset default -j "$(nproc)" --target core epeg core_docs >&2
cd build/default
rm -f core_*.deb
cpack -G DEB >&2
deb=$(ls core_*_amd64.deb)
echo "$PWD/$deb"
