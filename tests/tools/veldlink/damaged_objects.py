#!/usr/bin/env python3
"""veldlink on damaged objects: cut short, and with bytes changed.

Every run must end with status 0 or 1 and never crash, hang or trip the
sanitizers.  Cuts: every length through the ELF header, every 5th through
the section headers, every 37th elsewhere; changes: 250 seeded random
changes of one to four bytes anywhere in the object.

usage: damaged_objects.py VELDLINK FIXTURES
"""
import os
import random
import subprocess
import sys
import tempfile


def main():
    veldlink, fixtures = sys.argv[1], sys.argv[2]
    m = os.path.join(fixtures, "m328p")
    original = open(os.path.join(m, "main.o"), "rb").read()
    others = [os.path.join(m, f) for f in ("crt.o", "io.o", "libutil.a")]
    shoff = int.from_bytes(original[32:36], "little")
    cuts = [n for n in range(len(original))
            if n < 52 or (n >= shoff and n % 5 == 0) or n % 37 == 0]
    rng = random.Random(13)
    flips = []
    for _ in range(250):
        data = bytearray(original)
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        flips.append(bytes(data))
    variants = [("cut at %d" % n, original[:n]) for n in cuts]
    variants += [("flip %d" % i, data) for i, data in enumerate(flips)]

    failures = 0
    with tempfile.TemporaryDirectory(prefix="veldlink_damaged_") as work:
        damaged = os.path.join(work, "main.o")
        for label, data in variants:
            with open(damaged, "wb") as handle:
                handle.write(data)
            try:
                proc = subprocess.run([veldlink, "--relax", "-o", os.path.join(work, "out.hex"),
                                       others[0], damaged] + others[1:],
                                      capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                failures += 1
                print("FAIL %s: no end within a minute" % label)
                continue
            err = proc.stderr.decode("latin-1")
            if proc.returncode not in (0, 1) or "Sanitizer" in err or "runtime error" in err:
                failures += 1
                print("FAIL %s: status %d\n%s" % (label, proc.returncode, err[-2000:]))
    print("%d runs, %d failed" % (len(variants), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
