#!/bin/sh
# Instructions (callgrind, the whole process of bench/limit_file_load) of full
# JPEG 2000 loads of many-tile files: ImageMagick's plasma with noise, grey
# 1024 x 1024 of 8 bits, grey 2048 x 2048 of 16 bits and RGB 1024 x 1024,
# coded by opj_compress in tiles of 16 x 16 (5 resolutions), 32 x 32 and
# 64 x 64, lossless, at -r 20 and in 3 layers (-r 40,20,10). Given a second
# build (of another commit, with its bench/limit_file_load), prints both
# counts and the change from it.
#
# Usage: scripts/jpeg2000-load-instructions.sh [build-dir [other-build-dir]]
#        (default build/release)
set -eu

build=${1:-build/release}
other=${2:-}
for b in "$build" $other; do
    if [ ! -x "$b/bench/limit_file_load" ]; then
        echo "error: build the limit_file_load target in $b first" >&2
        exit 1
    fi
done
for tool in valgrind convert opj_compress; do
    command -v $tool >/dev/null 2>&1 || { echo "error: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

photo() {  # name size colourspace depth
    convert -seed 7 -size "$2x$2" plasma: -attenuate 0.4 +noise Gaussian $3 -depth "$4" "$work/$1"
}
photo g8.pgm 1024 "-colorspace gray" 8
photo g16.pgm 2048 "-colorspace gray" 16
photo rgb.ppm 1024 "" 8

# (No line may end in a blank: xargs -L would join the next one to it.)
for tile in 16 32 64; do
    tiles="-t $tile,$tile"
    [ "$tile" = 16 ] && tiles="$tiles -n 5"
    for source in g8.pgm g16.pgm rgb.ppm; do
        name=${source%.*}_t$tile
        echo "$source $name.lossless.jp2 $tiles"
        echo "$source $name.r20.jp2 $tiles -r 20"
        echo "$source $name.layers.jp2 $tiles -r 40,20,10"
    done
done >"$work/list"
# shellcheck disable=SC2016
xargs -P "$(nproc)" -L 1 sh -c 'cd "$0" && opj_compress -i "$1" -o "$2" $3 $4 $5 $6 $7 $8 >/dev/null 2>&1' "$work" \
    <"$work/list"

# One line a file, the files measured side by side (the build, the other
# build and the file are the arguments of each).
# shellcheck disable=SC2016
ls "$work"/*.jp2 | xargs -P "$(nproc)" -n 1 sh -c '
    count() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1/bench/limit_file_load" "$2" 2>&1 |
            sed -n "s/.*refs: *//p" | tr -d ,
    }
    n=$(count "$0" "$2")
    line=$(printf "%-22s %10s %15s" "$(basename "$2")" "$(stat -c %s "$2")" "$n")
    if [ -n "$1" ]; then
        o=$(count "$1" "$2")
        line="$line $(printf "%15s %7s%%" "$o" "$(echo "$n $o" | awk "{ printf \"%+.2f\", (\$1 - \$2) * 100 / \$2 }")")"
    fi
    echo "$line"
' "$build" "$other" >"$work/counts"
printf '%-22s %10s %15s' file bytes instructions
[ -n "$other" ] && printf ' %15s %8s' other change
echo
sort "$work/counts"
