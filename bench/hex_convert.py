#!/usr/bin/env python3
"""Conversion speed and memory of veldconv against srec_cat.

Run by hand from the repository root after a release build:

    bench/hex_convert.py [--megabytes 16] [--runs 3]

A memory image of random data in four blocks at scattered addresses (0,
16 MiB, 512 MiB and 2 GiB - 16 MiB) is written by srec_cat as Intel HEX and
as S-records.  Then veldconv and srec_cat, run alternately, convert Intel
HEX to S-records and S-records to Intel HEX; the best run of each counts.
Printed per conversion: wall and CPU seconds (user + system) of each
program, the throughput ratio veldconv/srec_cat by CPU time and by wall
time, each program's peak resident memory (the highest of its runs) and the
ratio of the peaks.  CPU time is the fairer measure on a loaded machine.

Tektronix reading and writing are timed on images of 1/16 and the full
size: the CPU seconds per MiB should stay flat as the image grows.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


TIME = shutil.which("time", path="/usr/bin:/bin")


def run_once(argv):
    """Wall seconds, CPU seconds and peak RSS in MiB of one run.  The peak
    comes from /usr/bin/time (Debian package "time") when it is there:
    the rusage of a child forked from this script counts the script's own
    memory too."""
    with tempfile.NamedTemporaryFile("r") as report:
        command = list(argv)
        if TIME:
            command = [TIME, "-f", "%M", "-o", report.name] + command
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit("%s exited with status %d" % (" ".join(argv), status))
        peak = usage.ru_maxrss
        if TIME:
            peak = int(report.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak / 1024.0


def best(results):
    return (min(r[0] for r in results), min(r[1] for r in results),
            max(r[2] for r in results))


def make_image(tmp, megabytes, tag):
    """Intel HEX and S-record files of `megabytes` MiB of random data."""
    block = megabytes * 1024 * 1024 // 4
    pieces = []
    for i, address in enumerate((0, 0x1000000, 0x20000000, 0x7F000000)):
        path = os.path.join(tmp, "%s-%d.bin" % (tag, i))
        with open(path, "wb") as f:
            f.write(os.urandom(block))
        pieces += [path, "-binary", "-offset", hex(address)]
    hex_path = os.path.join(tmp, tag + ".hex")
    srec_path = os.path.join(tmp, tag + ".srec")
    subprocess.run(["srec_cat", *pieces, "-o", hex_path, "-intel"],
                   check=True)
    subprocess.run(["srec_cat", *pieces, "-o", srec_path], check=True)
    return hex_path, srec_path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--veldconv",
                        default="build/release/tools/veldconv/veldconv")
    parser.add_argument("--megabytes", type=int, default=16)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    veldconv = os.path.abspath(opts.veldconv)

    with tempfile.TemporaryDirectory() as tmp:
        hex_in, srec_in = make_image(tmp, opts.megabytes, "image")
        print("image: %d MiB in 4 blocks; Intel HEX %.1f MB, S-records %.1f MB"
              % (opts.megabytes, os.path.getsize(hex_in) / 1e6,
                 os.path.getsize(srec_in) / 1e6))
        out = os.path.join(tmp, "out")
        conversions = [
            ("ihex -> srec",
             [veldconv, "-O", "srec", hex_in, out],
             ["srec_cat", hex_in, "-intel", "-o", out]),
            ("srec -> ihex",
             [veldconv, "-O", "ihex", srec_in, out],
             ["srec_cat", srec_in, "-o", out, "-intel"]),
        ]
        print("%-13s %-9s %8s %8s %9s" % ("conversion", "program", "wall s",
                                         "cpu s", "peak MiB"))
        for name, ours_argv, peer_argv in conversions:
            ours, peer = [], []
            for _ in range(opts.runs):
                ours.append(run_once(ours_argv))
                peer.append(run_once(peer_argv))
            o, p = best(ours), best(peer)
            print("%-13s %-9s %8.2f %8.2f %9.1f" % (name, "veldconv", *o))
            print("%-13s %-9s %8.2f %8.2f %9.1f" % ("", "srec_cat", *p))
            print("%-13s throughput veldconv/srec_cat: %.2fx by CPU, %.2fx "
                  "by wall" % ("", p[1] / o[1], p[0] / o[0]))
            print("%-13s peak memory veldconv/srec_cat: %.2f (%.1f / %.1f "
                  "MiB)" % ("", o[2] / p[2], o[2], p[2]))

        print("Tektronix, CPU seconds per MiB (flat means linear):")
        for megabytes in (max(1, opts.megabytes // 16), opts.megabytes):
            hex_path, _ = make_image(tmp, megabytes, "tek%d" % megabytes)
            tek = os.path.join(tmp, "tek%d.tek" % megabytes)
            write = best([run_once([veldconv, "-O", "tekhex", hex_path, tek])
                          for _ in range(opts.runs)])
            read = best([run_once([veldconv, "-O", "ihex", tek, out])
                         for _ in range(opts.runs)])
            print("  %3d MiB: write %.3f s/MiB (peak %.1f MiB), "
                  "read %.3f s/MiB (peak %.1f MiB)"
                  % (megabytes, write[1] / megabytes, write[2],
                     read[1] / megabytes, read[2]))


if __name__ == "__main__":
    main()
