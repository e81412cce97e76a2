#!/usr/bin/env python3
"""Every message by which an image reader refuses a file can be found in
images/LIMITS.md by its first words.

Scans the sources of the readers (images/src, images/codecs/src) for the
formatted messages they record (KSetErrorf), the descriptions of a file that
start a budget message (the swprintf subjects) and the units a budget counts
(the literals given to KCheckBudget and KCheckCodedDataBudget), and checks
that the document quotes each as the reader gives it: its words in order,
a number's conversion standing for one word of the document ("W",
"4,194,304"), a string's for any words within the same quote.
Usage: check_limit_messages.py [source root]
"""
import pathlib
import re
import sys

MESSAGE = re.compile(r'(?:KSetErrorf\(\s*\w+,|swprintf\([^;]*?,\s*\w+,)\s*L"((?:[^"\\]|\\.)*)"')
BUDGET = re.compile(r'KCheck(?:CodedData)?Budget\(([^;]*)\);', re.S)
LITERAL = re.compile(r'L"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r'%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]')


def normalized(text):
    return ' '.join(text.split())


def without_leading_conversion(text):
    """The text without a conversion it starts with (the file's description)."""
    match = CONVERSION.match(text)
    return text[match.end():] if match else text


def first_words(text):
    """The literal text before the first conversion, a leading one skipped."""
    return normalized(CONVERSION.split(without_leading_conversion(text))[0])


def template(text):
    """A pattern of the message: its words, any word for a number's
    conversion, and any words within the quote for a string's (a structure
    the message names, "main header declares ... at byte N")."""
    text = normalized(without_leading_conversion(text))
    pattern, at = '', 0
    for conversion in CONVERSION.finditer(text):
        pattern += re.escape(text[at:conversion.start()])
        pattern += r'[^"]*?' if conversion.group().endswith('s') else r'\S*'
        at = conversion.end()
    return re.compile(pattern + re.escape(text[at:]))


def main(root):
    root = pathlib.Path(root)
    document = ' '.join((root / 'images' / 'LIMITS.md').read_text(encoding='utf-8').split())
    wanted = {}
    for folder in ('images/src', 'images/codecs/src'):
        for source in sorted((root / folder).glob('*.[ch]pp')):
            text = source.read_text(encoding='utf-8')
            for match in MESSAGE.finditer(text):
                if first_words(match.group(1)):
                    wanted.setdefault(match.group(1), source.name)
            for call in BUDGET.finditer(text):
                for literal in LITERAL.finditer(call.group(1)):
                    if first_words(literal.group(1))[:1].islower():
                        wanted.setdefault(literal.group(1), source.name)
    if not wanted:
        print('no refusal messages found in the readers\' sources')
        return 1
    missing = sorted((source, message) for message, source in wanted.items()
                     if not template(message).search(document))
    for source, message in missing:
        print(f'images/LIMITS.md lacks "{first_words(message)} ..." ({source}: "{message}")')
    print(f'{len(wanted) - len(missing)} of {len(wanted)} messages found in images/LIMITS.md')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]))
