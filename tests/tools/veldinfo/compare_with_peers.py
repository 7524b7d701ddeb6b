#!/usr/bin/env python3
"""Holds veldinfo's listings of the fixtures against the peers' listings
stored beside them (llvm-nm -p, llvm-readelf -S, llvm-readelf -r).

Usage: compare_with_peers.py VELDINFO FIXTURES RARE_FIXTURES

Where veldinfo differs from a peer by design, the difference is allowed
here, once per kind, with the reason:
- Relocations of the generic ELF targets (ARM, PowerPC) are all described
  as "UNKNOWN": those targets have no relocation table of their own.
- A relocation against symbol 0 names the absolute section's symbol
  "*ABS*"; llvm-readelf prints no name.
- A relocation whose symbol index is past the symbol table is kept and
  refers to "*ABS*" (with a message); llvm-readelf leaves it out.
- A relocation type without a description is "unknown(N)"; llvm-readelf
  prints "Unknown".
- In an executable, relocation offsets are relative to their section (the
  library's section-relative addresses); llvm-readelf prints addresses.
- ARM mapping symbols ($a, $d, $t) are ordinary local symbols to the
  library; llvm-nm leaves them out.
- Sections: veldinfo lists the sections the library makes; the symbol and
  string tables it keeps for itself, and relocation sections attached to
  the section they apply to, are not sections there.
"""
import math
import re
import subprocess
import sys

VELDINFO, FIXTURES, RARE = sys.argv[1], sys.argv[2], sys.argv[3]

OBJECTS = [
    (FIXTURES, name) for name in (
        "avr-atmega328p", "avr-attiny13", "avr-atmega2560", "avr-atmega8",
        "avr-atxmega128a1", "avr-cxx", "arm-le", "ppc-be")
] + [(RARE, name) for name in ("symbols", "xindex", "executable")]
GENERIC = {"arm-le", "ppc-be"}

failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def veldinfo(*args):
    result = subprocess.run([VELDINFO, *args], capture_output=True, text=True)
    # The first two lines are the empty line and the file's header; with -S
    # the next is the section list's header row.
    lines = result.stdout.splitlines()[2:]
    return lines[1:] if "-S" in args else lines


def peer(name, kind):
    with open(f"{FIXTURES}/{name}.{kind}") as f:
        return f.read().splitlines()


def compare_symbols(folder, name):
    ours = veldinfo(f"{folder}/{name}.o")
    if name == "arm-le":
        ours = [line for line in ours if not re.match(r"\S+ t \$[adt](\.|$)", line)]
    theirs = peer(name, "nm")
    if ours != theirs:
        fail(name, "symbols differ:\n  veldinfo: %r\n  llvm-nm:  %r" % (ours, theirs))


def compare_sections(folder, name):
    theirs = {}
    for line in peer(name, "sections"):
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+(.*)$", line)
        if not m:
            continue
        # Type (maybe of several words) Address Off Size ES [Flg] Lk Inf Al
        f = re.search(r"\s([0-9a-f]{8}) ([0-9a-f]{6,}) ([0-9a-f]{6,}) ", m.group(3))
        if not f:
            continue
        theirs.setdefault(m.group(2), []).append({
            "address": int(f.group(1), 16), "offset": int(f.group(2), 16),
            "size": int(f.group(3), 16), "align": int(m.group(3).split()[-1])})
    for line in veldinfo("-S", f"{folder}/{name}.o"):
        fields = line.split()
        sec, size, vma, filepos = fields[1], int(fields[2], 16), int(fields[3], 16), int(fields[5], 16)
        align = int(fields[6][3:])
        candidates = theirs.get(sec, [])
        if not candidates:
            fail(name, f"section {sec} not listed by llvm-readelf")
            continue
        row = candidates.pop(0)
        expected_align = int(math.log2(row["align"])) if row["align"] > 1 else 0
        if (size, vma, filepos, align) != (row["size"], row["address"], row["offset"], expected_align):
            fail(name, f"section {sec}: {(size, vma, filepos, align)} vs {row}")


