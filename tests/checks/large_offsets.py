#!/usr/bin/env python3
"""Runs both check programs on a sparse archive whose only object member
starts beyond 4 GiB, so that every read of the member needs the whole 64-bit
file position.  Skipped (status 77) where the file system keeps no holes.

usage: large_offsets.py VELDTEST1 VELDTEST2 OBJECT
"""
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def header(name, size):
    return (name.ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6)
            + b"644".ljust(8) + str(size).encode().ljust(10) + b"`\n")


def main():
    veldtest1, veldtest2, object_path = sys.argv[1:4]
    member = open(object_path, "rb").read()
    # An empty symbol map, then a second map member ("/ ") that is skipped
    # by its size alone, never read: the object's header lands past 4 GiB.
    skipped_size = 4294967200
    first_member = 8 + 60 + 4 + 60 + ((skipped_size + 1) & ~1)
    assert first_member > 1 << 32
    workdir = tempfile.mkdtemp(prefix="large_offsets_")
    path = os.path.join(workdir, "large.a")
    try:
        with open(path, "wb") as handle:
            handle.write(b"!<arch>\n" + header(b"/", 4) + struct.pack(">I", 0))
            handle.write(header(b"/ ", skipped_size))
            handle.seek(first_member)
            handle.write(header(b"far.o/", len(member)) + member)
        if os.stat(path).st_blocks * 512 > 16 << 20:
            print("the file system does not keep holes; skipped")
            return SKIP
        failed = 0
        for program in (veldtest1, veldtest2):
            proc = subprocess.run([program, path], capture_output=True, timeout=120)
            if proc.returncode != 0 or proc.stdout or proc.stderr:
                failed += 1
                print("FAIL %s: status %d, stdout %r, stderr %r" % (
                    os.path.basename(program), proc.returncode, proc.stdout, proc.stderr))
        print("%d passed, %d failed" % (2 - failed, failed))
        return 1 if failed else 0
    finally:
        if os.path.exists(path):
            os.remove(path)
        os.rmdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
