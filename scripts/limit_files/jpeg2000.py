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
        # coded data, but packets that code nothing cost the library only its
        # work per sample, which the sample limit bounds (as a genuine blank of
        # that size from opj_compress, 6 coded bytes): it loads.
        Case("jp2_16384_blank_with_comment.jp2",
             jp2(16384, 16384, codestream(16384, 16384, comment=32768)), 0, ""),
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
        # Code-blocks of 1 x 1 within that limit, every packet present (as a
        # blank image with such precincts codes): within the coded data, but
        # OpenJPEG's records of a million code-blocks and precincts take
        # 525 MB (1.0 s and 573 MB).
        Case("jp2_1024_precincts_2x2.jp2",
             jp2(1024, 1024, codestream(1024, 1024, precinct=2, packets=349440)), -1,
             "JPEG 2000 image of 1024 x 1024 samples needs about 392 MB for its 1,047,808 code-blocks, 525 MB in all "
             "beside its samples; at most 397 MB"),
        Case("jp2_256_precincts_2x2.jp2",
             jp2(256, 256, codestream(256, 256, precinct=2, packets=21846)), 0, ""),
        Case("jp2_256_1000_layers.jp2", jp2(256, 256, codestream(256, 256, levels=1, layers=1000, packets=1)), 0,
             ""),
    ] + (_layered_packets() + _tiles_and_code_blocks() + _coding_passes() + _headers_as_the_library_reads_them() +
         _what_the_library_allocates())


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
        # Blank packets as OpenJPEG's encoder writes them load, in up to 999
        # layers. From the 1,000th layer on the library's tag trees include
        # every code-block without reading a bit, so a blank packet there
        # visits them all, as 0x81 does.
        Case("jp2_2048_999_layers_0x80.jp2", _layers(2048, 999, b"\x80"), 0, ""),
        Case("jp2_2048_1000_layers_0x80.jp2", _layers(2048, 1000, b"\x80"), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks of 1,000 layers needs 262,144,000 "
             "code-block visits of its packets; at most 8,388,608 for its 1,000 bytes of coded data"),
        Case("jp2_2896_1000_layers_0x80.jp2", _layers(2896, 1000, b"\x80"), -1,
             "JPEG 2000 image of 2896 x 2896 samples in 524,176 code-blocks of 1,000 layers needs 524,176,000 "
             "code-block visits of its packets; at most 8,388,608 for its 1,000 bytes of coded data"),
        Case("jp2_2048_65535_layers_0x80.jp2", _layers(2048, 65535, b"\x80"), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks of 65,535 layers needs "
             "17,179,607,040 code-block visits of its packets; at most 67,107,840 for its 65,535 bytes of coded data"),
    ]


def _tiles_and_code_blocks():
    """Genuine shapes: opj_compress's blank images (packets of 0x80) in 16,384
    tiles, which load, and in code-blocks of 4 x 4 over 4096 x 4096 RGB
    (3,145,728 code-blocks, the 47,194 bytes of `opj_compress -b 4,4 -n 5` of
    a black image), whose records OpenJPEG would keep in 1.2 GB (3-4 s and
    1.45 GB); and tiles without their tile-parts."""
    return [
        Case("jp2_8192_tiles_64x64.jp2",
             jp2(8192, 8192, codestream(8192, 8192, levels=2, tile=(64, 64), packet=b"\x80")), 0, ""),
        # The same tiles over RGB: OpenJPEG's samples (4 bytes each) take the
        # allowance a load has beyond the image, and the tiles' coding
        # parameters pass the floor left; a read of the headers allocates
        # no samples, and passes.
        Case("jp2_8192_rgb_tiles_64x64.jp2",
             jp2(8192, 8192, codestream(8192, 8192, levels=2, tile=(64, 64), packet=b"\x80", components=3),
                 components=3), -1,
             "JPEG 2000 codestream of 16,384 tiles needs about 188 MB for its tiles' coding parameters, 188 MB in "
             "all beside its samples; at most 128 MB"),
        Case("jp2_4096_tiles_32x32.jp2",
             jp2(4096, 4096, codestream(4096, 4096, levels=2, tile=(32, 32), packet=b"\x80")), 0, ""),
        Case("jp2_4096_rgb_code_blocks_4x4.jp2",
             _padded_to(47194, 4096, 4096, components=3, code_block=(4, 4), packet=b"\x80"), -1,
             "JPEG 2000 image of 4096 x 4096 samples needs about 1,176 MB for its 3,145,728 code-blocks, 1,176 MB in "
             "all beside its samples; at most 256 MB"),
        Case("jp2_8192_tiles_64x64_one_present.jp2",
             jp2(8192, 8192, codestream(8192, 8192, levels=2, tile=(64, 64), packet=b"\x80", tile_parts=1)), -1,
             "JPEG 2000 codestream of 16,384 tiles has tile-parts for 1; at most 4,096 tiles may have none"),
    ]


