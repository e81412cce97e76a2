#!/bin/sh
# Installs what is missing, builds, and runs every test twice: in the release
# build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero when anything fails.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/setup.sh" || exit 1

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
for flavour in release sanitize; do
    echo "=== $flavour build ==="
    if ! "$root/scripts/build.sh" "$flavour"; then
        echo "=== $flavour build FAILED ==="
        status=1
        continue
    fi
    echo "=== $flavour tests ==="
    if ! (cd "$root/build/$flavour" && ctest -j "$jobs" --output-on-failure --timeout 900); then
        status=1
    fi
done

if [ "$status" -eq 0 ]; then
    echo "All tests passed in both builds."
else
    echo "FAILURES: see above." >&2
fi
exit "$status"
