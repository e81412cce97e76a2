#!/bin/sh
# Runs a command under a private, short-lived Xvfb server and returns the
# command's exit status. The server picks a free display number itself
# (-displayfd), so any number of these run side by side without a race.
#
# Xvfb now and then sleeps through SIGTERM (about one run in a few hundred
# on a busy machine: the signal lands just before it waits for its next
# event, and with no client left the next one is its screen-saver timer,
# ten minutes away), so the server gets two seconds to stop and is killed
# after that.
# Its output goes to its log, never to the command's: no part of it can
# keep the caller's pipe open.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kxvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 </dev/null &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null
    tries=0
    while kill -0 "$xvfb" 2>/dev/null && [ "$tries" -lt 40 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    kill -9 "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tries=0
while ! grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 400 ]; then
        echo "with_xvfb.sh: Xvfb did not start:" >&2
        cat "$tmp/xvfb.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY
"$@"
status=$?
exit "$status"