class _Bits:
    """Packet header bits as the format writes them: after a byte of 0xFF the
    next byte carries 7 bits (a 0 first)."""

    def __init__(self):
        self.parts = []

    def put(self, value, count=1):
        self.parts.append(format(value, "0%db" % count) if count else "")

    def done(self):
        """The header's bytes, its last byte padded with zeros (and a zero
        byte after a final 0xFF)."""
        text = "".join(self.parts)
        out = bytearray()
        at = 0
        while at < len(text):
            stuffed = bool(out) and out[-1] == 0xFF
            chunk = text[at:at + (7 if stuffed else 8)]
            at += len(chunk)
            out.append(int(chunk.ljust(7 if stuffed else 8, "0"), 2))
        if out and out[-1] == 0xFF:
            out.append(0)
        return bytes(out)


def _tree_levels(across, down):
    """The levels of a tag tree over across x down leaves."""
    levels = 1
    while across * down > 1:
        levels, across, down = levels + 1, (across + 1) // 2, (down + 1) // 2
    return levels


def _tag_bits(x, y, levels):
    """The bits that code leaf (x, y) of a tag tree of `levels` levels whose
    values are all 0, the leaves coded in raster order up to threshold 1: a 1
    for every node not coded before, which are the nodes whose top-left leaf
    this is (the root for the first leaf only)."""
    shared = levels - 1
    for k in range(1, levels):
        if x >> k << k != x or y >> k << k != y:
            shared = k - 1
            break
    return "1" * (shared + 1)


def _pass_count(bits, passes):
    if passes == 1:
        bits.put(0)
    elif passes == 2:
        bits.put(0b10, 2)
    elif passes <= 5:
        bits.put(0b1100 | passes - 3, 4)
    elif passes <= 36:
        bits.put(0b1111, 4)
        bits.put(passes - 6, 5)
    else:
        bits.put(0b111111111, 9)
        bits.put(passes - 37, 7)


def _first_layer(blocks_across, blocks_down, passes, length, terminated=False):
    """The header of a packet that includes every code-block of one band for
    the first time, 0 missing bit-planes, `passes` passes in one segment of
    `length` bytes each (terminated: a segment of length 0 a pass)."""
    bits = _Bits()
    bits.put(1)
    levels = _tree_levels(blocks_across, blocks_down)
    count = _Bits()
    _pass_count(count, passes)
    # The number of passes, no length-indicator increment, the lengths.
    rest = "".join(count.parts) + "0" + ("000" * passes if terminated else
                                         format(length, "0%db" % (3 + passes.bit_length() - 1)))
    for y in range(blocks_down):
        for x in range(blocks_across):
            tags = _tag_bits(x, y, levels)
            # Inclusion at threshold 1, then 0 missing bit-planes (thresholds
            # 0 and 1): the same bits in each tree.
            bits.parts.append(tags + tags + rest)
    return bits.done()


def _packed(marker, chunks, lengths):
    """PPM (lengths: every chunk behind its Nppm) or PPT segments of at most
    65,535 bytes holding `chunks`, indices 0, 1, ..."""
    data = b"".join((struct.pack(">I", len(c)) if lengths else b"") + c for c in chunks)
    most = 65535 - 3
    return b"".join(_segment(marker, bytes([i]) + data[at:at + most])
                    for i, at in enumerate(range(0, len(data), most)))


