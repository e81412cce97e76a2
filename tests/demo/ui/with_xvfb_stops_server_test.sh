#!/bin/sh
# with_xvfb.sh hands back its command's status and leaves no server behind,
# even when the server sleeps through SIGTERM: a stand-in Xvfb that ignores
# the signal takes the real one's place on PATH.
set -u
here=$(cd "$(dirname "$0")" && pwd)
fake=$(mktemp -d "${TMPDIR:-/tmp}/kfakexvfb.XXXXXX") || exit 1
trap 'rm -rf "$fake"' EXIT
cat >"$fake/Xvfb" <<'SERVER'
#!/bin/sh
trap '' TERM
echo "$$" >"$(dirname "$0")/pid"
echo 99 >&3
while :; do sleep 1; done
SERVER
chmod +x "$fake/Xvfb"
PATH="$fake:$PATH" "$here/with_xvfb.sh" sh -c 'test "$DISPLAY" = ":99" && exit 3'
status=$?
if [ "$status" -ne 3 ]; then
    echo "with_xvfb.sh returned $status, not the command's 3" >&2
    exit 1
fi
if kill -0 "$(cat "$fake/pid")" 2>/dev/null; then
    echo "the server that ignored SIGTERM is still running" >&2
    kill -9 "$(cat "$fake/pid")"
    exit 1
fi
echo "with_xvfb.sh stopped a server that ignores SIGTERM and returned its command's status"
