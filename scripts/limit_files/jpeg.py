"""JPEG files: padding, empty scans and frames the libraries must not see.

The builders here write JPEG marker segments byte by byte, so that a file can
say anything a hostile one would; scripts/make-jpeg-lossless-shapes.py uses
them for its corpus of lossless frame shapes.
"""
import struct

from . import Case

SOF0, SOF1, SOF2, SOF3, SOF9, SOF10, SOF11 = 0xC0, 0xC1, 0xC2, 0xC3, 0xC9, 0xCA, 0xCB


def segment(marker, payload=b''):
    """A marker segment: 0xFF, the marker, the length and the payload."""
    return bytes([0xFF, marker]) + struct.pack('>H', len(payload) + 2) + bytes(payload)


def frame(marker, width, height, components, precision=8):
    """A frame header; `components` are (id, h, v, quantisation table)."""
    payload = struct.pack('>BHHB', precision, height, width, len(components))
    for ident, h, v, table in components:
        payload += bytes([ident, (h << 4) | v, table])
    return segment(marker, payload)


def huffman_table(table_class, ident, lengths, symbols):
    """A Huffman table: `lengths` gives the count of codes of 1 .. 16 bits."""
    counts = list(lengths) + [0] * (16 - len(lengths))
    return segment(0xC4, bytes([(table_class << 4) | ident] + counts) + bytes(symbols))


def one_symbol_table(table_class, ident, symbol=0):
    """A table of one 1-bit code: zero bits decode `symbol` for ever."""
    return huffman_table(table_class, ident, [1], [symbol])


def quantisation_table(ident=0, value=1):
    return segment(0xDB, bytes([ident]) + bytes([value]) * 64)


def scan(components, ss=0, se=63, ah=0, al=0):
    """A scan header; `components` are (id, DC table, AC table)."""
    payload = bytes([len(components)])
    for ident, dc, ac in components:
        payload += bytes([ident, (dc << 4) | ac])
    return segment(0xDA, payload + bytes([ss, se, (ah << 4) | al]))


def restart_interval(count):
    return segment(0xDD, struct.pack('>H', count))


def padding(total, kind=0xFE):
    """COM (or APP) segments of `total` bytes in all."""
    out = b''
    while total > 0:
        size = min(total, 65537)
        if size < 4:
            size = 4
        out += segment(kind, b'\x00' * (size - 4))
        total -= size
    return out


def jpeg(*parts):
    return b'\xff\xd8' + b''.join(parts) + b'\xff\xd9'


def lossy_header(marker, width, height, count, sampling=None):
    """SOI-less header of a lossy frame of `count` components, each with
    quantisation table 0 and sampling 1 x 1 unless `sampling` says, and
    one-symbol Huffman tables 0 (DC and AC)."""
    sampling = sampling or [(1, 1)] * count
    comps = [(i + 1, h, v, 0) for i, (h, v) in enumerate(sampling)]
    tables = b''
    if marker not in (SOF9, SOF10):
        tables = one_symbol_table(0, 0) + one_symbol_table(1, 0)
    return quantisation_table() + frame(marker, width, height, comps) + tables


def cases():
    # Filled in with the reader's limits.
    return []