def passes_codestream(width, packing="body", qcd=None, rgn=0, passes=88, length=2, block=64, terminated=False):
    """A width x width grey codestream at 0 levels and one layer whose packet
    includes every block x block code-block with 0 missing bit-planes and
    `passes` passes on `length` bytes each (terminated: each pass a segment of
    length 0), its header in the body, in a PPM of the main header or in a PPT
    of the tile-part header; `qcd` the QCD payload (default guard 1, exponent
    30: 30 bit-planes), `rgn` a region shift."""
    siz = struct.pack(">HIIIIIIIIH", 0, width, width, 0, 0, width, width, 0, 0, 1) + bytes([7, 1, 1])
    side = block.bit_length() - 3
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([0, side, side, 0x04 if terminated else 0, 1])
    qcd = qcd if qcd is not None else bytes([0x20, 30 << 3])
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd)
    if rgn:
        main += _segment(0xFF5E, bytes([0, 0, rgn]))
    blocks = width // block
    header = _first_layer(blocks, blocks, passes, length, terminated)
    data = b"" if terminated else bytes([0x55]) * (length * blocks * blocks)
    tile_header = b""
    if packing == "ppm":
        main += _packed(0xFF60, [header], True)
        body = data
    elif packing == "ppt":
        tile_header = _packed(0xFF61, [header], False)
        body = data
    else:
        body = header + data
    part = tile_header + b"\xff\x93" + body
    return main + _segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), 0, 1)) + part + b"\xff\xd9"


def layered_segments_codestream(layers, passes=164, ppm=False, sampling=1, order=0):
    """64 x 64 grey in one code-block, each pass terminated, each of `layers`
    layers adding `passes` passes in segments of length 0; the packet headers
    in the body or in a PPM of the main header; the component sampled every
    `sampling` samples, packets in progression `order`."""
    siz = struct.pack(">HIIIIIIIIH", 0, 64, 64, 0, 0, 64, 64, 0, 0, 1) + bytes([7, sampling, 1])
    cod = struct.pack(">BBHB", 0, order, layers, 0) + bytes([0, 4, 4, 0x04, 1])
    qcd = bytes([0x40, 8 << 3])
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd)

    def packet(first):
        bits = _Bits()
        bits.put(1)
        bits.put(1)  # included: by the tag tree (value 0 at threshold 1) or the bit of one included before
        if first:
            bits.put(1)  # 0 missing bit-planes
        _pass_count(bits, passes)
        bits.put(0)
        for _ in range(passes):
            bits.put(0, 3)
        return bits.done()

    body = packet(True) + packet(False) * (layers - 1)
    if ppm:
        # A packet of no data needs no body byte; the tile-part keeps one.
        main += _packed(0xFF60, [body], True)
        body = bytes(1)
    part = b"\xff\x93" + body
    return main + _segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), 0, 1)) + part + b"\xff\xd9"


def missing_bit_planes_codestream(width, missing=999, rgn=0, sampling=1, order=0):
    """width x width grey at 0 levels and one layer in code-blocks of 4 x 4
    (one precinct; the component sampled every `sampling` samples across an
    image `sampling` times as wide, packets in progression `order`), 8
    bit-planes (and an RGN shift of `rgn`), every
    code-block included with 1 pass of length 0 and `missing` missing
    bit-planes: zero bits raise the first one's path from the root, a 1 on
    each node makes it known, and the others take a 1 for each node not known
    before. At 999 the zero bits leave every node unknown at 999: the others
    take no bit, yet the library walks each one's path 1,000 times."""
    across = width * sampling
    siz = struct.pack(">HIIIIIIIIH", 0, across, width, 0, 0, across, width, 0, 0, 1) + bytes([7, sampling, 1])
    cod = struct.pack(">BBHB", 0, order, 1, 0) + bytes([0, 0, 0, 0, 1])
    qcd = bytes([0x20, 8 << 3])
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd)
    if rgn:
        main += _segment(0xFF5E, bytes([0, 0, rgn]))
    blocks = width // 4
    levels = _tree_levels(blocks, blocks)
    bits = _Bits()
    bits.put(1)
    for y in range(blocks):
        for x in range(blocks):
            tags = _tag_bits(x, y, levels)
            known = "" if missing == 999 else tags
            # Included (inclusion tree), the missing bit-planes, 1 pass, no
            # length-indicator increment, length 0.
            bits.parts.append(tags + ("0" * missing if x == 0 and y == 0 else "") + known + "0" + "0" + "000")
    part = b"\xff\x93" + bits.done()
    return main + _segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), 0, 1)) + part + b"\xff\xd9"


