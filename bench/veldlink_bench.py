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

With avr-libc at hand (--avr-libc, default build/avr-libc/usr/lib/avr as
scripts/bootstrap.sh unpacks it) a second link follows: a program that
pulls many members of avr-libc's libc.a, libm.a and libprintf_flt.a
(printf with floats, string and number conversions, several libm
functions) for the atmega328p, named objects and archives on the command
line as every veldlink takes them.  Printed: the members the archives
hold, the best time of veldlink, of the veldlink given with --before (one
that reads every member's symbols on each archive pass, for the figures
before the archive map chose members) and of ld.lld over the memory map,
runs alternating between them, each in wall and in processor seconds and as
microseconds per archive member, and their ratios.  A second program
without printf and floating point is one ld.lld can link too.
ld.lld 14 does not know the relocations avr-libc's objects use for code
addresses (R_AVR_LO8_LDI_GS); where it fails its message is printed in
place of a time.
"""
import argparse
import os
import re
import resource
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


LIBC_PROGRAM = r"""
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>
#include <string.h>

/* Calls vfprintf itself, so that the float version in libprintf_flt.a,
   searched first, is the one linked. */
static void show(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
}

static int put(char c, FILE *stream) { (void)stream; (*(volatile char *)0xC6) = c; return 0; }
static FILE out = FDEV_SETUP_STREAM(put, NULL, _FDEV_SETUP_WRITE);
static int compare(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }
volatile double x = 0.75;
volatile int n = 3;

int main(void) {
  char buffer[48];
  int values[4] = {4, 1, 3, 2};
  stdout = &out;
  show("%f %e %g\n", sin(x), cos(x) * exp(x), hypot(x, 2) + log(x));
  show("%f %f %f\n", sqrt(x) + pow(x, n), asin(x) + acos(x) + cbrt(x), fmod(x * 9, 2));
  show("%f %f\n", cosh(x) + ldexp(x, 3) + fmin(x, 2), log10(x) + floor(x * 7) + ceil(x));
  sprintf(buffer, "%ld %u %s", strtol("-1234", 0, 10), (unsigned)atoi("77"), dtostre(x, buffer + 40, 2, 0));
  puts(buffer);
  qsort(values, 4, sizeof values[0], compare);
  show("%d %d %lu %f\n", values[0], isalpha(buffer[0]), strtoul("99", 0, 0), modf(x * 3, (double *)&x));
  show("%s %d\n", strstr(buffer, "77"), (int)strlen(buffer) + memcmp(buffer, "x", 1));
  char *copy = malloc(16);
  strncpy(copy, buffer, 15);
  show("%s %s\n", copy, ultoa(n * 1000UL, buffer, 16));
  free(copy);
  return 0;
}
"""


# Without the printf and strtol families and without floating point, whose
# members use relocations ld.lld 14 does not know (R_AVR_LO8_LDI_GS) or
# 7-bit branches it reckons out of range: a program ld.lld can link too.
INTEGER_PROGRAM = r"""
#include <avr/eeprom.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

static void put(const char *s) { while (*s) (*(volatile char *)0xC6) = *s++; }
volatile long x = 75000;
volatile int n = 3;

