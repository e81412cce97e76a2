#!/bin/sh
# Machine-independent figures of the iris paths: callgrind's instruction
# counts of one default 640 x 480 extraction, one impostor comparison and one
# 640 x 480 RGB24 to gray conversion (callgrind runs the AVX2 paths: it
# does not offer AVX-512), then the ratios from the benchmarks measured in
# one run on this machine, and the processor's features.
#
# Usage: scripts/iris-instructions.sh [build-dir]   (default build/release)
# Set IRIS_SKIP_BENCH=1 to print the instruction counts only.
set -eu

build=${1:-build/release}
. "$(dirname "$0")/callgrind-counts.sh"
counts_start "$build" iris_counts_driver

echo "processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)"
echo "features: $(grep -o -w -E 'sse4_2|avx|avx2|bmi2|popcnt|avx512f|avx512bw|avx512vl|avx512vbmi|avx512_bitalg|avx512_vpopcntdq' /proc/cpuinfo | sort -u | tr '\n' ' ')"
echo
echo "instructions (callgrind):"
# Each count is taken before it is printed, so that a failed run stops the
# script (a substitution inside printf's arguments would not).
n=$(per_item extract 1 3);          printf '  default extraction 640 x 480 (contours): %s\n' "$n"
n=$(per_item circles 1 3);          printf '  extraction 640 x 480 in circles mode:     %s\n' "$n"
n=$(per_item identify 2000 12000);  printf '  impostor comparison, default settings:   %s\n' "$n"
rgb=$(per_item rgb 2 6)
copy=$(per_item copy 2 6)
printf '  RGB24 to gray 640 x 480: %s (memcpy of the RGB bytes: %s)\n' "$rgb" "$copy"
echo
echo "costliest functions of 2 default extractions (self):"
profile extract 2 16 KEExtractorExtract
echo
echo "costliest functions of 4,000 comparisons (self):"
profile identify 4000 8 KEMatcherIdentifyNext

[ "${IRIS_SKIP_BENCH:-0}" = 1 ] && exit 0
bench="$build/bench"
[ -x "$bench/bench_identify" ] || bench="$build"
echo
echo "identification against the plain kernels (one run):"
"$bench/bench_identify" --benchmark_filter='BM_Identify/0|BM_PlainKernel/0' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | sed -n '/^million/,$p'
echo
echo "RGB24 to gray against memcpy (one run):"
"$bench/bench_pixel_convert" --benchmark_filter='BM_Memcpy/3|BM_Rgb24ToGray8' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median/ { name = $1; gsub(/"/, "", name); t[name] = $4 }
             END { m = t["BM_Memcpy/3_median"]; r = t["BM_Rgb24ToGray8_median"]; a = t["BM_Rgb24ToGray8Avx2_median"];
                   if (m > 0) printf "  memcpy %.1f us; RGB24 to gray %.1f us: %.2f x memcpy; on the AVX2 kernel %.1f us: %.2f x memcpy\n",
                                     m / 1000, r / 1000, r / m, a / 1000, a / m }'