def unreadable_tile_codestream(tile):
    """Two grey tiles of tile x tile side by side at 0 levels and one layer:
    tile 0's first tile-part (of two) is empty, then all of tile 1, whose
    packet includes every 64 x 64 code-block with the 88 passes of 30
    bit-planes on 2 bytes, then tile 0's second part, whose packet header
    raises its first code-block's length indicator past 32 bits. The library decodes tile 1 first, its last tile-part coming first,
    and fails at tile 0 only after."""
    siz = struct.pack(">HIIIIIIIIH", 0, 2 * tile, tile, 0, 0, tile, tile, 0, 0, 1) + bytes([7, 1, 1])
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([0, 4, 4, 0, 1])
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, bytes([0x20, 30 << 3]))
    blocks = tile // 64
    costly = _first_layer(blocks, blocks, 88, 2) + bytes([0x55]) * (2 * blocks * blocks)
    levels = _tree_levels(blocks, blocks)
    bits = _Bits()
    bits.put(1)
    tags = _tag_bits(0, 0, levels)
    # Included, 0 missing bit-planes, 1 pass, 30 length-indicator increments
    # (33 bits for the length) and the length's bits.
    bits.parts.append(tags + tags + "0" + "1" * 30 + "0" + "0" * 33)
    stopping = bits.done() + bytes(64)

    def part(index, number, parts, body):
        return _segment(0xFF90, struct.pack(">HIBB", index, 12 + 2 + len(body), number, parts)) + b"\xff\x93" + body

    return main + part(0, 0, 2, b"") + part(1, 0, 1, costly) + part(0, 1, 2, stopping) + b"\xff\xd9"


