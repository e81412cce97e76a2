#!/bin/sh
# Makes the small image fixtures of tests/data/images from images this script
# draws itself, with ImageMagick, netpbm and libtiff's tools as the outside
# writers. The decoded form every fixture must give is committed beside it
# (raw PPM / PGM / PAM), so the tests need none of these tools.
#
# Usage: scripts/make-image-fixtures.sh   (needs python3, convert, tiffcp,
#        ppmtobmp, pnmtotiff; rewrites tests/data/images)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/data/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# ---- the source images: 23 x 17 pixels, patterns drawn here ---------------
python3 - "$work" <<'PY'
import sys, struct
d = sys.argv[1]
W, H = 23, 17
def rgb(x, y):
    return ((x * 11 + y * 3) % 256, (y * 15 + 7) % 256, ((x ^ y) * 9 + 40) % 256)
with open(f"{d}/rgb.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (W, H))
    f.write(bytes(c for y in range(H) for x in range(W) for c in rgb(x, y)))
with open(f"{d}/gray.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (W, H))
    f.write(bytes((x * 10 + y * 5) % 256 for y in range(H) for x in range(W)))
with open(f"{d}/gray16.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (W, H))
    f.write(b"".join(struct.pack(">H", (x * 2801 + y * 1237) % 65536) for y in range(H) for x in range(W)))
with open(f"{d}/bilevel.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (W, H))
    for y in range(H):
        bits = [1 if (x // 3 + y // 2) % 2 else 0 for x in range(W)]
        row = bytearray((W + 7) // 8)
        for x, b in enumerate(bits):
            if b:
                row[x // 8] |= 0x80 >> (x % 8)
        f.write(bytes(row))
with open(f"{d}/rgba.pam", "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
    f.write(bytes(c for y in range(H) for x in range(W) for c in rgb(x, y) + ((x * 23 + y * 7) % 256,)))
# A 16-colour image for palette and run-length files.
pal = [(i * 16, 255 - i * 16, (i * 80) % 256) for i in range(16)]
with open(f"{d}/pal16.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (W, H))
    f.write(bytes(c for y in range(H) for x in range(W) for c in pal[(x // 4 + y // 3) % 16]))
PY

cd "$work"
cp "$work/rgb.ppm" "$work/gray.pgm" "$work/gray16.pgm" "$work/rgba.pam" "$work/pal16.ppm" "$out/"
# The bilevel image as 8-bit gray (0 black, 255 white) for comparisons.
convert "$work/bilevel.pbm" -depth 8 "pgm:$out/bilevel.pgm"

# ---- BMP files of other writers --------------------------------------------
convert "$work/rgb.ppm" "BMP3:$out/im_rgb24.bmp"
convert "$work/rgb.ppm" "BMP:$out/im_rgb24_v5.bmp"
convert "$work/pal16.ppm" -type palette "BMP3:$out/im_pal8.bmp"
convert "$work/pal16.ppm" -type palette -compress RLE "BMP3:$out/im_rle8.bmp"
convert "$work/rgba.pam" "BMP:$out/im_rgba32.bmp"
convert "$work/gray.pgm" -type grayscale "BMP3:$out/im_gray8.bmp"
ppmtobmp -bpp 24 -windows "$work/rgb.ppm" > "$out/pbm_rgb24.bmp" 2>/dev/null
ppmtobmp -os2 "$work/rgb.ppm" > "$out/pbm_os2_rgb24.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 4 "$work/pal16.ppm" > "$out/pbm_os2_pal4.bmp" 2>/dev/null
ppmtobmp -windows -bpp 4 "$work/pal16.ppm" > "$out/pbm_pal4.bmp" 2>/dev/null
ppmtobmp -windows -bpp 1 "$work/bilevel.pbm" > "$out/pbm_bilevel.bmp" 2>/dev/null

# ---- TIFF files: one base image per kind, every variant by tiffcp ----------
pnmtotiff -none rgb.ppm > "$work/rgb.tif" 2>/dev/null
pnmtotiff -none gray.pgm > "$work/gray.tif" 2>/dev/null
pnmtotiff -none gray16.pgm > "$work/gray16.tif" 2>/dev/null
convert "$work/bilevel.pbm" -compress none "$work/bilevel.tif"
convert "$work/rgba.pam" -compress none -alpha on "$work/rgba.tif"
convert "$work/pal16.ppm" -type palette -compress none "$work/pal8.tif"
convert "$work/gray.pgm" -define quantum:format=floating-point -depth 32 -compress lzw "$work/float.tif"

rm -f "$out"/t_*.tif
for kind in rgb gray gray16 rgba pal8; do
    src="$work/$kind.tif"
    tiffcp -c none "$src" "$out/t_${kind}_none.tif"
    tiffcp -c lzw "$src" "$out/t_${kind}_lzw.tif"
    tiffcp -c packbits "$src" "$out/t_${kind}_packbits.tif"
    tiffcp -B -c lzw "$src" "$out/t_${kind}_lzw_be.tif"
    tiffcp -L -c none -r 5 "$src" "$out/t_${kind}_strips5.tif"
    tiffcp -c lzw -t -w 16 -l 16 "$src" "$out/t_${kind}_tiles_lzw.tif"
    tiffcp -c none -t -w 16 -l 16 "$src" "$out/t_${kind}_tiles_none.tif"
done
for kind in rgb gray gray16 rgba; do
    src="$work/$kind.tif"
    tiffcp -c lzw:2 "$src" "$out/t_${kind}_lzw_pred2.tif"
    tiffcp -B -c lzw:2 "$src" "$out/t_${kind}_lzw_pred2_be.tif"
done
for kind in rgb rgba; do
    src="$work/$kind.tif"
    tiffcp -p separate -c none "$src" "$out/t_${kind}_planar.tif"
    tiffcp -p separate -c packbits -t -w 16 -l 16 "$src" "$out/t_${kind}_planar_tiles.tif"
    tiffcp -p separate -B -c lzw:2 "$src" "$out/t_${kind}_planar_pred2_be.tif"
done
tiffcp -c none "$work/bilevel.tif" "$out/t_bilevel_none.tif"
tiffcp -c packbits "$work/bilevel.tif" "$out/t_bilevel_packbits.tif"
tiffcp -f lsb2msb -c lzw "$work/bilevel.tif" "$out/t_bilevel_fill2_lzw.tif"
tiffcp -f lsb2msb -c none "$work/bilevel.tif" "$out/t_bilevel_fill2_none.tif"
tiffcp -c none "$work/float.tif" "$out/t_float_none.tif"
tiffcp -c lzw:3 "$work/float.tif" "$out/t_float_lzw_pred3.tif"
tiffcp -B -c lzw:3 "$work/float.tif" "$out/t_float_lzw_pred3_be.tif"
tiffcp -B -c none "$work/float.tif" "$out/t_float_none_be.tif"
# Three images in one file.
tiffcp -c lzw "$work/rgb.tif" "$work/gray.tif" "$work/gray16.tif" "$out/t_multi3.tif"

# ---- LZW tiles that hang past the image's edges ----------------------------
# The last string of such a tile runs past the rows inside the image: only
# the part that fits is kept. Each file's decoded form is libtiff's own
# (tifftopnm), not the drawn image.
python3 - "$work" <<'PY'
import sys, struct
d = sys.argv[1]
def gray(name, w, h, value, maxval=255):
    with open(f"{d}/{name}", "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (w, h, maxval))
        pack = (lambda v: struct.pack(">H", v)) if maxval > 255 else (lambda v: bytes([v]))
        f.write(b"".join(pack(value(x, y)) for y in range(h) for x in range(w)))
# A flat gray page, 16 x 20 in 16 x 16 tiles.
gray("lzwtile_flat.pgm", 16, 20, lambda x, y: 200)
# A 16-bit image of four levels in blocks, 50 x 90 in 48 x 80 tiles.
gray("lzwtile_gray16.pgm", 50, 90, lambda x, y: [1000, 40000, 65535, 513][(x // 12 + y // 15) % 4], 65535)
# A text-like page: dark strokes in cells on white, 40 x 30 in 16 x 16 tiles.
def text(x, y):
    gx, gy = x % 8, y % 12
    stroke = (gx in (1, 5) and gy < 8) or (gy in (0, 4, 7) and 1 <= gx <= 5)
    return 0 if gy < 9 and stroke and (x // 8 * 7 + y // 12 * 3) % 5 else 255
gray("lzwtile_text.pgm", 40, 30, text)
# RGB blocks of four colours, 36 x 18 in 16 x 16 tiles.
colours = [(200, 30, 30), (30, 200, 30), (250, 250, 250), (0, 0, 90)]
with open(f"{d}/lzwtile_rgb.ppm", "wb") as f:
    f.write(b"P6\n36 18\n255\n")
    f.write(bytes(c for y in range(18) for x in range(36) for c in colours[(x // 9 + y // 7) % 4]))
PY
# libtiff decodes each file into one uncompressed little-endian strip, whose
# samples become the netpbm file beside it.
for shape in flat:16x16 gray16:48x80 text:16x16 rgb:16x16; do
    name=${shape%%:*}
    size=${shape#*:}
    src=$(ls "$work"/lzwtile_"$name".p?m)
    pnmtotiff -none -truecolor "$src" > "$work/lzwtile_$name.tif" 2>/dev/null
    tiffcp -c lzw -t -w "${size%x*}" -l "${size#*x}" "$work/lzwtile_$name.tif" "$out/t_lzwtile_$name.tif"
    tiffcp -L -c none -s -r 1000000 "$out/t_lzwtile_$name.tif" "$work/decoded_$name.tif"
    python3 - "$work/decoded_$name.tif" "$out/t_lzwtile_$name.${src##*.}" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
tags = {}
start = struct.unpack_from("<I", data, 4)[0]
for i in range(struct.unpack_from("<H", data, start)[0]):
    tag, kind, count, value = struct.unpack_from("<HHII", data, start + 2 + 12 * i)
    if kind == 3:  # SHORT: the value, or the first of those kept elsewhere
        value = value & 0xFFFF if count <= 2 else struct.unpack_from("<H", data, value)[0]
    tags[tag] = value
width, height, bits, channels = tags[256], tags[257], tags[258], tags.get(277, 1)
size = width * height * channels * bits // 8
pixels = data[tags[273]:tags[273] + size]
if bits == 16:
    pixels = b"".join(struct.pack(">H", v) for v in struct.unpack("<%dH" % (len(pixels) // 2), pixels))
magic = b"P6" if channels == 3 else b"P5"
open(sys.argv[2], "wb").write(b"%s\n%d %d\n%d\n" % (magic, width, height, (1 << bits) - 1) + pixels)
PY
done

ls "$out" | wc -l
