#!/usr/bin/env python3
"""Creating an archive of many AVR objects: veldpack against llvm-ar.

Run by hand from the repository root after a release build:

    bench/veldpack_vs_llvm_ar.py [--members N] [--runs R]

One AVR object is compiled with clang; N variants of it, each defining
symbols of its own (the names are patched in place, keeping their length),
go into an archive with a symbol map, by `veldpack -D` and by
`llvm-ar rcsD`, side by side, the runs alternating so both see the same
load; the best run of each counts.  Printed: wall and CPU seconds, the speed
ratio llvm-ar/veldpack, veldpack's peak resident memory, the time per member
at N/4, N/2 and N members (flat when the time is linear in the number of
members), and whether the two archives are the same bytes.

Peak memory is read from /usr/bin/time (Debian package "time") when it is
there, which measures the program alone.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIME = shutil.which("time", path="/usr/bin:/bin")

SOURCE = r"""
int counter_00000;
static char buffer_00000[16];
int add_00000(int x) { return x + counter_00000++; }
char *fill_00000(char c) { for (int i = 0; i < 16; ++i) buffer_00000[i] = c; return buffer_00000; }
long scale_00000(long v) { return v * 3 + add_00000((int)v); }
"""


def run_once(argv, cwd, tmp):
    """Wall seconds, CPU seconds (user + system) and peak RSS in KiB."""
    report = os.path.join(tmp, "time.out")
    command = list(argv)
    if TIME:
        command = [TIME, "-f", "%U %S %M", "-o", report] + command
    start = time.perf_counter()
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s exited with status %d" % (argv[0], status))
    if TIME:
        with open(report) as f:
            user, system, rss = f.read().split()[-3:]
        return wall, float(user) + float(system), int(rss)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def best(results):
    return (min(r[0] for r in results), min(r[1] for r in results),
            max(r[2] for r in results))


def make_members(work, count):
    source = os.path.join(work, "member.c")
    with open(source, "w") as f:
        f.write(SOURCE)
    template = os.path.join(work, "template.o")
    subprocess.run(["clang", "--target=avr", "-mmcu=atmega328p", "-Os", "-c", source,
                    "-o", template], check=True)
    data = open(template, "rb").read()
    assert b"00000" in data
    names = []
    for i in range(count):
        name = "m%05d.o" % i
        with open(os.path.join(work, name), "wb") as f:
            f.write(data.replace(b"00000", b"%05d" % i))
        names.append(name)
    return names, len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--veldpack", default="build/release/tools/veldpack/veldpack")
    parser.add_argument("--peer", default="llvm-ar")
    parser.add_argument("--members", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    veldpack = os.path.abspath(opts.veldpack)

    with tempfile.TemporaryDirectory() as work:
        names, member_size = make_members(work, opts.members)
        print("%d AVR objects of %d bytes each" % (len(names), member_size))
        if not TIME:
            print("(no /usr/bin/time: peak memory from the kernel's accounting)")

        def timed(argv, archive):
            path = os.path.join(work, archive)
            if os.path.exists(path):
                os.unlink(path)
            return run_once(argv, work, work)

        per_member = []
        for count in (len(names) // 4, len(names) // 2, len(names)):
            subset = names[:count]
            ours, peer = [], []
            for _ in range(opts.runs):
                ours.append(timed([veldpack, "-D", "ours.a"] + subset, "ours.a"))
                peer.append(timed([opts.peer, "rcsD", "peer.a"] + subset, "peer.a"))
            per_member.append((count, best(ours), best(peer)))

        same = open(os.path.join(work, "ours.a"), "rb").read() == \
            open(os.path.join(work, "peer.a"), "rb").read()
        archive_size = os.path.getsize(os.path.join(work, "ours.a"))

    count, (o_wall, o_cpu, o_rss), (p_wall, p_cpu, p_rss) = per_member[-1]
    print("%-10s %8s %8s %9s" % ("", "wall s", "CPU s", "peak KiB"))
    print("%-10s %8.3f %8.3f %9d" % ("veldpack", o_wall, o_cpu, o_rss))
    print("%-10s %8.3f %8.3f %9d" % ("llvm-ar", p_wall, p_cpu, p_rss))
    print("speed ratio llvm-ar/veldpack: %.2f (wall), %.2f (CPU)"
          % (p_wall / o_wall, p_cpu / o_cpu))
    print("veldpack peak memory: %d KiB for an archive of %d KiB" % (o_rss, archive_size // 1024))
    for count, (wall, _, rss), (peer_wall, _, _) in per_member:
        print("  %6d members: veldpack %6.1f us/member (peak %d KiB), llvm-ar %6.1f us/member"
              % (count, 1e6 * wall / count, rss, 1e6 * peer_wall / count))
    print("archives byte-identical: %s" % ("yes" if same else "NO"))


if __name__ == "__main__":
    main()
