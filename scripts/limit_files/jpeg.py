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
    """COM (or APP) segments of `total` bytes in all (at least 4 when any)."""
    out = []
    while total > 0:
        size = min(total, 65537)
        if 0 < total - size < 4:
            size -= 4
        size = max(size, 4)
        out.append(segment(kind, b'\x00' * (size - 4)))
        total -= size
    return b''.join(out)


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


# cjpeg -arithmetic of a blank (value 200) 2048 x 2048 gray image: 127 bytes,
# 5 of them coded data. The adaptive coder codes a blank image of any size in
# a few bytes, so arithmetic-coded files have no ceiling of samples a byte.
ARITHMETIC_BLANK_2048 = bytes.fromhex(
    'ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f'
    '1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc9000b080800080001011100ffcc000600'
    '101005ffda0008010100003f00d2a4814c75ffd9')

# The lossless frame of 1 x 1 pixel in 6 components and two scans that
# overran the lossless library's stack.
LOSSLESS_SIX_COMPONENTS = bytes.fromhex(
    'ffd8ffc3001a080001000106011100021100031100041100051100061100ffc400140001000000000000000000000000000000'
    '00ffc40014100100000000000000000000000000000000ffda000e040100020003000400010000ffda000a0205000600010000ffd9')


def arithmetic_blank(width, height):
    """The 2048 x 2048 file above with another frame size."""
    data = bytearray(ARITHMETIC_BLANK_2048)
    at = data.index(b'\xff\xc9') + 5
    data[at:at + 4] = struct.pack('>HH', height, width)
    return bytes(data)


