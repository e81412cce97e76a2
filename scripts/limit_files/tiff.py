"""TIFF files: strips, tiles and pages that cost work without adding data."""
import struct

from . import Case

# Field types: SHORT and LONG.
SHORT, LONG = 3, 4


def _entry(tag, kind, values):
    """One directory entry and the bytes it keeps out of line (or b'')."""
    fmt = '<H' if kind == SHORT else '<I'
    packed = b''.join(struct.pack(fmt, v) for v in values)
    return tag, kind, len(values), packed


def _pointer(tag, kind, count, offset):
    """An entry whose values lie at a given file offset (bytes shared with
    other entries or with the data)."""
    return tag, kind, count, offset


def page(width, height, offsets, counts, compression=1, rows_per_strip=None, bits=8, photometric=1,
         tile=None, kind=LONG, extra=()):
    """The entries of one page. `offsets` and `counts` are the strips' (or,
    with tile=(w, h), the tiles'); `kind` is the type of both arrays; `extra`
    adds entries."""
    entries = list(extra) + [
        _entry(256, LONG, [width]),
        _entry(257, LONG, [height]),
        _entry(258, SHORT, [bits]),
        _entry(259, SHORT, [compression]),
        _entry(262, SHORT, [photometric]),
        _entry(277, SHORT, [1]),
    ]
    if tile:
        entries += [_entry(322, LONG, [tile[0]]), _entry(323, LONG, [tile[1]]),
                    _entry(324, kind, offsets), _entry(325, kind, counts)]
    else:
        entries += [_entry(273, kind, offsets), _entry(278, LONG, [rows_per_strip or height]),
                    _entry(279, kind, counts)]
    return sorted(entries)


def tiff(pages, data):
    """A little-endian file: header, `data` at offset 8, then one directory
    per page (their arrays after each directory). Offsets in the pages are
    file offsets, so data[0] is at offset 8."""
    out = bytearray(b'II*\x00\x00\x00\x00\x00')
    out += data
    previous_link = 4
    for entries in pages:
        if len(out) % 2:
            out += b'\x00'
        start = len(out)
        struct.pack_into('<I', out, previous_link, start)
        size = 2 + 12 * len(entries) + 4
        extra = bytearray()
        body = struct.pack('<H', len(entries))
        for tag, kind, count, packed in entries:
            if isinstance(packed, int):
                field = struct.pack('<I', packed)
            elif len(packed) <= 4:
                field = packed.ljust(4, b'\x00')
            else:
                field = struct.pack('<I', start + size + len(extra))
                extra += packed
                if len(extra) % 2:
                    extra += b'\x00'
            body += struct.pack('<HHI', tag, kind, count) + field
        out += body
        previous_link = len(out)
        out += b'\x00\x00\x00\x00' + extra
    return bytes(out)


# A strip of LZW data holding a clear code, then the end code (9 bits each,
# most significant bit first).
LZW_CLEAR_END = bytes([0x80, 0x40, 0x40])


def lzw_run(value, length):
    """`length` bytes of `value` coded as libtiff's LZW coder codes them: a
    clear code, then ever longer strings of the run (one new table entry a
    code, the code width growing past each power of two), a clear code when
    the table is full, and the end code."""
    clear, end, first, full = 256, 257, 258, 4094
    out = bytearray()
    state = {'bits': 0, 'count': 0}

    def put(code, width):
        state['bits'] = (state['bits'] << width) | code
        state['count'] += width
        while state['count'] >= 8:
            state['count'] -= 8
            out.append((state['bits'] >> state['count']) & 0xFF)
        state['bits'] &= (1 << state['count']) - 1

    width, free, longest = 9, first, 1
    put(clear, width)
    left = length
    while left:
        size = min(longest, left)
        put(value if size == 1 else first + size - 2, width)
        left -= size
        free += 1
        if left:
            longest += 1
        if free == full:
            put(clear, width)
            width, free, longest = 9, first, 1
        elif free > (1 << width) - 1:
            width += 1
    put(end, width)
    if state['count']:
        out.append((state['bits'] << (8 - state['count'])) & 0xFF)
    return bytes(out)


