# veldtest1 walks an archive whose members are S-record, Intel HEX and
# Tektronix files: the text formats' recognisers run for every member.
FIXTURES = "${FIXTURES}"

CASES = [
    {"name": "archive of hex images", "args": [FIXTURES + "/hex_members.a"]},
]
