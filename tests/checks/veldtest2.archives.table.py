# veldtest2 over its own stream callbacks: real archives, the empty archive,
# files that are no archives, and damaged archives.
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import archive_bytes  # noqa: E402

FIXTURES = "${FIXTURES}"

# Each has a first member that opens and closes.
GOOD_ARCHIVES = [
    "avr_gnu.a", "avr_machines.a", "avr_nomap.a", "avr_longnames.a",
    "avr_bsd.a", "avr_bsd_nomap.a", "avr_thin.a", "thin_nested.a",
    "nested.a", "nested_last.a", "big_ppc.a", "little_arm.a", "text.a",
    "trunc_gnu.a", "trunc_thin.a", "thin_missing.a",
    "strtab_cycle.a", "outside_sections.a", "far_headers.a",
    # A fuzzed archive whose ELF part has a group section past its end.
    "elf_group_null_contents.a",
]

CASES = [
    {"name": "opens the first member of " + archive,
     "args": [FIXTURES + "/" + archive]}
    for archive in GOOD_ARCHIVES
]

CASES += [
    {"name": "no argument", "args": [],
     "stdout": "oops: Usage: test archivefile\n", "status": 1},
    {"name": "further arguments are ignored",
     "args": [FIXTURES + "/avr_gnu.a", "ignored", "also ignored"]},
    {"name": "missing file", "args": ["no_such_file.a"],
     "stdout": "oops: file not found\n", "status": 1},
    {"name": "text file", "args": [FIXTURES + "/not_an_archive.txt"],
     "stdout": "oops: not an archive\n", "status": 1},
    {"name": "an object is no archive", "args": [FIXTURES + "/plain_object.o"],
     "stdout": "oops: not an archive\n", "status": 1},
    {"name": "empty archive has no first member", "args": [FIXTURES + "/empty.a"],
     "stdout": "oops: error opening archive member\n", "status": 1},
    {"name": "empty archive in the other magic", "args": [FIXTURES + "/empty_bout.a"],
     "stdout": "oops: error opening archive member\n", "status": 1},
    {"name": "empty file", "args": ["empty"], "files": {"empty": b""},
     "stdout": "oops: not an archive\n", "status": 1},
    {"name": "target named in the environment", "args": [FIXTURES + "/big_ppc.a"],
     "env": {"DAZIZODIRO": "elf32-big"}},
    {"name": "unknown target in the environment", "args": [FIXTURES + "/avr_gnu.a"],
     "env": {"DAZIZODIRO": "no-such-target"},
     "stdout": "oops: error opening file\n", "status": 1},
]

CASES += archive_bytes.outcome_cases(1)
