"""NIST IHead files: compressed data (code 6) codes every pixel in a bit at least."""
from . import Case


def ihead(width, height, data, compress=6, depth=8):
    """A header of 288 bytes after its 8-byte size field, then the data."""
    number = lambda value: ('%d' % value).ljust(8, '\0').encode()
    header = (b'limit file'.ljust(80, b'\0') + b'Thu Dec 17 00:00:00 2026'.ljust(26, b'\0') +
              number(width) + number(height) + number(depth) + number(500) + number(compress) +
              number(len(data)) + number(8) + number(8) + b'00' + number(0) + number(255) + b'0000' +
              b''.ljust(80, b'\0') + number(0) + number(0))
    assert len(header) == 288
    return number(288) + header + data


def one_code(width, height):
    """A genuine blank image in the fewest bits: a table of one 1-bit code
    (difference category 0), predictor 1, then one bit a pixel."""
    table = bytes([11, 1] + [0] * 9 + [0])
    return table + b'\x01' + bytes((width * height + 7) // 8)


def cases():
    return [
        # The most compressible genuine data: 8 samples a byte, exactly.
        Case('ihead-one-code-2048x2048.pct', ihead(2048, 2048, one_code(2048, 2048)), 0, ''),
        # 8192 x 8192 declared over the 14 bytes of a 1 x 1 image's data.
        Case('ihead-code6-8192x8192-14-bytes.pct', ihead(8192, 8192, one_code(1, 1)), -13,
             'IHead image of 8192 x 8192 pixels needs 67,108,864 samples; at most 112 for its 14 bytes of coded data'),
    ]
