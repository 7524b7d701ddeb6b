#!/usr/bin/env python3
"""Throughput and memory of untwist against llvm-cxxfilt on real names.

Run by hand from the repository root after a release build:

    bench/itanium_throughput.py [--copies N] [--runs R] [--all-libraries]

Both programs read the same corpus, one mangled name per line, on standard
input, with standard output going to /dev/null; the runs alternate between
the two programs and the best run of each counts.  Printed: wall and CPU
seconds, names per CPU second, the throughput ratio untwist/llvm-cxxfilt,
and untwist's peak resident memory for one copy and for N copies of the
corpus (it must not grow with the input).

The script also times untwist on the corpus with every name made
undemangleable (an 'X' in front, with -s kelp-v3 so nothing else is tried):
the I/O floor.  The ratio of the costs above that floor is printed as an
estimate, assuming llvm-cxxfilt's floor is the same.

Peak memory is read from /usr/bin/time (Debian package "time"), which
measures the program alone rather than a copy of this script.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mangled_corpus  # noqa: E402

TIME = shutil.which("time", path="/usr/bin:/bin")


def run_once(argv, input_path, tmp):
    """Wall seconds, CPU seconds (user + system) and peak RSS in KiB."""
    report = os.path.join(tmp, "time.out")
    command = list(argv)
    if TIME:
        command = [TIME, "-f", "%U %S %M", "-o", report] + command
    with open(input_path, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdin=stdin,
                                stdout=subprocess.DEVNULL)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--untwist", default="build/release/filter/untwist")
    parser.add_argument("--peer", default="llvm-cxxfilt")
    parser.add_argument("--copies", type=int, default=10,
                        help="how many times the corpus is repeated")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--all-libraries", action="store_true",
                        help="take names from every shared library")
    opts = parser.parse_args()

    names = mangled_corpus.collect(opts.all_libraries)
    if not names:
        sys.exit("no mangled names found")
    text = ("\n".join(names) + "\n").encode()
    floor_text = ("\n".join("X" + n for n in names) + "\n").encode()
    total = len(names) * opts.copies
    print("corpus: %d distinct names, %d lines, %.1f MB"
          % (len(names), total, len(text) * opts.copies / 1e6))
    if not TIME:
        print("(no /usr/bin/time: peak memory includes this script's copy)")

    with tempfile.TemporaryDirectory() as tmp:
        def write(name, data, copies):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                for _ in range(copies):
                    f.write(data)
            return path

        one = write("one.txt", text, 1)
        many = write("many.txt", text, opts.copies)
        floor = write("floor.txt", floor_text, opts.copies)

        ours, peer, base = [], [], []
        for _ in range(opts.runs):  # alternate, so all see the same load
            ours.append(run_once([opts.untwist], many, tmp))
            peer.append(run_once([opts.peer], many, tmp))
            base.append(run_once([opts.untwist, "-s", "kelp-v3"], floor, tmp))
        ours_wall, ours_cpu, ours_rss = best(ours)
        peer_wall, peer_cpu, peer_rss = best(peer)
        _, floor_cpu, _ = best(base)
        small_rss = run_once([opts.untwist], one, tmp)[2]

    print("%-16s %8s %8s %13s %9s" % ("", "wall s", "CPU s", "names/CPU s",
                                      "peak KiB"))
    for label, wall, cpu, rss in (("untwist", ours_wall, ours_cpu, ours_rss),
                                  ("llvm-cxxfilt", peer_wall, peer_cpu,
                                   peer_rss)):
        print("%-16s %8.2f %8.2f %13.0f %9d"
              % (label, wall, cpu, total / cpu, rss))
    print("%-16s %8s %8.2f" % ("I/O floor", "", floor_cpu))
    print("throughput ratio untwist/llvm-cxxfilt: %.2f (CPU), %.2f (wall)"
          % (peer_cpu / ours_cpu, peer_wall / ours_wall))
    if ours_cpu > floor_cpu and peer_cpu > floor_cpu:
        print("demangling cost above the I/O floor: untwist %.2f s, "
              "llvm-cxxfilt %.2f s, ratio %.2f (estimate)"
              % (ours_cpu - floor_cpu, peer_cpu - floor_cpu,
                 (peer_cpu - floor_cpu) / (ours_cpu - floor_cpu)))
    print("untwist peak memory: %d KiB for 1 copy, %d KiB for %d copies"
          % (small_rss, ours_rss, opts.copies))


if __name__ == "__main__":
    main()