def _coding_passes():
    """Coding passes: every 64 x 64 code-block of a huge image declares the 88
    passes of 30 bit-planes on 2 bytes (QCD guard 1, exponent 30; or an
    ordinary exponent with a region shift of 22), which the library runs over
    every sample (5.5 s at 4096 x 4096, 27 s at 8192 x 8192), with its packet
    header in the body, in PPM or in PPT; a code-block of 30,000 or 60,000
    layers of 164 passes in segments of length 0 (a segment record each:
    1.2 s and 200 MB, 2.4 s and 400 MB, for a 4 KB image); and code-blocks of
    4 x 4 whose 25 passes are each a segment of its own; missing bit-planes
    beyond the band's."""
    ordinary = bytes([0x20, 8 << 3])
    segments = dict(qcd=bytes([0x40, 8 << 3]), passes=25, block=4, terminated=True)

    def refused(width, needed, most, coded):
        return ("JPEG 2000 image of %d x %d samples in %s code-blocks needs %s sample coding passes; at most %s for "
                "its %s bytes of coded data" % (width, width, format((width // 64) ** 2, ","), needed, most, coded))

    return [
        Case("jp2_2048_88_passes.jp2", jp2(2048, 2048, passes_codestream(2048)), -1,
             refused(2048, "369,098,752", "94,978,048", "5,797")),
        Case("jp2_4096_88_passes.jp2", jp2(4096, 4096, passes_codestream(4096)), -1,
             refused(4096, "1,476,395,008", "379,895,808", "23,187")),
        Case("jp2_4096_88_passes_ppm.jp2", jp2(4096, 4096, passes_codestream(4096, "ppm")), -1,
             refused(4096, "1,476,395,008", "379,961,344", "23,191")),
        Case("jp2_4096_88_passes_ppt.jp2", jp2(4096, 4096, passes_codestream(4096, "ppt")), -1,
             refused(4096, "1,476,395,008", "379,895,808", "23,187")),
        Case("jp2_4096_88_passes_region_shift.jp2",
             jp2(4096, 4096, passes_codestream(4096, qcd=ordinary, rgn=22)), -1,
             refused(4096, "1,476,395,008", "379,895,808", "23,187")),
        Case("jp2_8192_88_passes.jp2", jp2(8192, 8192, passes_codestream(8192)), -1,
             refused(8192, "5,905,580,032", "1,519,550,464", "92,746")),
        Case("jp2_16384_88_passes_ppt.jp2", jp2(16384, 16384, passes_codestream(16384, "ppt")), -1,
             refused(16384, "23,622,320,128", "6,077,628,416", "370,949")),
        # The same passes in a tile the library decodes before one whose
        # packet header it cannot read, whose tile-parts come around it
        # (loaded into the library, then failed: 0.27 s; with tiles of
        # 4096 x 4096, 4.4 s and 203 MB).
        Case("jp2_2048x1024_88_passes_before_an_unreadable_tile.jp2",
             jp2(2048, 1024, unreadable_tile_codestream(1024)), -1,
             "JPEG 2000 image of 2048 x 1024 samples in 512 code-blocks needs 92,278,784 sample coding passes; at "
             "most 67,108,864 for its 1,524 bytes of coded data"),
        # Within the free passes: 2048 x 2048 through 15 passes.
        Case("jp2_2048_15_passes.jp2", jp2(2048, 2048, passes_codestream(2048, passes=15)), 0, ""),
        # More passes than the bit-planes allow, whatever the layers.
        Case("jp2_64_30000_layers_of_164_passes.jp2", jp2(64, 64, layered_segments_codestream(30000)), -1,
             "JPEG 2000 code-block of 64 x 64 samples has 164 coding passes over its layers; its 9 bit-planes "
             "allow at most 25"),
        Case("jp2_64_60000_layers_of_164_passes.jp2", jp2(64, 64, layered_segments_codestream(60000)), -1,
             "JPEG 2000 code-block of 64 x 64 samples has 164 coding passes over its layers; its 9 bit-planes "
             "allow at most 25"),
        # The same headers in PPM over a component sampled every 3 samples in
        # RPCL: a tile the walk counts from its quantization, whose segments
        # the packed headers' bytes bound (loaded in 4 s and 418 MB).
        Case("jp2_64_60000_layers_of_164_passes_ppm_rpcl.jp2",
             jp2(64, 64, layered_segments_codestream(60000, ppm=True, sampling=3, order=2)), -1,
             "JPEG 2000 image of 64 x 64 samples in 1 code-blocks needs 10,240,017 codeword segments; at most "
             "3,840,006 for its 3,840,006 bytes of coded data"),
        Case("jp2_64_25_layers_of_1_pass.jp2", jp2(64, 64, layered_segments_codestream(25, passes=1)), 0, ""),
        Case("jp2_64_26_layers_of_1_pass.jp2", jp2(64, 64, layered_segments_codestream(26, passes=1)), -1,
             "JPEG 2000 code-block of 64 x 64 samples has 26 coding passes over its layers; its 9 bit-planes "
             "allow at most 25"),
        # Missing bit-planes over the band's 8, coded so that the library
        # walks every code-block's tag-tree path 1,000 times (2.8 s).
        Case("jp2_1024_999_missing_bit_planes.jp2", jp2(1024, 1024, missing_bit_planes_codestream(1024)), -1,
             "JPEG 2000 code-block of 4 x 4 samples declares at least 9 missing bit-planes; its 8 bit-planes allow "
             "at most 8"),
        # The same where the packet headers are not read (a position-driven
        # order over a component sampled every 3 samples): every code-block
        # counts the walks the library can make (3.0 s).
        Case("jp2_3072_999_missing_bit_planes_sampled.jp2",
             jp2(3072, 1024, missing_bit_planes_codestream(1024, sampling=3, order=2)), -1,
             "JPEG 2000 image of 3072 x 1024 samples in 65,536 code-blocks needs 589,824,000 missing bit-plane "
             "tag-tree steps; at most 67,108,864 for its 52,008 bytes of coded data"),
        # Within an RGN shift of 255, 263 missing bit-planes in every
        # code-block: 2.3 s, most of it tree walks (8 in all: 0.5 s, loads).
        Case("jp2_2048_263_missing_bit_planes_region_shift.jp2",
             jp2(2048, 2048, missing_bit_planes_codestream(2048, 263, rgn=255)), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks needs 694,681,600 missing bit-plane "
             "tag-tree steps; at most 67,108,864 for its 251,429 bytes of coded data"),
        Case("jp2_2048_8_missing_bit_planes.jp2", jp2(2048, 2048, missing_bit_planes_codestream(2048, 8)), 0, ""),
        # Segments: 262,144 code-blocks of 25 each (390 MB in the library);
        # 65,536 of them within the free segments.
        Case("jp2_2048_segments.jp2", jp2(2048, 2048, passes_codestream(2048, **segments)), -1,
             "JPEG 2000 image of 2048 x 2048 samples in 262,144 code-blocks needs 6,553,600 codeword segments; at "
             "most 2,874,165 for its 2,874,165 bytes of coded data"),
        Case("jp2_1024_segments.jp2", jp2(1024, 1024, passes_codestream(1024, **segments)), 0, ""),
        # One pixel wide: every row of the image takes 4 bytes.
        Case("jp2_1x268000000.jp2", jp2(1, 268000000, codestream(1, 268000000, levels=0, code_block=(4, 1024),
                                                               padding=64)), -6,
             "JPEG 2000 image of 1 x 268000000 pixels stores 1,072,000,000 samples in rows padded to 4 bytes, over "
             "the limit of 268,435,456 samples"),
    ]


def _high_throughput_codestream(width=64, levels=0, components=1, packet=None):
    """A grey (or two-component) codestream at `levels` levels and one layer
    whose COD sets the high-throughput code-block style (0x40): one
    component and a packet that includes its one 64 x 64 code-block with a
    cleanup segment of 9 bytes, its MEL and VLC bytes 0xFF (OpenJPEG 2.5.0
    fails an assertion on them); or two components, the second in ordinary
    code-blocks by a COC, and every packet empty (OpenJPEG 2.5.0 writes past
    a block it allocated)."""
    siz = struct.pack(">HIIIIIIIIH", 0, width, width, 0, 0, width, width, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([levels, 4, 4, 0x40, 1])
    qcd = bytes([0x40]) + bytes([8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3] * levels)
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod)
    if components > 1:
        main += _segment(0xFF53, bytes([1, 0, levels, 4, 4, 0, 1]))
    main += _segment(0xFF5C, qcd)
    if packet is None:
        packet = b"\x00" * ((levels + 1) * components)
    part = b"\xff\x93" + packet
    return main + _segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), 0, 1)) + part + b"\xff\xd9"


def _high_throughput_block():
    """The packet of one code-block of one pass: included, 0 missing
    bit-planes, 8 bytes (one increment of the length indicator); its cleanup
    segment two bytes of magnitudes and signs, then 6 of MEL and VLC, all
    0xFF but the length of those 6 in the low bits of their last two."""
    bits = _Bits()
    bits.put(1)
    bits.put(1)
    bits.put(1)
    bits.put(0)
    bits.put(0b10, 2)
    bits.put(8, 4)
    cleanup = b"\x00\x00" + b"\xff" * 4 + bytes([0xF6, 0x00])
    return bits.done() + cleanup


def _tile_part_styles_codestream(width, tile_header, main_extra=b"", body=b"\x00" * 8):
    """A grey width x width codestream in one tile whose main header sets 5
    levels, code-blocks of 64 x 64 and no precincts, `main_extra` after its
    QCD, and whose one tile-part holds `tile_header` and `body`."""
    siz = struct.pack(">HIIIIIIIIH", 0, width, width, 0, 0, width, width, 0, 0, 1) + bytes([7, 1, 1])
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([5, 4, 4, 0, 1])
    qcd = bytes([0x40]) + bytes([8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3] * 5)
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd) + main_extra
    part = tile_header + b"\xff\x93" + body
    return main + _segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), 0, 1)) + part + b"\xff\xd9"


