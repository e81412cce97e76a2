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
# The real prints are extracted by the build being counted, so two builds
# whose extraction differs count different records: set FINGER_RECORDS to a
# file to count the records in it, written there by the first run when it
# does not exist yet, and give the same file to the run it is compared with.
set -eu

build=${1:-build/release}
data=${2:-tests/data/shared}
. "$(dirname "$0")/callgrind-counts.sh"
counts_start "$build" fmatch_counts_driver

echo "instructions per comparison (callgrind):"
# Each count is taken before it is printed, so that a failed run stops the
# script (a substitution inside printf's arguments would not).
n=$(per_item finger 200 1200); printf '  finger impostor, default method:   %s\n' "$n"
n=$(per_item genuine 100 600); printf '  finger genuine verification:       %s\n' "$n"
n=$(per_item older 200 1200);  printf '  finger impostor, older method:     %s\n' "$n"
n=$(per_item palm 20 120);     printf '  palm impostor, 120 minutiae:       %s\n' "$n"
records=${FINGER_RECORDS:-$work/real.rec}
if [ -s "$records" ]; then
    made="records of $records"
elif [ -d "$data/nist-an2-extracted" ] && "$driver" records "$data" "$records" >"$work/records" 2>&1; then
    made="$(sed -n 's/ records$//p' "$work/records") records"
else
    made=
fi
if [ -n "$made" ]; then
    n=$(per_item real 48 288 "$records")
    printf '  real prints 1:N, default method:   %s (%s)\n' "$n" "$made"
    n=$(per_item real-older 48 288 "$records")
    printf '  real prints 1:N, older method:     %s\n' "$n"
else
    echo "  real prints: no data in $data"
fi

[ "${FINGER_SKIP_PROFILE:-0}" = 1 ] && exit 0
echo
echo "costliest functions of 1,000 finger impostor comparisons, default method (self):"
profile finger 1000 8 KFMatcherIdentifyNext
echo
echo "costliest functions of 1,000 finger impostor comparisons, older method (self):"
profile older 1000 8 KFMatcherIdentifyNext
echo
echo "costliest functions of 100 palm impostor comparisons (self):"
profile palm 100 8 KFMatcherIdentifyNext
