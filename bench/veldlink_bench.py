#!/usr/bin/env python3
"""Link time of veldlink against ld.lld on a program of many functions.

Run by hand from the repository root after a release build:

    bench/veldlink_bench.py [--functions 2000] [--objects 200] [--runs 5]

The script writes a C program of FUNCTIONS functions spread evenly over
OBJECTS files (each function calls two others, some in other files, so most
calls cross objects) plus a start-up file, compiles them once with clang for
the atmega2560 (-ffunction-sections, the relaxable bit set in every object)
and links them, alternating, with veldlink and with ld.lld -O0 over the same
memory map (tests/tools/veldlink/fixtures/layout.ld), ld.lld's ELF turned
into Intel HEX by llvm-objcopy as the tests do.  The best of RUNS runs of
each counts.  Printed: the seconds of each (and of ld.lld alone, which
stops at its ELF file), the ratios to veldlink (above 1 means veldlink is
faster), and for veldlink --relax its time, the number
of passes, the bytes saved and the time per pass per thousand relocations.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "tools", "veldlink", "fixtures")


def write_program(work, functions, objects):
    per_object = functions // objects
    sources = []
    for o in range(objects):
        lines = ["unsigned f%d(unsigned);" % i for i in range(functions)]
        for k in range(per_object):
            i = o * per_object + k
            a, b = (i * 7 + 3) % functions, (i + 1) % functions
            lines.append("unsigned f%d(unsigned x) { return x < 2 ? x : f%d(x - 1) + f%d(x - 2) + %d; }"
                         % (i, a, b, i))
        path = os.path.join(work, "part%03d.c" % o)
        with open(path, "w") as handle:
            handle.write("\n".join(lines) + "\n")
        sources.append(path)
    main = os.path.join(work, "main.c")
    with open(main, "w") as handle:
        handle.write("unsigned f0(unsigned);\nint main(void) { return (int)f0(3); }\n")
    sources.append(main)
    return sources


def set_relax_bit(path):
    with open(path, "r+b") as handle:
        handle.seek(36)
        flags = handle.read(1)[0]
        handle.seek(36)
        handle.write(bytes([flags | 0x80]))


def compile_all(work, sources):
    objects = []
    crt = os.path.join(work, "crt.o")
    subprocess.run(["clang", "--target=avr", "-mmcu=atmega2560", "-DRAMEND=0x21FF",
                    "-DBIGCALL=1", "-DELPM=1", "-c", os.path.join(FIXTURES, "src", "crt.S"),
                    "-o", crt], check=True)
    objects.append(crt)
    for source in sources:
        obj = source[:-2] + ".o"
        subprocess.run(["clang", "--target=avr", "-mmcu=atmega2560", "-Os",
                        "-ffunction-sections", "-c", source, "-o", obj], check=True)
        objects.append(obj)
    for obj in objects:
        set_relax_bit(obj)
    return objects


def best_time(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run(command, capture_output=True)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command[:3]), proc.stderr.decode()))
        best = elapsed if best is None else min(best, elapsed)
    return best, proc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--functions", type=int, default=2000)
    parser.add_argument("--objects", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--veldlink", default=os.path.join(ROOT, "build", "release", "tools",
                                                           "veldlink", "veldlink"))
    opts = parser.parse_args()
    for tool in ("clang", "ld.lld", "llvm-objcopy", "llvm-readelf"):
        if shutil.which(tool) is None:
            sys.exit("missing " + tool)

    work = tempfile.mkdtemp(prefix="veldlink_bench_")
    try:
        objects = compile_all(work, write_program(work, opts.functions, opts.objects))
        relocations = 0
        for obj in objects:
            out = subprocess.run(["llvm-readelf", "-r", obj], capture_output=True,
                                 text=True).stdout
            relocations += sum(int(n) for n in re.findall(r"contains (\d+) entries", out))
        layout = os.path.join(FIXTURES, "layout.ld")
        # The atmega2560 keeps extended I/O registers below 0x200.
        with open(layout) as handle:
            script = handle.read().replace("0x800100", "0x800200")
        layout = os.path.join(work, "layout.ld")
        with open(layout, "w") as handle:
            handle.write(script)
        data = "--section-start=.data=0x800200"
        veld_hex = os.path.join(work, "veld.hex")
        lld_elf = os.path.join(work, "lld.elf")
        lld_hex = os.path.join(work, "lld.hex")
        lld_cmd = ["sh", "-c", "ld.lld -O0 -T %s -o %s %s && llvm-objcopy -O ihex %s %s"
                   % (layout, lld_elf, " ".join(objects), lld_elf, lld_hex)]
        veld_cmd = [opts.veldlink, data, "-o", veld_hex] + objects
        relax_cmd = [opts.veldlink, data, "-v", "--relax", "-o", veld_hex] + objects

        lld_only_cmd = ["ld.lld", "-O0", "-T", layout, "-o", lld_elf] + objects
        veld_best = lld_best = lld_only_best = None
        for _ in range(opts.runs):
            v, _ = best_time(veld_cmd, 1)
            l, _ = best_time(lld_cmd, 1)
            o, _ = best_time(lld_only_cmd, 1)
            veld_best = v if veld_best is None else min(veld_best, v)
            lld_best = l if lld_best is None else min(lld_best, l)
            lld_only_best = o if lld_only_best is None else min(lld_only_best, o)
        relax_best, proc = best_time(relax_cmd, opts.runs)
        report = proc.stderr.decode()
        passes = re.search(r"(\d+) passes, (\d+) bytes saved", report)

        print("%d functions in %d objects, %d relocations"
              % (opts.functions, opts.objects, relocations))
        print("veldlink          %.3f s" % veld_best)
        print("ld.lld+objcopy    %.3f s" % lld_best)
        print("ld.lld alone      %.3f s (ELF output, no image)" % lld_only_best)
        print("ratio ld.lld+objcopy/veldlink %.2f" % (lld_best / veld_best))
        print("ratio ld.lld alone/veldlink %.2f" % (lld_only_best / veld_best))
        print("veldlink --relax  %.3f s" % relax_best)
        if passes:
            n, saved = int(passes.group(1)), int(passes.group(2))
            print("relaxation: %d passes, %d bytes saved" % (n, saved))
            print("relaxation cost: %.2f ms per pass per 1000 relocations"
                  % (1000 * (relax_best - veld_best) / n / (relocations / 1000)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
