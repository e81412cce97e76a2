#!/bin/sh
# Builds one fuzz target of fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds,
# starting from the committed seed corpus (tests/data/fuzz/<target>/).
#
# Usage: scripts/fuzz.sh <target> <seconds> [libFuzzer options]
#   targets: bmp tiff lzw packbits png jpeg ihead jp2 jp2_index wsq (Images), erecord lrecord
#   frecord_v3 frecord_v2 frecord_legacy block_orientations (Templates: iris,
#   face and finger records), matching_details fmatching_details template
#   multi_template face_record multi_matcher (Matchers: details, template parsers and the
#   face and multi-modal matchers over stored input) fmatcher (the finger matcher over stored
#   finger and palm records), face_generalize (the face extractor's generalisation and
#   compression over stored face templates); jp2_index is the JPEG 2000 header
#   walk against OpenJPEG's own codestream index, linked with the KImages internals
# Every run has a per-allocation limit (FUZZ_MALLOC_LIMIT_MB, default 256)
# and a resident-memory limit (FUZZ_RSS_LIMIT_MB, default 2048): a single
# allocation above the first, or growth past the second, is a finding.
# An input that runs longer than FUZZ_TIMEOUT seconds (default 30) is a
# finding. Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS
# (compile jobs, default 2). New corpus entries stay in $FUZZ_BUILD_DIR/corpus/<target>;
# findings are written to $FUZZ_BUILD_DIR/findings/<target>/ and make the
# script fail. Needs clang and libclang-rt-14-dev (Debian packages).
set -eu
usage="usage: $0 <target> <seconds> [libFuzzer options]; targets: bmp tiff lzw packbits png jpeg ihead jp2 jp2_index wsq erecord lrecord frecord_v3 frecord_v2 frecord_legacy block_orientations matching_details fmatching_details template multi_template face_record multi_matcher fmatcher face_generalize"
if [ $# -lt 2 ]; then
    echo "$usage" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-2}
malloc_limit=${FUZZ_MALLOC_LIMIT_MB:-256}
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}
timeout=${FUZZ_TIMEOUT:-30}
command -v cmake >/dev/null && command -v ninja >/dev/null || { echo "cmake and ninja are needed" >&2; exit 2; }
CXX=${CXX_FUZZ:-clang++}
[ -f "$root/fuzz/${target}_fuzz.cpp" ] || { echo "no fuzz target $target" >&2; echo "$usage" >&2; exit 2; }

# The library under test and the ones it links, top first.
case $target in
    erecord|lrecord|frecord_*|block_orientations) library=KTemplates; links="-lKTemplates -lKCore"; includes="-I$root/templates" ;;
    matching_details|fmatching_details|template|multi_template|face_record|fmatcher|multi_matcher) library=KMatchers; links="-lKMatchers -lKTemplates -lKCore"; includes="-I$root/matchers -I$root/templates" ;;
    jp2_index) library="KImages_internals KCore_internals"
        links="-lKImages_internals -lKCore_internals -lopenjp2 -lpng -lz -ljpeg -lgdcmjpeg8 -lpthread -lm"
        includes="-I$root/images -I$root/images/codecs -I$root/images/src -I$root/images/codecs/src -I$root/core/src -I$root/tests/support -I/usr/include/openjpeg-2.5" ;;
    face_generalize) library=KFaceExtractor; links="-lKFaceExtractor -lKMatchers -lKImages -lKTemplates -lKCore"; includes="-I$root/extractors/face -I$root/matchers -I$root/templates -I$root/images" ;;
    *) library=KImages; links="-lKImages -lKCore"; includes="-I$root/images -I$root/images/codecs" ;;
esac

# The libraries, built by the project's own CMake files (so they link
# whatever they need) with clang, the sanitizers and libFuzzer's coverage
# instrumentation.
CC=${CC_FUZZ:-clang} CXX=$CXX cmake -S "$root" -B "$build/lib" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DK_SANITIZE=ON -DK_BUILD_TESTS=OFF -DK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
# shellcheck disable=SC2086 # $library may name two targets
cmake --build "$build/lib" --target $library -j "$jobs"

# shellcheck disable=SC2086 # $includes and $links are lists of options
$CXX -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root" -I"$root/core" $includes "$root/fuzz/${target}_fuzz.cpp" \
    -L"$build/lib" $links -Wl,-rpath,"$build/lib" -o "$build/${target}_fuzz"

mkdir -p "$build/corpus/$target" "$build/findings/$target"
cp -n "$root/tests/data/fuzz/$target"/* "$build/corpus/$target/" 2>/dev/null || true
cd "$build/findings/$target"
"$build/${target}_fuzz" -max_total_time="$seconds" -malloc_limit_mb="$malloc_limit" -rss_limit_mb="$rss_limit" \
    -timeout="$timeout" -print_final_stats=1 -artifact_prefix="$build/findings/$target/" "$@" "$build/corpus/$target"
