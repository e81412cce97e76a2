#!/bin/sh
# Builds one fuzz target of fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds,
# starting from the committed seed corpus (tests/data/fuzz/<target>/).
#
# Usage: scripts/fuzz.sh <bmp|tiff|lzw|packbits|png|jpeg|ihead|jp2|template|multi_template|face_record> <seconds> [libFuzzer options]
# Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS (compile jobs,
# default 2). New corpus entries stay in $FUZZ_BUILD_DIR/corpus/<target>;
# findings are written to $FUZZ_BUILD_DIR/findings/<target>/ and make the
# script fail. Needs clang and libclang-rt-14-dev (Debian packages).
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 <bmp|tiff|lzw|packbits|png|jpeg|ihead|jp2|template|multi_template|face_record> <seconds> [libFuzzer options]" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-2}
command -v cmake >/dev/null && command -v ninja >/dev/null || { echo "cmake and ninja are needed" >&2; exit 2; }
CXX=${CXX_FUZZ:-clang++}
[ -f "$root/fuzz/${target}_fuzz.cpp" ] || { echo "no fuzz target $target" >&2; exit 2; }

# The Core and Images libraries, built by the project's own CMake files (so
# they link whatever the libraries need) with clang, the sanitizers and
# libFuzzer's coverage instrumentation.
CC=${CC_FUZZ:-clang} CXX=$CXX cmake -S "$root" -B "$build/lib" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DK_SANITIZE=ON -DK_BUILD_TESTS=OFF -DK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build/lib" --target KImages KTemplates KMatchers -j "$jobs"

$CXX -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root" -I"$root/core" -I"$root/images" -I"$root/images/codecs" -I"$root/templates" -I"$root/matchers" \
    "$root/fuzz/${target}_fuzz.cpp" -L"$build/lib" -lKMatchers -lKTemplates -lKImages -lKCore -Wl,-rpath,"$build/lib" -o "$build/${target}_fuzz"

mkdir -p "$build/corpus/$target" "$build/findings/$target"
cp -n "$root/tests/data/fuzz/$target"/* "$build/corpus/$target/" 2>/dev/null || true
cd "$build/findings/$target"
"$build/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target/" "$@" "$build/corpus/$target"
