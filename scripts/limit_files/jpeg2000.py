"""JPEG 2000 files made by hand: headers that announce far more work than their
coded data can carry (tiny precincts that force code-blocks of 1 x 1, code-blocks
of 4 x 4 over a huge image, comment segments standing in for coded data, layers
by the ten thousand, packets that visit every code-block of a huge precinct,
tiles without tile-parts), one of each refusal of the reader, small files of
the same shape that must load, and genuine shapes that must load (16,384
tiles, code-blocks of 4 x 4 over 4096 x 4096 RGB).

Every packet here includes no code-block (a single byte: 0x00 empty, 0x80 or
0x81 not): a codestream of nothing but such packets is a valid one and
decodes to a flat image.
"""
import struct

from . import Case


def _segment(marker, payload):
    return struct.pack(">HH", marker, 2 + len(payload)) + payload


def codestream(width, height, levels=5, layers=1, code_block=(64, 64), precinct=None, packets=None,
               padding=0, comment=0, components=1, tile=None, packet=b"\x00", tile_parts=None):
    """An 8-bit codestream of `components` components in tiles of `tile`
    pixels (default one tile): SIZ, COD, QCD, an optional comment of `comment`
    bytes and one tile-part a tile (for the first `tile_parts` tiles only,
    when given), each of `packets` packets of the byte `packet` (by default
    one per resolution, component and layer) and `padding` zero bytes after
    them. A packet of 0x00 is empty; 0x80 says it
    is not but includes no code-block, as OpenJPEG's encoder writes a packet
    of blank code-blocks."""
    tile_width, tile_height = tile or (width, height)
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, tile_width, tile_height, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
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
    count = (levels + 1) * components * layers if packets is None else packets
    body = packet * count + bytes(padding)
    tiles = -(-width // tile_width) * -(-height // tile_height)
    parts = b"".join(_segment(0xFF90, struct.pack(">HIBB", index, 12 + 2 + len(body), 0, 1)) + b"\xff\x93" + body
                     for index in range(tiles if tile_parts is None else tile_parts))
    return main + parts + b"\xff\xd9"


def _box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2(width, height, stream, components=1):
    """A JP2 file of 8-bit greyscale (one component) or sRGB (three) around a
    codestream."""
    ihdr = _box(b"ihdr", struct.pack(">IIHBBBB", height, width, components, 7, 7, 0, 0))
    colr = _box(b"colr", struct.pack(">BBBI", 1, 0, 0, 17 if components == 1 else 16))
    return (_box(b"jP  ", b"\x0d\x0a\x87\x0a") + _box(b"ftyp", b"jp2 " + bytes(4) + b"jp2 ") +
            _box(b"jp2h", ihdr + colr) + _box(b"jp2c", stream))


def _padded_to(size, width, height, components=1, **style):
    """The file of `style` with zero bytes after its packets, `size` bytes long."""
    bare = len(jp2(width, height, codestream(width, height, components=components, **style), components))
    return jp2(width, height, codestream(width, height, padding=size - bare, components=components, **style),
               components)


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
             "limit of 4,194,304"),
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
    ] + _layered_packets() + _tiles_and_code_blocks()


def _layers(width, layers, packet):
    """width x width in code-blocks of 4 x 4 at 0 levels (one precinct of all
    of them) and `layers` layers, one packet a layer of the byte `packet`."""
    return jp2(width, width, codestream(width, width, levels=0, layers=layers, code_block=(4, 4), packet=packet))


def _layered_packets():
    """Packets that are not empty make the library visit every code-block of
    their precinct: 1,000 of them over 262,144 code-blocks cost it 10 to 30 s.
    A packet of 0x81 includes nothing, as 0x80 does, but is not the blank
    packet OpenJPEG's encoder writes, which the reader reads as empty."""
    return [
        Case("jp2_2048_1000_layers_0x81.jp2", _layers(2048, 1000, b"\x81"), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks of 1,000 layers needs 262,144,000 "
             "code-block visits of its packets; at most 8,388,608 for its 1,000 bytes of coded data"),
        Case("jp2_2896_1000_layers_0x81.jp2", _layers(2896, 1000, b"\x81"), -1,
             "JPEG 2000 image of 2896 x 2896 samples in 524,176 code-blocks of 1,000 layers needs 524,176,000 "
             "code-block visits of its packets; at most 8,388,608 for its 1,000 bytes of coded data"),
        Case("jp2_2048_65535_layers_0x81.jp2", _layers(2048, 65535, b"\x81"), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks of 65,535 layers needs "
             "17,179,607,040 code-block visits of its packets; at most 67,107,840 for its 65,535 bytes of coded data"),
        Case("jp2_2048_100_layers_0x81.jp2", _layers(2048, 100, b"\x81"), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks of 100 layers needs 26,214,400 "
             "code-block visits of its packets; at most 8,388,608 for its 100 bytes of coded data"),
        # Within the allowance: 32 layers over 262,144 code-blocks.
        Case("jp2_2048_32_layers_0x81.jp2", _layers(2048, 32, b"\x81"), 0, ""),
        # Blank packets as OpenJPEG's encoder writes them load, at any count.
        Case("jp2_2048_1000_layers_0x80.jp2", _layers(2048, 1000, b"\x80"), 0, ""),
        Case("jp2_2896_1000_layers_0x80.jp2", _layers(2896, 1000, b"\x80"), 0, ""),
        Case("jp2_2048_65535_layers_0x80.jp2", _layers(2048, 65535, b"\x80"), 0, ""),
    ]


def _tiles_and_code_blocks():
    """Genuine shapes the fixed caps refused: opj_compress's blank images
    (packets of 0x80) in 16,384 tiles, and in code-blocks of 4 x 4 over
    4096 x 4096 RGB (3,145,728 code-blocks, the 47,194 bytes of
    `opj_compress -b 4,4 -n 5` of a black image); and tiles without their
    tile-parts."""
    return [
        Case("jp2_8192_tiles_64x64.jp2",
             jp2(8192, 8192, codestream(8192, 8192, levels=2, tile=(64, 64), packet=b"\x80")), 0, ""),
        Case("jp2_4096_tiles_32x32.jp2",
             jp2(4096, 4096, codestream(4096, 4096, levels=2, tile=(32, 32), packet=b"\x80")), 0, ""),
        Case("jp2_4096_rgb_code_blocks_4x4.jp2",
             _padded_to(47194, 4096, 4096, components=3, code_block=(4, 4), packet=b"\x80"), 0, ""),
        Case("jp2_8192_tiles_64x64_one_present.jp2",
             jp2(8192, 8192, codestream(8192, 8192, levels=2, tile=(64, 64), packet=b"\x80", tile_parts=1)), -1,
             "JPEG 2000 codestream of 16,384 tiles has tile-parts for 1; at most 4,096 tiles may have none"),
    ]
