#!/usr/bin/env python3
"""Worst-case scan of the demanglers, or a dump of their outputs.

Run by hand from the repository root after a release build:

    bench/demangle_worst_case.py [--program P] [--extra FILE]... [options]

Seeds are the names of the test tables (tests/**/untwist.*.table.py), the
string literals of the demangler's unit tests, pack expansions, a sample of real names from
the bench corpus (mangled_corpus.py), names made from those by small random
edits, and the names of every --extra file (one per line, or the name column
of a tab-separated file whose lines start with an option word).  They are
handed to the C++ program demangle_worst_case (bench/demangle_worst_case.cc,
built with the release preset), which repeats pieces of each seed, demangles
the results in every style and prints the slowest inputs grown up to 32,767
bytes with their times and time per input byte.

With --print the program instead prints every seed's demangling in every
style and with each of several option words, one line each; two builds are
compared by diffing that output.  With --seeds the seed list itself is
printed.
"""
import argparse
import glob
import os
import random
import re
import runpy
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import mangled_corpus  # noqa: E402

LITERAL = re.compile(rb'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {b"n": b"\n", b"t": b"\t", b"\\": b"\\", b'"': b'"', b"0": b"\0"}


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"\\" and i + 1 < len(text):
            nxt = text[i + 1:i + 2]
            if nxt == b"x":
                digits = re.match(rb"[0-9a-fA-F]{1,2}", text[i + 2:])
                if digits:
                    out.append(int(digits.group(0), 16))
                    i += 2 + len(digits.group(0))
                    continue
            out += ESCAPES.get(nxt, nxt)
            i += 2
        else:
            out += text[i:i + 1]
            i += 1
    return bytes(out)


def usable(name):
    return name and b"\0" not in name and b"\n" not in name and \
        len(name) < 4096


def table_names():
    names = set()
    pattern = os.path.join(ROOT, "tests", "**", "untwist.*.table.py")
    for path in glob.glob(pattern, recursive=True):
        for case in runpy.run_path(path).get("CASES", []):
            for arg in case.get("args", []):
                names.add(arg.encode("latin-1"))
            stdin = case.get("stdin", b"")
            if isinstance(stdin, str):
                stdin = stdin.encode("latin-1")
            for line in stdin.splitlines():
                names.add(line)
                names.update(re.findall(rb"[A-Za-z0-9_$.]+", line))
    return names


def unit_test_names():
    names = set()
    for path in glob.glob(os.path.join(ROOT, "tests", "demangle", "*.cc")) + \
            glob.glob(os.path.join(ROOT, "tests", "filter", "*.cc")):
        with open(path, "rb") as handle:
            for literal in LITERAL.findall(handle.read()):
                names.add(unescape(literal))
    return names


def pack_names():
    """Pack expansions: the scanner grows the pack (each element is a piece
    of its own) or the number of expansions and template arguments."""
    elements = [b"o", b"PKc", b"1AIiE", b"Li0E", b"i"]
    names = set()
    for element in elements:
        pack = b"_Z1fIJ" + element * 4 + b"EEv"
        names.update([pack + b"DpT_", pack + b"DpT_DpRT_",
                      pack + b"DpPFvDpT_E", b"_Z1fIiJ" + element * 4 + b"EEvDpT0_T_"])
    # A pattern sharing subtrees through substitutions before its pack.
    names.add(b"_Z1fIJEEvDp1CI1A1BIS1_S1_ES2_IS3_S3_ES2_IS4_S4_ES2_IS5_S5_E"
              b"T_EDpS7_")
    # A lambda's parameters naming its declared template parameters.
    names.add(b"_ZZ1fvENUlTyTyTyTyT2_T1_T5_T_E_E")
    return names


def extra_names(path):
    names = set()
    with open(path, "rb") as handle:
        for line in handle.read().splitlines():
            if line.startswith(b"#"):
                continue
            fields = line.split(b"\t")
            if len(fields) >= 2 and re.fullmatch(rb"[0-9a-fA-F]+", fields[0]):
                names.add(fields[1])
            else:
                names.add(line)
    return names


def mutated(names, count, rng):
    """Names made by small random edits and splices of the given ones."""
    alphabet = b"_0123456789QKtTBNnXYZzFPRAMOCVuSUJGIHLEWmeviclsxbwrdf$.<>"
    pool = sorted(names)
    out = set()
    while pool and len(out) < count:
        name = bytearray(rng.choice(pool))
        for _ in range(rng.randint(1, 3)):
            kind = rng.randrange(4)
            at = rng.randrange(len(name) + 1)
            if kind == 0:
                name[at:at] = bytes([rng.choice(alphabet)])
            elif kind == 1 and name:
                del name[min(at, len(name) - 1)]
            elif kind == 2 and name:
                name[min(at, len(name) - 1)] = rng.choice(alphabet)
            else:
                other = rng.choice(pool)
                cut = rng.randrange(len(other) + 1)
                name[at:] = other[cut:]
        out.add(bytes(name))
    return out


def collect(args):
    rng = random.Random(args.random_seed)
    names = table_names() | unit_test_names() | pack_names()
    for path in args.extra:
        names |= extra_names(path)
    if args.corpus:
        corpus = [n.encode() for n in mangled_corpus.collect()]
        rng.shuffle(corpus)
        names |= set(corpus[:args.corpus])
    names |= mutated(names, args.mutations, rng)
    return sorted(n for n in names if usable(n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(
        ROOT, "build", "release", "bench", "demangle_worst_case"))
    parser.add_argument("--extra", action="append", default=[],
                        help="file of further seed names")
    parser.add_argument("--corpus", type=int, default=300,
                        help="real names sampled from the corpus")
    parser.add_argument("--mutations", type=int, default=2000)
    parser.add_argument("--random-seed", type=int, default=1)
    parser.add_argument("--seeds", action="store_true",
                        help="print the seed names and stop")
    parser.add_argument("--print", action="store_true",
                        help="print every demangling instead of timing")
    args, rest = parser.parse_known_args()
    seeds = collect(args)
    data = b"".join(n + b"\n" for n in seeds)
    if args.seeds:
        sys.stdout.buffer.write(data)
        return 0
    command = [args.program] + (["--print"] if args.print else []) + rest
    return subprocess.run(command, input=data).returncode


if __name__ == "__main__":
    sys.exit(main())
