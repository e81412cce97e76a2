#!/bin/sh
# Machine-independent figures of the finger and palm comparisons:
# callgrind's instruction counts of one comparison of each kind (the
# difference of two runs of bench/fmatch_counts_driver, so that start-up and
# record making cancel out), then the costliest functions of the default and
# the older method. Put the lines that a change moves into its commit message.
#
#   finger impostor   one probe against records of 40 to 60 minutiae
#   finger genuine    verification of a genuine pair (probe made each time)
#   older method      finger impostors with UseOld
#   palm impostor     120-minutia palms, minutiae parts
#   real prints       one extracted print against the others (1:N), default
#                     and older method (the shared NIST data and the SFinGe
#                     prints, extracted once natively before counting)
#
# Usage: scripts/finger-instructions.sh [build-dir] [data-dir]
#   (defaults build/release and tests/data/shared; without the data the real
#   prints are left out)
# Set FINGER_SKIP_PROFILE=1 to print the instruction counts only.
set -eu

build=${1:-build/release}
data=${2:-tests/data/shared}
driver="$build/bench/fmatch_counts_driver"
[ -x "$driver" ] || driver="$build/fmatch_counts_driver"
if [ ! -x "$driver" ]; then
    echo "error: build the fmatch_counts_driver target in $build first" >&2
    exit 1
fi
command -v valgrind >/dev/null 2>&1 || { echo "error: valgrind is missing (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions of `driver what count [records]`.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out.$1.$2" "$driver" "$@" \
        >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    sed -n 's/^summary: *//p' "$work/out.$1.$2"
}

# Instructions of one comparison: the difference of two runs.
per_item() {
    low=$(instructions "$1" "$2" ${4:-})
    high=$(instructions "$1" "$3" ${4:-})
    echo "$low $high $2 $3" | awk '{ printf "%.0f", ($2 - $1) / ($4 - $3) }'
}

# The functions that cost most inside the comparisons of a run of `what
# count` (self cost), with their share of the work counted.
profile() {
    valgrind --tool=callgrind --toggle-collect='KFMatcherIdentifyNext' --callgrind-out-file="$work/profile.$1" \
        "$driver" "$1" "$2" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    callgrind_annotate "$work/profile.$1" 2>/dev/null |
        awk -v n="$3" '/file:function/ { on = 1; getline; next }
            on && /^ *[0-9,]+ \(/ && shown < n {
                line = $0; sub(/ \[.*$/, "", line); at = index(line, "%)");
                name = substr(line, at + 2); gsub(/\(anonymous namespace\)::/, "", name); sub(/\(.*$/, "", name); sub(/^ *(\?\?\?|[^ ]*\.[chS](pp)?):/, "", name);
                print "  " substr(line, 1, at + 1) " " name; ++shown }'
}

echo "instructions per comparison (callgrind):"
printf '  finger impostor, default method:   %s\n' "$(per_item finger 200 1200)"
printf '  finger genuine verification:       %s\n' "$(per_item genuine 100 600)"
printf '  finger impostor, older method:     %s\n' "$(per_item older 200 1200)"
printf '  palm impostor, 120 minutiae:       %s\n' "$(per_item palm 20 120)"
if [ -d "$data/nist-an2-extracted" ] && "$driver" records "$data" "$work/real.rec" >"$work/records" 2>&1; then
    printf '  real prints 1:N, default method:   %s (%s records)\n' "$(per_item real 48 288 "$work/real.rec")" \
        "$(sed -n 's/ records$//p' "$work/records")"
    printf '  real prints 1:N, older method:     %s\n' "$(per_item real-older 48 288 "$work/real.rec")"
else
    echo "  real prints: no data in $data"
fi

[ "${FINGER_SKIP_PROFILE:-0}" = 1 ] && exit 0
echo
echo "costliest functions of 1,000 finger impostor comparisons, default method (self):"
profile finger 1000 8
echo
echo "costliest functions of 1,000 finger impostor comparisons, older method (self):"
profile older 1000 8
echo
echo "costliest functions of 100 palm impostor comparisons (self):"
profile palm 100 8
