#!/usr/bin/env python3
"""Cuts archives at every byte offset and runs both check programs on each
prefix: every run must end normally with status 0 or 1, printing nothing or
one "oops: " line.  A crash, a hang or another status fails the test.

usage: truncate_every_byte.py VELDTEST1 VELDTEST2 ARCHIVE...
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

OOPS_LINE = re.compile(rb"\A(oops: [^\n]*\n)?\Z")


# Under the sanitizers, leak checking at exit costs more than the run
# itself; it is kept for every LEAK_SAMPLE-th prefix only.
LEAK_SAMPLE = 16


def environment(length):
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env and length % LEAK_SAMPLE != 0:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def run(program, path, length):
    try:
        proc = subprocess.run([program, path], capture_output=True, timeout=60,
                              cwd=os.path.dirname(path), env=environment(length))
    except subprocess.TimeoutExpired:
        return "timed out"
    if proc.returncode not in (0, 1):
        return "status %d, stderr %r" % (proc.returncode, proc.stderr[-400:])
    if not OOPS_LINE.match(proc.stdout):
        return "unexpected output %r" % proc.stdout[:200]
    return None


def main():
    programs, archives = sys.argv[1:3], sys.argv[3:]
    workdir = tempfile.mkdtemp(prefix="truncated_")
    jobs = []
    try:
        for archive in archives:
            data = open(archive, "rb").read()
            base = os.path.basename(archive)
            # Thin archives name their members relative to themselves.
            members = os.path.join(os.path.dirname(archive), "members")
            link = os.path.join(workdir, "members")
            if os.path.isdir(members) and not os.path.lexists(link):
                os.symlink(members, link, target_is_directory=True)
            for length in range(len(data) + 1):
                path = os.path.join(workdir, "%s.%d" % (base, length))
                with open(path, "wb") as handle:
                    handle.write(data[:length])
                jobs += [(program, path, length) for program in programs]
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for (program, path, _), problem in zip(
                    jobs, pool.map(lambda job: run(*job), jobs)):
                if problem:
                    failures.append("%s %s: %s" % (os.path.basename(program),
                                                   os.path.basename(path), problem))
        for failure in failures[:20]:
            print("FAIL " + failure)
        print("%d passed, %d failed" % (len(jobs) - len(failures), len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
