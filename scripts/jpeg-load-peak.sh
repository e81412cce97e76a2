#!/bin/sh
# Peak memory of a JPEG load by file name against the same pixels loaded
# from PNG: the JPEG reader's walk before decoding and its stream blocks
# should cost next to nothing beyond the image (goal: within 1.5 MB). The
# NIST face of the shared test data (1181 x 1575, public domain) is enlarged
# to each size with some noise, coded by cjpeg at quality 90, and decoded by
# djpeg into a PNG of the same pixels; each file is loaded by
# bench/limit_file_load (the way a user's load does, format by file name)
# under /usr/bin/time -v, the median of 5 runs taken. Prints each size's
# peaks and their difference; the exit status is 1 when a difference is over
# 1.5 MB. Measure on a release build.
#
# Usage: scripts/jpeg-load-peak.sh [build-dir] [data-dir]
#        (defaults build/release and tests/data/shared)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
data=${2:-$root/tests/data/shared}
loader=$build/bench/limit_file_load
face=$data/nist-an2-extracted/type-10-sap10_rec01_type10_1181x1575.jpg
[ -x "$loader" ] || { echo "error: $loader not built (ninja -C $build limit_file_load)" >&2; exit 2; }
[ -f "$face" ] || { echo "error: $face not found" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The median peak resident KB of 5 loads of $1.
peak_kb() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -v -o "$out/time" "$loader" "$1" >/dev/null
        sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$out/time"
    done | sort -n | sed -n 3p
}

status=0
printf '%-10s %10s %10s %10s %10s\n' size jpeg_bytes jpeg_MB png_MB extra_MB
for size in 1600x1200 4000x3000; do
    convert "$face" -seed 1 -resize "$size!" -attenuate 0.5 +noise Gaussian "$out/photo.ppm"
    cjpeg -quality 90 "$out/photo.ppm" >"$out/photo.jpg"
    djpeg -pnm "$out/photo.jpg" | pnmtopng >"$out/photo.png" 2>/dev/null
    jpeg=$(peak_kb "$out/photo.jpg")
    png=$(peak_kb "$out/photo.png")
    line=$(awk -v s="$size" -v b="$(wc -c <"$out/photo.jpg")" -v j="$jpeg" -v p="$png" 'BEGIN {
        extra = (j - p) / 1024
        printf "%-10s %10d %10.1f %10.1f %10.1f%s\n", s, b, j / 1024, p / 1024, extra, (extra > 1.5 ? " OVER" : "") }')
    echo "$line"
    case "$line" in *OVER*) status=1 ;; esac
done
exit $status
