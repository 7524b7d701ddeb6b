#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target from the test fixtures:
#   fuzz/make_seeds.sh OUTDIR   ->  OUTDIR/<fuzz target>/<seed files>
# Uses python3 and, for the hex seeds, llvm-objcopy and srec_cat (srecord).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
rm -rf "$out"
mkdir -p "$out"/{fuzz_demangle,fuzz_response_file,fuzz_format,fuzz_srec,fuzz_symbolsrec,fuzz_ihex,fuzz_tekhex}

python3 - "$root" "$out" <<'PY'
import hashlib, pathlib, re, sys
root, out = map(pathlib.Path, sys.argv[1:])

def save(target, data):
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

# Object files and archives of every kind the tests use.
for folder in ("tests/veld/fixtures", "tests/veld/elf_section_fixtures",
               "tests/checks/fixtures", "tests/checks/fixtures/members"):
    for path in sorted((root / folder).glob("*")):
        if path.is_file() and not path.name.endswith(".sh") and \
                path.stat().st_size <= 64 * 1024:
            save("fuzz_format", path.read_bytes())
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
for target in "$out"/*; do
  echo "$(basename "$target"): $(ls "$target" | wc -l) seeds"
done
