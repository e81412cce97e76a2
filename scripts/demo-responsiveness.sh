#!/bin/sh
# Measures how the real demo program answers its user while it enrolls a big
# folder with images saved, and while it identifies a big folder: 1,000
# synthetic eyes (640 x 480, JPEG) are enrolled, or identified against a
# database of 2,000 records, through the program's own windows under a
# private Xvfb server (the GUI tests ResponsiveEnrollment.* drive it by
# keystrokes and XTest clicks). During the job the Jobs menu is clicked open
# and shut again and again, and the time from each click to the menu's
# window being mapped is taken; then the close box is pressed and the time
# until the process has ended is taken. After an enrollment every template
# the log reported as enrolled must be in the database with its image. Each
# job is done in three runs, closing when a quarter, a half and three
# quarters of the folder are done.
#
# Goals: every menu opens within 0.25 s, every close ends the program within
# 2 s. The script prints the median and the maximum of both per job and
# fails when a goal or a check is missed.
#
# Usage: scripts/demo-responsiveness.sh [build dir] [eyes] [records]
#   defaults: build/release, 1000 and 2000. K_DEMO_PROGRAM=<path> measures
#   another build of the program with the same tests.
# Needs: the built GUI tests, g++, Xvfb, xdotool, xclip, sqlite3, ImageMagick.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
eyes=${2:-1000}
records=${3:-2000}
test=$build/tests/test_demo_ui_responsive_enrollment_test
[ -x "$test" ] || { echo "build $test first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/demo-responsiveness.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The eyes, from the tests' own generator: four generators side by side.
mkdir -p "$work/eyes"
cat >"$work/gen.cpp" <<'CPP'
#include <cstdlib>
#include <string>
#include "synthetic_eye.hpp"
int main(int argc, char **argv) {
    const int first = std::atoi(argv[2]), count = std::atoi(argv[3]);
    for (int s = first; s < first + count; ++s)
        ktest::WritePgm(std::string(argv[1]) + "/eye_" + std::to_string(10000 + s) + ".pgm",
                        ktest::MakeSyntheticEye(1000 + s, 0, ktest::EyeFrame::Large));
}
CPP
g++ -O2 -std=c++17 -I "$root/tests/support" "$work/gen.cpp" "$root/tests/support/synthetic_eye.cpp" -o "$work/gen"
share=$(((eyes + 3) / 4))
for part in 0 1 2 3; do
    first=$((part * share))
    count=$((eyes - first < share ? eyes - first : share))
    [ "$count" -gt 0 ] && nice "$work/gen" "$work/eyes" "$first" "$count" &
done
wait
(cd "$work/eyes" && mogrify -format jpg -quality 90 ./*.pgm && rm ./*.pgm)
echo "$(ls "$work/eyes" | wc -l) eyes of 640 x 480 as JPEG in $work/eyes"

status=0
# Median and maximum of one kind of time.
summary() {
    grep "^$1 " "$2" | cut -d' ' -f2 | sort -g |
        awk -v what="$1" '{ v[NR] = $1 } END {
            if (NR == 0) { print what ": no times"; exit }
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%s: %d times, median %.1f ms, max %.1f ms\n", what, NR, m, v[NR] }'
}
for job in Enrolling Identifying; do
    : >"$work/times.txt"
    for share in 0.25 0.5 0.75; do
        echo "$job, closing at $share of the folder:"
        if ! env K_RESPONSIVENESS_EYES_DIR="$work/eyes" K_RESPONSIVENESS_CLOSE_AT="$share" K_RESPONSIVENESS_GOALS=1 \
            K_RESPONSIVENESS_GALLERY="$records" K_RESPONSIVENESS_REPORT="$work/times.txt" NO_AT_BRIDGE=1 \
            GDK_BACKEND=x11 GIO_USE_VFS=local DBUS_SESSION_BUS_ADDRESS=disabled: \
            "$root/tests/demo/ui/with_xvfb.sh" "$test" --gtest_filter="*While$job*" >"$work/run.txt" 2>&1; then
            status=1
            grep -v '^\[ *\(RUN\|OK\|PASSED\|==\|--\)' "$work/run.txt" | grep -v '^$' || true
        else
            grep '^menu:' "$work/run.txt" || true
        fi
    done
    echo "$job, over all runs ($eyes eyes):"
    summary menu "$work/times.txt"
    summary close "$work/times.txt"
done
[ "$status" -eq 0 ] && echo "goals met" || echo "goals or checks missed" >&2
exit "$status"
