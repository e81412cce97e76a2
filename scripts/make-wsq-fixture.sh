#!/bin/sh
# Makes tests/data/codecs/wsq: a WSQ file written by this system's writer at a
# high bit rate (the noisy photo-like image of the WSQ tests) and its
# reference decode as an 8-bit gray PNG. The decode is NIST's dwsq (NBIS)
# when it is on the PATH; otherwise this system's reader, which decodes the
# NIST reference set as dwsq does (tests/images/wsq_reference_test.cpp).
#
# Usage: scripts/make-wsq-fixture.sh [build dir]
#   The build dir (default build/release) must hold a built libKImages.
#   Needs g++ and python3.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
out="$root/tests/data/codecs/wsq"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

g++ -std=c++17 -O1 -I"$root" -I"$root/core" -I"$root/images" -I"$root/images/codecs" -I"$root/tests/images" \
    "$root/scripts/codec-test-data/export_wsq.cpp" -L"$build" -lKImages -lKCore -Wl,-rpath,"$build" \
    -o "$work/export_wsq"
"$work/export_wsq" "$work"
name=$(ls "$work"/*.wsq | sed 's|.*/||; s|\.wsq$||')
decoded="$work/ours.raw"
decoder="this system's reader"
if command -v dwsq >/dev/null 2>&1; then
    cp "$work/$name.wsq" "$work/nist.wsq"
    (cd "$work" && dwsq raw nist.wsq -r)
    decoded="$work/nist.raw"
    decoder="NIST dwsq"
fi
cp "$work/$name.wsq" "$out/$name.wsq"

# The decode as an 8-bit gray PNG of the fixture's size, read from the NIST
# comment of the file.
python3 - "$out/$name.wsq" "$decoded" "$out/$name.png" <<'PY'
import re, struct, sys, zlib
wsq, raw, png = sys.argv[1:4]
text = open(wsq, "rb").read().decode("latin-1")
width = int(re.search(r"PIX_WIDTH (\d+)", text).group(1))
height = int(re.search(r"PIX_HEIGHT (\d+)", text).group(1))
pixels = open(raw, "rb").read()
assert len(pixels) == width * height, (len(pixels), width, height)
rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
with open(png, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
PY
echo "wrote $out/$name.wsq and $out/$name.png (decoded by $decoder)"