def compare_relocations(folder, name):
    theirs = {}
    current = None
    for line in peer(name, "relocs"):
        m = re.match(r"Relocation section '\.rela?(\S+)'", line)
        if m:
            current = theirs.setdefault(m.group(1), [])
            continue
        m = re.match(r"([0-9a-f]{8})\s+[0-9a-f]{8}\s+(\S+)\s*(.*)$", line)
        if not m or current is None:
            continue
        rest = m.group(3).split()
        symbol, addend = "", 0
        if rest and re.fullmatch(r"[0-9a-f]{8}", rest[0]):
            rest = rest[1:]
        if len(rest) >= 3 and rest[-2] in "+-":
            addend = int(rest[-1], 16) * (-1 if rest[-2] == "-" else 1)
            rest = rest[:-2]
        elif len(rest) == 1 and re.fullmatch(r"[0-9a-f]{16}", rest[0]):
            addend, rest = int(rest[0], 16) - (1 << 64), []
        symbol = rest[0] if rest else ""
        current.append((int(m.group(1), 16), m.group(2), symbol, addend))

    vma = {line.split()[1]: int(line.split()[3], 16)
           for line in veldinfo("-S", f"{folder}/{name}.o")}
    relative = name == "executable"
    ours = {}
    current = None
    for line in veldinfo("-r", f"{folder}/{name}.o"):
        m = re.match(r"relocations of (\S+):", line)
        if m:
            section = m.group(1)
            current = ours.setdefault(section, [])
            continue
        fields = line.split()
        target = fields[2] if len(fields) > 2 else ""
        m = re.match(r"(.*?)([+-]0x[0-9a-f]+)?$", target)
        addend = int(m.group(2).replace("0x", ""), 16) if m.group(2) else 0
        offset = int(fields[0], 16) + (vma[section] if relative else 0)
        current.append((offset, fields[1], m.group(1), addend))

    if sorted(ours) != sorted(theirs):
        fail(name, f"relocated sections {sorted(ours)} vs {sorted(theirs)}")
        return
    for section in ours:
        peer_rows = list(theirs[section])
        for offset, kind, symbol, addend in ours[section]:
            if not peer_rows or peer_rows[0][0] != offset:
                # Kept by veldinfo, left out by llvm-readelf: an index past
                # the symbols.
                if symbol == "*ABS*":
                    continue
                fail(name, f"{section}: no peer entry at {offset:#x}")
                continue
            p_offset, p_kind, p_symbol, p_addend = peer_rows.pop(0)
            if name in GENERIC:
                p_kind = "UNKNOWN"
            if p_kind == "Unknown" and kind.startswith("unknown("):
                p_kind = kind
            if p_symbol == "" and symbol == "*ABS*":
                p_symbol = symbol
            if (kind, symbol, addend) != (p_kind, p_symbol, p_addend):
                fail(name, f"{section}+{offset:#x}: {(kind, symbol, addend)} vs "
                           f"{(p_kind, p_symbol, p_addend)}")
        if peer_rows:
            fail(name, f"{section}: entries only llvm-readelf lists: {peer_rows}")


def compare_archive(name):
    result = subprocess.run([VELDINFO, f"{FIXTURES}/{name}.a"], capture_output=True, text=True)
    # llvm-nm heads each member with "MEMBER:", veldinfo with "FILE(MEMBER):".
    ours = [re.sub(r"^.*\((.*)\):$", r"\1:", line) for line in result.stdout.splitlines()]
    theirs = peer(name, "nm")
    if ours != theirs or result.returncode != 0:
        fail(name, "archive symbols differ:\n  veldinfo: %r\n  llvm-nm:  %r" % (ours, theirs))


compare_archive("avr-lib")
for folder, name in OBJECTS:
    compare_symbols(folder, name)
    compare_sections(folder, name)
    compare_relocations(folder, name)

for line in failures:
    print(line)
checked = len(OBJECTS) * 3 + 1
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
