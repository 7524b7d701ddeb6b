# veldtest1 on real archives of AVR and other ELF objects, on the text and
# empty archives, on files that are no archives, and on damaged archives.
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import archive_bytes  # noqa: E402

FIXTURES = "${FIXTURES}"

# Every one of these is recognised and walked twice without complaint.
GOOD_ARCHIVES = [
    "avr_gnu.a", "avr_machines.a", "avr_nomap.a", "avr_longnames.a",
    "avr_bsd.a", "avr_bsd_nomap.a", "avr_thin.a", "thin_nested.a",
    "nested.a", "nested_last.a", "big_ppc.a", "little_arm.a", "text.a",
    "empty.a", "empty_bout.a", "trunc_gnu.a", "trunc_thin.a",
    # A member that is missing, or whose section headers are damaged, ends
    # or skips nothing but that member.
    "thin_missing.a", "strtab_cycle.a", "outside_sections.a", "far_headers.a",
    # A fuzzed archive whose ELF part has a group section past its end.
    "elf_group_null_contents.a",
]

CASES = [
    {"name": "walks " + archive, "args": [FIXTURES + "/" + archive]}
    for archive in GOOD_ARCHIVES
]

CASES += [
    {"name": "no argument", "args": [],
     "stdout": "oops: usage: veldtest1 <archive>\n", "status": 1},
    {"name": "two arguments", "args": [FIXTURES + "/avr_gnu.a", "x"],
     "stdout": "oops: usage: veldtest1 <archive>\n", "status": 1},
    {"name": "missing file", "args": ["no_such_file.a"],
     "stdout": "oops: no such archive\n", "status": 1},
    {"name": "a directory is no archive", "args": ["dir"], "files": {"dir": None},
     "stdout": "oops: veld_check_format\n", "status": 1},
    {"name": "text file", "args": [FIXTURES + "/not_an_archive.txt"],
     "stdout": "oops: veld_check_format\n", "status": 1},
    {"name": "an object is no archive", "args": [FIXTURES + "/plain_object.o"],
     "stdout": "oops: veld_check_format\n", "status": 1},
    {"name": "empty file", "args": ["empty"], "files": {"empty": b""},
     "stdout": "oops: veld_check_format\n", "status": 1},
    {"name": "target named in the environment", "args": [FIXTURES + "/avr_gnu.a"],
     "env": {"DAZIZODIRO": "elf32-little"}},
    {"name": "target named by a triplet", "args": [FIXTURES + "/avr_gnu.a"],
     "env": {"DAZIZODIRO": "avr-unknown-none"}},
    {"name": "unknown target in the environment", "args": [FIXTURES + "/avr_gnu.a"],
     "env": {"DAZIZODIRO": "no-such-target"},
     "stdout": "oops: no such archive\n", "status": 1},
]

CASES += archive_bytes.outcome_cases(0)
