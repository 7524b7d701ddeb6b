"""Collects real mangled C++ names from the shared libraries on this machine.

Shared by the benchmark and the cross-check: each library's dynamic symbols
are listed with llvm-nm, version suffixes ("@@VERSION") are cut off, and
every distinct name that starts with _Z is kept, sorted.

The libraries are those in the dynamic linker's cache.  By default the
largest few that export many C++ names are read (large C++ code bases bring
lambdas, ABI tags and expressions in template arguments); with everything,
every library is read.
"""
import os
import subprocess

DEFAULT_LIBRARY_COUNT = 3
MIN_NAMES_FOR_DEFAULT = 1000


def cached_libraries():
    """Paths of the shared libraries the dynamic linker knows, largest first."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True,
                             text=True).stdout
    paths = set()
    for line in listing.splitlines():
        if "=>" in line:
            path = line.split("=>", 1)[1].strip()
            if os.path.isfile(path):
                paths.add(os.path.realpath(path))
    return sorted(paths, key=lambda p: (-os.path.getsize(p), p))


def names_of(path, nm):
    proc = subprocess.run([nm, "-D", "--defined-only", path],
                          capture_output=True, text=True, errors="replace")
    names = set()
    for line in proc.stdout.splitlines():
        fields = line.split()
        if fields:
            name = fields[-1].split("@", 1)[0]
            if name.startswith("_Z"):
                names.add(name)
    return names


def collect(everything=False, nm="llvm-nm"):
    names = set()
    chosen = 0
    for path in cached_libraries():
        found = names_of(path, nm)
        if everything:
            names |= found
        elif len(found) >= MIN_NAMES_FOR_DEFAULT:
            names |= found
            chosen += 1
            if chosen == DEFAULT_LIBRARY_COUNT:
                break
    return sorted(names)
