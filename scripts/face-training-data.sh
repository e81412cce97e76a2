#!/bin/sh
# Installs the Debian packages whose pictures serve as face-free (negative)
# training images for the face models, and links the chosen pictures into
# one folder, named <package>-<file>, for the training tools.
#
# Usage: scripts/face-training-data.sh [DEST [SCENES]]
#   (defaults build/face-negatives and build/face-scenes)
#
# SCENES gets the pictures of three more packages (sway-backgrounds,
# lomiri-wallpapers, desktop-base), the varied scenes that the proxies of
# tools/face-training/common/FaceTrainingProxies.hpp split into training,
# choosing and final-check pictures. gnome-backgrounds and
# plasma-workspace-wallpapers are deliberately never used: they are kept out
# of everything for measuring detection on pictures no tool has seen.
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
scenes=${2:-$root/build/face-scenes}

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=
for p in mate-backgrounds ukui-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 \
         sway-backgrounds lomiri-wallpapers desktop-base lxqt-themes xfdesktop4-data; do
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

# The varied scenes of the proxies (looked at one by one as well: landscapes,
# flowers, a butterfly, clouds, abstract and rendered patterns, logos; no
# face and no person). Licences: sway-backgrounds CC0, lomiri-wallpapers
# CC-BY-SA-3.0, desktop-base GPL-2+/CC-BY-SA, lxqt-themes CC-BY-SA/GPL
# (/usr/share/lxqt/wallpapers/License), xfdesktop4-data GPL-2+. The same
# picture at other sizes (sway) and the active-theme link of desktop-base are
# left out.
dest=$scenes
mkdir -p "$dest"
rm -f "$dest"/*
for f in /usr/share/lxqt/wallpapers/*.jpg /usr/share/lxqt/wallpapers/*.png; do
    link lxqt-themes "$f"
done
for f in xfce-blue.jpg xfce-stripes.png xfce-teal.jpg xfce-verticals.png; do
    link xfdesktop4-data "/usr/share/backgrounds/xfce/$f"
done
link sway-backgrounds /usr/share/backgrounds/sway/Sway_Wallpaper_Blue_1920x1080.png
link lomiri-wallpapers /usr/share/backgrounds/warty-final-ubuntu.png
for t in emerald futureprototype homeworld joy-inksplat joy lines moonlight softwaves spacefun; do
    ln -s "/usr/share/desktop-base/$t-theme/grub/grub-16x9.png" "$dest/desktop-base-$t-grub-16x9.png"
done
ls "$dest"
