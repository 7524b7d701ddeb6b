#!/usr/bin/env python3
"""The Itanium-ABI demangler in process against LLVM's itaniumDemangle.

Run by hand from the repository root after a release build (the program is
built where LLVM's demangler library and headers are installed, Debian's
llvm-14-dev):

    bench/itanium_in_process.py [--rounds R] [--all-libraries]

The names are the C++ names of the machine's shared libraries
(mangled_corpus.py).  The program bench/itanium_in_process (built from
itanium_in_process.cc) demangles all of them in rounds that alternate
between the two demanglers and prints ns/name of each (best round), the
ratio, and the largest heap one call holds for each.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mangled_corpus  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=os.path.join(
        os.path.dirname(HERE), "build", "release", "bench",
        "itanium_in_process"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--all-libraries", action="store_true")
    opts = parser.parse_args()
    names = mangled_corpus.collect(everything=opts.all_libraries)
    data = "".join(name + "\n" for name in names).encode()
    return subprocess.run([opts.program, str(opts.rounds)],
                          input=data).returncode


if __name__ == "__main__":
    sys.exit(main())
