#!/usr/bin/env python3
"""Makes tests/data/codecs: PNG and JPEG files written by outside tools for the
readers, files written by this system's writers (from export.cpp) for the
outside tools to judge, and expectations.txt with what the outside tools saw.

Outside judges: ImageMagick (convert, identify) reads our PNG and lossy JPEG
files and writes the reader fixtures; the npm package jpeg-lossless-decoder-js
decodes our lossless JPEG files (one scan at a time: it decodes only the first
scan of a file, so each component's scan is cut into a stream of its own) and
the two real lossless fingerprints (with their Huffman table class set to 0).

Usage: make.py <our files dir> <node_modules parent dir> <output dir> <real images dir>

The real images dir is the repository's tests/data/shared (its SOURCES.md names
their origins); nothing outside the repository is read.
"""
import os
import struct
import subprocess
import sys

ours, node_dir, out, shared = sys.argv[1:5]
expect = {}
work = os.path.join(out, ".work")
os.makedirs(work, exist_ok=True)


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def run(*args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kwargs).stdout


def sample(x, y, c):  # the synthetic images of tests/images/codec_images.hpp
    if c == 0:
        return (x * 2 + y * 3 + (x * y) % 13) & 0xFF
    if c == 1:
        return (200 + x - y * 2 + (x ^ y) % 7) & 0xFF
    return (x * y // 16 + 3 * ((x + y) % 5)) & 0xFF


def synthetic(w, h, channels):
    return bytes(sample(x, y, c) for y in range(h) for x in range(w) for c in range(channels))


def gray16_samples(w, h):  # little-endian, as images hold them
    return b"".join(struct.pack("<H", sample(x, y, 0) << 8 | sample(x, y, 1)) for y in range(h) for x in range(w))


def im_raw(path, kind, depth):
    return run("convert", path, "-depth", str(depth), "-endian", "LSB", kind + ":-")


# ---- our PNG files, read by ImageMagick ---------------------------------------
for name, w, h, kind, depth, source in [
    ("our_gray8.png", 64, 48, "gray", 8, synthetic(64, 48, 1)),
    ("our_rgb8.png", 40, 30, "rgb", 8, synthetic(40, 30, 3)),
    ("our_gray16.png", 33, 21, "gray", 16, gray16_samples(33, 21)),
]:
    decoded = im_raw(os.path.join(ours, name), kind, depth)
    assert decoded == source, name + ": ImageMagick reads other samples"
    expect[name + ".judge"] = fnv(decoded)
    run("cp", os.path.join(ours, name), out)

# ---- our lossless JPEG files, read by the independent lossless decoder --------
DECODE_JS = r"""
const fs = require('fs');
const jpeg = require('jpeg-lossless-decoder-js');
for (const f of process.argv.slice(1)) {
  const b = fs.readFileSync(f);
  const out = new jpeg.Decoder().decompress(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
  process.stdout.write(Buffer.from(out).toString('hex') + '\n');
}
"""


def node_decode(paths):
    env = dict(os.environ, NODE_PATH=os.path.join(node_dir, "node_modules"))
    lines = run("node", "-e", DECODE_JS, *paths, env=env).decode().split()
    return [bytes.fromhex(line) for line in lines]


def segments(data):
    """(marker, start, end, entropy-coded data after SOS) up to EOI."""
    i, found = 2, []
    while i < len(data):
        assert data[i] == 0xFF
        marker = data[i + 1]
        if marker == 0xD9:
            break
        end = i + 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker == 0xDA:
            j = end
            while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
                j += 1
            found.append((marker, i, end, data[end:j]))
            i = j
        else:
            found.append((marker, i, end, None))
            i = end
    return found


def scans(data):
    """One single-component stream per scan of a non-interleaved file."""
    segs = segments(data)
    sof = next(s for s in segs if s[0] == 0xC3)
    head = data[sof[1]:sof[2]]
    precision, count = head[4], head[9]
    dhts = [s for s in segs if s[0] == 0xC4]
    soss = [s for s in segs if s[0] == 0xDA]
    streams = []
    for k in range(count):
        component = head[10 + 3 * k:13 + 3 * k]
        frame = b"\xff\xc3" + struct.pack(">HB", 11, precision) + head[5:9] + b"\x01" + component
        streams.append(b"\xff\xd8" + frame + data[dhts[k][1]:dhts[k][2]] + data[soss[k][1]:soss[k][2]] +
                       soss[k][3] + b"\xff\xd9")
    return streams


def class0(data):
    """The stream with every Huffman table's class set to 0."""
    data = bytearray(data)
    for marker, start, end, _ in segments(bytes(data)):
        if marker != 0xC4:
            continue
        j = start + 4
        while j < end:
            data[j] &= 0x0F
            j += 17 + sum(data[j + 1:j + 17])
    return bytes(data)


for name, w, h, channels in [("our_gray8.jpl", 64, 48, 1), ("our_rgb8.jpl", 40, 30, 3)]:
    data = open(os.path.join(ours, name), "rb").read()
    paths = []
    for k, stream in enumerate(scans(data)):
        paths.append(os.path.join(work, "%s.%d" % (name, k)))
        open(paths[-1], "wb").write(stream)
    planes = node_decode(paths)
    interleaved = bytes(planes[c][i] for i in range(w * h) for c in range(channels))
    assert interleaved == synthetic(w, h, channels), name + ": the lossless decoder reads other samples"
    expect[name + ".judge"] = fnv(interleaved)
    run("cp", os.path.join(ours, name), out)

for name, w, h in [("type-10-14-17-piv-index-iris_rec03_type14_288x512.jpl", 288, 512),
                   ("type-10-14-17-piv-index-iris_rec04_type14_288x464.jpl", 288, 464)]:
    patched = os.path.join(work, name)
    open(patched, "wb").write(class0(open(os.path.join(shared, "nist-an2-extracted", name), "rb").read()))
    decoded = node_decode([patched])[0]
    assert len(decoded) == w * h
    # The file's last code is cut short: decoders differ on the last sample.
    expect[name + ".judge.but_last"] = fnv(decoded[:-1])

# ---- our lossy JPEG, read by ImageMagick --------------------------------------
name = "our_rgb8_q90.jpg"
path = os.path.join(ours, name)
info = run("identify", "-format", "%w %h %x %y %U %[colorspace]", path).decode().split()
assert info[0:2] == ["40", "30"] and info[4] == "PixelsPerInch" and info[5] == "sRGB", info
assert float(info[2]) == 300 and float(info[3]) == 300, info
decoded = im_raw(path, "rgb", 8)
source = synthetic(40, 30, 3)
worst = max(abs(a - b) for a, b in zip(decoded, source))
expect[name + ".judge.max_difference"] = str(worst)
run("cp", path, out)

# Every quality: the bytes our writer wrote (so a change of the JPEG library
# that alters them shows) and the samples ImageMagick reads from them. Only
# our_rgb8_q90.jpg is kept as a file.
for quality in (1, 25, 50, 75, 90, 100):
    for kind, channels in (("gray", 1), ("rgb", 3)):
        name = "our_%s8_q%d.jpg" % (kind, quality)
        data = open(os.path.join(ours, name), "rb").read()
        expect[name + ".bytes"] = fnv(data)
        expect[name + ".judge"] = fnv(im_raw(os.path.join(ours, name), kind, 8))

# ---- reader fixtures written by ImageMagick -----------------------------------
W, H = 37, 19


def pgm(path, w, h, maxval, values):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (w, h, maxval))
        f.write(b"".join(struct.pack(">H", v) for v in values) if maxval > 255 else bytes(values))


