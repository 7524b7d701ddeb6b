#!/usr/bin/env python3
"""Runs the cases of avr_libc_cases.py: programs compiled by clang against
avr-libc, linked by veldlink and run in simavr.

usage: avr_libc_programs.py VELDLINK SYSROOT WORKDIR [--group GROUP]
       avr_libc_programs.py --list-groups

SYSROOT is avr-libc's usr/lib/avr folder (scripts/bootstrap.sh unpacks the
package into build/avr-libc).  Without it, or without clang, llvm-objcopy,
llvm-readelf or simavr, the run is skipped (status 77) on a developer's
machine and fails where CI=true.
"""
import os
import re
import runpy
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "avr_libc")
TABLE = runpy.run_path(os.path.join(HERE, "avr_libc_cases.py"))
sys.path.insert(0, HERE)
from peer_images import image_bytes, serial_output  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))
from cli_table import run_cases  # noqa: E402

# The runtime's switch per device: ELPM where flash is larger than 64 KiB.
DEVICES = {"atmega328p": {"ELPM": 0}, "atmega2560": {"ELPM": 1}}
# clang 14 ignores avr-libc's progmem attribute; a section puts PROGMEM
# data in program memory as the attribute would.
CFLAGS = ["-Os", "-ffunction-sections", "-fdata-sections",
          '-D__ATTR_PROGMEM__=__attribute__((__section__(".progmem.data")))']


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, **kwargs)


def compile_program(name, sysroot, work):
    """The program's objects and runtime.o, compiled once into WORK/NAME."""
    program = TABLE["PROGRAMS"][name]
    device = program["device"]
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    target = ["--target=avr", "-mmcu=" + device]
    objects = []
    for source in program["sources"]:
        compiler = "clang++" if source.endswith(".cpp") else "clang"
        obj = os.path.join(folder, os.path.splitext(source)[0] + ".o")
        proc = run([compiler] + target + CFLAGS + program.get("cflags", [])
                   + ["-isystem", os.path.join(sysroot, "include"), "-c",
                      os.path.join(SOURCES, source), "-o", obj])
        if proc.returncode != 0:
            raise RuntimeError("%s: %s" % (source, proc.stderr.decode()))
        objects.append(obj)
    runtime = os.path.join(folder, "runtime.o")
    switches = ["-D%s=%d" % item for item in DEVICES[device].items()]
    proc = run(["clang"] + target + switches
               + ["-c", os.path.join(SOURCES, "runtime.S"), "-o", runtime])
    if proc.returncode != 0:
        raise RuntimeError("runtime.S: %s" % proc.stderr.decode())
    return objects + [runtime]


def expand(args, variables, objects):
    out = []
    for arg in args:
        if arg == "${OBJECTS}":
            out += objects
            continue
        for key, value in variables.items():
            arg = arg.replace("${" + key + "}", value)
        out.append(arg)
    return out


def link(veldlink, args):
    proc = run([veldlink] + args)
    return proc.returncode, proc.stderr.decode(errors="replace")


def simulate(device, image):
    # simavr has no cycle limit: a program that never stops is cut off
    # after a minute (each runs for well under a second).
    return serial_output(device, image, seconds=60)


