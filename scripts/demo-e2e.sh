#!/bin/sh
# End-to-end run of the real demo program under a private Xvfb server, driven
# by keystrokes through xdotool as a user would: Ctrl-E, the directory source,
# OK and Open on a folder of synthetic eyes (the enrollment); then Ctrl-I,
# the file source, OK, one file's name and Return (the identification).
# A screenshot of the whole screen after the identification is written for
# checking by eye (it is not compared pixel by pixel).
#
# Usage: scripts/demo-e2e.sh [build dir] [screenshot.png]
#   defaults: build/release and tests/demo/ui/reference/enroll_identify.png
# Needs: the built demo, g++, Xvfb, xdotool, sqlite3, ImageMagick.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
shot=$(realpath -m "${2:-$root/tests/demo/ui/reference/enroll_identify.png}")
demo=$build/demo/IrisDemo
eyes=8

if [ -z "${DISPLAY_FOR_E2E:-}" ]; then
    # Start again inside a private X server.
    DISPLAY_FOR_E2E=1 exec "$root/tests/demo/ui/with_xvfb.sh" "$0" "$build" "$shot"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/demo-e2e.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Synthetic eyes from the tests' own generator, as PNG files.
mkdir -p "$work/eyes" "$work/home/.config/glib-2.0/settings"
cat >"$work/gen.cpp" <<'CPP'
#include <cstdlib>
#include <string>
#include "synthetic_eye.hpp"
int main(int argc, char **argv) {
    for (int s = 0; s < std::atoi(argv[2]); ++s)
        ktest::WritePgm(std::string(argv[1]) + "/eye_" + std::to_string(100 + s) + ".pgm",
                        ktest::MakeSyntheticEye(100 + s, 0, ktest::EyeFrame::Small));
}
CPP
g++ -O2 -std=c++17 -I "$root/tests/support" "$work/gen.cpp" "$root/tests/support/synthetic_eye.cpp" -o "$work/gen"
"$work/gen" "$work/eyes" "$eyes"
for f in "$work"/eyes/*.pgm; do convert "$f" "${f%.pgm}.png" && rm "$f"; done

# The file dialogs open in the program's working folder.
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$work/home/.config/glib-2.0/settings/keyfile"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GIO_USE_VFS=local DBUS_SESSION_BUS_ADDRESS=disabled: \
    GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$work/home/.config" HOME="$work/home" LC_ALL=C.UTF-8
cd "$work/eyes"
"$demo" 2>"$work/stderr.txt" &
pid=$!
database="$work/home/.Vantorix/IrisDemo/Irises.db"

window() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
keys() { w=$1; shift; xdotool windowfocus --sync "$w" key --delay 50 "$@"; }

main=$(window 'Identification Technology Algorithm Demo')
sleep 1
keys "$main" ctrl+e
keys "$(window '^Extract$')" Down Tab Tab Return          # From Directory, OK
chooser=$(window '^Choose a directory'); sleep 1
keys "$chooser" alt+o                                      # Open: this folder
tries=0
until [ "$(sqlite3 -cmd '.timeout 5000' "$database" 'SELECT COUNT(*) FROM Templates;' 2>/dev/null)" = "$eyes" ]; do
    tries=$((tries + 1)); [ "$tries" -lt 600 ] || { echo "enrollment did not finish" >&2; exit 1; }
    sleep 0.1
done
sleep 1                                                    # "Enrollment finished." and the buttons back
keys "$main" ctrl+i
keys "$(window '^Extract$')" Up Tab Return         # From File, OK
chooser=$(window '^Choose iris image'); sleep 1
xdotool windowfocus --sync "$chooser" type --delay 30 eye_103.png
sleep 0.5
keys "$chooser" Return
sleep 3                                                    # identified and painted
import -window root "$shot"
xdotool windowclose "$main" 2>/dev/null || kill "$pid"
wait "$pid" || true
pid=
echo "screenshot: $shot"
