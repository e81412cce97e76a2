#!/bin/sh
# Installs the missing Debian packages and builds the release flavour. The
# demo program is not part of the repository yet, so today this only builds
# the libraries, tests and benchmarks and says so; once
# build/release/demo/IrisDemo exists it is started with the given arguments.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Installing missing packages and building the release flavour (build/release)."
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
demo="$root/build/release/demo/IrisDemo"
if [ -x "$demo" ]; then
    echo "Starting the demo: $demo"
    exec "$demo" "$@"
fi
echo "Built the libraries, tests and benchmarks in build/release. There is no demo program yet, so nothing was started."
echo "Run the tests with scripts/test.sh."
