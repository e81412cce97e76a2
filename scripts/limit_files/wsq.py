"""WSQ files: a real print whose frame header declares far more than its data."""
import os

from . import Case

PRINT = os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'data', 'shared', 'nist-an2-extracted',
                     'type-4-tpcard_rec01_typebin_fgp1_804x752.wsq')


def declaring(data, width, height):
    """The stream with its frame header (marker 0xFFA2) declaring width x height."""
    out = bytearray(data)
    at = 2
    while (out[at] << 8 | out[at + 1]) != 0xFFA2:
        at += 2 + (out[at + 2] << 8 | out[at + 3])
    out[at + 6:at + 8] = height.to_bytes(2, 'big')
    out[at + 8:at + 10] = width.to_bytes(2, 'big')
    return bytes(out)


def cases():
    with open(PRINT, 'rb') as f:
        print_bytes = f.read()
    return [
        # The rolled print of the ten-print card (42,297 bytes) as it is.
        Case('wsq-print-804x752.wsq', print_bytes, 0, ''),
        # The same with its frame header declaring 8192 x 8192: its blocks code
        # the values of an 804 x 752 frame, counted before anything is allocated.
        Case('wsq-print-declaring-8192x8192.wsq', declaring(print_bytes, 8192, 8192), -13,
             'WSQ frame of 8192 x 8192 pixels needs 50,331,648 quantized values in its coded sub-bands; its 41,650 '
             'bytes of coded data hold 453,456'),
        # Beyond the largest frame the decoder holds (8192 x 8192 pixels).
        Case('wsq-print-declaring-65535x1025.wsq', declaring(print_bytes, 65535, 1025), -13,
             'Image of 65535 x 1025 pixels exceeds the limit of 67108864 pixels'),
    ]
