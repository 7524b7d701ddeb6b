#!/usr/bin/env python3
"""Archives written by veldpack, checked against the peers: llvm-ar lists
the members in order and gives back every member's bytes, llvm-nm shows the
same symbol map, the library's own readers (veldtest1, veldtest2) walk the
archive, and with -D the bytes equal those of `llvm-ar rcsD` on the same
files.  Thin archives are read from another working directory, and failures
leave ARCHIVE as it was.

usage: veldpack_peers.py VELDPACK VELDTEST1 VELDTEST2 MEMBERS_DIR
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

VELDPACK, VELDTEST1, VELDTEST2, MEMBERS = sys.argv[1:5]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, capture_output=True, **kwargs)


def veldpack(args, cwd, **kwargs):
    return run([VELDPACK] + args, cwd, **kwargs)


def members_of(archive, cwd):
    result = run(["llvm-ar", "t", archive], cwd)
    check(result.returncode == 0, "llvm-ar t %s: %r" % (archive, result.stderr))
    return result.stdout.decode().splitlines()


def armap(archive, cwd):
    """The symbol map as llvm-nm shows it: (name, member) pairs in order."""
    result = run(["llvm-nm", "--print-armap", archive], cwd)
    check(result.returncode == 0, "llvm-nm --print-armap %s: %r" % (archive, result.stderr))
    lines = result.stdout.decode().split("\n\n")[0].splitlines()
    if not lines or not lines[0].startswith("Archive map"):
        return []
    return [tuple(line.split(" in ")) for line in lines[1:] if " in " in line]


def read_back(archive, cwd, names, files):
    """llvm-ar and the library both read `archive` as holding `files`."""
    check(members_of(archive, cwd) == names, "%s lists %s" % (archive, names))
    # Every member extracted at once; a name stored more than once is
    # extracted with the N modifier, which picks one of them.
    extracted = tempfile.mkdtemp(prefix="extract_", dir=cwd)
    try:
        result = run(["llvm-ar", "x", os.path.join(cwd, archive)], extracted)
        check(result.returncode == 0, "llvm-ar x %s: %r" % (archive, result.stderr))
        for index, (name, path) in enumerate(zip(names, files)):
            if names.count(name) > 1:
                run(["llvm-ar", "xN", str(names[:index + 1].count(name)),
                     os.path.join(cwd, archive), name], extracted)
            check(contents(os.path.join(extracted, name)) == contents(path),
                  "%s(%s) bytes" % (archive, name))
    finally:
        shutil.rmtree(extracted, ignore_errors=True)
    for walker in (VELDTEST1, VELDTEST2):
        result = run([walker, archive], cwd)
        check(result.returncode == 0,
              "%s %s: %r" % (os.path.basename(walker), archive, result.stdout))


def contents(path):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except OSError:
        return None


def mtimes_fixed(directory, files):
    for name in files:
        os.utime(os.path.join(directory, name), (1700000000, 1700000000))


def compare_with_llvm_ar(work, files, flags, llvm_flags, label):
    """veldpack FLAGS and llvm-ar LLVM_FLAGS on the same files: same bytes."""
    ours, theirs = "ours_%s.a" % label, "theirs_%s.a" % label
    result = veldpack(flags + [ours] + files, work)
    check(result.returncode == 0, "%s: veldpack %r" % (label, result.stderr))
    check(run(["llvm-ar", llvm_flags, theirs] + files, work).returncode == 0,
          "%s: llvm-ar" % label)
    check(contents(os.path.join(work, ours)) == contents(os.path.join(work, theirs)),
          "%s: same bytes as llvm-ar %s" % (label, llvm_flags))
    check(armap(ours, work) == armap(theirs, work), "%s: same map as llvm-ar" % label)
    read_back(ours, work, [os.path.basename(f) for f in files],
              [os.path.join(work, f) for f in files])


def copy_members(work, names):
    """Copies of the members with mode 644, whatever the checkout gave the
    originals: archive headers without -D carry the mode."""
    for name in names:
        shutil.copy(os.path.join(MEMBERS, name), os.path.join(work, name))
        os.chmod(os.path.join(work, name), 0o644)


def ordinary_archives(work):
    avr = ["count.o", "greet.o", "tiny13.o", "mega2560.o", "xmega.o", "tiny10.o", "odd.o",
           "a_rather_long_member_name.o", "another_long_member_name.o"]
    copy_members(work, avr)
    # With -D and a symbol map the layout is the same as llvm-ar's: map,
    # long-name table, members, with the same pads.
    compare_with_llvm_ar(work, avr, ["-D"], "rcsD", "avr")
    compare_with_llvm_ar(work, list(reversed(avr)), ["-D"], "rcsD", "avr_reversed")
    compare_with_llvm_ar(work, avr[:3], ["-D", "--no-symbol-map"], "rcSD", "nomap")
    # The same file twice is stored twice.
    compare_with_llvm_ar(work, ["count.o", "count.o"], ["-D"], "rcsD", "twice")

    # Names of exactly 15 and 16 characters.
    for name in ("fifteen_chars.o", "sixteen_chars.oo"):
        shutil.copy(os.path.join(MEMBERS, "odd.o"), os.path.join(work, name))
    compare_with_llvm_ar(work, ["fifteen_chars.o", "sixteen_chars.oo", "count.o"], ["-D"],
                         "rcsD", "names_15_16")

    # Without -D, headers carry the files' dates, owners and modes.  The
    # mode keeps the file-type bits (100644 for a regular file), where
    # llvm-ar writes the permissions alone (644); the map's date is the
    # time of writing.  Otherwise the same bytes.
    mtimes_fixed(work, ["count.o", "odd.o"])
    os.chmod(os.path.join(work, "odd.o"), 0o640)
    check(veldpack(["stamps.a", "count.o", "odd.o"], work).returncode == 0, "stamps")
    run(["llvm-ar", "rcsU", "stamps_peer.a", "count.o", "odd.o"], work)

    def without_map_date(data):
        return data[:24] + b" " * 12 + data[36:]
    ours = without_map_date(contents(os.path.join(work, "stamps.a")) or b"")
    peer = without_map_date(contents(os.path.join(work, "stamps_peer.a")) or b"")
    check(b"1700000000  " in ours and b"100640  " in ours, "stamps: date and mode")
    check(ours.replace(b"100644  ", b"644     ").replace(b"100640  ", b"640     ") == peer,
          "stamps: as llvm-ar rcsU but for the file-type bits")
    read_back("stamps.a", work, ["count.o", "odd.o"],
              [os.path.join(work, "count.o"), os.path.join(work, "odd.o")])

    # A member that is no object is stored and gives no map entry; with no
    # object at all there is no map, as with llvm-ar.
    with open(os.path.join(work, "notes.txt"), "w") as handle:
        handle.write("not an object\n")
    compare_with_llvm_ar(work, ["notes.txt", "count.o"], ["-D"], "rcsD", "mixed")
    check(set(member for _, member in armap("ours_mixed.a", work)) == {"count.o"},
          "mixed: map entries come from count.o only")
    compare_with_llvm_ar(work, ["notes.txt"], ["-D"], "rcsD", "text")

    # An object without symbols: the map holds the count 0 alone (4 bytes),
    # where llvm-ar pads it to 8 bytes.  The rest is the same.
    check(run(["llvm-objcopy", "--strip-all", "count.o", "stripped.o"], work).returncode == 0,
          "llvm-objcopy --strip-all")
    result = veldpack(["-D", "stripped.a", "stripped.o"], work)
    check(result.returncode == 0, "stripped: %r" % result.stderr)
    run(["llvm-ar", "rcsD", "stripped_peer.a", "stripped.o"], work)
    ours = contents(os.path.join(work, "stripped.a")) or b""
    peer = contents(os.path.join(work, "stripped_peer.a")) or b""
    empty_map = (b"/".ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6) + b"0".ljust(8)
                 + b"4".ljust(10) + b"`\n" + b"\0\0\0\0")
    check(ours[:8] + ours[8 + 64:] == peer[:8] + peer[8 + 68:] and ours[8:8 + 64] == empty_map,
          "stripped: map of count 0, else as llvm-ar")
    read_back("stripped.a", work, ["stripped.o"], [os.path.join(work, "stripped.o")])

    # More members than the open-file cache holds, of sizes on both sides of
    # 64 KiB (small files are read once, large ones twice) and odd and even,
    # objects and data interleaved: the same bytes as llvm-ar.
    sizes = {"at_limit.bin": 65536, "past_limit.bin": 65537, "large.bin": 200001,
             "small_odd.bin": 3, "empty.bin": 0}
    for name, size in sizes.items():
        with open(os.path.join(work, name), "wb") as handle:
            handle.write(bytes((i * 7 + size) & 0xFF for i in range(size)))
    interleaved = []
    for i in range(4):
        interleaved += [avr[i], "past_limit.bin", "notes.txt", avr[i + 4], "small_odd.bin",
                        "at_limit.bin", "large.bin", "empty.bin", "odd.o"]
    compare_with_llvm_ar(work, interleaved, ["-D"], "rcsD", "interleaved")
    compare_with_llvm_ar(work, interleaved, ["-D", "--no-symbol-map"], "rcSD",
                         "interleaved_nomap")

    # A member that is itself an archive is stored whole.
    result = veldpack(["-D", "outer.a", "ours_mixed.a", "odd.o"], work)
    check(result.returncode == 0, "archive member: %r" % result.stderr)
    read_back("outer.a", work, ["ours_mixed.a", "odd.o"],
              [os.path.join(work, "ours_mixed.a"), os.path.join(work, "odd.o")])


def thousands_of_long_names(work):
    names = []
    source = open(os.path.join(MEMBERS, "odd.o"), "rb").read()
    for i in range(3000):
        name = "long_member_name_number_%04d.o" % i
        with open(os.path.join(work, name), "wb") as handle:
            handle.write(source)
        names.append(name)
    compare_with_llvm_ar(work, names, ["-D"], "rcsD", "thousands")
    result = veldpack(["-D", "--cut-names", "cut.a"] + names[:3], work)
    check(result.returncode == 0, "cut names: %r" % result.stderr)
    check(members_of("cut.a", work) == ["long_member_nam"] * 3, "cut names listed cut")


def thin_archives(work):
    """Members in sibling, parent and nested directories of the archive,
    read from another working directory."""
    for sub in ("lib", "src/deep", "other", "elsewhere"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    shutil.copy(os.path.join(MEMBERS, "count.o"), os.path.join(work, "src/deep/count.o"))
    shutil.copy(os.path.join(MEMBERS, "greet.o"), os.path.join(work, "greet.o"))
    shutil.copy(os.path.join(MEMBERS, "odd.o"), os.path.join(work, "lib/odd.o"))
    shutil.copy(os.path.join(MEMBERS, "tiny13.o"), os.path.join(work, "other/Tiny13.o"))
    files = ["src/deep/count.o", "greet.o", "lib/odd.o", "other/Tiny13.o"]
    absolute = os.path.join(work, "lib/odd.o")

    result = veldpack(["-D", "-T", "lib/thin.a"] + files + [absolute], work)
    check(result.returncode == 0, "thin: %r" % result.stderr)
    data = contents(os.path.join(work, "lib/thin.a")) or b""
    check(data.startswith(b"!<thin>\n"), "thin magic")
    # Names as seen from lib/: case kept, '/' between components.
    for stored in (b"../src/deep/count.o/\n", b"../greet.o/\n", b"odd.o/\n",
                   b"../other/Tiny13.o/\n", absolute.encode() + b"/\n"):
        check(stored in data, "thin archive stores %r" % stored)
    check(armap("lib/thin.a", work) == armap("../lib/thin.a", os.path.join(work, "elsewhere")),
          "thin map")
    # llvm-ar lists thin members by their stored paths joined to the
    # archive's directory; the library and llvm-ar find the files from
    # another directory.
    elsewhere = os.path.join(work, "elsewhere")
    archive = os.path.join("..", "lib", "thin.a")
    listed = [os.path.normpath(name) for name in members_of(archive, elsewhere)]
    expected = [os.path.join("..", f) for f in files] + [absolute]
    check(listed == expected, "thin archive lists %r" % listed)
    result = run(["llvm-ar", "p", archive], elsewhere)
    check(result.stdout == b"".join(contents(os.path.join(work, f)) for f in files + [absolute]),
          "thin members read elsewhere")
    for walker in (VELDTEST1, VELDTEST2):
        result = run([walker, archive], elsewhere)
        check(result.returncode == 0, "%s on the thin archive elsewhere: %r"
              % (os.path.basename(walker), result.stdout))

    # Members beside the archive, named from its directory: the same bytes
    # as llvm-ar's thin archive (which stores names as given, relative to
    # the working directory, so elsewhere the two differ).
    lib = os.path.join(work, "lib")
    shutil.copy(os.path.join(MEMBERS, "a_rather_long_member_name.o"), lib)
    compare_thin = ["odd.o", "a_rather_long_member_name.o"]
    result = veldpack(["-D", "-T", "thin_here.a"] + compare_thin, lib)
    check(result.returncode == 0, "thin here: %r" % result.stderr)
    run(["llvm-ar", "rcsDT", "thin_peer.a"] + compare_thin, lib)
    check(contents(os.path.join(lib, "thin_here.a")) == contents(os.path.join(lib, "thin_peer.a")),
          "thin archive: same bytes as llvm-ar rcsDT")
    check(armap("thin_here.a", lib) == armap("thin_peer.a", lib), "thin archive: same map")

    # The archive named absolutely from yet another directory stores the
    # same names.
    result = veldpack(["-D", "-T", os.path.join(work, "lib/thin2.a")]
                      + [os.path.join("..", f) for f in files], elsewhere)
    check(result.returncode == 0, "thin, absolute archive: %r" % result.stderr)
    check(b"//                                              60        `\n"
          b"../src/deep/count.o/\n../greet.o/\nodd.o/\n../other/Tiny13.o/\n"
          in (contents(os.path.join(work, "lib/thin2.a")) or b""),
          "same names from another directory")


def failures_leave_the_archive(work):
    """A failed run leaves ARCHIVE as it was and no temporary file."""
    copy_members(work, ["count.o"])
    existing = b"!<arch>\n" + b"previous contents"
    path = os.path.join(work, "keep.a")

    def attempt(label, args, expected_stderr, **kwargs):
        with open(path, "wb") as handle:
            handle.write(existing)
        before = sorted(os.listdir(work))
        result = veldpack(args, work, **kwargs)
        check(result.returncode == 1, "%s: status %d" % (label, result.returncode))
        check(result.stderr.decode() == expected_stderr,
              "%s: message %r" % (label, result.stderr))
        check(contents(path) == existing, "%s: archive kept" % label)
        check(sorted(os.listdir(work)) == before, "%s: no file left behind" % label)

    attempt("missing member", ["keep.a", "count.o", "gone.o"],
            "veldpack: gone.o: No such file or directory\n")

    # A file larger than a member may be (sizes are 32-bit), sparse.
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as handle:
        handle.truncate((4 << 30) + 2)
    attempt("member too big", ["keep.a", "count.o", "big.bin"],
            "veldpack: keep.a: Error reading big.bin: File too big\n")

    # A member header beyond 4 GiB: found while the map is written, before
    # any member data.  count.o comes right after the big member, whose
    # data alone ends 8 bytes short of 4 GiB.
    with open(big, "wb") as handle:
        handle.truncate((4 << 30) - 8)
    attempt("member past 4 GiB", ["keep.a", "big.bin", "count.o"],
            "veldpack: keep.a: File truncated\n")
    os.unlink(big)

    # A full disk: the file-size limit stops the writing part-way.
    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (300, 300))
    attempt("full disk", ["keep.a", "count.o"],
            "veldpack: keep.a: File too large\n", preexec_fn=small_files)


def main():
    top = tempfile.mkdtemp(prefix="veldpack_peers_")
    try:
        for step in (ordinary_archives, thousands_of_long_names, thin_archives,
                     failures_leave_the_archive):
            work = os.path.join(top, step.__name__)
            os.makedirs(work)
            step(work)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all archives read back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
