#!/usr/bin/env python3
"""Cross-checks untwist against llvm-cxxfilt on real mangled names.

Run by hand from the repository root after a release build:

    bench/itanium_corpus_check.py [--all-libraries] [--examples N]

Two corpora are read: the C++ names of the machine's shared libraries, and
the names clang++ gives the C++20/23 sources of the tests
(tests/demangle/modern/names.txt).  Every name is fed to both programs on
standard input, one per line; untwist runs with -i so that both use the
short forms of the standard substitutions.  For each corpus the script
counts names both demangle the same, names whose texts differ, names only
one of them demangles, and sorts the differences into known kinds (see
KINDS), printing a few examples of each and of anything it cannot place.

The exit status is 1 when untwist leaves unchanged any name that
llvm-cxxfilt demangles.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mangled_corpus  # noqa: E402

# Names untwist rejects although llvm-cxxfilt reads them, by the form that
# is missing.  The first matching test names the form; none is known to
# remain.
REJECTED_FORMS = []

FIXTURE_NAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "..", "tests", "demangle", "modern", "names.txt")

# Kinds of textual difference, each a test on (untwist text, peer text).
KINDS = [
    ("lambda and unnamed type: {lambda(...)#N} against 'lambda'(...)",
     lambda o, p: "{lambda" in o or "{unnamed type#" in o),
    ("floating-point literal: (double)[hex image] against 0x1.8p+0",
     lambda o, p: re.search(r"\)\[[0-9a-f]+\]", o) is not None),
    ("fold expression: ({parm#1} + ...) against ((fp...) + ...)",
     lambda o, p: " ...)" in o or "(... " in o),
    ("string literal argument: string literal against \"<char const [N]>\"",
     lambda o, p: "string literal" in o),
    ("reference temporary #N for x against reference temporary for x",
     lambda o, p: o.startswith("reference temporary #")),
    ("template constructor: its arguments shown (A::A<int>(...))",
     lambda o, p: re.sub(r"<[^<>]*>\(", "(", o) == p),
    ("expressions: {parm#N}, spacing of operators and casts, decltype (...)",
     lambda o, p: "{parm#" in o or "decltype (" in o or "sizeof (" in o
     or re.search(r"\)(==|!=|<=|>=|&&|\|\||[-+*/<>&|^%])\(", o) is not None),
    ("template operator: operator<< <T> against operator<<<T>",
     lambda o, p: re.search(r"operator\S* <", o) is not None),
    ("address of a member function without its parameter list",
     lambda o, p: "&(" in p),
    ("clone suffix: [clone .x] against (.x)", lambda o, p: "[clone " in o),
    ("decltype(nullptr) against std::nullptr_t",
     lambda o, p: "std::nullptr_t" in p),
    ("vector type: __vector(N) against vector[N]",
     lambda o, p: "__vector(" in o),
    ("special-name wording (TLS init/wrapper and the like)",
     lambda o, p: o.split(" for ")[0] != p.split(" for ")[0]
     and " for " in o),
    ("declarator spacing: (*(...)) against (* (...))",
     lambda o, p: o.replace(" ", "") == p.replace(" ", "")),
    ("template parameter resolved where printed, not where parsed",
     lambda o, p: len(o) != len(p)),
]


def run(argv, text):
    proc = subprocess.run(argv, input=text, capture_output=True, check=True)
    return proc.stdout.decode("latin-1").split("\n")


def classify(value, kinds):
    for label, test in kinds:
        if test(*value):
            return label
    return "other"


def compare(title, names, opts):
    """Prints the figures of one corpus; returns how many names llvm-cxxfilt
    demangles that untwist leaves unchanged."""
    text = ("\n".join(names) + "\n").encode()
    ours = run([opts.untwist, "-i"], text)
    peer = run([opts.peer], text)

    counts = collections.Counter()
    rejected = collections.defaultdict(list)
    differing = collections.defaultdict(list)
    for name, o, p in zip(names, ours, peer):
        ours_ok, peer_ok = o != name, p != name
        if ours_ok and peer_ok:
            if o == p:
                counts["same text"] += 1
            else:
                counts["both demangle, texts differ"] += 1
                differing[classify((o, p), KINDS)].append((name, o, p))
        elif peer_ok:
            counts["only llvm-cxxfilt demangles"] += 1
            rejected[classify((name,), REJECTED_FORMS)].append((name, "", p))
        elif ours_ok:
            counts["only untwist demangles"] += 1
        else:
            counts["neither demangles"] += 1

    print("%s: %d names" % (title, len(names)))
    for key, value in counts.most_common():
        print("  %-32s %7d" % (key, value))
    for heading, groups in (("Rejected by untwist, by form:", rejected),
                            ("Texts that differ, by kind:", differing)):
        print(heading)
        for label, rows in sorted(groups.items(), key=lambda kv: -len(kv[1])):
            print("  %6d  %s" % (len(rows), label))
            for name, o, p in rows[:opts.examples]:
                print("          %s" % name)
                if o:
                    print("            untwist: %s" % o[:200])
                print("            peer:    %s" % p[:200])
    return counts["only llvm-cxxfilt demangles"]


def fixture_names(path):
    with open(path) as f:
        return [line.strip() for line in f if line.startswith("_Z")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--untwist", default="build/release/filter/untwist")
    parser.add_argument("--peer", default="llvm-cxxfilt")
    parser.add_argument("--all-libraries", action="store_true")
    parser.add_argument("--fixtures", default=FIXTURE_NAMES,
                        help="file of names from the C++20/23 sources")
    parser.add_argument("--examples", type=int, default=2)
    opts = parser.parse_args()

    missed = compare("libraries", mangled_corpus.collect(opts.all_libraries),
                     opts)
    missed += compare("C++20/23 fixtures", fixture_names(opts.fixtures), opts)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
