#!/usr/bin/env python3
"""Makes the old-style LZW TIFF fixtures of tests/data/images and their
decoded samples as libtiff decodes them.

Old-style LZW (written before TIFF 6) packs its codes least significant bit
first and widens them only once the code table is full; its data begins with
a clear code so packed, the bytes 0x00 0x01. This script codes two images so
(its own coder) and has libtiff decode them (`tiffcp -c none`, one strip):
the samples libtiff gives are written beside each file as PGM or PPM, the
form the tests compare with, so the tests need no libtiff.

  t_gray_lzw_oldstyle.tif  8 x 8 8-bit grey, one strip (64 samples)
  t_rgb_lzw_oldstyle.tif   61 x 64 8-bit RGB, strips of 32 rows; the pattern
                           and noise drive the codes to 12 bits, and through
                           clear codes when the table is full

Usage: scripts/make-old-lzw-tiff.py   (needs tiffcp; rewrites the four files)
"""
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

CLEAR, END, FIRST = 256, 257, 258


def old_style_lzw(data):
    """LZW codes of `data`, least significant bit first, each as wide as an
    old-style decoder reads it: 9 bits until it has added entry 511, and so
    on (the decoder adds an entry one code after the coder does)."""
    out, acc, nbits = bytearray(), 0, 0

    def put(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def width_for(emitted):
        decoder_next = FIRST + max(0, emitted - 1)
        return max(9, min(12, decoder_next.bit_length()))

    table, emitted = {}, 0
    put(CLEAR, 9)
    w = b''
    for byte in data:
        wc = w + bytes([byte])
        if len(wc) == 1 or wc in table:
            w = wc
            continue
        put(w[0] if len(w) == 1 else table[w], width_for(emitted))
        emitted += 1
        table[wc] = FIRST + len(table)
        w = bytes([byte])
        if FIRST + len(table) >= 4094:
            put(CLEAR, width_for(emitted))
            table, emitted = {}, 0
    if w:
        put(w[0] if len(w) == 1 else table[w], width_for(emitted))
        emitted += 1
    put(END, width_for(emitted))
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def tiff(width, height, samples, rows_per_strip, strips):
    """A little-endian TIFF of 8-bit samples, LZW (5), its strips as given."""
    entries = []
    data = bytearray()
    header = 8
    bits_offset = None
    count = 1 if samples == 1 else samples
    tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, count, 8), (259, 3, 1, 5),
            (262, 3, 1, 1 if samples == 1 else 2), (273, 4, len(strips), 'offsets'), (277, 3, 1, samples),
            (278, 4, 1, rows_per_strip), (279, 4, len(strips), [len(s) for s in strips]), (284, 3, 1, 1)]
    ifd_size = 2 + 12 * len(tags) + 4
    extra = bytearray()
    extra_at = header + ifd_size
    bits_values = struct.pack('<%dH' % samples, *([8] * samples)) if samples > 2 else b''
    bits_offset = extra_at
    extra += bits_values
    counts_offset = extra_at + len(extra)
    extra += struct.pack('<%dI' % len(strips), *[len(s) for s in strips])
    offsets_offset = extra_at + len(extra)
    extra += b'\0' * (4 * len(strips))
    strip_offsets = []
    at = extra_at + len(extra)
    for s in strips:
        strip_offsets.append(at)
        data += s
        at += len(s)
    extra[offsets_offset - extra_at:offsets_offset - extra_at + 4 * len(strips)] = \
        struct.pack('<%dI' % len(strips), *strip_offsets)
    ifd = bytearray(struct.pack('<H', len(tags)))
    for tag, typ, n, value in tags:
        if tag == 258 and samples > 2:
            field = struct.pack('<I', bits_offset)
        elif tag == 273:
            field = struct.pack('<I', strip_offsets[0] if n == 1 else offsets_offset)
        elif tag == 279:
            field = struct.pack('<I', value[0] if n == 1 else counts_offset)
        elif typ == 3:
            field = struct.pack('<HH', value, 0)
        else:
            field = struct.pack('<I', value)
        ifd += struct.pack('<HHI', tag, typ, n) + field
    ifd += struct.pack('<I', 0)
    return b'II*\0' + struct.pack('<I', header) + bytes(ifd) + bytes(extra) + bytes(data)


def libtiff_samples(path, work):
    """The samples libtiff decodes from `path`: tiffcp writes them
    uncompressed in one strip, which is read back here."""
    plain = work / 'plain.tif'
    subprocess.run(['tiffcp', '-c', 'none', '-r', '100000', str(path), str(plain)], check=True)
    b = plain.read_bytes()
    assert b[:4] == b'II*\0'
    ifd = struct.unpack_from('<I', b, 4)[0]
    n = struct.unpack_from('<H', b, ifd)[0]
    values = {}
    for i in range(n):
        tag, typ, count, field = struct.unpack_from('<HHI4s', b, ifd + 2 + 12 * i)
        if count == 1:
            values[tag] = struct.unpack('<H' if typ == 3 else '<I', field[:2] if typ == 3 else field)[0]
    return b[values[273]:values[273] + values[279]]


def main():
    root = pathlib.Path(__file__).resolve().parents[1]
    out = root / 'tests' / 'data' / 'images'
    rng = random.Random(69)
    gray = bytes((x * 29 + y * 7 + (x * y) % 5) % 256 for y in range(8) for x in range(8))
    w, h = 61, 64
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            if y < 16:
                rgb += bytes(((x * 4) % 256, (y * 16) % 256, ((x ^ y) * 8) % 256))  # a pattern
            else:
                rgb += bytes(rng.randrange(256) for _ in range(3))  # noise: the table fills
    with tempfile.TemporaryDirectory() as d:
        work = pathlib.Path(d)
        for name, width, height, samples, rows, pixels, ext in (
                ('t_gray_lzw_oldstyle', 8, 8, 1, 8, gray, 'pgm'),
                ('t_rgb_lzw_oldstyle', w, h, 3, 32, bytes(rgb), 'ppm')):
            row = width * samples
            strips = [old_style_lzw(pixels[y * row:min(height, y + rows) * row]) for y in range(0, height, rows)]
            for s in strips:
                assert s[:2] == b'\x00\x01' or (s[0] == 0 and s[1] & 1), s[:2]
            path = out / f'{name}.tif'
            path.write_bytes(tiff(width, height, samples, rows, strips))
            samples_read = libtiff_samples(path, work)
            if samples_read != pixels:
                sys.exit(f'{name}: libtiff decodes other samples than were coded')
            magic = b'P5' if samples == 1 else b'P6'
            (out / f'{name}.{ext}').write_bytes(magic + b'\n%d %d\n255\n' % (width, height) + samples_read)
            print(f'{path.name}: {path.stat().st_size} bytes, libtiff decodes {len(samples_read)} samples')


if __name__ == '__main__':
    main()
