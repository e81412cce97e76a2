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


def page(width, height, offsets, counts, compression=1, rows_per_strip=None, bits=8, photometric=1,
         tile=None, kind=LONG):
    """The entries of one page. `offsets` and `counts` are the strips' (or,
    with tile=(w, h), the tiles'); `kind` is the type of both arrays."""
    entries = [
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
            if len(packed) <= 4:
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


def cases():
    blank = bytes(64 * 64)
    return [
        # A genuine small uncompressed page loads.
        Case('tiff-raw-64x64.tif', tiff([page(64, 64, [8], [len(blank)])], blank), 0, ''),
    ]
