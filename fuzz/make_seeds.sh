#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target from the test fixtures and the
# inputs kept in fuzz/regressions/<fuzz target>/:
#   fuzz/make_seeds.sh OUTDIR   ->  OUTDIR/<fuzz target>/<seed files>
# A target without seeds here gets none (scripts/fuzz.sh starts it empty).
# Uses python3 and, for the hex seeds, llvm-objcopy and srec_cat (srecord).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
rm -rf "$out"
mkdir -p "$out"/{fuzz_demangle,fuzz_response_file,fuzz_format,fuzz_srec,fuzz_symbolsrec,fuzz_ihex,fuzz_tekhex,fuzz_avr_reloc,fuzz_link}

python3 - "$root" "$out" <<'PY'
import hashlib, pathlib, re, sys
root, out = map(pathlib.Path, sys.argv[1:])

def save(target, data):
    (out / target).mkdir(exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    (out / target / name).write_bytes(data)

# Names from the demangler tests, each under a few style and option bytes:
# (style index, option bits) as the target reads them.
literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
looks_mangled = re.compile(r'^[_A-Za-z0-9$.]{3,400}$')
names = set()
for path in list((root / "tests/demangle").glob("*.py")) + \
        list((root / "tests/demangle").glob("*.cc")):
    for text in literal.findall(path.read_text(errors="replace")):
        if looks_mangled.match(text) and any(c.isdigit() for c in text):
            names.add(text)
prefixes = [(1, 0x0b), (2, 0x0b), (3, 0x03), (4, 0x03), (7, 0x0b), (8, 0x45),
            (9, 0x0b), (0x81, 0x1f)]
for i, name in enumerate(sorted(names)):
    style, options = prefixes[i % len(prefixes)]
    save("fuzz_demangle", bytes([style, options]) + name.encode())

# Response-file texts: the literals of the word-splitting tests.
for text in literal.findall((root / "tests/support/argv_test.cc").read_text()):
    save("fuzz_response_file",
         text.encode().decode("unicode_escape").encode("latin-1"))
save("fuzz_response_file", b"one \"two three\" 'four' five\\ six @a\n")

# Object files and archives of every kind the tests use, and the inputs on
# which the recognition target once failed.
for folder in ("tests/veld/fixtures", "tests/veld/elf_section_fixtures",
               "tests/checks/fixtures", "tests/checks/fixtures/members",
               "tests/veld/fuzz_regressions"):
    for path in sorted((root / folder).glob("*")):
        if path.is_file() and path.suffix not in (".sh", "") and \
                path.stat().st_size <= 64 * 1024:
            save("fuzz_format", path.read_bytes())
# AVR objects for the relocation target, in the layout fuzz/avr_reloc.cc
# reads: e_flags, link settings, sections (kind, address, bytes,
# relocations), symbols.
import struct

def words(*ws):
    return b"".join(struct.pack("<H", w) for w in ws)

KINDS = [".text", ".vectors", ".jumptables", ".data", ".init", ".text.main",
         ".debug_info", ".progmem"]
KEEP, ERROR, RELOCATABLE, DISCARD_LAST, CACHE_LOCALS = 0x04, 0x18, 0x20, 0x40, 0x80
UNDEF, ABS, GLOBAL, WEAK, SECTION_SYM = 0, 4, 0x08, 0x10, 0x20

NO_STUBS, STUB_SECTION, DECLINE, DELETE = 0x01, 0x02, 0x04, 0x08

def avr_input(sections, symbols, e_flags=0x85, settings=KEEP | ERROR | CACHE_LOCALS,
              extras=0, vector_base=0, deletions=()):
    out = bytes([e_flags, (settings & ~3) | (len(sections) - 1)])
    for kind, address, data, relocs in sections:
        out += bytes([KINDS.index(kind)]) + struct.pack("<I", address)
        out += bytes([len(data)]) + data + bytes([len(relocs)])
        for offset, rtype, sym, addend in relocs:
            out += struct.pack("<IBBi", offset, rtype, sym, addend)
    out += bytes([len(symbols)])
    for place, binding, name, value in symbols:
        out += bytes([place | binding | (name << 6)]) + struct.pack("<I", value)
    out += bytes([extras]) + struct.pack("<I", vector_base)
    for at, count in deletions:
        out += struct.pack("<Ib", at, count)
    return out

CALL, JMP, RCALL, RJMP, RET, NOP = 0x940E, 0x940C, 0xD000, 0xC000, 0x9508, 0
F = (ABS, GLOBAL, 0, 0)  # symbol 1: global "f", absolute
seeds = [
    # A near CALL becomes an RCALL and the section shrinks; in .vectors it
    # keeps its size with a NOP.
    avr_input([(".text", 0x100, words(CALL, 0, NOP), [(0, 18, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x100 + 4000)]),
    avr_input([(".vectors", 0, words(CALL, 0x1234, JMP, 0), [(0, 18, 1, 0), (4, 18, 1, 0)])],
              [(ABS, GLOBAL, 0, 4000)]),
    # CALL and RCALL followed by RET become jumps; a far JMP stays long.
    avr_input([(".text", 0, words(CALL, 0, RET, RCALL, RET, NOP, JMP, 0, RET),
                [(0, 18, 1, 0), (6, 3, 1, 0), (12, 18, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x100000)]),
    # RET after RJMP deleted: labels, section symbol, a .data reference.
    avr_input([(".text", 0x200, words(NOP, RJMP, RET, NOP, 0x1111),
                [(2, 3, 4, 0), (6, 3, 1, 8), (8, 3, 1, 2)]),
               (".data", 0x800100, words(0, 0), [(0, 5, 1, 8), (2, 5, 1, 2)])],
              [(1, SECTION_SYM, 2, 0), (1, 0, 0, 8), (1, 0, 1, 10), F,
               (1, GLOBAL, 1, 6)]),
    # After a skip instruction the RET stays.
    avr_input([(".text", 0, words(0x9B00, RJMP, RET, NOP), [(2, 3, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x100000)]),
    # LDI immediates of every kind against a global in .data.
    avr_input([(".text", 0x1000, words(*([0xE000] * 16)),
                [(2 * i, t, 1, 0x10) for i, t in enumerate(
                    [6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 22, 23, 24])]),
               (".data", 0x800100, words(0, 0, 0), [])],
              [(2, GLOBAL, 0, 0x22)]),
    # Far CALL, branches, the 6-bit displacements, generic types, and
    # damage: an offset past the end, a type past the table, a symbol index
    # past the table.
    avr_input([(".text", 0x100, words(CALL, 0, 0xF401, RJMP, 0x8008, 0x9600),
                [(0, 18, 1, 0), (4, 2, 1, 0), (6, 3, 1, 0), (8, 20, 1, 0),
                 (10, 21, 1, 0), (0x7FFFFFFF, 6, 1, 0), (0, 40, 1, 0),
                 (2, 3, 200, 0)]),
               (".data", 0x800100, bytes(12),
                [(0, 1, 1, 0), (4, 4, 1, 0), (6, 26, 1, 0), (7, 27, 1, 0),
                 (8, 28, 1, 0), (9, 29, 1, 0), (10, 5, 1, 0), (0, 0, 0, 0)])],
              [(ABS, GLOBAL, 0, 0x12344)]),
    # Undefined and weak symbols, a discarded section, no memory kept.
    avr_input([(".text", 0, words(CALL, 0, CALL, 0, RET), [(0, 18, 1, 0), (4, 18, 2, 0)]),
               (".jumptables", 0x40, words(RJMP), [(0, 3, 3, 0)]),
               (".progmem", 0x80, words(0, 0), [(0, 5, 3, 0)])],
              [(UNDEF, GLOBAL, 0, 0), (UNDEF, WEAK, 1, 0), (3, GLOBAL, 3, 2)],
              settings=ERROR | DISCARD_LAST),
    # Program-memory addresses past 128 KiB: without stubs, counted from a
    # vector base, through the (empty) stub table; a stub section that
    # relaxation leaves alone; report callbacks that end the operation.
    avr_input([(".text", 0, words(0, 0xE000, 0xE000, CALL, 0),
                [(0, 5, 1, 0), (2, 24, 1, 0), (4, 25, 1, 0), (6, 18, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x20010)], extras=NO_STUBS),
    avr_input([(".text", 0x100, words(0, 0xE000), [(0, 5, 1, 0), (2, 24, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x20010)], vector_base=0x10000),
    avr_input([(".text", 0, words(CALL, 0, RET), [(0, 18, 1, 0)])],
              [(ABS, GLOBAL, 0, 8)], extras=STUB_SECTION),
    avr_input([(".text", 0x100, words(RJMP, RJMP), [(0, 3, 1, 0), (2, 3, 1, 0)])],
              [(ABS, GLOBAL, 0, 0x8000)], extras=DECLINE),
    # Bytes deleted straight away: inside, at the end, past the end.
    avr_input([(".text", 0, words(NOP, RJMP, 0x2222, RJMP, 0x4444),
                [(2, 3, 2, 0), (6, 3, 2, 2)]),
               (".data", 0x800100, words(0, 0), [(0, 5, 1, 6)])],
              [(1, SECTION_SYM, 2, 0), (1, 0, 0, 6), (1, GLOBAL, 1, 8)],
              extras=DELETE, deletions=[(4, 2), (4, 2)]),
    avr_input([(".text", 0, words(NOP, NOP), [(0, 3, 1, 0)])],
              [(1, 0, 0, 2)], extras=DELETE, deletions=[(4, 2)]),
    # A relocatable link: relaxation refused, debugging relocations kept.
    avr_input([(".text", 0, words(CALL, 0, RET), [(0, 18, 2, 0)]),
               (".debug_info", 0, bytes(8), [(0, 1, 1, 0)])],
              [(2, 0, 2, 0), (ABS, GLOBAL, 0, 8)],
              settings=KEEP | RELOCATABLE | DISCARD_LAST),
]
for data in seeds:
    save("fuzz_avr_reloc", data)

# Links of the linker tests' programs, in the layout fuzz/link.cc reads: an
# options byte, then each input as a 16-bit length and its bytes.
programs = root / "tests/tools/veldlink/fixtures"
for folder, files in (("m328p", ("crt.o", "main.o", "io.o", "libutil.a")),
                      ("m328p", ("crt.o", "main_relax.o", "relax.o", "io.o", "libutil.a")),
                      ("m8", ("crt.o", "main_small.o", "wrap.o", "io.o", "libutil.a"))):
    inputs = [(programs / folder / f).read_bytes() for f in files]
    if any(len(b) > 0xFFFF for b in inputs):
        continue
    for settings in (0x00, 0x01, 0x02, 0x0B, 0x30):
        save("fuzz_link", bytes([settings]) + b"".join(
            struct.pack("<H", len(b)) + b for b in inputs))
PY

# Hex images of a small AVR executable and object; they also seed the
# recognition target, which tries every hex reader.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for elf in "$root"/tests/veld/fixtures/avr6-exec.elf \
           "$root"/tests/checks/fixtures/members/greet.o; do
  base="$(basename "$elf")"
  llvm-objcopy -O ihex "$elf" "$tmp/$base.hex" 2>/dev/null || continue
  cp "$tmp/$base.hex" "$out/fuzz_ihex/"
  if command -v srec_cat >/dev/null; then
    srec_cat "$tmp/$base.hex" -Intel -o "$tmp/$base.srec" -Motorola
    srec_cat "$tmp/$base.hex" -Intel -o "$tmp/$base.tek" -Tektronix_Extended
    cp "$tmp/$base.srec" "$out/fuzz_srec/"
    cp "$tmp/$base.srec" "$out/fuzz_symbolsrec/"
    cp "$tmp/$base.tek" "$out/fuzz_tekhex/"
  fi
  cp "$tmp/$base".* "$out/fuzz_format/"
done
printf 'S00600004844521B\nS1070000010203F2\nS9030000FC\n' >"$out/fuzz_srec/tiny"
printf '$$ demo\n  main $0000\n$$\nS1070000010203F2\nS9030000FC\n' \
  >"$out/fuzz_symbolsrec/tiny"
printf ':0400000001020304F2\n:00000001FF\n' >"$out/fuzz_ihex/tiny"
printf '%%1561C40001020304\n' >"$out/fuzz_tekhex/tiny"
# Inputs on which a target once failed, kept per target beside the sources.
for folder in "$root"/fuzz/regressions/*/; do
  mkdir -p "$out/$(basename "$folder")"
  cp "$folder"* "$out/$(basename "$folder")/"
done
for target in "$out"/*; do
  echo "$(basename "$target"): $(ls "$target" | wc -l) seeds"
done
