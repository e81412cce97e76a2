#!/usr/bin/env python3
"""Makes tests/data/codecs/jp2: JPEG 2000 files written by OpenJPEG's
opj_compress for the reader tests, this system's own files judged by
opj_dump and opj_decompress, files OpenJPEG refuses (refused/), and
jp2_expectations.txt with what the outside tools read, so the tests need
none of the tools.

Usage: scripts/make-jpeg2000-fixtures.py [build dir]
  The build dir (default build/release) must hold a built libKImages.
  Needs g++ and the Debian package libopenjp2-tools (opj_compress,
  opj_decompress, opj_dump).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
OUT = os.path.join(ROOT, "tests", "data", "codecs", "jp2")
REFUSED = os.path.join(OUT, "refused")


def synthetic(x, y, c):
    """The samples of tests/images/codec_images.hpp."""
    if c == 0:
        return (x * 2 + y * 3 + (x * y) % 13) & 0xFF
    if c == 1:
        return (200 + x - y * 2 + (x ^ y) % 7) & 0xFF
    return (x * y // 16 + 3 * ((x + y) % 5)) & 0xFF


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_pnm(path):
    """Samples of a binary PGM or PPM (8 or 16 bits, 16-bit big-endian)."""
    data = open(path, "rb").read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":  # a comment runs to the end of its line
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    maxval = int(fields[3])
    raw = data[at:]
    if maxval < 256:
        return list(raw), maxval
    return [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw), 2)], maxval


def write_pgx(path, width, height, bits, value):
    with open(path, "wb") as f:
        f.write(b"PG ML +%d %d %d\n" % (bits, width, height))
        for y in range(height):
            for x in range(width):
                v = value(x, y)
                f.write(bytes([v]) if bits <= 8 else bytes([v >> 8, v & 0xFF]))


def segment(marker, payload):
    return struct.pack(">HH", marker, len(payload) + 2) + payload


def edited(source, target, main=b"", tile_part=b"", size=None):
    """A copy of a JP2 file of one tile-part: `main` inserted at the end of
    its main header, `tile_part` at the start of the tile-part header (Psot
    grown to match), `size` (width, height) lowering the image area of the
    size segment and the JP2 image header; the jp2c box grows to match."""
    data = bytearray(open(source, "rb").read())
    box = data.index(b"jp2c") - 4
    stream = data[box + 8:]
    if size is not None:
        x0, y0 = struct.unpack(">II", stream[16:24])
        stream[8:16] = struct.pack(">II", x0 + size[0], y0 + size[1])
        ihdr = data.index(b"ihdr") + 4
        data[ihdr:ihdr + 8] = struct.pack(">II", size[1], size[0])
    sot = stream.index(b"\xff\x90")
    if tile_part:
        psot = struct.unpack(">I", stream[sot + 6:sot + 10])[0]
        stream[sot + 6:sot + 10] = struct.pack(">I", psot + len(tile_part))
        stream[sot + 12:sot + 12] = tile_part
    stream[sot:sot] = main
    with open(target, "wb") as f:
        f.write(data[:box] + struct.pack(">I", len(stream) + 8) + b"jp2c" + stream)


def first_complaint(path, work):
    """opj_decompress's first warning or error about a file, without its tag."""
    done = subprocess.run(["opj_decompress", "-i", path, "-o", os.path.join(work, "refused.pgm")],
                          capture_output=True, text=True)
    assert done.returncode != 0, path
    for line in (done.stdout + done.stderr).splitlines():
        if line.startswith("[ERROR] ") or line.startswith("[WARNING] "):
            return line.split(" ", 1)[1].strip()
    raise AssertionError("no complaint about " + path)