# A COD of 0 levels and precincts of 1 x 1: every sample a code-block.
_COD_1X1_PRECINCTS = _segment(0xFF52, struct.pack(">BBHB", 1, 0, 1, 0) + bytes([0, 4, 4, 0, 1, 0x00]))
# A QCD of quantization style 3, which OpenJPEG reads as it reads style 2
# (two bytes a band), and a QCD of no exponents at all.
_QCD_STYLE_3 = _segment(0xFF5C, bytes([0x43, 8 << 3, 0]))
_QCD_NO_EXPONENTS = _segment(0xFF5C, bytes([0x20]))


def _missing_bit_planes_with_tile_part_qcd():
    """The 999 missing bit-planes over 2048 x 2048 with a QCD of no exponents
    (and the main header's guard bits) in its tile-part header."""
    stream = missing_bit_planes_codestream(2048)
    sot = stream.index(b"\xff\x90\x00\x0a")
    length = struct.unpack(">I", stream[sot + 6:sot + 10])[0] + len(_QCD_NO_EXPONENTS)
    return (stream[:sot + 6] + struct.pack(">I", length) + stream[sot + 10:sot + 12] + _QCD_NO_EXPONENTS +
            stream[sot + 12:])


def _many_components_codestream(components, parts, marker):
    """`components` components of 16 x 16 at 10 levels in code-blocks of 4 x 4
    in one tile, in `parts` tile-parts
    (each saying its tile has an unknown number of parts) whose headers each
    hold a COC of component 0 (marker 0xFF53) or a COD (0xFF52), and no
    body."""
    siz = struct.pack(">HIIIIIIIIH", 0, 16, 16, 0, 0, 16, 16, 0, 0, components) + bytes([7, 1, 1]) * components
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([10, 0, 0, 0, 1])
    qcd = bytes([0x40]) + bytes([8 << 3]) + bytes([9 << 3, 9 << 3, 10 << 3] * 10)
    main = b"\xff\x4f" + _segment(0xFF51, siz) + _segment(0xFF52, cod) + _segment(0xFF5C, qcd)
    style = (_segment(0xFF53, struct.pack(">HB", 0, 0) + bytes([10, 0, 0, 0, 1])) if marker == 0xFF53 else
             _segment(0xFF52, cod))
    part = style + b"\xff\x93"
    return main + b"".join(_segment(0xFF90, struct.pack(">HIBB", 0, 12 + len(part), i & 0xFF, 0)) + part
                           for i in range(parts)) + b"\xff\xd9"


