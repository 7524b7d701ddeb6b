#!/usr/bin/env python3
"""veldconv against its peers.

Files written by srec_cat are converted by veldconv into every format and
compared with srec_cmp (so srec_cat also reads what veldconv writes); AVR
and ARM programs are converted like llvm-objcopy converts them; chains of
conversions come back to the memory they started from; and a failed
conversion leaves OUTPUT and its directory as they were.

Usage: crosscheck.py VELDCONV FIXTURES
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

VELDCONV, FIXTURES = (os.path.abspath(p) for p in sys.argv[1:3])
failures = []

# srec_cmp's name for each format, as arguments after the file name.
SRECORD_FORMAT = {
    "srec": [],
    "symbolsrec": [],
    "ihex": ["-intel"],
    "tekhex": ["-tektronix-extended"],
}

# The fixtures written by srec_cat: their format and lowest address.
FIXTURE_FILES = [
    ("s19.srec", "srec", 0x100),
    ("s28.srec", "srec", 0x12340),
    ("s37.srec", "srec", 0x1000000),
    ("scattered.srec", "srec", None),  # 2 GiB apart: no raw image
    ("linear.hex", "ihex", 0x1FFF00),
    ("segment.hex", "ihex", 0xFF00),
    ("tek.tek", "tekhex", None),  # two blocks far apart
]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


def check(condition, what):
    if not condition:
        failures.append(what)


def veldconv(*args, cwd=None):
    return run([VELDCONV, *args], cwd=cwd)


def for_srecord(path, fmt, work):
    """The file as srec_cat reads it: Tektronix symbol records dropped."""
    if fmt != "tekhex":
        return [path] + SRECORD_FORMAT[fmt]
    with open(path, "rb") as handle:
        lines = [l for l in handle.read().split(b"\n") if l[3:4] != b"3"]
    stripped = os.path.join(work, os.path.basename(path) + ".data-only")
    with open(stripped, "wb") as handle:
        handle.write(b"\n".join(lines))
    return [stripped, "-tektronix-extended"]


def same_memory(a, a_fmt, b, b_fmt, work, ignore_start=False):
    """Whether srec_cmp finds the same memory.  The Tektronix writer always
    ends with start address 0, so with it the start address is not
    compared: both sides are first copied with start address 0."""
    sides = [for_srecord(a, a_fmt, work), for_srecord(b, b_fmt, work)]
    if ignore_start or "tekhex" in (a_fmt, b_fmt):
        for i, side in enumerate(sides):
            plain = os.path.join(work, "side%d.srec" % i)
            run(["srec_cat", *side, "-o", plain,
                 "-execution-start-address=0"], check=True)
            sides[i] = [plain]
    return run(["srec_cmp", *sides[0], *sides[1]]).returncode == 0


def fixtures_in_every_format(work):
    for name, fmt, low in FIXTURE_FILES:
        source = os.path.join(FIXTURES, name)
        for out_fmt in ("srec", "symbolsrec", "ihex", "tekhex"):
            out = os.path.join(work, name + "." + out_fmt)
            result = veldconv("-O", out_fmt, source, out)
            check(result.returncode == 0,
                  "%s -> %s: %r" % (name, out_fmt, result.stderr))
            check(result.returncode == 0 and
                  same_memory(source, fmt, out, out_fmt, work),
                  "%s -> %s: memory differs" % (name, out_fmt))
        if low is not None:
            out = os.path.join(work, name + ".bin")
            result = veldconv("-O", "binary", source, out)
            check(result.returncode == 0, "%s -> binary" % name)
            got = run(["srec_cmp", source, *SRECORD_FORMAT[fmt], out,
                       "-binary", "-offset", hex(low)])
            check(got.returncode == 0, "%s -> binary: memory differs" % name)


def chains_come_back(work):
    for name, fmt, low in FIXTURE_FILES:
        current, current_fmt = os.path.join(FIXTURES, name), fmt
        for step, out_fmt in enumerate(("tekhex", "ihex", "srec", "tekhex",
                                        "srec")):
            out = os.path.join(work, "%s.chain%d.%s" % (name, step, out_fmt))
            result = veldconv("-O", out_fmt, current, out)
            check(result.returncode == 0, "chain %s step %d" % (name, step))
            current, current_fmt = out, out_fmt
        # The start address does not pass through Tektronix files.
        check(same_memory(os.path.join(FIXTURES, name), fmt, current,
                          current_fmt, work, ignore_start=True),
              "chain of %s: memory differs" % name)
    # A raw image back into hex, named as binary.
    raw = os.path.join(work, "s28.srec.bin")
    back = os.path.join(work, "raw-back.srec")
    result = veldconv("-I", "binary", "-O", "srec", raw, back)
    check(result.returncode == 0, "binary input: %r" % result.stderr)
    got = run(["srec_cmp", raw, "-binary", back])
    check(got.returncode == 0, "binary input: memory differs")


def programs_like_objcopy(work):
    for program in ("avr_prog.elf", "arm_prog.elf"):
        source = os.path.join(FIXTURES, program)
        for out_fmt, objcopy_fmt in (("binary", "binary"), ("ihex", "ihex")):
            mine = os.path.join(work, program + ".mine." + out_fmt)
            theirs = os.path.join(work, program + ".theirs." + out_fmt)
            result = veldconv("-O", out_fmt, source, mine)
            check(result.returncode == 0,
                  "%s -> %s: %r" % (program, out_fmt, result.stderr))
            run(["llvm-objcopy", "-O", objcopy_fmt, source, theirs],
                check=True)
            if out_fmt == "binary":
                with open(mine, "rb") as a, open(theirs, "rb") as b:
                    check(a.read() == b.read(),
                          "%s -> binary differs from llvm-objcopy" % program)
            else:
                check(same_memory(mine, "ihex", theirs, "ihex", work),
                      "%s -> ihex differs from llvm-objcopy" % program)


def failures_leave_output_alone(work):
    folder = os.path.join(work, "out")
    os.mkdir(folder)
    bad = os.path.join(work, "bad.srec")
    with open(os.path.join(FIXTURES, "s19.srec"), "rb") as handle:
        text = bytearray(handle.read())
    text[text.index(b"\nS1") + 12] ^= 1  # a data digit: checksum fails
    with open(bad, "wb") as handle:
        handle.write(text)

    existing = os.path.join(folder, "existing.hex")
    with open(existing, "wb") as handle:
        handle.write(b"keep me\n")
    os.chmod(existing, 0o640)
    result = veldconv("-O", "ihex", bad, existing)
    check(result.returncode == 1, "bad input: status %d" % result.returncode)
    with open(existing, "rb") as handle:
        check(handle.read() == b"keep me\n", "bad input: output destroyed")
    check(os.listdir(folder) == ["existing.hex"],
          "bad input: left %r" % os.listdir(folder))

    result = veldconv("-O", "ihex", bad, os.path.join(folder, "new.hex"))
    check(result.returncode == 1 and os.listdir(folder) == ["existing.hex"],
          "bad input to a new name: left %r" % os.listdir(folder))

    # A directory in OUTPUT's place: the rename fails, nothing is left.
    os.mkdir(os.path.join(folder, "dir.hex"))
    result = veldconv("-O", "ihex", os.path.join(FIXTURES, "s19.srec"),
                      os.path.join(folder, "dir.hex"))
    check(result.returncode == 1, "directory output: status")
    check(sorted(os.listdir(folder)) == ["dir.hex", "existing.hex"],
          "directory output: left %r" % os.listdir(folder))

    # Success replaces the file and keeps its permissions; the header names
    # OUTPUT as given, not the temporary file.
    result = veldconv("-O", "srec", os.path.join(FIXTURES, "s19.srec"),
                      "out/existing.hex", cwd=work)
    check(result.returncode == 0, "replace: %r" % result.stderr)
    check(stat.S_IMODE(os.stat(existing).st_mode) == 0o640,
          "replace: mode not kept")
    with open(existing, "rb") as handle:
        header = handle.readline().strip()
    name = bytes.fromhex(header[8:-2].decode()).decode()
    check(name == "out/existing.hex", "header names %r" % name)
    check(sorted(os.listdir(folder)) == ["dir.hex", "existing.hex"],
          "replace: left %r" % os.listdir(folder))


def symbols_come_along(work):
    tek = os.path.join(work, "symbols.tek")
    with open(tek, "w") as handle:
        handle.write("%0D61A31000102\n%1032C1T131003110\n%113F31T34main3104\n")
    out = os.path.join(work, "symbols.srec")
    result = veldconv("-O", "symbolsrec", tek, out)
    check(result.returncode == 0, "symbols: %r" % result.stderr)
    with open(out, "rb") as handle:
        text = handle.read()
    check(text.startswith(b"$$ " + out.encode() + b"\r\n  main $104\r\n$$ \r\n"),
          "symbols: %r" % text[:80])
    back = os.path.join(work, "symbols-back.tek")
    result = veldconv("-O", "tekhex", out, back)
    check(result.returncode == 0, "symbols back: %r" % result.stderr)
    with open(back, "rb") as handle:
        check(b"5*ABS*24main3104" in handle.read(), "symbols back to tekhex")


def program_symbols(work):
    """An AVR program's symbols of the copied sections, at load addresses:
    .data (at 0x800100) is loaded right after .text, at 0x4a."""
    source = os.path.join(FIXTURES, "avr_prog.elf")
    out = os.path.join(work, "avr.sym")
    result = veldconv("-O", "symbolsrec", source, out)
    check(result.returncode == 0, "program symbols: %r" % result.stderr)
    with open(out, "rb") as handle:
        block = handle.read().split(b"$$ \r\n")[0].split(b"\r\n")[1:]
    names = sorted(line.strip() for line in block if line)
    check(names == [b"counter $4a", b"main $0", b"message $53", b"table $4b"],
          "program symbols: %r" % names)
    tek = os.path.join(work, "avr.tek")
    result = veldconv("-O", "tekhex", source, tek)
    check(result.returncode == 0, "program symbols to tekhex")
    back = os.path.join(work, "avr-back.sym")
    result = veldconv("-O", "symbolsrec", tek, back)
    with open(back, "rb") as handle:
        again = handle.read().split(b"$$ \r\n")[0].split(b"\r\n")[1:]
    check(sorted(l.strip() for l in again if l) == names,
          "program symbols through tekhex: %r" % again)


def main():
    work = tempfile.mkdtemp(prefix="veldconv_cross_")
    try:
        fixtures_in_every_format(work)
        chains_come_back(work)
        programs_like_objcopy(work)
        failures_leave_output_alone(work)
        symbols_come_along(work)
        program_symbols(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
