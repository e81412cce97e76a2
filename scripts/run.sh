#!/bin/sh
# Installs the missing Debian packages, builds the release flavour and starts
# the demo program (build/release/demo/IrisDemo) with the given arguments.
# Without a display it says so and shows how to run the demo under Xvfb.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
echo "Installing missing packages and building the release flavour (build/release)."
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
demo="$root/build/release/demo/IrisDemo"
if [ ! -x "$demo" ]; then
    echo "error: the build did not produce $demo" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the demo cannot show its window."
    echo "Run it on a virtual screen instead:"
    echo "    xvfb-run -a -s '-screen 0 1280x1024x24' $demo"
    exit 1
fi
echo "Starting the demo: $demo"
exec "$demo" "$@"
