#!/bin/sh
# Makes tests/data/codecs: the PNG and JPEG files the codec tests read and the
# expectations of outside decoders (ImageMagick, and the npm package
# jpeg-lossless-decoder-js for lossless JPEG), so the tests need none of them.
#
# Usage: scripts/make-codec-expectations.sh [build dir]
#   The build dir (default build/release) must hold a built libKImages.
#   Needs g++, python3, ImageMagick (convert, identify), node and npm.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
out="$root/tests/data/codecs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/ours" "$work/node"

g++ -std=c++17 -O1 -I"$root" -I"$root/core" -I"$root/images" -I"$root/images/codecs" -I"$root/tests/images" \
    "$root/scripts/codec-test-data/export.cpp" -L"$build" -lKImages -lKCore -Wl,-rpath,"$build" -o "$work/export"
"$work/export" "$work/ours"

(cd "$work/node" && npm install --silent --no-audit --no-fund jpeg-lossless-decoder-js@2.1.2 >/dev/null)

python3 "$root/scripts/codec-test-data/make.py" "$work/ours" "$work/node" "$out" "$root/tests/data/shared"
echo "wrote $out"