def arithmetic_blank_restarts(width, height):
    """cjpeg -arithmetic -restart 1B of a blank mid-grey (128) gray image,
    byte for byte: the header above at another frame size, a restart
    interval of one block, and a scan whose intervals all code to nothing,
    leaving only their restart markers."""
    header = arithmetic_blank(width, height)
    header = header[:header.index(b'\xff\xda')]
    intervals = -(-width // 8) * -(-height // 8)
    markers = bytes(b for i in range(intervals - 1) for b in (0xFF, 0xD0 + i % 8))
    return header + restart_interval(1) + scan([(1, 0, 0)]) + markers + b'\xff\xd9'


def blocks(width, height, sampling):
    """The 8 x 8 blocks of each component of a frame."""
    hmax = max(h for h, _ in sampling)
    vmax = max(v for _, v in sampling)
    out = []
    for h, v in sampling:
        cw = -(-width * h // hmax)
        ch = -(-height * v // vmax)
        out.append(-(-cw // 8) * -(-ch // 8))
    return out


def huffman_blank(width, height, sampling, progressive=False):
    """A blank image coded with one-symbol tables in the fewest bits a
    Huffman-coded file can take: 2 bits a block (a DC difference of 0 and an
    end of block), or 1 (the first DC scan alone) for a progressive file."""
    count = len(sampling)
    bits = sum(blocks(width, height, sampling)) * (1 if progressive else 2)
    members = [(i + 1, 0, 0) for i in range(count)]
    header = lossy_header(SOF2 if progressive else SOF0, width, height, count, sampling)
    scan_header = scan(members, 0, 0 if progressive else 63)
    return jpeg(header, scan_header, b'\x00' * (-(-bits // 8)))


def huffman_blank_separate_scans(width, height, sampling, progressive=False):
    """huffman_blank with a scan for each component: the sampling may then
    reach 4 x 4 (an interleaved scan takes at most 10 blocks a unit)."""
    count = len(sampling)
    header = lossy_header(SOF2 if progressive else SOF0, width, height, count, sampling)
    parts = [header]
    for i, n in enumerate(blocks(width, height, sampling)):
        parts += [scan([(i + 1, 0, 0)], 0, 0 if progressive else 63), b'\x00' * (-(-n * (1 if progressive else 2) // 8))]
    return jpeg(*parts)


def without_data(marker, width, height, count, pad):
    """A frame and one scan of no coded data after `pad` bytes of comments."""
    members = [(i + 1, 0, 0) for i in range(min(count, 4))]
    se = 0 if marker == SOF2 else 63
    return jpeg(padding(pad), padding(4096, 0xE1), lossy_header(marker, width, height, count),
                scan(members, 0, se))


def empty_scans(width, height, count, data=b''):
    """A progressive gray file: a DC scan over `data`, then `count` scans of
    the AC coefficients, each an end-of-band run of 32767 blocks repeated."""
    runs = -(-(-(-width // 8) * -(-height // 8)) // 32767)
    # AC table 0: the end-of-band run 2^14 .. 2^15-1 (0xE0), a 1-bit code,
    # followed by its 14 run bits of ones: 15 bits a run.
    run_bits = '0' + '1' * 14
    stream = (run_bits * runs)
    stream += '1' * (-len(stream) % 8)
    coded = int(stream, 2).to_bytes(len(stream) // 8, 'big').replace(b'\xff', b'\xff\x00')
    out = [quantisation_table(), frame(SOF2, width, height, [(1, 1, 1, 0)]), one_symbol_table(0, 0),
           one_symbol_table(1, 0, 0xE0), scan([(1, 0, 0)], 0, 0), data]
    for _ in range(count):
        out += [scan([(1, 0, 0)], 1, 63), coded]
    return jpeg(*out)


def lossless_blank(width, height, data_bytes=None, precision=8, point_transform=0):
    """A blank gray lossless image in 1 bit a sample (a difference of 0)."""
    coded = -(-width * height // 8) if data_bytes is None else data_bytes
    return jpeg(one_symbol_table(0, 0), frame(SOF3, width, height, [(1, 1, 1, 0)], precision),
                scan([(1, 0, 0)], 1, 0, 0, point_transform), b'\x00' * coded)


def lossless_scan_after(pad, width, height, point_transform):
    """A blank gray lossless image whose scan header lies past `pad` bytes of comments."""
    return jpeg(one_symbol_table(0, 0), frame(SOF3, width, height, [(1, 1, 1, 0)]), padding(pad),
                scan([(1, 0, 0)], 1, 0, 0, point_transform), b'\x00' * -(-width * height // 8))


MIB16 = 16 << 20


def frame_offset(parts):
    """Where the first frame segment of `parts` (marker segments) starts."""
    at = 0
    while not (0xC0 <= parts[at + 1] <= 0xCF and parts[at + 1] not in (0xC4, 0xC8, 0xCC)):
        at += 2 + struct.unpack('>H', parts[at + 2:at + 4])[0]
    return at


def frame_at(start, body):
    """`body` (marker segments, scans and their data) behind enough comments
    that its frame segment starts at byte `start` of the file."""
    return jpeg(padding(start - 2 - frame_offset(body)), body)


def padded_to(total, body):
    """`body` (segments, scans and their data) behind enough comments that
    the file, EOI included, is `total` bytes long."""
    return jpeg(padding(total - 4 - len(body)), body)


def progressive_empty_scans_body(width, height, count):
    """empty_scans without SOI and EOI."""
    return empty_scans(width, height, count)[2:-2]


def arithmetic_progressive_empty_scans(width, height, components, count, data=b'', restart=0):
    """An arithmetic progressive frame of 1 x 1 sampled components, a DC scan
    of them all over `data`, then `count` AC scans of one component each in
    turn, with no coded data (the decoder reads zeros); with `restart`, a
    restart interval of that many blocks and no restart marker."""
    comps = [(i + 1, 1, 1, 0) for i in range(components)]
    out = [quantisation_table(), frame(SOF10, width, height, comps)]
    if restart:
        out.append(restart_interval(restart))
    out += [scan([(i + 1, 0, 0) for i in range(components)], 0, 0), data]
    for i in range(count):
        out.append(scan([(i % components + 1, 0, 0)], 1, 63))
    return b''.join(out)


def shared_identifier(width, height, scans, sampling=((1, 1), (3, 3))):
    """An arithmetic progressive frame whose components all have identifier
    1, and `scans` DC scans each listing that identifier once a component,
    the first over a byte of coded data."""
    comps = [(1, h, v, 0) for h, v in sampling]
    members = [(1, 0, 0)] * len(sampling)
    return jpeg(quantisation_table(), frame(SOF10, width, height, comps), scan(members, 0, 0), b'\x00',
                *[scan(members, 0, 0)] * (scans - 1))


def unreached_components(marker, width, height, components, scans=1, data=b'', listed=None, sampling=None):
    """A frame of `components` components (1 x 1 sampled unless `sampling`
    says; no colour space marker, so more than 4 are an unknown colour space)
    and `scans` scans, the i-th listing the identifiers listed[i % len] (by
    default the first 4, all a scan may hold), each followed by `data` as
    its coded data. The decoder binds no listing past the first 4
    components, so the others no scan reaches: it keeps their coefficients
    all the same, zero, and decodes them into the image."""
    listed = listed or [range(1, min(components, 4) + 1)]
    se = 0 if marker in (SOF2, SOF10) else 63
    out = [lossy_header(marker, width, height, components, sampling)]
    for i in range(scans):
        out += [scan([(ident, 0, 0) for ident in listed[i % len(listed)]], 0, se), data]
    return jpeg(*out)


def cases():
    side = 16384
    pad = 512 * 1024
    rgb = side * side * 3
    # 10 components, the first 4 at 2 x 2 sampling and the 6 others (which no
    # scan reaches) at 1 x 1: 4,153,344 samples, within the free floor.
    small_unreached = dict(sampling=[(2, 2)] * 4 + [(1, 1)] * 6, data=b'\x00', listed=[[1], [2], [3], [4]])
    return [
        # Genuine files at the ceilings load.
        Case('jpeg-arithmetic-blank-2048.jpg', ARITHMETIC_BLANK_2048, 0, ''),
        Case('jpeg-arithmetic-blank-4096.jpg', arithmetic_blank(4096, 4096), 0, ''),
        # Restarted at every block: no coded data but the restart markers.
        Case('jpeg-arithmetic-blank-4096-restart-every-block.jpg', arithmetic_blank_restarts(4096, 4096), 0, ''),
        # ... and a restart at every block with no markers: the decoder looks
        # for one at each (16 passes over 16384 x 16384 gray: 5.3 s).
        Case('jpeg-arithmetic-progressive-16384-restarts-without-markers.jpg',
             jpeg(arithmetic_progressive_empty_scans(side, side, 1, 15, b'\x00\x00', restart=1)), -13,
             'Arithmetic-coded JPEG image of 16384 x 16384 pixels in 1 component needs 67,108,848 restarts; at most '
             '65,536 for its 2 bytes of coded data'),
        Case('jpeg-huffman-blank-4096-4x2.jpg', huffman_blank(4096, 4096, [(4, 2), (1, 1), (1, 1)]), 0, ''),
        Case('jpeg-progressive-dc-blank-4096-4x2.jpg',
             huffman_blank(4096, 4096, [(4, 2), (1, 1), (1, 1)], progressive=True), 0, ''),
        Case('jpeg-lossless-blank-2048x3072.jpg', lossless_blank(2048, 3072), 0, ''),
        # Luminance at 4 x 4 and chroma at 1 x 1 in a scan each: 683 samples a
        # byte sequential, 1,365 progressive, above the interleaved constants.
        Case('jpeg-huffman-blank-2048-4x4-separate-scans.jpg',
             huffman_blank_separate_scans(2048, 2048, [(4, 4), (1, 1), (1, 1)]), 0, ''),
        Case('jpeg-progressive-dc-blank-2048-4x4-separate-scans.jpg',
             huffman_blank_separate_scans(2048, 2048, [(4, 4), (1, 1), (1, 1)], progressive=True), 0, ''),
        # 16384 x 16384 declared over 512 KB of comments and no coded data.
        Case('jpeg-padding-baseline-rgb.jpg', without_data(SOF0, side, side, 3, pad), -13,
             'Huffman-coded JPEG image of 16384 x 16384 pixels in 3 components needs 805,306,368 samples; '
             'at most 4,194,304 for its 0 bytes of coded data'),
        Case('jpeg-padding-progressive-rgb.jpg', without_data(SOF2, side, side, 3, pad), -13,
             'Progressive Huffman-coded JPEG image of 16384 x 16384 pixels in 3 components needs %s samples'
             % format(rgb, ',')),
        Case('jpeg-padding-10-components.jpg', without_data(SOF0, side, side, 10, pad), -13,
             'in 10 components needs 2,684,354,560 samples; at most 4,194,304 for its 0 bytes'),
        # Progressive 16384 x 16384 gray with 1,000, 1,001 and 5,000 empty scans.
        # (their end-of-band runs are 240 bytes of coded data a scan, enough for
        # the samples: the scans' passes refuse it)
        Case('jpeg-progressive-1000-empty-scans.jpg', empty_scans(side, side, 999), -6,
             'JPEG image of 16384 x 16384 pixels in 1000 scans visits 268,435,456,000 samples; at most '
             '4,294,967,296 (16 passes over its 268,435,456 samples)'),
        Case('jpeg-progressive-1001-scans.jpg', empty_scans(side, side, 1000), -6,
             'JPEG image of 16384 x 16384 pixels has more than 1000 scans'),
        Case('jpeg-progressive-5000-scans.jpg', empty_scans(256, 256, 4999), -6,
             'JPEG image of 256 x 256 pixels has more than 1000 scans'),
        # Enough coded data for its samples (4096 x 4096 gray, a DC scan of 1
        # bit a block), but scans that pass over them 21 times.
        Case('jpeg-progressive-16-passes.jpg', empty_scans(4096, 4096, 15, b'\x00' * 32768), 0, ''),
        Case('jpeg-progressive-21-passes.jpg', empty_scans(4096, 4096, 20, b'\x00' * 32768), -6,
             'JPEG image of 4096 x 4096 pixels in 21 scans visits 352,321,536 samples; at most 268,435,456 '
             '(16 passes over its 16,777,216 samples)'),
        # Lossless: too little data, and the shapes the lossless library cannot decode.
        Case('jpeg-lossless-8192-short.jpg', lossless_blank(8192, 8192, 65536), -13,
             'Lossless JPEG image of 8192 x 8192 pixels in 1 component needs 67,108,864 samples; at most '
             '4,194,304 for its 65,536 bytes of coded data'),
        Case('jpeg-lossless-6-components.jpg', LOSSLESS_SIX_COMPONENTS, -6,
             'Lossless JPEG frame of 6 components: the lossless decoder takes at most 4'),
        Case('jpeg-lossless-12-bit.jpg', lossless_blank(64, 64, precision=12), -6,
             'Lossless JPEG frame of 12-bit precision: the lossless decoder takes 2 to 8 bits'),
        Case('jpeg-lossless-0-bit.jpg', lossless_blank(64, 64, precision=0), -13,
             'Lossless JPEG frame of 0-bit precision: lossless precision is 2 to 16 bits'),
        Case('jpeg-lossless-point-transform-8.jpg', lossless_blank(64, 64, point_transform=8), -13,
             "Lossless JPEG scan of point transform 8: not below the frame's precision of 8 bits"),
        # The same scan behind 17 MB of comments, and a genuine scan there
        # (through a stream that cannot seek, past what the walk keeps).
        Case('jpeg-lossless-point-transform-8-past-16-mb.jpg', lossless_scan_after(17 << 20, 64, 64, 8), -13,
             "Lossless JPEG scan of point transform 8: not below the frame's precision of 8 bits"),
        Case('jpeg-lossless-scan-past-16-mb.jpg', lossless_scan_after(17 << 20, 64, 64, 0), 0, ''),
        # Frames and scans wherever they lie: the walk before decoding reads
        # the whole file. The frame segment straddling 16 MiB (8 bytes
        # before it): the 6-component lossless frame, a frame without coded
        # data, and a genuine blank image.
        Case('jpeg-lossless-6-components-straddling-16-mib.jpg',
             frame_at(MIB16 - 8, LOSSLESS_SIX_COMPONENTS[2:-2]), -6,
             'Lossless JPEG frame of 6 components: the lossless decoder takes at most 4'),
        Case('jpeg-baseline-rgb-straddling-16-mib.jpg',
             frame_at(MIB16 - 8, lossy_header(SOF0, side, side, 3) + scan([(i, 0, 0) for i in (1, 2, 3)])), -13,
             'Huffman-coded JPEG image of 16384 x 16384 pixels in 3 components needs 805,306,368 samples; '
             'at most 4,194,304 for its 0 bytes of coded data'),
        Case('jpeg-huffman-blank-2048-straddling-16-mib.jpg',
             frame_at(MIB16 - 8, huffman_blank(2048, 2048, [(1, 1)] * 3)[2:-2]), 0, ''),
        Case('jpeg-lossless-frame-past-17-mb.jpg', frame_at(17 << 20, lossless_blank(64, 64)[2:-2]), 0, ''),
        # 1,000 scans behind 17 MB of comments: refused by their passes as
        # without the comments; 16 passes there load.
        Case('jpeg-progressive-1000-scans-past-17-mb.jpg',
             padded_to(17000000, progressive_empty_scans_body(8192, 8192, 999)), -6,
             'JPEG image of 8192 x 8192 pixels in 1000 scans visits 67,108,864,000 samples; at most '
             '1,073,741,824 (16 passes over its 67,108,864 samples)'),
        Case('jpeg-arithmetic-progressive-rgb-1000-scans-past-17-mb.jpg',
             padded_to(17000000, arithmetic_progressive_empty_scans(side, side, 3, 999, b'\x00\x00')), -6,
             'JPEG image of 16384 x 16384 pixels in 1000 scans visits 268,972,326,912 samples; at most '
             '12,884,901,888 (16 passes over its 805,306,368 samples)'),
        Case('jpeg-progressive-16-passes-past-17-mb.jpg',
             padded_to(17000000, empty_scans(4096, 4096, 15, b'\x00' * 32768)[2:-2]), 0, ''),
        # A comment segment whose length (0) is below its own 2 bytes: the
        # libraries go on reading after the length, and so does the walk.
        Case('jpeg-zero-length-comment-baseline-rgb.jpg',
             jpeg(bytes([0xFF, 0xFE, 0, 0]), lossy_header(SOF0, side, side, 3), scan([(i, 0, 0) for i in (1, 2, 3)])),
             -13, 'Huffman-coded JPEG image of 16384 x 16384 pixels in 3 components needs 805,306,368 samples'),
        # Components sharing an identifier (against the standard; libjpeg-turbo
        # decodes them): each listing of a scan is charged to the component the
        # decoder binds it to, here the small one and then the large one.
        Case('jpeg-shared-identifier-16383-79-scans.jpg', shared_identifier(16383, 16383, 79), -6,
             'JPEG image of 16383 x 16383 pixels in 79 scans visits 23,564,969,408 samples; at most '
             '4,772,652,032 (16 passes over its 298,290,752 samples)'),
        Case('jpeg-shared-identifier-2048-16-scans.jpg', shared_identifier(2048, 2048, 16), 0, ''),
        # Arithmetic-coded frames of more components than a scan can reach
        # (the decoder kept and decoded all 10, 8192 x 8192: 2 GB). Without
        # coded data the samples rule refuses them ...
        Case('jpeg-arithmetic-10-components-8192-scan-reaches-4.jpg', unreached_components(SOF9, 8192, 8192, 10), -13,
             'Arithmetic-coded JPEG image of 8192 x 8192 pixels in 10 components needs 671,088,640 samples; at most '
             '4,194,304 for its 0 bytes of coded data'),
        Case('jpeg-arithmetic-10-components-16384x8192-scan-reaches-4.jpg',
             unreached_components(SOF9, 16384, 8192, 10), -13,
             'Arithmetic-coded JPEG image of 16384 x 8192 pixels in 10 components needs 1,342,177,280 samples'),
        Case('jpeg-arithmetic-5-components-16384-scan-reaches-4.jpg', unreached_components(SOF9, side, side, 5), -13,
             'Arithmetic-coded JPEG image of 16384 x 16384 pixels in 5 components needs 1,342,177,280 samples'),
        Case('jpeg-arithmetic-progressive-10-components-8192-40-scans.jpg',
             unreached_components(SOF10, 8192, 8192, 10, 40), -13,
             'Arithmetic-coded JPEG image of 8192 x 8192 pixels in 10 components needs 671,088,640 samples'),
        Case('jpeg-arithmetic-10-components-8192-scans-list-all.jpg',
             unreached_components(SOF9, 8192, 8192, 10, 3, listed=[range(1, 5), range(5, 9), range(9, 11)]), -13,
             'Arithmetic-coded JPEG image of 8192 x 8192 pixels in 10 components needs 671,088,640 samples'),
        # ... and a byte at the ceiling is not enough for 16384 x 16384 RGB.
        Case('jpeg-arithmetic-rgb-16384-1-coded-byte.jpg', unreached_components(SOF9, side, side, 3, 1, b'\x00'), -13,
             'Arithmetic-coded JPEG image of 16384 x 16384 pixels in 3 components needs 805,306,368 samples; at most '
             '536,870,912 for its 1 byte of coded data'),
        # With coded data, the components no scan reaches are refused:
        # arithmetic, progressive with 40 scans (16 passes over 10
        # components' samples, as the passes were counted), Huffman, a
        # component short of the fourth, and the frame behind 17 MB.
        Case('jpeg-arithmetic-10-components-8192-coded-scan-reaches-4.jpg',
             unreached_components(SOF9, 8192, 8192, 10, 1, b'\x00' * 16), -13,
             'JPEG image of 8192 x 8192 pixels in 10 components: no scan reaches 6 of them, whose 402,653,184 samples '
             'would be decoded from no coded data; at most 4,194,304'),
        Case('jpeg-arithmetic-progressive-10-components-8192-40-coded-scans.jpg',
             unreached_components(SOF10, 8192, 8192, 10, 40, b'\x00' * 16), -13,
             'JPEG image of 8192 x 8192 pixels in 10 components: no scan reaches 6 of them'),
        Case('jpeg-huffman-10-components-4096-coded-scan-reaches-4.jpg',
             unreached_components(SOF0, 4096, 4096, 10, 1, b'\x00' * (4096 * 4096 // 64)), -13,
             'JPEG image of 4096 x 4096 pixels in 10 components: no scan reaches 6 of them, whose 100,663,296 samples'),
        Case('jpeg-arithmetic-3-components-4096-scans-reach-2.jpg',
             unreached_components(SOF9, 4096, 4096, 3, 2, b'\x00' * 16, listed=[[1], [2]]), -13,
             'JPEG image of 4096 x 4096 pixels in 3 components: no scan reaches 1 of them, whose 16,777,216 samples'),
        Case('jpeg-arithmetic-10-components-coded-past-17-mb.jpg',
             padded_to(17000000, unreached_components(SOF9, 8192, 8192, 10, 1, b'\x00' * 16)[2:-2]), -13,
             'JPEG image of 8192 x 8192 pixels in 10 components: no scan reaches 6 of them'),
        Case('jpeg-arithmetic-3-components-4096-scans-reach-2-past-17-mb.jpg',
             padded_to(17000000, unreached_components(SOF9, 4096, 4096, 3, 2, b'\x00' * 16, listed=[[1], [2]])[2:-2]),
             -13, 'JPEG image of 4096 x 4096 pixels in 3 components: no scan reaches 1 of them'),
        # Unreached components within the free floor load, and the scans'
        # passes count the components a scan can reach: 64 scans of one of
        # them are 16 passes; 88 were 16 passes over all 10 components.
        Case('jpeg-arithmetic-progressive-10-components-1664-64-scans.jpg',
             unreached_components(SOF10, 1664, 1664, 10, 64, **small_unreached), 0, ''),
        Case('jpeg-arithmetic-progressive-10-components-1664-88-scans.jpg',
             unreached_components(SOF10, 1664, 1664, 10, 88, **small_unreached), -6,
             'JPEG image of 1664 x 1664 pixels in 88 scans visits 243,662,848 samples; at most 177,209,344 (16 passes '
             'over its 11,075,584 samples)'),
        Case('jpeg-shared-identifier-2048-17-scans.jpg', shared_identifier(2048, 2048, 17), -6,
             'JPEG image of 2048 x 2048 pixels in 17 scans visits 79,350,016 samples; at most 74,682,368 '
             '(16 passes over its 4,667,648 samples)'),
    ]
