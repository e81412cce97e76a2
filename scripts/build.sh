#!/bin/sh
# Configures and builds one flavour: release (default) or sanitize.
# Usage: scripts/build.sh [release|sanitize]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
jobs=$(nproc 2>/dev/null || echo 2)

case "$flavour" in
    release)  dir="$root/build/release";  extra="-DK_SANITIZE=OFF" ;;
    sanitize) dir="$root/build/sanitize"; extra="-DK_SANITIZE=ON -DK_BUILD_BENCH=OFF -DK_BUILD_TOOLS=OFF" ;;
    *) echo "usage: $0 [release|sanitize]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release $extra >/dev/null
cmake --build "$dir" -j "$jobs"
