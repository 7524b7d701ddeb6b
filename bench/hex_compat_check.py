#!/usr/bin/env python3
"""An older build of veldconv against the current one, output by output.

Run by hand from the repository root after a release build:

    bench/hex_compat_check.py OLD_VELDCONV [--veldconv NEW] [--megabytes 16]

Every input (the veldconv test fixtures and a memory image of random data
written by srec_cat as Intel HEX, S-records and Tektronix hex) is converted
by both builds into every output format, and the outputs are compared byte
for byte; raw images are left out where the input spans more than 64 MiB.
Prints each difference and a count; exits 1 when any output differs.
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

FORMATS = ["srec", "symbolsrec", "ihex", "tekhex", "binary", "verilog"]
FIXTURES = "tests/tools/veldconv/fixtures"
# Inputs whose memory spans too far for a raw image.
SCATTERED = {"scattered.srec", "tek.tek", "image.hex", "image.srec",
             "image.tek"}


def make_image(tmp, megabytes):
    block = megabytes * 1024 * 1024 // 4
    pieces = []
    for i, address in enumerate((0, 0x1000000, 0x20000000, 0x7F000000)):
        path = os.path.join(tmp, "piece-%d.bin" % i)
        with open(path, "wb") as f:
            f.write(os.urandom(block))
        pieces += [path, "-binary", "-offset", hex(address)]
    out = []
    for name, fmt in (("image.hex", ["-intel"]), ("image.srec", []),
                      ("image.tek", ["-tektronix-extended"])):
        path = os.path.join(tmp, name)
        subprocess.run(["srec_cat", *pieces, "-o", path, *fmt], check=True)
        out.append(path)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("old")
    parser.add_argument("--veldconv",
                        default="build/release/tools/veldconv/veldconv")
    parser.add_argument("--megabytes", type=int, default=16)
    opts = parser.parse_args()
    builds = [os.path.abspath(opts.old), os.path.abspath(opts.veldconv)]
    differences = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        inputs = [([], os.path.join(FIXTURES, name))
                  for name in sorted(os.listdir(FIXTURES))
                  if name.endswith((".srec", ".hex", ".tek", ".elf", ".eep"))]
        inputs.append((["-I", "binary"], os.path.join(FIXTURES, "prog.c")))
        inputs += [([], path) for path in make_image(tmp, opts.megabytes)]
        for options, source in inputs:
            name = os.path.basename(source)
            for fmt in FORMATS:
                if fmt == "binary" and name in SCATTERED:
                    continue
                outputs = []
                for i, program in enumerate(builds):
                    # The same output name for both: headers carry it.
                    folder = os.path.join(tmp, "build%d" % i)
                    os.makedirs(folder, exist_ok=True)
                    result = subprocess.run(
                        [program, *options, "-O", fmt,
                         os.path.abspath(source), "out"],
                        cwd=folder, capture_output=True)
                    kept = os.path.join(folder, "%s.%s" % (name, fmt))
                    if os.path.exists(os.path.join(folder, "out")):
                        os.replace(os.path.join(folder, "out"), kept)
                    outputs.append((result.returncode, result.stderr, kept))
                compared += 1
                (s0, e0, f0), (s1, e1, f1) = outputs
                same = (s0, e0) == (s1, e1) and (
                    os.path.exists(f0) == os.path.exists(f1)) and (
                    not os.path.exists(f0) or
                    filecmp.cmp(f0, f1, shallow=False))
                if not same:
                    differences += 1
                    print("DIFFERS: %s -> %s" % (name, fmt))
                for _, _, path in outputs:
                    if os.path.exists(path):
                        os.remove(path)
    print("%d conversions compared, %d differ" % (compared, differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
