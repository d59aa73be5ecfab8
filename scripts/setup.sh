#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 and makes the tool folder. Idempotent:
# when everything is present it only checks, in seconds. Package installation needs root,
# so apt-get runs through sudo when this script is not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build, tests and checks (make builds the encoder; npm's downloads need the CA list)
  g++ make clang libclang-rt-14-dev clang-format clang-tidy cmake ninja-build pkg-config git
  ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost1.81-dev libprotobuf-dev protobuf-compiler libfmt-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libspng-dev zlib1g-dev libgif-dev libexif-dev
  libstb-dev uuid-dev liblcms2-dev libwebp-dev
  # freely licensed ICC profiles the colour tests read
  icc-profiles-free
  # read metadata and sizes back out of results in the fidelity tests
  libimage-exiftool-perl imagemagick
  # the AVIF loader the package check opens a result through
  libavif-gdk-pixbuf
  # external image tools, and what building cjpeg-mod takes
  pngquant advancecomp gifsicle webp libavif-bin
  autoconf automake libtool nasm libpng-dev
  # benchmarks against peers
  hyperfine libvips-tools jpegoptim wrk
  # the browser the web interface's tests drive
  chromium
  # the Debian package (dpkg-shlibdeps) and the fresh Debian root its check installs it in
  dpkg-dev debootstrap
  # the package check's test of the desktop entry, and the check of the shell scripts
  desktop-file-utils shellcheck
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm are checked as commands: a machine may carry a Node.js build from
# elsewhere that conflicts with Debian's npm package.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

scripts/tools.sh

# The web interface's build tools and the end-to-end clients, pinned by committed lock files.
for dir in web e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
