#!/bin/sh
# Builds one fuzz target of fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds,
# starting from the committed seed corpus (tests/data/fuzz/<target>/).
#
# Usage: scripts/fuzz.sh <target> <seconds> [libFuzzer options]
#        scripts/fuzz.sh --list
# The targets, and the library each links, are those of K_FUZZ_TARGETS in
# fuzz/CMakeLists.txt, the list the tests replay the corpora from: the target
# is built through the project's CMake files (K_FUZZ_LIBFUZZER), so it
# compiles and links here exactly as under the tests, with libFuzzer's main
# in place of the replay. --list prints the targets.
#
# Every run has a per-allocation limit (FUZZ_MALLOC_LIMIT_MB, default 256)
# and a resident-memory limit (FUZZ_RSS_LIMIT_MB, default 2048): a single
# allocation above the first, or growth past the second, is a finding.
# An input that runs longer than FUZZ_TIMEOUT seconds (default 30) is a
# finding. Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS
# (compile jobs, default 2). New corpus entries stay in $FUZZ_BUILD_DIR/corpus/<target>;
# findings are written to $FUZZ_BUILD_DIR/findings/<target>/ and make the
# script fail. Needs clang and libclang-rt-14-dev (Debian packages).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# The names of K_FUZZ_TARGETS (each entry's text before its first colon).
targets=$(sed -n '/^set(K_FUZZ_TARGETS/,/)$/p' "$root/fuzz/CMakeLists.txt" | sed 's/^set(K_FUZZ_TARGETS//' |
    tr -s ' \t"' '\n' | sed -n 's/^\([a-z0-9_]*\):.*/\1/p' | tr '\n' ' ')
usage="usage: $0 <target> <seconds> [libFuzzer options] | --list; targets: $targets"
if [ "${1:-}" = "--list" ]; then
    echo "$targets"
    exit 0
fi
if [ $# -lt 2 ]; then
    echo "$usage" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
case " $targets " in
    *" $target "*) ;;
    *) echo "no fuzz target $target" >&2; echo "$usage" >&2; exit 2 ;;
esac
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-2}
malloc_limit=${FUZZ_MALLOC_LIMIT_MB:-256}
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}
timeout=${FUZZ_TIMEOUT:-30}
command -v cmake >/dev/null && command -v ninja >/dev/null || { echo "cmake and ninja are needed" >&2; exit 2; }

# The libraries and the target, built by the project's own CMake files with
# clang, the sanitizers and libFuzzer's coverage instrumentation.
CC=${CC_FUZZ:-clang} CXX=${CXX_FUZZ:-clang++} cmake -S "$root" -B "$build/lib" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK_SANITIZE=ON -DK_BUILD_TESTS=OFF -DK_BUILD_BENCH=OFF \
    -DK_BUILD_TOOLS=OFF -DK_FUZZ_LIBFUZZER=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build/lib" --target "fuzz_$target" -j "$jobs"

mkdir -p "$build/corpus/$target" "$build/findings/$target"
cp -n "$root/tests/data/fuzz/$target"/* "$build/corpus/$target/" 2>/dev/null || true
cd "$build/findings/$target"
"$build/lib/fuzz/fuzz_$target" -max_total_time="$seconds" -malloc_limit_mb="$malloc_limit" \
    -rss_limit_mb="$rss_limit" -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target/" "$@" "$build/corpus/$target"
