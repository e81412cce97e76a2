#!/bin/sh
# Installs what is missing, builds the release flavour and starts the demo.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
demo="$root/build/release/demo/IrisDemo"
if [ -x "$demo" ]; then
    exec "$demo" "$@"
fi
echo "Everything is built; the demo program is not there yet."