def _empty_definitions(count, components=65535):
    """A JP2 file whose header holds `count` channel definition boxes of no
    channels, after an image header of `components` components."""
    stream = codestream(64, 64, levels=0)
    ihdr = _box(b"ihdr", struct.pack(">IIHBBBB", 64, 64, components, 7, 7, 0, 0))
    colr = _box(b"colr", struct.pack(">BBBI", 1, 0, 0, 17))
    cdef = _box(b"cdef", struct.pack(">H", 0))
    return (_box(b"jP  ", b"\x0d\x0a\x87\x0a") + _box(b"ftyp", b"jp2 " + bytes(4) + b"jp2 ") +
            _box(b"jp2h", ihdr + colr + cdef * count) + _box(b"jp2c", stream))


def _headers_as_the_library_reads_them():
    """Headers the walk must read as OpenJPEG reads them, or refuse: coding
    styles of high-throughput code-blocks (OpenJPEG 2.5.0 aborts or corrupts
    its heap on them), a tile-part's coding style behind a QCD of
    quantization style 3 or of no exponents, a coding style behind a marker
    OpenJPEG does not know (it skips such a marker by reading on to the next
    one it knows, not by its length), thousands of components restyled at
    every tile-part, and channel definitions by the hundred thousand over an
    image header of 65,535 components."""
    ht = "(marker 0xFF52 at byte %d): the reader does not read high-throughput code-blocks"
    blocks = ("JPEG 2000 image of 2048 x 2048 samples in 1 x 1 code-blocks needs 4,194,304 code-blocks; at most "
              "524,288 for its 8 bytes of coded data")
    unknown = b"\xff\x70" + struct.pack(">H", 2 + len(_COD_1X1_PRECINCTS)) + _COD_1X1_PRECINCTS
    return [
        Case("jp2_64_high_throughput_mel_0xff.jp2",
             jp2(64, 64, _high_throughput_codestream(packet=_high_throughput_block())), -6, ht % 45),
        Case("jp2_64_high_throughput_beside_ordinary_code_blocks.jp2",
             jp2(64, 64, _high_throughput_codestream(components=2), components=2), -6, ht % 48),
        # 12 to 22 s and 2.35 GB where the walk stopped at the QCD.
        Case("jp2_2048_tile_part_qcd_style_3_then_1x1_precincts.jp2",
             jp2(2048, 2048, _tile_part_styles_codestream(2048, _QCD_STYLE_3 + _COD_1X1_PRECINCTS)), -1, blocks),
        Case("jp2_2048_tile_part_qcd_without_exponents_then_1x1_precincts.jp2",
             jp2(2048, 2048, _tile_part_styles_codestream(2048, _QCD_NO_EXPONENTS + _COD_1X1_PRECINCTS)), -1,
             blocks),
        # 5 s where the walk stopped at the QCD before the packets.
        Case("jp2_2048_999_missing_bit_planes_tile_part_qcd_without_exponents.jp2",
             jp2(2048, 2048, _missing_bit_planes_with_tile_part_qcd()), -1,
             "JPEG 2000 code-block of 4 x 4 samples declares at least 32 missing bit-planes; its 31 bit-planes allow "
             "at most 31"),
        # 12 to 25 s and 2.35 GB where the walk skipped the marker by its length.
        Case("jp2_2048_unknown_marker_over_1x1_precincts.jp2",
             jp2(2048, 2048, _tile_part_styles_codestream(2048, b"", main_extra=unknown)), -1, blocks),
        # 3 to 4 s of recounting 16,384 components at each tile-part.
        Case("jp2_16_16384_components_1000_tile_parts_coc.jp2",
             jp2(16, 16, _many_components_codestream(16384, 1000, 0xFF53), components=16384), -6, ""),
        Case("jp2_16_16384_components_1000_tile_parts_cod.jp2",
             jp2(16, 16, _many_components_codestream(16384, 1000, 0xFF52), components=16384), -6, ""),
        # 3.3 s of channel maps of 65,535 entries made again at every box.
        Case("jp2_65535_components_100000_empty_definitions.jp2", _empty_definitions(100000), -6, ""),
    ]


