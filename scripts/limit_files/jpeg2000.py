"""JPEG 2000 files made by hand: headers that announce far more work than their
coded data can carry (tiny precincts that force code-blocks of 1 x 1, code-blocks
of 4 x 4 over a huge image, comment segments standing in for coded data, layers
by the ten thousand), one of each refusal of the reader, and small files of the
same shape that must load.

Every packet here is empty (a single zero byte): a codestream of nothing but
empty packets is a valid one and decodes to a flat image.
"""
import struct

from . import Case


def _segment(marker, payload):
    return struct.pack(">HH", marker, 2 + len(payload)) + payload


def codestream(width, height, levels=5, layers=1, code_block=(64, 64), precinct=None, packets=None,
               padding=0, comment=0):
    """A one-tile, one-component 8-bit codestream: SIZ, COD, QCD, an optional
    comment of `comment` bytes, one tile-part of `packets` empty packets (by
    default one per resolution) and `padding` zero bytes after them."""
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, width, height, 0, 0, 1) + bytes([7, 1, 1])
    scod = 1 if precinct else 0
    cod = struct.pack(">BBHB", scod, 0, layers, 0)
    cod += bytes([levels, code_block[0].bit_length() - 3, code_block[1].bit_length() - 3, 0, 1])
    if precinct:
        exponent = precinct.bit_length() - 1
        cod += bytes([exponent | exponent << 4] * (levels + 1))
    # Reversible, no quantization: exponents of 8 plus the band's gain.
    qcd = bytes([0x40]) + bytes([8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3] * levels)
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd)
    if comment:
        main += _segment(0xFF64, struct.pack(">H", 1) + b"c" * (comment - 6))
    count = levels + 1 if packets is None else packets
    body = bytes(count + padding)
    sot_length = 12 + 2 + len(body)
    tile = _segment(0xFF90, struct.pack(">HIBB", 0, sot_length, 0, 1)) + b"\xff\x93" + body
    return main + tile + b"\xff\xd9"


def _box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2(width, height, stream):
    """A JP2 file of one 8-bit greyscale component around a codestream."""
    ihdr = _box(b"ihdr", struct.pack(">IIHBBBB", height, width, 1, 7, 7, 0, 0))
    colr = _box(b"colr", struct.pack(">BBBI", 1, 0, 0, 17))
    return (_box(b"jP  ", b"\x0d\x0a\x87\x0a") + _box(b"ftyp", b"jp2 " + bytes(4) + b"jp2 ") +
            _box(b"jp2h", ihdr + colr) + _box(b"jp2c", stream))


def _padded_to(size, width, height, **style):
    """The file of `style` with zero bytes after its packets, `size` bytes long."""
    bare = len(jp2(width, height, codestream(width, height, **style)))
    return jp2(width, height, codestream(width, height, padding=size - bare, **style))


def cases():
    return [
        # Precincts of 2 x 2 make code-blocks of 1 x 1: 4 million code-blocks
        # announced by 597 bytes (the codestream library spent 9 s and 2.3 GB).
        Case("jp2_2048_precincts_2x2.jp2", _padded_to(597, 2048, 2048, precinct=2), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 1 x 1 code-blocks needs 4,191,232 code-blocks; at most "
             "524,288 for its 410 bytes of coded data"),
        Case("jp2_4096_precincts_2x2.jp2", _padded_to(2133, 4096, 4096, precinct=2), -1,
             "JPEG 2000 image of 4096 x 4096 samples in 1 x 1 code-blocks needs 16,764,928 code-blocks; at most "
             "524,288 for its 1,946 bytes of coded data"),
        # Code-blocks of 4 x 4 over 16384 x 16384 (over 6 GB).
        Case("jp2_16384_code_blocks_4x4.jp2", _padded_to(32853, 16384, 16384, code_block=(4, 4)), -1,
             "JPEG 2000 image of 16384 x 16384 samples in 4 x 4 code-blocks needs 16,777,216 code-blocks; at most "
             "4,182,016 for its 32,672 bytes of coded data"),
        # Enough coded data for them, but more code-blocks than the largest
        # image holds in code-blocks of 16 x 16.
        Case("jp2_16384_code_blocks_4x4_131k.jp2", _padded_to(131072 + 181, 16384, 16384, code_block=(4, 4)), -6,
             "JPEG 2000 image of 16384 x 16384 samples in 4 x 4 code-blocks needs 16,777,216 code-blocks, over the "
             "limit of 1,048,576"),
        # A blank 16384 x 16384 whose bytes are a comment: comments are not
        # coded data.
        Case("jp2_16384_blank_with_comment.jp2",
             jp2(16384, 16384, codestream(16384, 16384, comment=32768)), -1,
             "JPEG 2000 image of 16384 x 16384 pixels needs 268,435,456 samples; at most 100,663,296 for its 6 "
             "bytes of coded data"),
        # Layers by the ten thousand: every one a packet of every precinct.
        Case("jp2_65535_layers.jp2", jp2(256, 256, codestream(256, 256, levels=1, layers=65535, packets=1)), -1,
             "JPEG 2000 image of 256 x 256 samples in 2 precincts of 65,535 layers needs 131,070 packets; at most "
             "65,536 for its 1 byte of coded data"),
        # The same shapes within the allowances load.
        Case("jp2_2048_blank.jp2", jp2(2048, 2048, codestream(2048, 2048)), 0, ""),
        Case("jp2_2048_code_blocks_4x4.jp2", jp2(2048, 2048, codestream(2048, 2048, code_block=(4, 4))), 0, ""),
        # The allowance of code-blocks: 524,288 of 4 x 4, whatever the data.
        Case("jp2_4096x2048_code_blocks_4x4.jp2", jp2(4096, 2048, codestream(4096, 2048, code_block=(4, 4))), 0,
             ""),
        # Code-blocks of 1 x 1 up to that limit, every packet present (as a
        # blank image with such precincts codes): the costliest file that
        # loads, at about 560 bytes a code-block.
        Case("jp2_1024_precincts_2x2.jp2",
             jp2(1024, 1024, codestream(1024, 1024, precinct=2, packets=349440)), 0, ""),
        Case("jp2_256_precincts_2x2.jp2",
             jp2(256, 256, codestream(256, 256, precinct=2, packets=21846)), 0, ""),
        Case("jp2_256_1000_layers.jp2", jp2(256, 256, codestream(256, 256, levels=1, layers=1000, packets=1)), 0,
             ""),
    ]
