#!/usr/bin/env python3
"""Writes the hand-made files of scripts/limit_files/ into OUTDIR.

Usage: make-limit-files.py OUTDIR

Every module of the package contributes its cases(); each case's file goes to
OUTDIR/<name>, and OUTDIR/manifest.tsv lists name, expected result code and
the text the error message must contain, one file a line, in module order.
The output is the same, byte for byte, on every run.
"""
import importlib
import os
import pkgutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import limit_files  # noqa: E402


def all_cases():
    cases = []
    for module in sorted(m.name for m in pkgutil.iter_modules(limit_files.__path__)):
        cases.extend(importlib.import_module('limit_files.' + module).cases())
    return cases


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make-limit-files.py OUTDIR')
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    seen = set()
    lines = []
    for case in all_cases():
        if case.name in seen or '/' in case.name or not isinstance(case.data, (bytes, bytearray)):
            sys.exit('bad case: %r' % (case.name,))
        if any(c in text for text in (case.name, case.message) for c in '\t\n'):
            sys.exit('tab or new line in case %s' % case.name)
        seen.add(case.name)
        with open(os.path.join(outdir, case.name), 'wb') as f:
            f.write(case.data)
        lines.append('%s\t%d\t%s\n' % (case.name, case.code, case.message))
    with open(os.path.join(outdir, 'manifest.tsv'), 'w', encoding='utf-8', newline='\n') as f:
        f.writelines(lines)


if __name__ == '__main__':
    main()
