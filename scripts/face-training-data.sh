#!/bin/sh
# Installs the Debian packages whose pictures serve as face-free (negative)
# training images for the face models, and links the chosen pictures into
# one folder, named <package>-<file>, for the training tools.
#
# Usage: scripts/face-training-data.sh [DEST]   (default build/face-negatives)
#
# The chosen pictures were looked at one by one: none shows a face or a
# person. Left out: the two larger copies of mate-backgrounds' Elephants (the
# same picture), and ukui-wallpapers' the-mouse.jpg and firstgeneration.jpg
# (stylised creature masks with face-like eyes and mouths). Licences:
# mate-backgrounds GPL-2+, ukui-wallpapers CC-BY-SA-3.0, lomiri-wallpapers-16.04
# and -20.04 CC-BY-4.0, CC-BY-SA-3.0/4.0, CC0 (all in
# /usr/share/doc/<package>/copyright). Only the training and the
# measurements read them; nothing derived from single pictures is committed.
# (coffee.png and brick.png of the shared face-public-domain folder are left
# to the tests, which check that they give no face.)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/face-negatives}

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=
for p in mate-backgrounds ukui-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

mkdir -p "$dest"
rm -f "$dest"/*
link() { # package file
    [ -f "$2" ] || { echo "missing: $2" >&2; exit 1; }
    ln -s "$2" "$dest/$1-$(basename "$2")"
}
mate=/usr/share/backgrounds/mate
LOMIRI_EXCLUDED=none  # every picture of the two lomiri packages was looked at and kept
for f in abstract/Arc-Colors-Transparent-Wallpaper.png abstract/Elephants.jpg abstract/Flow.png \
         abstract/Gulp.png abstract/Silk.png abstract/Spring.png abstract/Waves.png \
         desktop/Float-into-MATE.png desktop/GreenTraditional.jpg desktop/MATE-Stripes-Dark.png \
         desktop/MATE-Stripes-Light.png desktop/Stripes.png desktop/Ubuntu-Mate-Cold-no-logo.png \
         desktop/Ubuntu-Mate-Dark-no-logo.png desktop/Ubuntu-Mate-Radioactive-no-logo.png \
         desktop/Ubuntu-Mate-Warm-no-logo.png \
         nature/Aqua.jpg nature/Blinds.jpg nature/Dune.jpg nature/FreshFlower.jpg nature/Garden.jpg \
         nature/GreenMeadow.jpg nature/LadyBird.jpg nature/RainDrops.jpg nature/Storm.jpg \
         nature/TwoWings.jpg nature/Wood.jpg nature/YellowFlower.jpg; do
    link mate-backgrounds "$mate/$f"
done
for f in 2004default.jpg calla.png city.png desert.png fluent-color.png focal-ubuntukylin.png goldfish.png \
         rhythm.jpg rollpaper.png string.jpg; do
    link ukui-wallpapers "/usr/share/backgrounds/$f"
done
for p in lomiri-wallpapers-16.04 lomiri-wallpapers-20.04; do
    for f in $(dpkg -L "$p" | grep -E '^/usr/share/backgrounds/[^/]*[.](jpg|png)$' | sort); do
        case "$(basename "$f")" in
            $LOMIRI_EXCLUDED) ;;
            *) link "$p" "$f" ;;
        esac
    done
done
ls "$dest"
