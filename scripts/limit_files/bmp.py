"""BMP files: run-length data against the samples it must give."""
import struct

from . import Case


def bmp_rle8(width, height, data):
    """An 8-bit run-length BMP with a gray palette of 256 entries."""
    palette = b''.join(bytes([i, i, i, 0]) for i in range(256))
    offset = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset) + info + palette + data


def blank_rows(width, height):
    """Blank rows as a genuine writer codes them: runs of 255, an end of line each."""
    row = b''
    left = width
    while left:
        run = min(255, left)
        row += bytes([run, 0])
        left -= run
    return (row + b'\x00\x00') * height + b'\x00\x01'


def cases():
    return [
        # Genuine: blank rows in runs (as ImageMagick writes RLE8), 4096 x 4096.
        Case('bmp-rle8-blank-4096x4096.bmp', bmp_rle8(4096, 4096, blank_rows(4096, 4096)), 0, ''),
        # 16384 x 16384 whose data is a bare end of bitmap.
        Case('bmp-rle8-end-of-bitmap-16384x16384.bmp', bmp_rle8(16384, 16384, b'\x00\x01'), -13,
             'BMP image of 16384 x 16384 pixels needs 268,435,456 samples; at most 4,194,304 for its 2 bytes of '
             'coded data'),
        # 1 x 268,000,000 from 1 MB of ends of line: 268 M pixels, but the
        # image stores 4 bytes a row.
        Case('bmp-rle8-1x268000000-ends-of-line.bmp', bmp_rle8(1, 268000000, b'\x00\x00' * 524288 + b'\x00\x01'),
             -13, 'BMP image of 1 x 268000000 pixels needs 1,072,000,000 samples; at most 268,435,968 for its '
             '1,048,578 bytes of coded data'),
        # Genuine: one pixel wide and 1,000,000 tall, a run and an end of line
        # a row, as ImageMagick writes RLE8.
        Case('bmp-rle8-1x1000000.bmp', bmp_rle8(1, 1000000, b'\x01\x00\x00\x00' * 1000000 + b'\x00\x01'), 0, ''),
    ]
