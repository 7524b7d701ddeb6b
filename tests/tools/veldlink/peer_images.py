#!/usr/bin/env python3
"""Links the test programs with veldlink and with ld.lld, and runs them.

For every program: ld.lld (-O0, the same memory map in fixtures/layout.ld)
and llvm-objcopy make the reference Intel HEX image; veldlink's image must
hold the same bytes at the same addresses.  With --relax the image must be
no larger.  All images run in simavr, and what each program prints on the
serial port must be the expected text.

usage: peer_images.py VELDLINK FIXTURES [--no-simavr]
Exit status 77 (skipped) when ld.lld, llvm-objcopy or simavr is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# name, machine directory, simavr machine, inputs, expected serial output,
# and where .data starts when not at 0x800100 (the atmega2560 has
# extended I/O registers there).
PROGRAMS = [
    ("main", "m328p", "atmega328p", ["crt.o", "main.o", "io.o", "libutil.a"],
     "hello from the linked image\nbss 0\n12346789\nsteps 26\nfib 6765\n"
     "sum 3\nzero three many \ncounter 3\n"),
    ("main-16k", "m168", "atmega168", ["crt.o", "main.o", "io.o", "libutil.a"],
     "hello from the linked image\nbss 0\n12346789\nsteps 26\nfib 6765\n"
     "sum 3\nzero three many \ncounter 3\n"),
    ("relax", "m328p", "atmega328p",
     ["crt.o", "main_relax.o", "relax.o", "io.o", "libutil.a"],
     "abcd1ef\nchain 435\nfib 144\n"),
    ("relax-unprepared", "m328p", "atmega328p",
     ["crt.o", "main_relax.o", "relax_plain.o", "io.o", "libutil.a"],
     "abcd1ef\nchain 435\nfib 144\n"),
    ("wrap-8k", "m8", "atmega8",
     ["crt.o", "main_small.o", "wrap.o", "io.o", "libutil.a"],
     "small machine W\nfib 55\n"),
    ("above-128k", "m2560", "atmega2560",
     ["crt.o", "far.o", "main_far.o", "io.o", "libutil.a"],
     "far away\ndepth 12\nfib 610\nsum 49982\n", 0x800200),
]

ANSI = re.compile(r"\x1b\[[0-9;]*m")


def run(args, **kwargs):
    kwargs.setdefault("timeout", 120)
    return subprocess.run(args, capture_output=True, **kwargs)


def image_bytes(hex_path, work):
    """The image as {address: byte}, read back by llvm-objcopy."""
    out = os.path.join(work, "image.bin")
    proc = run(["llvm-objcopy", "-I", "ihex", "-O", "binary", hex_path, out])
    if proc.returncode != 0:
        raise RuntimeError("llvm-objcopy: " + proc.stderr.decode())
    with open(out, "rb") as handle:
        return handle.read()


def serial_output(machine, hex_path, seconds=120):
    """What the program sends on the serial port until it sleeps with
    interrupts off; a program still running after SECONDS fails the run
    (subprocess.TimeoutExpired)."""
    proc = run(["simavr", "-m", machine, "-f", "16000000", hex_path], timeout=seconds)
    text = ANSI.sub("", proc.stderr.decode("latin-1"))
    # simavr shows each line the program sends ending in '.'.
    lines = [line for line in text.splitlines()
             if not line.startswith(("Loaded ", "Load HEX", "simavr", ".."))]
    return "".join(line[:-1] + "\n" if line.endswith(".") else line
                   for line in lines)


def check_program(veldlink, fixtures, program, work, simulate):
    name, directory, machine, inputs, expected = program[:5]
    data_start = program[5] if len(program) > 5 else None
    paths = [os.path.join(fixtures, directory, f) for f in inputs]
    problems = []
    elf = os.path.join(work, name + ".elf")
    ref = os.path.join(work, name + ".ref.hex")
    plain = os.path.join(work, name + ".hex")
    relaxed = os.path.join(work, name + ".relax.hex")
    script = os.path.join(fixtures, "layout.ld")
    extra = []
    if data_start is not None:
        with open(script) as handle:
            text = handle.read().replace("0x800100", hex(data_start))
        script = os.path.join(work, name + ".ld")
        with open(script, "w") as handle:
            handle.write(text)
        extra = ["--section-start=.data=" + hex(data_start)]
    proc = run(["ld.lld", "-O0", "-T", script] + paths + ["-o", elf])
    if proc.returncode != 0:
        return ["ld.lld failed: " + proc.stderr.decode()]
    run(["llvm-objcopy", "-O", "ihex", elf, ref]).check_returncode()
    for args, out in (([], plain), (["--relax"], relaxed)):
        proc = run([veldlink, "-o", out] + args + extra + paths)
        if proc.returncode != 0 or proc.stderr:
            problems.append("veldlink %s failed (%d): %s"
                            % (" ".join(args), proc.returncode, proc.stderr.decode()))
    if problems:
        return problems
    want = image_bytes(ref, work)
    got = image_bytes(plain, work)
    if got != want:
        first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                     min(len(got), len(want)))
        problems.append("image differs from ld.lld's: sizes %d and %d, first difference"
                        " at 0x%x" % (len(got), len(want), first))
    relaxed_size = len(image_bytes(relaxed, work))
    if relaxed_size > len(got):
        problems.append("relaxed image grew: %d > %d" % (relaxed_size, len(got)))
    if simulate:
        for label, path in (("ld.lld", ref), ("veldlink", plain),
                            ("veldlink --relax", relaxed)):
            output = serial_output(machine, path)
            if output != expected:
                problems.append("%s image printed %r, expected %r" % (label, output, expected))
    print("%-18s %6d bytes, %6d relaxed" % (name, len(got), relaxed_size))
    return problems


def check_failed_link_keeps_output(veldlink, fixtures, work):
    """After an error the old OUTPUT is untouched and nothing else is left."""
    directory = os.path.join(work, "keep")
    os.mkdir(directory)
    out = os.path.join(directory, "out.hex")
    with open(out, "w") as handle:
        handle.write("old image\n")
    proc = run([veldlink, "-o", out, os.path.join(fixtures, "m328p", "crt.o")])
    problems = []
    if proc.returncode != 1:
        problems.append("a failed link exits with %d" % proc.returncode)
    with open(out) as handle:
        if handle.read() != "old image\n":
            problems.append("a failed link changed the existing output")
    if os.listdir(directory) != ["out.hex"]:
        problems.append("a failed link left files: %s" % os.listdir(directory))
    return problems


def check_entry_record(veldlink, fixtures, work):
    """-e puts the entry in the image as ld.lld and llvm-objcopy do."""
    m = os.path.join(fixtures, "m328p")
    paths = [os.path.join(m, f) for f in ("crt.o", "main.o", "io.o", "libutil.a")]
    elf = os.path.join(work, "entry.elf")
    ref = os.path.join(work, "entry.ref.hex")
    out = os.path.join(work, "entry.hex")
    run(["ld.lld", "-O0", "-T", os.path.join(fixtures, "layout.ld"), "-e", "main"] + paths
        + ["-o", elf]).check_returncode()
    run(["llvm-objcopy", "-O", "ihex", elf, ref]).check_returncode()
    proc = run([veldlink, "-e", "main", "-o", out] + paths)
    if proc.returncode != 0:
        return ["veldlink -e main failed: " + proc.stderr.decode()]

    def start_records(path):
        with open(path) as handle:
            return [line.strip() for line in handle if line[7:9] in ("03", "05")]
    want, got = start_records(ref), start_records(out)
    if not want or want != got:
        return ["start address records %r, ld.lld's %r" % (got, want)]
    return []


def check_other_formats(veldlink, fixtures, work):
    """S-records and raw binary hold the same image as Intel HEX."""
    if shutil.which("srec_cmp") is None:
        return []
    m = os.path.join(fixtures, "m328p")
    paths = [os.path.join(m, f) for f in ("crt.o", "main.o", "io.o", "libutil.a")]
    reference = os.path.join(work, "formats.hex")
    run([veldlink, "-o", reference] + paths).check_returncode()
    problems = []
    for fmt, srec_name in (("srec", "-motorola"), ("binary", "-binary")):
        out = os.path.join(work, "formats." + fmt)
        proc = run([veldlink, "-O", fmt, "-o", out] + paths)
        if proc.returncode != 0:
            problems.append("-O %s failed: %s" % (fmt, proc.stderr.decode()))
            continue
        if run(["srec_cmp", reference, "-intel", out, srec_name]).returncode != 0:
            problems.append("-O %s holds another image" % fmt)
    return problems


def check_elf_output(veldlink, fixtures, work, simulate):
    """-O elf32-avr: llvm-readelf reads it without a warning, its .text and
    .data copied out by llvm-objcopy are the Intel HEX image, and simavr
    runs it."""
    problems = []
    for program in (PROGRAMS[0], PROGRAMS[-1]):
        name, directory, machine, inputs, expected = program[:5]
        extra = ["--section-start=.data=" + hex(program[5])] if len(program) > 5 else []
        paths = [os.path.join(fixtures, directory, f) for f in inputs]
        elf = os.path.join(work, name + ".out.elf")
        image = os.path.join(work, name + ".out.hex")
        copied = os.path.join(work, name + ".copied.hex")
        for fmt, out in (("elf32-avr", elf), ("ihex", image)):
            proc = run([veldlink, "--relax", "-O", fmt, "-o", out] + extra + paths)
            if proc.returncode != 0:
                return ["%s: -O %s failed: %s" % (name, fmt, proc.stderr.decode())]
        proc = run(["llvm-readelf", "-a", elf])
        text = (proc.stdout + proc.stderr).decode(errors="replace")
        if proc.returncode != 0 or "warning" in text.lower():
            problems.append("%s: llvm-readelf -a: %s" % (name, proc.stderr.decode()))
        proc = run(["llvm-objcopy", "-O", "ihex", "-j", ".text", "-j", ".data", elf, copied])
        if proc.returncode != 0:
            problems.append("%s: llvm-objcopy: %s" % (name, proc.stderr.decode()))
        elif image_bytes(copied, work) != image_bytes(image, work):
            problems.append("%s: the ELF's .text and .data are not the Intel HEX image" % name)
        if simulate:
            output = serial_output(machine, elf)
            if output != expected:
                problems.append("%s: the ELF printed %r, expected %r" % (name, output, expected))
    return problems


def main():
    veldlink, fixtures = sys.argv[1], sys.argv[2]
    simulate = "--no-simavr" not in sys.argv[3:]
    needed = ["ld.lld", "llvm-objcopy"] + (["simavr"] if simulate else [])
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    failed = 0
    with tempfile.TemporaryDirectory(prefix="veldlink_peer_") as work:
        checks = [(program[0], lambda p=program: check_program(veldlink, fixtures, p, work,
                                                              simulate))
                  for program in PROGRAMS]
        checks.append(("failed link", lambda: check_failed_link_keeps_output(
            veldlink, fixtures, work)))
        checks.append(("entry", lambda: check_entry_record(veldlink, fixtures, work)))
        checks.append(("formats", lambda: check_other_formats(veldlink, fixtures, work)))
        checks.append(("elf output", lambda: check_elf_output(veldlink, fixtures, work,
                                                              simulate)))
        for name, check in checks:
            problems = check()
            if problems:
                failed += 1
                print("FAIL %s\n  %s" % (name, "\n  ".join(problems)))
    print("%d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