def rescale(v, p, c):
    return (v * ((1 << c) - 1) + ((1 << p) - 1) // 2) // ((1 << p) - 1)


def main():
    os.makedirs(OUT, exist_ok=True)
    lines = ["# What OpenJPEG's tools read from the files of this folder (made by",
             "# scripts/make-jpeg2000-fixtures.py). Checksums: FNV-1a 64 of the samples",
             "# laid out as this system's interleaved images hold them (16-bit samples",
             "# little-endian)."]
    with tempfile.TemporaryDirectory() as work:
        # Sources.
        gray = os.path.join(work, "gray.pgm")
        with open(gray, "wb") as f:
            f.write(b"P5\n64 48\n255\n" + bytes(synthetic(x, y, 0) for y in range(48) for x in range(64)))
        rgb = os.path.join(work, "rgb.ppm")
        with open(rgb, "wb") as f:
            f.write(b"P6\n40 30\n255\n" +
                    bytes(synthetic(x, y, c) for y in range(30) for x in range(40) for c in range(3)))
        # Blank on the left (the level shift makes 128 zero: OpenJPEG's
        # encoder writes its tiles' packets as 0x80), the pattern on the right.
        half = os.path.join(work, "half_blank.pgm")
        with open(half, "wb") as f:
            f.write(b"P5\n64 48\n255\n" +
                    bytes(128 if x < 32 else synthetic(x, y, 0) for y in range(48) for x in range(64)))
        g12 = lambda x, y: (x * 97 + y * 131) % 4096
        g4 = lambda x, y: (x + 2 * y) % 16
        write_pgx(os.path.join(work, "gray12.pgx"), 33, 21, 12, g12)
        # opj_compress widens PGX and PNM samples below 8 bits; raw input keeps 4.
        with open(os.path.join(work, "gray4.raw"), "wb") as f:
            f.write(bytes(g4(x, y) for y in range(9) for x in range(17)))

        # Files of the outside writer.
        made = {
            "im_gray8_rates.jp2": ["-i", gray, "-r", "40,20,10"],
            "im_gray8_rpcl.jp2": ["-i", gray, "-p", "RPCL", "-n", "4", "-r", "8"],
            "im_gray12.jp2": ["-i", os.path.join(work, "gray12.pgx"), "-n", "4"],
            "im_gray4.jp2": ["-i", os.path.join(work, "gray4.raw"), "-F", "17,9,1,4,u", "-n", "3"],
            "im_rgb8.jp2": ["-i", rgb, "-n", "4"],
            "im_rgb8_nomct.jp2": ["-i", rgb, "-n", "4", "-mct", "0"],
            "im_gray8_blank_tiles.jp2": ["-i", half, "-t", "16,16", "-b", "4,4", "-n", "2", "-r", "40,20,10"],
            "im_gray8_blank_tiles_sop_eph.jp2": ["-i", half, "-t", "16,16", "-b", "4,4", "-n", "2", "-r",
                                                 "40,20,10", "-SOP", "-EPH"],
            # Packet orders and code-block styles the packet-header walk
            # follows: every pass terminated, bypass, progression changes.
            "im_gray8_cprl_terminated.jp2": ["-i", gray, "-p", "CPRL", "-c", "[16,16]", "-b", "8,8", "-M", "4",
                                             "-r", "20,5", "-n", "3"],
            "im_gray8_pcrl_bypass.jp2": ["-i", gray, "-p", "PCRL", "-c", "[32,32],[16,16]", "-b", "8,8", "-M", "1",
                                         "-SOP", "-EPH", "-r", "20,5,1"],
            "im_rgb8_poc.jp2": ["-i", rgb, "-n", "3", "-r", "40,20,10", "-POC",
                                "T1=0,0,1,2,3,CPRL/T1=2,0,3,4,3,RLCP/T1=0,0,3,4,3,PCRL"],
            "im_rgb8_rlcp_tiles.jp2": ["-i", rgb, "-p", "RLCP", "-t", "16,16", "-n", "2", "-r", "30,10"],
        }
        for name, args in made.items():
            run("opj_compress", *args, "-o", os.path.join(OUT, name))
        for name in ("im_gray8_rates.jp2", "im_gray8_rpcl.jp2", "im_gray8_blank_tiles.jp2",
                     "im_gray8_blank_tiles_sop_eph.jp2", "im_gray8_cprl_terminated.jp2", "im_gray8_pcrl_bypass.jp2"):
            decoded = os.path.join(work, name + ".pgm")
            run("opj_decompress", "-i", os.path.join(OUT, name), "-o", decoded)
            samples, _ = read_pnm(decoded)
            lines.append("%s %s" % (name, fnv1a64(bytes(samples))))
        for name, ext in (("im_rgb8.jp2", "ppm"), ("im_rgb8_nomct.jp2", "ppm"), ("im_gray12.jp2", "pgm"),
                          ("im_gray4.jp2", "pgm"), ("im_rgb8_poc.jp2", "ppm"), ("im_rgb8_rlcp_tiles.jp2", "ppm")):
            decoded = os.path.join(work, name + "." + ext)
            run("opj_decompress", "-i", os.path.join(OUT, name), "-o", decoded)
            samples, maxval = read_pnm(decoded)
            if name == "im_gray12.jp2":
                assert samples == [g12(x, y) for y in range(21) for x in range(33)], name
                data = b"".join(rescale(v, 12, 16).to_bytes(2, "little") for v in samples)
            elif name == "im_gray4.jp2":
                assert samples == [g4(x, y) for y in range(9) for x in range(17)], name
                data = bytes(rescale(v, 4, 8) for v in samples)
            else:
                data = bytes(samples)
            lines.append("%s %s" % (name, fnv1a64(data)))

        # Components sampled every few columns and rows, the image's origin
        # off their grid (opj_compress -s and -d): loaded as opj_decompress
        # -upsample enlarges them. The samples of every component one after
        # the other (planar), as opj_decompress writes raw files.
        sampled = {
            "im_rgb8_sampled3_at1.jp2": ["-i", rgb, "-s", "3,3", "-d", "1,1", "-n", "3"],
            "im_rgb8_sampled2_at3x5.jp2": ["-i", rgb, "-s", "2,2", "-d", "3,5", "-n", "3"],
            "im_rgb8_sampled3_at2.jp2": ["-i", rgb, "-s", "3,3", "-d", "2,2", "-n", "3"],
            "im_gray8_sampled4x2_at5x1.jp2": ["-i", gray, "-s", "4,2", "-d", "5,1", "-n", "3"],
            # Two components without a channel definition: grey and alpha.
            "im_graya8_raw.jp2": ["-i", os.path.join(work, "graya.raw"), "-F", "40,30,2,8,u", "-n", "3"],
        }
        with open(os.path.join(work, "graya.raw"), "wb") as f:
            f.write(bytes(synthetic(x, y, c) for c in range(2) for y in range(30) for x in range(40)))
        for name, args in sampled.items():
            run("opj_compress", *args, "-o", os.path.join(OUT, name))
        # The origin at 2, 2 with the image a column and a row smaller.
        cut = "im_rgb8_sampled3_at2_cut.jp2"
        edited(os.path.join(OUT, "im_rgb8_sampled3_at2.jp2"), os.path.join(OUT, cut), size=(117, 87))
        for name in list(sampled) + [cut]:
            decoded = os.path.join(work, name + ".raw")
            run("opj_decompress", "-i", os.path.join(OUT, name), "-upsample", "-o", decoded)
            lines.append("%s.upsampled %s" % (name, fnv1a64(open(decoded, "rb").read())))

        # Files the reader's own walk lets through and OpenJPEG refuses, made
        # from an opj_compress file, in a folder of their own (every file of
        # this one is genuine): what opj_decompress first complains of.
        os.makedirs(REFUSED, exist_ok=True)
        plain = os.path.join(work, "plain.jp2")
        run("opj_compress", "-i", gray, "-n", "3", "-o", plain)
        refused = {
            "bad_rgn_shift_37.jp2": {"main": segment(0xFF5E, bytes([0, 0, 37]))},
            "bad_mct_short.jp2": {"main": segment(0xFF74, bytes([0]))},
            "bad_mcc_short.jp2": {"main": segment(0xFF75, bytes([0]))},
            "bad_mco_short.jp2": {"main": segment(0xFF77, bytes([1]))},
            # Nppm of 1,000 bytes in a segment that holds 2.
            "bad_ppm_length.jp2": {"main": segment(0xFF60, bytes([0]) + struct.pack(">I", 1000) + bytes(2))},
            "bad_ppm_and_ppt.jp2": {"main": segment(0xFF60, bytes([0]) + struct.pack(">I", 1) + bytes(1)),
                                    "tile_part": segment(0xFF61, bytes(2))},
        }
        for name, parts in refused.items():
            edited(plain, os.path.join(REFUSED, name), **parts)
            lines.append("%s.complaint %s" % (name, first_complaint(os.path.join(REFUSED, name), work)))

        # The real fingerprint of tests/data/shared (NIST, public domain).
        real = os.path.join(ROOT, "tests", "data", "shared", "nist-libbiomeval", "img.jp2")
        decoded = os.path.join(work, "img.pgm")
        run("opj_decompress", "-i", real, "-o", decoded)
        samples, _ = read_pnm(decoded)
        lines.append("img.jp2 %s" % fnv1a64(bytes(samples)))

        # This system's files, judged by opj_dump and opj_decompress.
        exporter = os.path.join(work, "export_jp2")
        subprocess.run(["g++", "-std=c++17", "-O1", "-I" + ROOT, "-I" + ROOT + "/core", "-I" + ROOT + "/images",
                        "-I" + ROOT + "/images/codecs", "-I" + ROOT + "/tests/images",
                        os.path.join(ROOT, "scripts", "codec-test-data", "export_jp2.cpp"), "-L" + BUILD,
                        "-lKImages", "-lKCore", "-Wl,-rpath," + BUILD, "-o", exporter], check=True)
        ours = os.path.join(work, "ours")
        os.makedirs(ours)
        subprocess.run([exporter, ours], check=True)
        for name in sorted(os.listdir(ours)):
            path = os.path.join(ours, name)
            dump = subprocess.run(["opj_dump", "-i", path], check=True, capture_output=True, text=True).stdout
            layers = re.search(r"numlayers=(\d+)", dump).group(1)
            prg = re.search(r"prg=(?:0x)?(\d+)", dump).group(1)
            resolutions = re.search(r"numresolutions=(\d+)", dump).group(1)
            wavelet = re.search(r"qmfbid=(\d+)", dump).group(1)
            lines.append("%s.dump layers=%s prg=%s resolutions=%s qmfbid=%s" % (name, layers, prg, resolutions,
                                                                                 wavelet))
            if name in ("our_face_lossless.jp2",):
                decoded = os.path.join(work, name + ".ppm")
                run("opj_decompress", "-i", path, "-o", decoded)
                samples, _ = read_pnm(decoded)
                expected = bytes(synthetic(x, y, c) for y in range(30) for x in range(40) for c in range(3))
                lines.append("%s.decoded %s" % (name, "same" if bytes(samples) == expected else "different"))
            if os.path.getsize(path) < 8192:
                with open(path, "rb") as f, open(os.path.join(OUT, name), "wb") as g:
                    g.write(f.read())
    with open(os.path.join(OUT, "jp2_expectations.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", OUT)


if __name__ == "__main__":
    main()