int main(void) {
  char buffer[48];
  put(ltoa(x * n, buffer, 10));
  put(itoa(n * 1000, buffer, 16));
  put(ultoa(x / n, buffer, 8));
  put(utoa(abs(-n), buffer, 2));
  strncpy(buffer + 24, buffer, 15);
  put(strrev(buffer + 24));
  put(strchr(buffer, 'a') ? "a" : "-");
  memset(buffer, 'x', 4);
  put(strupr(strcat(buffer, "yz")));
  put(toupper(buffer[0]) == 'X' ? "ok" : "no");
  eeprom_read_block(buffer, 0, 8);
  put(labs(x) > 3 ? strlwr(buffer) : buffer);
  return atoi("0") + (int)atol("0") + memcmp(buffer, "x", 1);
}
"""


def avr_libc_bench(opts, work):
    for label, program in (("printf, libm and libc", LIBC_PROGRAM),
                           ("libc without printf and floating point", INTEGER_PROGRAM)):
        avr_libc_link(opts, work, label, program)


def avr_libc_link(opts, work, label, program):
    """veldlink, before and after the archive map, and ld.lld against
    avr-libc's archives."""
    sysroot = opts.avr_libc
    libs = os.path.join(sysroot, "lib", "avr5")
    archives = [os.path.join(libs, name) for name in ("libprintf_flt.a", "libm.a", "libc.a",
                                                      "libatmega328p.a")]
    source = os.path.join(work, "libc_program.c")
    with open(source, "w") as handle:
        handle.write(program)
    runtime = os.path.join(ROOT, "tests", "tools", "veldlink", "avr_libc", "runtime.S")
    objects = [os.path.join(libs, "crtatmega328p.o")]
    for path, extra in ((source, ["-Os", "-ffunction-sections", "-fdata-sections",
                                  "-fno-builtin", "-isystem",
                                  os.path.join(sysroot, "include")]),
                        (runtime, ["-DELPM=0"])):
        obj = os.path.join(work, os.path.basename(path) + ".o")
        subprocess.run(["clang", "--target=avr", "-mmcu=atmega328p"] + extra
                       + ["-c", path, "-o", obj], check=True, capture_output=True)
        objects.append(obj)
    members = 0
    for archive in archives:
        listing = subprocess.run(["llvm-ar", "t", archive], capture_output=True, text=True,
                                 check=True).stdout
        members += len(listing.split())
    # The symbols the runtime's constructor walk needs, for a veldlink that
    # does not define them.
    defsyms = ["--defsym=%s=0" % name for name in ("__ctors_start", "__ctors_end",
                                                    "__dtors_start", "__dtors_end")]
    out = os.path.join(work, "libc.hex")
    inputs = objects + archives

    def veld_command(veldlink):
        return [veldlink] + defsyms + ["-o", out] + inputs

    timings = [("veldlink", veld_command(opts.veldlink))]
    if opts.before:
        timings.append(("veldlink --before", veld_command(opts.before)))
    lld_elf = os.path.join(work, "libc.elf")
    timings.append(("ld.lld", ["ld.lld", "-O0", "-T", os.path.join(FIXTURES, "layout.ld")]
                    + defsyms + ["-o", lld_elf] + inputs))
    print("avr-libc link, %s: %d archive members in %s" % (label, members, ", ".join(
        os.path.basename(a) for a in archives)))
    runnable = []
    for linker, command in timings:
        proc = subprocess.run(command, capture_output=True)
        if proc.returncode != 0:
            first = proc.stderr.decode(errors="replace").strip().splitlines()
            print("%-18s cannot link: %s (%d lines of errors)"
                  % (linker, first[0] if first else "status %d" % proc.returncode, len(first)))
        else:
            runnable.append((linker, command))
    # Runs alternate between the linkers; the best of each counts, in wall
    # time and in the processor time of the linker process (steadier on a
    # busy machine).
    results = {}
    for _ in range(opts.runs):
        for linker, command in runnable:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall, _ = best_time(command, 1)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
            best_wall, best_cpu = results.get(linker, (wall, cpu))
            results[linker] = (min(best_wall, wall), min(best_cpu, cpu))
    for linker, (wall, cpu) in results.items():
        print("%-18s %.4f s (%.4f s processor), %.1f us per archive member (%.1f processor)"
              % (linker, wall, cpu, 1e6 * wall / members, 1e6 * cpu / members))
    if "veldlink" in results:
        for linker in ("veldlink --before", "ld.lld"):
            if linker in results:
                print("ratio %s/veldlink %.2f (processor time %.2f)"
                      % (linker, results[linker][0] / results["veldlink"][0],
                         results[linker][1] / results["veldlink"][1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--functions", type=int, default=2000)
    parser.add_argument("--objects", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--avr-libc", default=os.path.join(ROOT, "build", "avr-libc", "usr",
                                                           "lib", "avr"))
    parser.add_argument("--avr-libc-only", action="store_true",
                        help="only the link against avr-libc")
    parser.add_argument("--before", help="a veldlink to compare against on the avr-libc link")
    parser.add_argument("--veldlink", default=os.path.join(ROOT, "build", "release", "tools",
                                                           "veldlink", "veldlink"))
    opts = parser.parse_args()
    for tool in ("clang", "ld.lld", "llvm-objcopy", "llvm-readelf"):
        if shutil.which(tool) is None:
            sys.exit("missing " + tool)

    work = tempfile.mkdtemp(prefix="veldlink_bench_")
    try:
        if opts.avr_libc_only:
            avr_libc_bench(opts, work)
            return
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
        if os.path.isfile(os.path.join(opts.avr_libc, "lib", "avr5", "libc.a")):
            avr_libc_bench(opts, work)
        else:
            print("avr-libc link skipped: no avr-libc in " + opts.avr_libc)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