def _what_the_library_allocates():
    """Files whose structure costs OpenJPEG far more memory than their image
    (as they loaded before the rule, measured on a quiet core):
    65,535 tiles, each with its own tile-part of about 15 bytes (coding
    parameters for every tile, read with the main header: the header-only
    read alone took 1.6 to 2.3 s and 644 MB), and code-blocks of 4 x 4 or
    precincts of 1 x 1 by the million in empty packets (a record and its
    tag-tree nodes each). The smaller shapes that load are above: 16,384
    tiles, 524,288 code-blocks of 4 x 4."""
    return [
        # Loaded in 3.2 s and 647 MB.
        Case("jp2_255x257_65535_tiles_1x1.jp2",
             jp2(255, 257, codestream(255, 257, levels=0, tile=(1, 1))), -1,
             "JPEG 2000 codestream of 65,535 tiles needs about 618 MB for its tiles' coding parameters"),
        # Loaded in 4.4 s and 729 MB.
        Case("jp2_4080x4112_65535_tiles_16x16.jp2",
             jp2(4080, 4112, codestream(4080, 4112, levels=0, tile=(16, 16))), -1,
             "JPEG 2000 codestream of 65,535 tiles needs about 618 MB for its tiles' coding parameters"),
        # 4,194,304 code-blocks, the most any file may have: 5.9 s and 1.97 GB.
        Case("jp2_4096_rgba_code_blocks_4x4.jp2",
             _padded_to(32977, 4096, 4096, components=4, code_block=(4, 4)), -1,
             "JPEG 2000 image of 4096 x 4096 samples needs about 1,568 MB for its 4,194,304 code-blocks, 1,568 MB in "
             "all beside its samples; at most 208 MB"),
        # 2.7 s and 742 MB.
        Case("jp2_2896_rgb_code_blocks_4x4.jp2",
             _padded_to(16556, 2896, 2896, components=3, code_block=(4, 4)), -1,
             "JPEG 2000 image of 2896 x 2896 samples needs about 588 MB for its 1,574,166 code-blocks, 589 MB in all "
             "beside its samples; at most 328 MB"),
        # Just enough coded data for its code-blocks: 1.5 s and 496 MB.
        Case("jp2_4096_code_blocks_4x4.jp2", _padded_to(8373, 4096, 4096, code_block=(4, 4)), -1,
             "JPEG 2000 image of 4096 x 4096 samples needs about 392 MB for its 1,048,576 code-blocks, 392 MB in all "
             "beside its samples; at most 352 MB"),
        # A precinct and a code-block for every sample: 2.9 s and 596 MB.
        Case("jp2_1024_precincts_1x1.jp2",
             jp2(1024, 1024, codestream(1024, 1024, levels=0, code_block=(4, 4), precinct=1, packets=1 << 20)), -1,
             "JPEG 2000 image of 1024 x 1024 samples needs about 392 MB for its 1,048,576 code-blocks, 525 MB in all "
             "beside its samples; at most 397 MB"),
        # Valid, and OpenJPEG decodes it: 64 x 64 in one code-block of 9
        # bit-planes, 999 packets that leave it out (0x80) and one that
        # includes it (0xC0). At the last layer the inclusion tree's lower
        # bound has reached 999, OpenJPEG's value for "not yet known", so its
        # tag-tree decode reads no bit and takes the code-block as included.
        Case("jp2_64_included_at_layer_1000.jp2",
             jp2(64, 64, codestream(64, 64, levels=0, layers=1000, packets=1, packet=b"\x80" * 999 + b"\xc0")), 0,
             ""),
    ]