def lzw_clear_codes(size):
    """`size` bytes of LZW data that decode to nothing: clear codes only
    (eight 9-bit codes fill 9 bytes)."""
    eight = (sum(256 << (9 * i) for i in range(8))).to_bytes(9, 'big')
    return (eight * (size // 9 + 1))[:size]


def shared_strips(width, strips, data, compression):
    """One-row strips that all hand the decoder the same `data`."""
    return tiff([page(width, strips, [8] * strips, [len(data)] * strips, compression=compression,
                      rows_per_strip=1)], data)


def colormap_pages(count):
    """`count` gray pages of one pixel whose directories each hold a colour
    map of SHORT values over the rest of the file (the directories too)."""
    def make(values):
        colormap = _pointer(320, SHORT, values, 10)
        return tiff([page(1, 1, [8], [1], extra=[colormap])] * count, bytes(2))

    return make((len(make(0)) - 10) // 2)


def one_wide_strips(height, rows_per_strip, compression):
    """A blank page one pixel wide in strips as libtiff writes them: LZW
    coded as libtiff codes it, or uncompressed."""
    offsets, counts, data = [], [], b''
    for y in range(0, height, rows_per_strip):
        rows = min(rows_per_strip, height - y)
        strip = lzw_run(0, rows) if compression == 5 else bytes(rows)
        offsets.append(8 + len(data))
        counts.append(len(strip))
        data += strip
    return tiff([page(1, height, offsets, counts, compression=compression, rows_per_strip=rows_per_strip)], data)


def gapped_strip_pages(count, strips):
    """`count` pages one pixel wide, each of `strips` one-byte strips of its
    own, every strip one byte from the next: as many distinct ranges of coded
    bytes as strips over the file."""
    pages = []
    for p in range(count):
        offsets = [8 + 2 * (p * strips + s) for s in range(strips)]
        pages.append(page(1, strips, offsets, [1] * strips, rows_per_strip=1))
    return tiff(pages, bytes(2 * count * strips))


def overlapping_directories(count, entries=65535):
    """`count` directories of `entries` entries each, one entry apart: every
    one a 1 x 1 gray page over the same byte. The entries are `count` widths
    (SHORT, whose unused half holds the next directory's entry count), the
    page's other tags, filler tags, then `count` unknown tags whose numbers,
    read as a directory's link to the next, are the next directory's offset;
    each directory is the window of entries from its width on."""
    required = [(257, SHORT, 1), (258, SHORT, 8), (259, SHORT, 1), (262, SHORT, 1), (273, LONG, 8),
                (277, SHORT, 1), (278, LONG, 1), (279, LONG, 1)]
    start = 8 + 2 + 342  # the first entry; offsets of directories avoid every tag the reader knows
    offset = lambda k: start + 12 * k - 2
    assert offset(count) < 65536 and count + len(required) < entries
    body = bytearray(b'II*\x00' + struct.pack('<I', offset(0)) + bytes(start - 10) + struct.pack('<H', entries))
    for _ in range(count):
        body += struct.pack('<HHIHH', 256, SHORT, 1, 1, entries)
    for tag, kind, value in required:
        body += struct.pack('<HHII', tag, kind, 1, value)
    for _ in range(entries - count - len(required)):
        body += struct.pack('<HHII', 300, 1, 1, 0)
    for k in range(count):
        body += struct.pack('<HHII', offset(k + 1) if k + 1 < count else 0, 0, 0, 0)
    body[8] = 0  # the pages' one pixel
    return bytes(body)


def cases():
    blank = bytes(64 * 64)
    lzw_8192 = lzw_run(0, 8192 * 8192)
    row = bytes(65536)
    lzw_1_wide = lzw_run(0, 268000000)
    def one_strip(width, height, bits=8):
        strip = lzw_run(0, height * ((width * bits + 7) // 8))
        return tiff([page(width, height, [8], [len(strip)], compression=5, bits=bits)], strip)

    rows_per_byte_200 = lzw_run(0, 20000000).ljust(100000, b'\x00')
    one_byte_pages = lambda count, side: tiff([page(side, side, [8], [1], compression=5)] * count, b'\x80')
    return [
        # A genuine small uncompressed page loads.
        Case('tiff-raw-64x64.tif', tiff([page(64, 64, [8], [len(blank)])], blank), 0, ''),
        # The most compressible genuine LZW: a blank 8192 x 8192 page in one
        # strip (1,329 bytes of rows a byte) loads.
        Case('tiff-lzw-blank-8192x8192.tif', tiff([page(8192, 8192, [8], [len(lzw_8192)], compression=5)], lzw_8192),
             0, ''),
        # Raw 65536 x 65535, one row per strip, every strip on the same row
        # of bytes: 4 GB of rows from 64 KB of data.
        Case('tiff-raw-strips-one-offset.tif',
             tiff([page(65536, 65535, [8] * 65535, [65536] * 65535, rows_per_strip=1)], row), -13,
             'TIFF image of 65536 x 65535 pixels needs 4,294,901,760 bytes of rows; at most 4,194,304 for its '
             '65,536 bytes of coded data'),
        # LZW 65536 x 16384 in one strip of a clear code, the end code and zeros.
        Case('tiff-lzw-one-strip-1g.tif',
             tiff([page(65536, 16384, [8], [262144], compression=5)], (LZW_CLEAR_END + bytes(262141))), -13,
             'TIFF image of 65536 x 16384 pixels needs 1,073,741,824 bytes of rows; at most 367,001,600 for its '
             '262,144 bytes of coded data'),
        # The same kind of strip at the ceiling: 32 KB allow 45,875,200 bytes
        # of rows, so 8192 x 5592 loads (as zeros), decoded in place.
        Case('tiff-lzw-at-ceiling-8192x5592.tif',
             tiff([page(8192, 5592, [8], [32768], compression=5)], (LZW_CLEAR_END + bytes(32765))), 0, ''),
        # 200 pages of 4096 x 4096 on one 1-byte LZW strip: the first is refused.
        Case('tiff-lzw-200-pages-one-byte.tif', one_byte_pages(200, 4096), -13,
             'TIFF image of 4096 x 4096 pixels needs 16,777,216 bytes of rows; at most 4,194,304 for its 1 byte'),
        # 200 pages of 512 x 512 on that strip: the file's one budget (the
        # free floor) holds 16 of them, and page 17 is refused.
        Case('tiff-lzw-200-small-pages-one-byte.tif', one_byte_pages(200, 512), -13,
             'TIFF file up to page 17 (512 x 512 pixels) needs 4,456,448 bytes of rows; at most 4,194,304 for its '
             '1 byte of coded data'),
        # 8192 strips of one row of one pixel, all on one byte.
        Case('tiff-raw-8192-strips-one-byte.tif',
             tiff([page(1, 8192, [8] * 8192, [1] * 8192, rows_per_strip=1)], b'\x00'), -13,
             'TIFF image of 1 x 8192 pixels needs 8,192 strips; at most 4,096 for its 1 byte of coded data'),
        # 50,000 one-row LZW strips that all hand the decoder the same 50,000
        # bytes of clear codes: stored once, decoded 50,000 times.
        Case('tiff-lzw-50000-strips-share-50000-bytes.tif', shared_strips(1024, 50000, lzw_clear_codes(50000), 5),
             -13, 'TIFF image of 1024 x 50000 pixels needs 2,500,000,000 bytes to decode; at most 4,194,304 for its '
             '50,000 bytes of coded data'),
        # The same with PackBits no-op bytes: 110,000 strips on 110,000 bytes.
        Case('tiff-packbits-110000-strips-share-110000-bytes.tif',
             shared_strips(64, 110000, b'\x80' * 110000, 32773), -13,
             'TIFF image of 64 x 110000 pixels needs 12,100,000,000 bytes to decode; at most 4,194,304 for its '
             '110,000 bytes of coded data'),
        # 4,000 gray pages of one pixel, each directory with a colour map over
        # the whole file: no page is a palette image, so none reads it.
        Case('tiff-4000-pages-colormap-spans-file.tif', colormap_pages(4000), 0, ''),
        # LZW 1 x 268,000,000 in one strip: 268 MB of rows from 198 KB at
        # the LZW ceiling, stored in 1 GB, every row moved to its padded place.
        Case('tiff-lzw-1x268000000-one-strip.tif',
             tiff([page(1, 268000000, [8], [len(lzw_1_wide)], compression=5)], lzw_1_wide), -13,
             'TIFF image of 1 x 268000000 pixels needs 268,000,000 rows copied one by one; at most 33,554,432 for '
             'its %s bytes of coded data' % '{:,}'.format(len(lzw_1_wide))),
        # LZW 1 x 20,000,000 in one strip of 100,000 bytes: the blank page as
        # tiffcp -c lzw codes it (15.6 KB), the strip's end padded. Within
        # the free rows, it loads.
        Case('tiff-lzw-1x20000000-200-rows-a-byte.tif',
             tiff([page(1, 20000000, [8], [len(rows_per_byte_200)], compression=5)], rows_per_byte_200), 0, ''),
        # 150 one-pixel-wide pages of 2,500 one-byte strips, each a byte apart:
        # 375,000 distinct ranges load, each counted once.
        Case('tiff-150-pages-2500-gapped-strips.tif', gapped_strip_pages(150, 2500), 0, ''),
        # 1,024 directories of 65,535 entries one entry apart in 799 KB: each
        # directory's entries count, though they share bytes.
        Case('tiff-1024-overlapping-directories.tif', overlapping_directories(1024), -13,
             'TIFF file up to directory 5 needs'),
        # Blank pages in one strip as tiffcp -c lzw writes them (the same
        # bytes, checked): one pixel wide, or a few, they store 4 or 8 bytes a
        # row of 1 or 5 decoded, and load.
        Case('tiff-lzw-1x1100000.tif', one_strip(1, 1100000), 0, ''),
        Case('tiff-lzw-1x5000000.tif', one_strip(1, 5000000), 0, ''),
        Case('tiff-lzw-5x2000000.tif', one_strip(5, 2000000), 0, ''),
        Case('tiff-lzw-1-bit-1x8000000.tif', one_strip(1, 8000000, 1), 0, ''),
        # Genuine one-pixel-wide pages of 1,000,000 rows load: LZW and
        # uncompressed, in strips of 8,192 rows as libtiff writes them.
        Case('tiff-lzw-1x1000000.tif', one_wide_strips(1000000, 8192, 5), 0, ''),
        Case('tiff-raw-1x1000000.tif', one_wide_strips(1000000, 8192, 1), 0, ''),
    ]
