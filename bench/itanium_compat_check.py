#!/usr/bin/env python3
"""Checks that a build of untwist prints every name an older build printed
the same, byte for byte.

Run by hand from the repository root after a release build, with an older
build beside it (for example a worktree of main built in /tmp/ref):

    bench/itanium_compat_check.py --old /tmp/ref/build/release/filter/untwist

The names are the C++ names of every shared library of the machine and the
names of the C++20/23 test sources (tests/demangle/modern/names.txt).  Both
builds read them on standard input, one per line, under each option set of
OPTION_SETS.  A name the older build demangled (its line differs from the
name) must come out identical from the newer one; names the older build
echoed may now demangle.  Printed per option set: how many names the older
build demangled, how many of those changed (with examples), and how many
the newer build demangles in addition.  The exit status is 1 when any
changed.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import itanium_corpus_check  # noqa: E402
import mangled_corpus  # noqa: E402

OPTION_SETS = [[], ["-i"], ["-p"], ["-p", "-i"], ["-t"], ["-s", "java"],
               ["-s", "kelp-v3"], ["-s", "kelp-v3", "-p"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--old", required=True, help="the older untwist")
    parser.add_argument("--new", default="build/release/filter/untwist")
    parser.add_argument("--fixtures",
                        default=itanium_corpus_check.FIXTURE_NAMES)
    parser.add_argument("--examples", type=int, default=3)
    opts = parser.parse_args()

    names = sorted(set(mangled_corpus.collect(everything=True)) |
                   set(itanium_corpus_check.fixture_names(opts.fixtures)))
    text = ("\n".join(names) + "\n").encode()
    changed_total = 0
    print("%d names" % len(names))
    for options in OPTION_SETS:
        old = itanium_corpus_check.run([opts.old] + options, text)
        new = itanium_corpus_check.run([opts.new] + options, text)
        demangled = [(n, o, w) for n, o, w in zip(names, old, new) if o != n]
        changed = [(n, o, w) for n, o, w in demangled if o != w]
        gained = sum(1 for n, o, w in zip(names, old, new)
                     if o == n and w != n)
        changed_total += len(changed)
        print("  options %-18s old build demangles %7d, changed %d, "
              "newly demangled %d" % (" ".join(options) or "(none)",
                                      len(demangled), len(changed), gained))
        for name, o, w in changed[:opts.examples]:
            print("      %s\n        old: %s\n        new: %s" % (name, o, w))
    return 1 if changed_total else 0


if __name__ == "__main__":
    sys.exit(main())
