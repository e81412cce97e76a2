#!/usr/bin/env python3
"""Loads genuine JPEG 2000 files through the reader and tells which it refuses:
opj_compress (Debian's libopenjp2-tools) codes blank, near-blank (100 dots)
and photograph-like (ImageMagick's plasma, and plasma with noise) images,
grey and RGB, in a sweep of option sets (code-blocks 4 x 4 to 64 x 64, 1 to
the most resolutions, many-layer rate lists, precincts, tiles, every
progression order and progression changes, terminated passes, bypass), and
bench/limit_file_load loads each file under /usr/bin/time -v.

Usage: scripts/jpeg2000-genuine-sweep.py [--sizes 256,1024,4096] [--jobs 3]
                                          [--only REGEX] [--build build/release]
                                          [--keep DIR]
--only keeps the option sets whose names match (opj_compress takes minutes
for code-blocks of 4 x 4 with layers at 4096 x 4096).
Prints one line a file: name, bytes, CPU seconds (user + system), peak MB,
result code and message; a refused file is marked REFUSED and the exit
status is 1 when any is. Measure on a release build.
"""
import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Rate lists: a few layers, and dozens.
LAYERS_7 = "100,50,20,10,5,2,1"
LAYERS_40 = ",".join(str(r) for r in range(400, 0, -10))


def option_sets(size):
    """Option sets for an image of size x size. opj_compress's rate allocation
    takes minutes for dozens of layers over code-blocks of 4 x 4 from 1024 x
    1024 on, so the longest lists go with them on small images only."""
    levels = max(1, min(size.bit_length() - 3, 12))  # the smallest resolution at least 4 x 4
    many = LAYERS_40 if size <= 256 else LAYERS_7
    sets = {"default": []}
    for block in (4, 8, 16, 32, 64):
        sets["b%d" % block] = ["-b", "%d,%d" % (block, block)]
        sets["b%d_r7" % block] = ["-b", "%d,%d" % (block, block), "-r", LAYERS_7]
    for n in sorted({1, 2, 3, 6, levels}):
        if n <= levels:
            sets["b4_n%d" % n] = ["-b", "4,4", "-n", str(n)]
            sets["b4_n%d_layers" % n] = ["-b", "4,4", "-n", str(n), "-r", many]
    sets["b16_r40"] = ["-b", "16,16", "-r", LAYERS_40]
    sets["b64_r40"] = ["-r", LAYERS_40]
    # opj_compress halves the last precinct size given for every lower
    # resolution, and writes a file no reader takes below 1 x 1.
    sets["b4_c32"] = ["-b", "4,4", "-c", "[32,32]", "-r", LAYERS_7]
    sets["b4_c64_32_16"] = ["-b", "4,4", "-c", "[64,64],[32,32],[16,16]", "-r", many]
    sets["b8_n1_c32_layers"] = ["-b", "8,8", "-n", "1", "-c", "[32,32]", "-r", many]
    sets["b4_sop_eph"] = ["-b", "4,4", "-SOP", "-EPH", "-r", LAYERS_7]
    for tile in (32, 64, 256):
        if size >= 4 * tile:
            sets["t%d_n3" % tile] = ["-t", "%d,%d" % (tile, tile), "-n", "3"]
    sets["t64_n3_b4_r7"] = ["-t", "64,64", "-n", "3", "-b", "4,4", "-r", LAYERS_7]
    for order in ("RLCP", "RPCL", "PCRL", "CPRL"):
        sets["b4_c64_%s" % order] = ["-b", "4,4", "-c", "[64,64]", "-p", order, "-r", LAYERS_7]
    # Coding passes: code-blocks of 64 x 64 at 0 levels (a dot's code-block
    # runs every pass of its bit-planes in a few bytes), each pass terminated,
    # bypass, progression changes.
    sets["n1"] = ["-n", "1"]
    sets["n1_r100"] = ["-n", "1", "-r", "100"]
    sets["M4"] = ["-M", "4"]
    sets["M5_b4_r10"] = ["-M", "5", "-b", "4,4", "-r", "10"]
    sets["M1_r20"] = ["-M", "1", "-r", "20"]
    sets["poc"] = ["-r", "40,20,10", "-POC", "T1=0,0,1,%d,3,CPRL/T1=0,0,3,%d,3,LRCP" % (levels + 1, levels + 1)]
    return sets