def pam(path, w, h, depth, tupltype, maxval, values):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" %
                (w, h, depth, maxval, tupltype.encode()))
        f.write(b"".join(struct.pack(">H", v) for v in values) if maxval > 255 else bytes(values))


def packed(levels, bits):
    """Rows of `bits`-bit samples, most significant first, each row padded to bytes."""
    rows = b""
    for y in range(H):
        row = bytearray((W * bits + 7) // 8)
        for x in range(W):
            row[x * bits // 8] |= levels[y * W + x] << (8 - bits - x * bits % 8)
        rows += bytes(row)
    return rows


fixtures = []  # (name, source file, convert options, expected packed samples)
for bits in (1, 2, 4):
    top = (1 << bits) - 1
    levels = [(x + 2 * y) % (top + 1) for y in range(H) for x in range(W)]
    source = os.path.join(work, "gray%d.pgm" % bits)
    pgm(source, W, H, 255, [v * 255 // top for v in levels])
    fixtures.append(("im_gray%d.png" % bits, source, ["-define", "png:color-type=0", "-define",
                                                     "png:bit-depth=%d" % bits], packed(levels, bits)))
gray = [sample(x, y, 0) for y in range(H) for x in range(W)]
pgm(os.path.join(work, "gray8.pgm"), W, H, 255, gray)
fixtures.append(("im_gray8.png", os.path.join(work, "gray8.pgm"), ["-define", "png:color-type=0"], bytes(gray)))
gray16 = [sample(x, y, 0) << 8 | sample(x, y, 2) for y in range(H) for x in range(W)]
pgm(os.path.join(work, "gray16.pgm"), W, H, 65535, gray16)
fixtures.append(("im_gray16.png", os.path.join(work, "gray16.pgm"), [],
                 b"".join(struct.pack("<H", v) for v in gray16)))
graya = [v for y in range(H) for x in range(W) for v in (sample(x, y, 0), (x * 7 + y) % 256)]
pam(os.path.join(work, "graya8.pam"), W, H, 2, "GRAYSCALE_ALPHA", 255, graya)
fixtures.append(("im_graya8.png", os.path.join(work, "graya8.pam"), ["-define", "png:color-type=4"], bytes(graya)))
rgb = [sample(x, y, c) for y in range(H) for x in range(W) for c in range(3)]
pam(os.path.join(work, "rgb8.pam"), W, H, 3, "RGB", 255, rgb)
fixtures.append(("im_rgb8.png", os.path.join(work, "rgb8.pam"), ["-define", "png:color-type=2"], bytes(rgb)))
fixtures.append(("im_rgb8_adam7.png", os.path.join(work, "rgb8.pam"),
                 ["-define", "png:color-type=2", "-interlace", "PNG"], bytes(rgb)))
rgb16 = [v << 8 | (v ^ 0x5A) for v in rgb]
pam(os.path.join(work, "rgb16.pam"), W, H, 3, "RGB", 65535, rgb16)
fixtures.append(("im_rgb16.png", os.path.join(work, "rgb16.pam"), [],
                 b"".join(struct.pack("<H", v) for v in rgb16)))
rgba = [v for y in range(H) for x in range(W) for v in (sample(x, y, 0), sample(x, y, 1), sample(x, y, 2),
                                                          (x * y) % 256)]
pam(os.path.join(work, "rgba8.pam"), W, H, 4, "RGB_ALPHA", 255, rgba)
fixtures.append(("im_rgba8.png", os.path.join(work, "rgba8.pam"), ["-define", "png:color-type=6"], bytes(rgba)))
colours = [(255, 0, 0), (0, 128, 0), (10, 20, 200), (250, 250, 5), (0, 0, 0), (90, 60, 30)]
indexed = [c for y in range(H) for x in range(W) for c in colours[(x // 3 + y) % len(colours)]]
pam(os.path.join(work, "indexed.pam"), W, H, 3, "RGB", 255, indexed)
fixtures.append(("im_palette.png", os.path.join(work, "indexed.pam"), ["-define", "png:color-type=3"],
                 bytes(indexed)))  # expected: the palette colours of the pixels
fixtures.append(("im_gray8_300dpi.png", os.path.join(work, "gray8.pgm"),
                 ["-define", "png:color-type=0", "-units", "PixelsPerInch", "-density", "300"], bytes(gray)))

for name, source, options, expected in fixtures:
    path = os.path.join(out, name)
    run("convert", source, *options, "PNG:" + path)
    expect[name] = fnv(expected)

# JPEG fixtures: progressive coding, a density in dots per centimetre, CMYK.
path = os.path.join(out, "im_rgb8_progressive.jpg")
run("convert", os.path.join(work, "rgb8.pam"), "-quality", "95", "-interlace", "JPEG", "-units",
    "PixelsPerCentimeter", "-density", "200", "JPG:" + path)
info = run("identify", "-format", "%[jpeg:sampling-factor] %U %x", path).decode().split()
assert info[1] == "PixelsPerCentimeter", info
expect["im_rgb8_progressive.jpg.judge"] = fnv(im_raw(path, "rgb", 8))
run("convert", "-size", "16x8", "xc:rgb(200,30,60)", "-colorspace", "CMYK", "JPG:" + os.path.join(out, "im_cmyk.jpg"))
assert run("identify", "-format", "%[colorspace]", os.path.join(out, "im_cmyk.jpg")).decode() == "CMYK"

# ---- the real JPEG faces: per-channel means and the samples as ImageMagick
# decodes them ------------------------------------------------------------------
for name in ["face_jpb_DOM_GMT_DCS_rec01_type10_768x1024.jpg", "type-10-14-17-piv-index-iris_rec01_type10_480x640.jpg",
             "type-10-sap10_rec01_type10_1181x1575.jpg"]:
    path = os.path.join(shared, "nist-an2-extracted", name)
    means = run("convert", path, "-colorspace", "sRGB", "-format",
                "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]", "info:").decode().split()
    expect[name + ".judge.means"] = " ".join("%.3f" % float(m) for m in means)
    expect[name + ".judge"] = fnv(im_raw(path, "rgb", 8))

with open(os.path.join(out, "expectations.txt"), "w") as f:
    f.write("# Made by scripts/make-codec-expectations.sh: what outside decoders read (FNV-1a 64 of the\n"
            "# samples as this system's images hold them), one 'key value' per line.\n")
    for key in sorted(expect):
        f.write("%s %s\n" % (key, expect[key]))
run("rm", "-rf", work)
