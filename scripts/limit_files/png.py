"""PNG files: the rows their image data can inflate to, and padding that counts for nothing."""
import struct
import zlib

from . import Case


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(width, height, idat, padding=0, bit_depth=8, colour_type=0):
    """A PNG with one IDAT holding `idat`, after `padding` bytes of tEXt."""
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, bit_depth, colour_type, 0, 0, 0))
    if padding:
        out += chunk(b'tEXt', b'Comment\x00' + b' ' * (padding - 8))
    return out + chunk(b'IDAT', idat) + chunk(b'IEND', b'')


def cut_idat(width, height, idat):
    """A PNG whose only IDAT declares 2 GB (the most a chunk may) but ends
    the file after `idat`."""
    header = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0))
    return b'\x89PNG\r\n\x1a\n' + header + struct.pack('>I', 0x7FFFFFFF) + b'IDAT' + idat


def blank(width, height):
    """A genuine blank gray image, deflated as hard as zlib can."""
    return png(width, height, zlib.compress(bytes((width + 1) * height), 9))


def cases():
    return [
        # The most compressible genuine files: blank rows deflated at level 9
        # (1,028 bytes of rows a byte at 8192 x 8192).
        Case('png-blank-2048x2048.png', blank(2048, 2048), 0, ''),
        Case('png-blank-8192x8192.png', blank(8192, 8192), 0, ''),
        # 3000 x 3000 whose rows are a 9-byte zlib stream after 1 MB of text:
        # the text counts for nothing.
        Case('png-text-padding-3000x3000.png', png(3000, 3000, zlib.compress(b'\x00' * 8, 9), padding=1 << 20), -13,
             'PNG image of 3000 x 3000 pixels needs 9,003,000 bytes of filtered rows; at most 4,197,304 for its '
             '11 bytes of coded data'),
        # The same image whose one IDAT declares 2 GB and is cut after its
        # zlib stream: only the bytes present count.
        Case('png-idat-declaring-2g-3000x3000.png', cut_idat(3000, 3000, zlib.compress(b'\x00' * 8, 9)), -13,
             'PNG image of 3000 x 3000 pixels needs 9,003,000 bytes of filtered rows; at most 4,197,304 for its '
             '11 bytes of coded data'),
    ]
