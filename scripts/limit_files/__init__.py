"""Hand-made files at the edges of the image readers' limits.

Each format has a module here whose cases() returns a list of Case: the file's
name (its extension chooses the format, as a user's load chooses it), its
bytes, the result code the generic image-file load must give (0: every image
of the file loads) and a text the error message must contain ('' for code 0).
scripts/make-limit-files.py writes them and their manifest; the limits test
loads every one, and scripts/limit-files-cost.sh measures what each costs.
"""
from collections import namedtuple

Case = namedtuple('Case', 'name data code message')
