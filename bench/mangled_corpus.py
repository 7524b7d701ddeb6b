"""Collects real mangled C++ names from the shared libraries on this machine.

Shared by the benchmark and the cross-check: each library's dynamic symbols
are listed with llvm-nm, version suffixes ("@@LLVM_14") are cut off, and every
distinct name that starts with _Z is kept, sorted.
"""
import glob
import subprocess

# Large C++ libraries first; any others found in the same directory add
# variety (lambdas, ABI tags, expressions in template arguments).
PREFERRED = [
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/x86_64-linux-gnu/libclang-cpp.so.14",
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
]


def library_paths(everything):
    paths = [p for p in PREFERRED if glob.glob(p)]
    if everything:
        paths += sorted(set(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"))
                        - set(paths))
    return paths


def collect(everything=False, nm="llvm-nm"):
    names = set()
    for path in library_paths(everything):
        proc = subprocess.run([nm, "-D", "--defined-only", path],
                              capture_output=True, text=True,
                              errors="replace")
        for line in proc.stdout.splitlines():
            fields = line.split()
            if not fields:
                continue
            name = fields[-1].split("@", 1)[0]
            if name.startswith("_Z"):
                names.add(name)
    return sorted(names)