def check_run(veldlink, case, device, objects, variables, work):
    """Links and runs every variant; the output must be the expected text."""
    problems = []
    sizes = {}
    is_elf = "elf32-avr" in case["args"]
    for variant in case.get("variants", TABLE["VARIANTS"]):
        label = " ".join(variant) or "plain"
        out = os.path.join(work, "%s%s.%s" % (case["program"], "".join(variant),
                                              "elf" if is_elf else "hex"))
        args = expand(case["args"], dict(variables, OUT=out), objects)
        map_file = out + ".map"
        if "map_once" in case:
            args.append("-Map=" + map_file)
        status, errors = link(veldlink, variant + args)
        if status != 0 or errors:
            problems.append("%s: veldlink exited %d: %s" % (label, status, errors.strip()))
            continue
        if "map_once" in case:
            with open(map_file) as handle:
                listing = handle.read()
            for section in case["map_once"]:
                count = len(re.findall(r"(?m)^\s+%s\s" % re.escape(section), listing))
                if count != 1:
                    problems.append("%s: the map lists %s %d times" % (label, section, count))
        printed = simulate(device, out)
        if printed != case["output"]:
            problems.append("%s: printed %r, expected %r" % (label, printed, case["output"]))
        sizes[tuple(variant)] = image_size(out, work, is_elf)
    # Every program calls near functions and leaves runtime routines unused:
    # --relax and --gc-sections each make the image smaller.
    plain = sizes.get(())
    for variant, size in sizes.items():
        if plain is not None and variant and size >= plain:
            problems.append("%s: image of %d bytes, not smaller than the plain %d"
                            % (" ".join(variant), size, plain))
    return problems


def image_size(path, work, is_elf):
    if is_elf:
        hex_path = os.path.join(work, "size.hex")
        run(["llvm-objcopy", "-O", "ihex", "-j", ".text", "-j", ".data", path,
             hex_path]).check_returncode()
        path = hex_path
    return len(image_bytes(path, work))


def readelf_problems(path):
    """What llvm-readelf finds wrong with a linked AVR executable."""
    proc = run(["llvm-readelf", "-a", "--wide", path])
    text = proc.stdout.decode(errors="replace")
    problems = []
    if proc.returncode != 0 or proc.stderr:
        problems.append("llvm-readelf: status %d: %s"
                        % (proc.returncode, proc.stderr.decode(errors="replace").strip()))
    for line in text.splitlines():
        if "warning" in line.lower():
            problems.append("llvm-readelf: " + line.strip())
    expect = [(r"Type:\s+EXEC", "not an executable"),
              (r"Machine:\s+Atmel AVR", "not for the AVR"),
              (r"Entry point address:\s+0x0\b", "entry is not 0"),
              (r"\n\s+LOAD\s", "no loaded program header")]
    for pattern, problem in expect:
        if not re.search(pattern, text):
            problems.append(problem)
    sections = {}
    for match in re.finditer(r"\]\s+(\.\S+)\s+(\S+)\s+([0-9a-f]{8})\s+[0-9a-f]+\s+([0-9a-f]+)"
                             r"\s+[0-9a-f]+\s+([A-Za-z]*)\s", text):
        sections[match.group(1)] = (match.group(2), int(match.group(3), 16),
                                    int(match.group(4), 16), match.group(5))
    text_section = sections.get(".text")
    if text_section is None or text_section[1] != 0:
        problems.append(".text is missing or not at 0: %r" % (text_section,))
    data = sections.get(".data")
    if data is not None and not 0x800000 <= data[1] < 0x810000:
        problems.append(".data at 0x%x, outside data memory" % data[1])
    if not re.search(r"Symbol table '\.symtab'", text) or not re.search(r" main\n", text):
        problems.append("no symbol table naming main")
    # Every allocated section with contents lies in a LOAD segment.
    segments = [(int(v, 16), int(p, 16), int(m, 16))
                for v, p, m in re.findall(
                    r"\n\s+LOAD\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+"
                    r"0x[0-9a-f]+\s+0x([0-9a-f]+)", text)]
    for name, (kind, address, size, flags) in sections.items():
        if kind == "PROGBITS" and "A" in flags and size:
            if not any(v <= address and address + size <= v + m for v, _, m in segments):
                problems.append("%s (0x%x, %d bytes) in no LOAD segment" % (name, address, size))
    if data is not None and data[2] and text_section is not None:
        # .data is loaded right after .text in program memory.
        loads = [p for v, p, _ in segments if v == data[1]]
        if loads != [text_section[1] + text_section[2]]:
            problems.append(".data loaded at %r, not at .text's end 0x%x"
                            % (loads, text_section[1] + text_section[2]))
    return problems


