#!/bin/sh
# Installs the Debian 12 packages the project needs, only those missing.
# ImageMagick, netpbm and libtiff's tools serve the tests as outside judges of the files we write
# and make the genuine files the readers' limits are measured on; python3 runs the
# generators of test files (scripts/make-limit-files.py). libjpeg-turbo's cjpeg and djpeg make and judge
# the genuine JPEG files the JPEG reader's limits are measured on; opj_compress (libopenjp2-tools) makes
# the genuine JPEG 2000 files. libtiff-dev links into the TIFF benchmark alone, as the reference its
# decoding is measured against (never into the libraries).
# The sqlite3 command-line tool judges the demo's template database files.
# valgrind (callgrind) counts the instructions of the iris paths (scripts/iris-instructions.sh).
# xdotool and xclip drive the real demo program by keystrokes and read its log;
# the GUI tests click its menus through XTest (libxtst-dev).
# Needs root or sudo when something is missing.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config
libgtest-dev libgmock-dev libbenchmark-dev
libpng-dev zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libgdcm-dev libsqlite3-dev
libtiff-dev
libwxgtk3.2-dev libwxsqlite3-3.2-dev
sqlite3
xvfb xauth libx11-dev libxtst-dev
xdotool xclip
imagemagick netpbm libtiff-tools libopenjp2-tools
libjpeg-turbo-progs
python3
valgrind"

missing=""
for package in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "error: root or sudo is needed to install:$missing" >&2
    exit 1
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
