#!/usr/bin/env python3
"""veldinfo against llvm-nm -p on a large AVR archive, and the archive walk
of veldtest1 and veldtest2 against llvm-ar t.

Run by hand from the repository root after a release build:

    bench/veldinfo_symbols.py [--members N] [--runs R] [--walk-sizes 1000,10000,100000]

Part one builds an archive of N AVR objects (default 10,000: a handful of
objects compiled from C for several machines, copied under distinct names)
and lists every symbol with `veldinfo` and with `llvm-nm -p`, output to
/dev/null, alternating runs; the best run of each counts.  Printed: the
seconds of each, the ratio veldinfo/llvm-nm (at most 1 is the goal) and
veldinfo's peak resident memory on this archive and on one a tenth of its
size (memory should follow the largest member, not the archive).

Part two times the archive walk on archives of small AVR members of each
size: `veldtest1` (walks every member twice) against `llvm-ar t`, and
`veldtest2` (opens the first member only), whose time should not grow
with the member count beyond reading the symbol map once.

Peak memory is read from /usr/bin/time (Debian package "time").
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
VELDINFO = os.path.join(BUILD, "tools", "veldinfo", "veldinfo")
VELDTEST1 = os.path.join(BUILD, "checks", "veldtest1")
VELDTEST2 = os.path.join(BUILD, "checks", "veldtest2")

SOURCE = r"""
int counter_%(n)d;
int table_%(n)d[4] = {1, 2, 3, 4};
static int scale_%(n)d = 3;
extern void report_%(n)d(int);
__attribute__((weak)) void hook_%(n)d(void) {}
const char *name_%(n)d(void) { return "member %(n)d"; }
int step_%(n)d(int x) {
  switch (x) { case 0: return 5; case 1: return 7; case 2: return 11; case 3: return 13;
               case 4: return 17; case 5: return 19; default: return x * scale_%(n)d; }
}
int run_%(n)d(void) { report_%(n)d(counter_%(n)d); return step_%(n)d(table_%(n)d[2]); }
"""

MCUS = ["atmega328p", "attiny13", "atmega2560", "atmega8"]


def compile_objects(workdir, count):
    objects = []
    for n in range(count):
        src = os.path.join(workdir, f"src{n}.c")
        with open(src, "w") as f:
            f.write(SOURCE % {"n": n})
        obj = os.path.join(workdir, f"src{n}.o")
        subprocess.run(["clang", "--target=avr", f"-mmcu={MCUS[n % len(MCUS)]}", "-O2",
                        "-fcommon", "-c", src, "-o", obj], check=True)
        objects.append(obj)
    return objects


def make_archive(workdir, objects, members, name):
    memberdir = os.path.join(workdir, name + ".d")
    os.makedirs(memberdir, exist_ok=True)
    paths = []
    for i in range(members):
        path = os.path.join(memberdir, f"m{i:06d}.o")
        if not os.path.exists(path):
            shutil.copyfile(objects[i % len(objects)], path)
        paths.append(path)
    archive = os.path.join(workdir, name)
    if os.path.exists(archive):
        os.remove(archive)
    listfile = os.path.join(workdir, name + ".list")
    with open(listfile, "w") as f:
        f.write("\n".join(paths) + "\n")
    subprocess.run(["llvm-ar", "rcs", archive, "@" + listfile], check=True)
    return archive


def best_time(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_kib(command):
    if not os.path.exists("/usr/bin/time"):
        return None
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--members", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--walk-sizes", default="1000,10000,100000")
    args = parser.parse_args()
    for program in (VELDINFO, VELDTEST1, VELDTEST2):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build the release preset first")

    workdir = tempfile.mkdtemp(prefix="veldinfo_bench_")
    try:
        objects = compile_objects(workdir, 8)
        big = make_archive(workdir, objects, args.members, "big.a")
        small = make_archive(workdir, objects, max(1, args.members // 10), "small.a")
        veld_time = best_time([VELDINFO, big], args.runs)
        nm_time = best_time(["llvm-nm", "-p", big], args.runs)
        print(f"symbols of {args.members} AVR members ({os.path.getsize(big)} bytes):")
        print(f"  veldinfo     {veld_time:8.3f} s")
        print(f"  llvm-nm -p   {nm_time:8.3f} s")
        print(f"  ratio veldinfo/llvm-nm: {veld_time / nm_time:.2f}")
        big_peak, small_peak = peak_kib([VELDINFO, big]), peak_kib([VELDINFO, small])
        if big_peak is not None:
            print(f"  veldinfo peak memory: {big_peak} KiB ({args.members} members), "
                  f"{small_peak} KiB ({max(1, args.members // 10)} members)")

        print("archive walk (best of %d):" % args.runs)
        print("  members  veldtest1  llvm-ar t  ratio   veldtest2")
        for size in (int(s) for s in args.walk_sizes.split(",")):
            archive = make_archive(workdir, objects, size, f"walk{size}.a")
            t1 = best_time([VELDTEST1, archive], args.runs)
            ar = best_time(["llvm-ar", "t", archive], args.runs)
            t2 = best_time([VELDTEST2, archive], args.runs)
            print(f"  {size:7d}  {t1:9.3f}  {ar:9.3f}  {t1 / ar:5.2f}  {t2:9.4f}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