def check_elf(veldlink, case, objects, variables, work):
    """The ELF output read by llvm-readelf, and its .text and .data turned
    into Intel HEX by llvm-objcopy equal to veldlink's own -O ihex image."""
    elf = os.path.join(work, case["program"] + ".check.elf")
    args = expand(case["args"], dict(variables, OUT=elf), objects)
    status, errors = link(veldlink, args)
    if status != 0 or errors:
        return ["veldlink -O elf32-avr exited %d: %s" % (status, errors.strip())]
    problems = readelf_problems(elf)
    own_hex = os.path.join(work, case["program"] + ".check.hex")
    hex_args = [a for a in args]
    at = hex_args.index("elf32-avr")
    hex_args[at] = "ihex"
    hex_args[hex_args.index(elf)] = own_hex
    status, errors = link(veldlink, hex_args)
    if status != 0:
        return problems + ["veldlink -O ihex exited %d: %s" % (status, errors.strip())]
    copied = os.path.join(work, case["program"] + ".objcopy.hex")
    proc = run(["llvm-objcopy", "-O", "ihex", "-j", ".text", "-j", ".data", elf, copied])
    if proc.returncode != 0:
        return problems + ["llvm-objcopy: " + proc.stderr.decode()]
    if image_bytes(copied, work) != image_bytes(own_hex, work):
        problems.append("llvm-objcopy's image of the ELF file differs from -O ihex")
    return problems


def check_error(veldlink, case, objects, variables, work):
    """The link fails with the status and message, and writes nothing."""
    folder = os.path.join(work, "error")
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "out.hex")
    if os.path.exists(out):
        os.remove(out)
    args = expand(case["args"], dict(variables, OUT=out), objects)
    status, errors = link(veldlink, args)
    problems = []
    if status != case["status"]:
        problems.append("status %d, expected %d" % (status, case["status"]))
    if not re.fullmatch(case["stderr"], errors.rstrip("\n")):
        problems.append("message %r does not match %r" % (errors, case["stderr"]))
    if os.listdir(folder):
        problems.append("files written: %s" % os.listdir(folder))
    return problems


def main():
    argv = sys.argv[1:]
    if argv == ["--list-groups"]:
        print(";".join(sorted({case["group"] for case in TABLE["CASES"]})))
        return 0
    veldlink, sysroot, work = argv[:3]
    group = argv[4] if len(argv) > 4 and argv[3] == "--group" else None
    missing = [tool for tool in ("clang", "clang++", "llvm-objcopy", "llvm-readelf", "simavr")
               if shutil.which(tool) is None]
    if not os.path.isfile(os.path.join(sysroot, "lib", "avr5", "libc.a")):
        missing.append("avr-libc in " + sysroot + " (scripts/bootstrap.sh unpacks it)")
    if missing:
        if os.environ.get("CI") == "true":
            print("FAIL: missing " + ", ".join(missing))
            return 1
        print("skipped: missing " + ", ".join(missing))
        return 77
    cases = [case for case in TABLE["CASES"] if group in (None, case["group"])]
    if not cases:
        print("no cases in group %r" % group)
        return 1
    work = os.path.join(work, group or "all")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    variables = {"SYSROOT": sysroot, "BUILD": work}
    compiled = {}

    def problems_of(case):
        try:
            name = case["program"]
            if name not in compiled:
                compiled[name] = compile_program(name, sysroot, work)
            objects = compiled[name]
            device = TABLE["PROGRAMS"][name]["device"]
            if "status" in case:
                return check_error(veldlink, case, objects, variables, work)
            if case.get("elf"):
                return check_elf(veldlink, case, objects, variables, work)
            return check_run(veldlink, case, device, objects, variables, work)
        except (RuntimeError, subprocess.SubprocessError, OSError) as error:
            return [str(error)]

    return run_cases(cases, problems_of)


if __name__ == "__main__":
    sys.exit(main())