def write_pnm(path, size, channels, pixels):
    with open(path, "wb") as f:
        f.write(b"P%d\n%d %d\n255\n" % (5 if channels == 1 else 6, size, size))
        f.write(pixels)


def make_images(folder, sizes):
    images = []
    for size in sizes:
        for channels in (1, 3):
            ext = "pgm" if channels == 1 else "ppm"
            blank = os.path.join(folder, "blank_%d_%d.%s" % (size, channels, ext))
            write_pnm(blank, size, channels, bytes([128]) * (size * size * channels))
            pixels = bytearray([128]) * (size * size * channels)
            rnd = random.Random(size)
            for _ in range(100):
                at = (rnd.randrange(size) * size + rnd.randrange(size)) * channels
                pixels[at:at + channels] = bytes([255]) * channels
            dots = os.path.join(folder, "dots_%d_%d.%s" % (size, channels, ext))
            write_pnm(dots, size, channels, bytes(pixels))
            plasma = os.path.join(folder, "plasma_%d_%d.%s" % (size, channels, ext))
            subprocess.run(["convert", "-seed", "7", "-size", "%dx%d" % (size, size), "plasma:", "-depth", "8"] +
                           (["-colorspace", "gray"] if channels == 1 else []) + [plasma], check=True)
            # A photograph-like image: plasma with noise.
            photo = os.path.join(folder, "photo_%d_%d.%s" % (size, channels, ext))
            subprocess.run(["convert", plasma, "-attenuate", "0.4", "+noise", "Gaussian", "-depth", "8", photo],
                           check=True)
            images += [(size, blank), (size, dots), (size, plasma), (size, photo)]
    return images


def measure(loader, path):
    timing = path + ".time"
    out = subprocess.run(["/usr/bin/time", "-v", "-o", timing, loader, path], capture_output=True, text=True)
    fields = {}
    for line in open(timing):
        key, _, value = line.strip().partition(": ")
        fields[key] = value
    cpu = float(fields.get("User time (seconds)", 0)) + float(fields.get("System time (seconds)", 0))
    peak = int(fields.get("Maximum resident set size (kbytes)", 0)) / 1024
    parts = out.stdout.rstrip("\n").split("\t")
    return cpu, peak, parts[0] if parts else "?", parts[1] if len(parts) > 1 else ""


def one(loader, folder, size, image, name, options):
    base = os.path.splitext(os.path.basename(image))[0]
    path = os.path.join(folder, "%s_%s.jp2" % (base, name))
    made = subprocess.run(["opj_compress", "-i", image, "-o", path] + options, capture_output=True, text=True)
    if made.returncode != 0 or not os.path.exists(path):
        return "%-36s opj_compress failed" % os.path.basename(path)
    cpu, peak, code, message = measure(loader, path)
    mark = "" if code == "0" else "  REFUSED"
    return "%-36s %10d %7.2f %8.1f  %s %s%s" % (os.path.basename(path), os.path.getsize(path), cpu, peak, code,
                                                 message, mark)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="256,1024,4096")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--keep", help="folder to keep the images and files in")
    parser.add_argument("--only", default="", help="option sets whose names match this regular expression")
    args = parser.parse_args()
    loader = os.path.join(os.path.abspath(args.build), "bench", "limit_file_load")
    if not os.access(loader, os.X_OK):
        sys.exit("error: %s not built" % loader)
    folder = args.keep or tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    images = make_images(folder, [int(s) for s in args.sizes.split(",")])
    jobs = [(size, image, name, options) for size, image in images for name, options in option_sets(size).items()
            if re.search(args.only, name)]
    refused = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for line in pool.map(lambda job: one(loader, folder, *job), jobs):
            print(line, flush=True)
            refused += "REFUSED" in line or "failed" in line
    if not args.keep:
        subprocess.run(["rm", "-rf", folder])
    print("%d files, %d refused or not made" % (len(jobs), refused))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
