#!/bin/sh
# What each hand-made file of the readers' limits costs to load: writes the
# files of scripts/limit_files/ (scripts/make-limit-files.py), loads each
# one the way a user's load does (bench/limit_file_load.cpp, every image of
# the file; for a JPEG 2000 file also its header-only read, the info read)
# under /usr/bin/time -v, and prints CPU seconds (user + system),
# peak resident MB, the peak beyond the largest image returned, the result
# code and the message. A file over 1 s of CPU or 300 MB beyond its image is
# flagged "OVER"; the exit status is 1 when any is. Measure on a release
# build and an unloaded core.
#
# Usage: scripts/limit-files-cost.sh [build-dir]   (default build/release)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
loader=$build/bench/limit_file_load
[ -x "$loader" ] || { echo "error: $loader not built (ninja -C $build limit_file_load)" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$root/scripts/make-limit-files.py" "$out/files"

# The peak of a process that loads nothing, taken off every figure.
baseline_kb=$(/usr/bin/time -f %M "$loader" /nonexistent.tif 2>&1 >/dev/null | tail -n 1)

status=0
# measure NAME EXPECTED-CODE [--info]: one line for the file's load, or for
# the header-only read of a JPEG 2000 file (its expected code not in the
# manifest: only its cost is judged).
measure() {
    /usr/bin/time -v -o "$out/time" "$loader" ${3:+"$3"} "$out/files/$1" >"$out/result" || true
    user=$(sed -n 's/^[[:space:]]*User time (seconds): //p' "$out/time")
    system=$(sed -n 's/^[[:space:]]*System time (seconds): //p' "$out/time")
    peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$out/time")
    result_code=$(cut -f1 "$out/result")
    result_message=$(cut -f2 "$out/result")
    image_bytes=$(cut -f5 "$out/result")
    label=$1
    [ -z "${3:-}" ] || label="$1 (info)"
    line=$(awk -v u="$user" -v s="$system" -v p="$peak_kb" -v b="$baseline_kb" -v i="${image_bytes:-0}" \
        -v n="$label" -v c="$result_code" -v m="$result_message" -v expect="$2" 'BEGIN {
        cpu = u + s; peak = p / 1024; extra = (p - b) / 1024 - i / 1048576
        flag = (cpu > 1 || extra > 300) ? " OVER" : ""
        if (expect != "" && c != expect) flag = flag " (expected code " expect ")"
        printf "%-44s %8.2f %8.1f %8.1f  %s %s%s\n", n, cpu, peak, extra, c, m, flag }')
    echo "$line"
    case "$line" in *OVER*) status=1 ;; esac
}

printf '%-44s %8s %8s %8s  %s\n' file cpu_s peak_MB extra_MB "code message"
while IFS="$(printf '\t')" read -r name code _; do
    measure "$name" "$code"
    case "$name" in *.jp2) measure "$name" "" --info ;; esac
done <"$out/files/manifest.tsv"
exit $status
