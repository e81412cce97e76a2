#!/usr/bin/env python3
"""Writes lossless JPEG (SOF3) frames of every shape the frame header and the
scan headers can take into OUTDIR, one small file each.

Usage: make-jpeg-lossless-shapes.py OUTDIR [--all]

The shapes vary what the lossless library trusts: the component count (0 to
255), which components each scan holds (split, repeated, missing, unknown),
sampling factors, precision, predictor, point transform, the scan's other
fields, restart intervals, Huffman table numbers and the image size; each
frame is followed by entropy-coded data of zeros or of pseudo-random bytes.
Without --all a sample of every kind of shape is written (the seed corpus
kept in tests/data/fuzz/jpeg/lossless-shapes/, replayed by the JPEG fuzz
target's ctest); with --all, every combination (a few thousand files) for a
sweep of the reader under the sanitizers:

    scripts/make-jpeg-lossless-shapes.py /tmp/shapes --all
    for f in /tmp/shapes/*; do build/sanitize/fuzz/fuzz_jpeg_replay "$f" || echo "$f"; done

The output is the same, byte for byte, on every run.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from limit_files.jpeg import SOF3, frame, huffman_table, jpeg, restart_interval, scan  # noqa: E402


def lossless(width, height, components, scans, precision=8, restart=0, tables=(0, 1, 2, 3), data=16, seed=None):
    """A lossless file. `components` are (id, h, v); `scans` are lists of
    (id, table) with their (predictor, se, ah, al). Each defined table codes
    the differences 0 and 1 in a 1-bit and a 2-bit code, so that random data
    decodes."""
    out = [huffman_table(0, t, [1, 1], [0, 1]) for t in tables]
    if restart:
        out.append(restart_interval(restart))
    out.append(frame(SOF3, width, height, [(i, h, v, 0) for i, h, v in components], precision))
    rng = random.Random(seed)
    for members, (predictor, se, ah, al) in scans:
        out.append(scan([(i, t, 0) for i, t in members], predictor, se, ah, al))
        if seed is None:
            out.append(b'\x00' * data)
        else:
            out.append(bytes(b if b != 0xFF else 0x7F for b in (rng.randrange(256) for _ in range(data))))
    return jpeg(*out)


PLAIN = (1, 0, 0, 0)


def comps(count, sampling=None):
    return [(i + 1, *(sampling[i] if sampling else (1, 1))) for i in range(count)]


def split(ids, sizes):
    out, at = [], 0
    for size in sizes:
        out.append(ids[at:at + size])
        at += size
    return out


def shapes(everything):
    """(name, bytes) of every shape."""
    out = []

    def add(name, **kw):
        out.append((name, kw))

    # Component counts and how the scans split them.
    for count in list(range(0, 12)) + [255]:
        ids = list(range(1, count + 1))
        splits = {'one': [count], 'single': [1] * count, 'fours': [4] * (count // 4) + ([count % 4] if count % 4 else [])}
        if count > 1:
            splits['headtail'] = [count - 1, 1]
        for kind, sizes in splits.items():
            scans = [([(i, 0) for i in group], PLAIN) for group in split(ids, sizes)]
            add('count%d-%s' % (count, kind), width=3, height=2, components=comps(count), scans=scans)
    # Scans that repeat, leave out or invent components.
    for count in (1, 2, 3, 4, 5, 6) if everything else (1, 4, 5, 6):
        ids = list(range(1, count + 1))
        every = [([(i, 0) for i in ids[:4]], PLAIN)] + ([([(i, 0) for i in ids[4:]], PLAIN)] if count > 4 else [])
        add('count%d-twice' % count, width=3, height=2, components=comps(count), scans=every + every)
        add('count%d-dup' % count, width=3, height=2, components=comps(count), scans=[([(1, 0), (1, 0)], PLAIN)])
        add('count%d-missing' % count, width=3, height=2, components=comps(count), scans=[([(1, 0)], PLAIN)])
        add('count%d-unknown' % count, width=3, height=2, components=comps(count), scans=[([(9, 0)], PLAIN)])
        add('count%d-empty' % count, width=3, height=2, components=comps(count), scans=[([], PLAIN)])
        add('count%d-five' % count, width=3, height=2, components=comps(count),
            scans=[([(i, 0) for i in (ids * 5)[:5]], PLAIN)])
        add('count%d-samedids' % count, width=3, height=2, components=[(1, 1, 1)] * count,
            scans=[([(1, 0)], PLAIN)] * count)
        add('count%d-reverse' % count, width=3, height=2, components=comps(count),
            scans=[([(i, 0) for i in reversed(ids[:4])], PLAIN)] + ([([(i, 0) for i in ids[4:]], PLAIN)] if count > 4 else []))
        add('count%d-manyscans' % count, width=3, height=2, components=comps(count),
            scans=[([(ids[k % count], 0)], PLAIN) for k in range(40)])
    # Sampling factors, interleaved and one scan per component.
    factors = [0, 1, 2, 3, 4, 5, 15] if everything else [0, 1, 4]
    for count in (1, 2, 3, 4) if everything else (1, 3):
        for h in factors:
            for v in factors:
                for other in ((1, 1), (2, 1), (4, 4)) if count > 1 else ((1, 1),):
                    sampling = [(h, v)] + [other] * (count - 1)
                    for size in ((1, 1), (5, 3), (17, 9)) if everything else ((17, 9),):
                        ids = list(range(1, count + 1))
                        add('samp%d-%dx%d-%dx%d-%dx%d-one' % (count, h, v, *other, *size), width=size[0],
                            height=size[1], components=comps(count, sampling), scans=[([(i, 0) for i in ids], PLAIN)])
                        add('samp%d-%dx%d-%dx%d-%dx%d-each' % (count, h, v, *other, *size), width=size[0],
                            height=size[1], components=comps(count, sampling), scans=[([(i, 0)], PLAIN) for i in ids])
    # Precision, predictor, point transform and the other scan fields.
    for precision in range(0, 18) if everything else (0, 1, 2, 8, 9, 16, 17):
        for al in (0, 1, 7, 8, 15) if everything else (0, 8):
            for count in (1, 3) if everything else (1,):
                add('prec%d-al%d-c%d' % (precision, al, count), width=5, height=3, components=comps(count),
                    precision=precision, scans=[([(i, 0) for i in range(1, count + 1)], (1, 0, 0, al))])
    for predictor in list(range(0, 10)) + [255] if everything else (0, 1, 7, 8):
        for se, ah in ((0, 0), (63, 0), (0, 3)) if everything else ((0, 0), (63, 0)):
            for count in (1, 3) if everything else (1,):
                add('pred%d-se%d-ah%d-c%d' % (predictor, se, ah, count), width=5, height=3, components=comps(count),
                    scans=[([(i, 0) for i in range(1, count + 1)], (predictor, se, ah, 0))])
    # Restart intervals.
    every_sampling = ((1, None), (3, None), (3, [(2, 2), (1, 1), (1, 1)]))
    for restart in (1, 2, 3, 7, 65535) if everything else (1, 7):
        for size in ((1, 1), (5, 3), (17, 9)) if everything else ((5, 3),):
            for count, sampling in every_sampling if everything else every_sampling[2:]:
                for mode in ('one', 'each'):
                    ids = list(range(1, count + 1))
                    scans = [([(i, 0) for i in ids], PLAIN)] if mode == 'one' else [([(i, 0)], PLAIN) for i in ids]
                    name = 'rst%d-%dx%d-c%d%s-%s' % (restart, *size, count, 's' if sampling else '', mode)
                    add(name, width=size[0], height=size[1], components=comps(count, sampling), restart=restart,
                        scans=scans)
    # Huffman table numbers: defined or not, in range or not.
    for table in range(0, 16) if everything else (0, 3, 4, 15):
        for defined in ((0, 1, 2, 3), (0,), ()):
            add('table%d-def%d' % (table, len(defined)), width=5, height=3, components=comps(3), tables=defined,
                scans=[([(i, table) for i in (1, 2, 3)], PLAIN)])
    # Image sizes.
    for width, height in ((0, 1), (1, 0), (0, 0), (1, 1), (1, 300), (300, 1), (65535, 1), (1, 65535)):
        for count in (1, 3):
            add('size%dx%d-c%d' % (width, height, count), width=width, height=height, components=comps(count),
                scans=[([(i, 0) for i in range(1, count + 1)], PLAIN)])

    files = []
    for name, kw in out:
        files.append((name + '.jpg', lossless(**kw)))
        if everything:
            files.append((name + '-random.jpg', lossless(seed=name, data=64, **kw)))
    return files


def main():
    args = [a for a in sys.argv[1:] if a != '--all']
    if len(args) != 1:
        sys.exit('usage: make-jpeg-lossless-shapes.py OUTDIR [--all]')
    os.makedirs(args[0], exist_ok=True)
    for name, data in shapes('--all' in sys.argv[1:]):
        with open(os.path.join(args[0], name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
