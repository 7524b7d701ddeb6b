#!/usr/bin/env python3
"""What veldconv, veldlink and veldpack do with each kind of output name.

    output_paths.py VELDCONV VELDLINK VELDPACK VELDLINK_FIXTURES

Every row of the table below is run for every program, in a directory of
its own that the row fills: a new name, a regular file with an unusual
mode, symbolic links, a FIFO with a reader, "-" on a pipe and on a file,
device nodes made with mknod (only as root, and only where the host lets
them be opened; skipped with the reason otherwise), a directory, and
writes that fail (a full device, the file-size limit).  The output of
every successful row must be the bytes the program writes to a new file.
"""
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading

SREC = ("S00600004844521B\n"
        "S1130000285F245F2212226A000424290008237C2A\n"
        "S9030000FC\n")


def programs(veldconv, veldlink, veldpack, fixtures):
    veldconv, veldlink, veldpack, fixtures = map(os.path.abspath,
                                                 (veldconv, veldlink, veldpack, fixtures))
    objects = [os.path.join(fixtures, "m328p", name)
               for name in ("crt.o", "io.o", "main.o", "libutil.a")]
    return [
        # name, path, argv for an output, input files made in the directory,
        # whether "-" is standard output
        ("veldconv", veldconv, lambda out: ["-I", "srec", "-O", "ihex", "in.srec", out],
         {"in.srec": SREC}, True),
        ("veldlink", veldlink, lambda out: ["-o", out] + objects, {}, True),
        ("veldpack", veldpack, lambda out: ["-D", out, "notes.txt", "b.bin"],
         {"notes.txt": "text\n", "b.bin": "\x00\x01\x02"}, False),
    ]


class Skip(Exception):
    pass


def run(path, argv, cwd, stdout=subprocess.PIPE, limit=None):
    def preexec():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([os.path.basename(path)] + argv, executable=path, cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=preexec)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_devices(work):
    """Makes a null-like and a full-like character device in `work`."""
    if os.geteuid() != 0:
        raise Skip("making device nodes needs root")
    try:
        os.mknod(os.path.join(work, "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.mknod(os.path.join(work, "full"), stat.S_IFCHR | 0o666, os.makedev(1, 7))
        os.close(os.open(os.path.join(work, "full"), os.O_WRONLY))
    except OSError as e:
        raise Skip("device nodes cannot be made or opened here: %s" % e.strerror)


def is_char_device(path):
    return stat.S_ISCHR(os.lstat(path).st_mode)


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# Each row: (description, function(ctx) -> list of problems).  ctx gives
# the program's name, a run function, the expected bytes, the work
# directory and whether "-" is standard output.

def new_name(ctx):
    proc = ctx.run("out")
    return ctx.expect_ok(proc) + ctx.expect_bytes("out") + ctx.expect_entries(["out"])


def regular_file_keeps_its_mode(ctx):
    write(ctx.path("out"), b"old contents")
    os.chmod(ctx.path("out"), 0o604)
    proc = ctx.run("out")
    problems = ctx.expect_ok(proc) + ctx.expect_bytes("out") + ctx.expect_entries(["out"])
    if mode_of(ctx.path("out")) != 0o604:
        problems.append("mode %o, want 604" % mode_of(ctx.path("out")))
    return problems


def symbolic_links(ctx):
    os.mkdir(ctx.path("sub"))
    write(ctx.path("sub/real"), b"old contents")
    os.chmod(ctx.path("sub/real"), 0o640)
    os.symlink("sub/real", ctx.path("link"))
    os.symlink(ctx.path("link"), ctx.path("chain"))
    os.symlink("sub/absent", ctx.path("dangling"))
    problems = []
    for name, target in (("link", "sub/real"), ("chain", "sub/real"), ("dangling", "sub/absent")):
        os.chmod(ctx.path("sub/real"), 0o640)
        proc = ctx.run(name)
        problems += ctx.expect_ok(proc) + ctx.expect_bytes(target)
        if not os.path.islink(ctx.path(name)):
            problems.append("%s is no longer a link" % name)
    if mode_of(ctx.path("sub/real")) != 0o640:
        problems.append("the linked file's mode is %o, want 640" % mode_of(ctx.path("sub/real")))
    problems += ctx.expect_entries(["sub", "link", "chain", "dangling"])
    problems += ctx.expect_entries(["real", "absent"], "sub")
    return problems


def fifo_with_reader(ctx):
    os.mkfifo(ctx.path("pipe"))
    received = []

    def reader():
        with open(ctx.path("pipe"), "rb") as f:
            received.append(f.read())
    thread = threading.Thread(target=reader)
    thread.start()
    proc = ctx.run("pipe")
    thread.join(60)
    problems = ctx.expect_ok(proc)
    if received != [ctx.expected]:
        problems.append("the FIFO's reader got %r" % (received[:1],))
    if not stat.S_ISFIFO(os.lstat(ctx.path("pipe")).st_mode):
        problems.append("the FIFO was replaced")
    return problems + ctx.expect_entries(["pipe"])


def dash_on_a_pipe(ctx):
    proc = ctx.run("-")
    if not ctx.dash_is_stdout:
        return ctx.expect_refusal(proc)
    problems = ctx.expect_ok(proc, stdout=ctx.expected)
    return problems + ctx.expect_entries([])


def dash_on_a_file(ctx):
    if not ctx.dash_is_stdout:
        return []
    with open(ctx.path("redirected"), "wb") as out:
        out.write(b"before\n")
        out.flush()
        proc = ctx.run("-", stdout=out)
    problems = ctx.expect_ok(proc)
    if read(ctx.path("redirected")) != b"before\n" + ctx.expected:
        problems.append("standard output's file holds %r" % read(ctx.path("redirected"))[:80])
    return problems + ctx.expect_entries(["redirected"])


def null_device(ctx):
    make_devices(ctx.work)
    proc = ctx.run("null")
    problems = ctx.expect_ok(proc)
    for name in ("null", "full"):
        if not is_char_device(ctx.path(name)):
            problems.append("%s is no longer a device" % name)
    return problems + ctx.expect_entries(["null", "full"])


def full_device(ctx):
    make_devices(ctx.work)
    proc = ctx.run("full")
    problems = ctx.expect_failure(proc, "full: No space left on device")
    if not is_char_device(ctx.path("full")):
        problems.append("full is no longer a device")
    problems += ctx.expect_entries(["null", "full"])
    if ctx.dash_is_stdout:
        with open(ctx.path("full"), "wb") as out:
            proc = ctx.run("-", stdout=out)
        problems += ctx.expect_failure(proc, "-: No space left on device")
    return problems


def file_size_limit(ctx):
    write(ctx.path("out"), b"old contents")
    proc = ctx.run("out", limit=16)
    problems = ctx.expect_failure(proc, "out: File too large")
    if read(ctx.path("out")) != b"old contents":
        problems.append("the old output was changed")
    return problems + ctx.expect_entries(["out"])


def directory(ctx):
    os.mkdir(ctx.path("dir"))
    proc = ctx.run("dir")
    # veldlink says which step failed.
    message = "dir: cannot create: Is a directory" if ctx.name == "veldlink" else \
        "dir: Is a directory"
    return ctx.expect_failure(proc, message) + ctx.expect_entries(["dir"])


ROWS = [
    ("a new name", new_name),
    ("a regular file with mode 604", regular_file_keeps_its_mode),
    ("symbolic links, chained and dangling", symbolic_links),
    ("a FIFO with a reader", fifo_with_reader),
    ("- with standard output on a pipe", dash_on_a_pipe),
    ("- with standard output on a file", dash_on_a_file),
    ("a null device", null_device),
    ("a full device, by name and as standard output", full_device),
    ("a regular file past the file-size limit", file_size_limit),
    ("a directory", directory),
]


class Context:
    def __init__(self, name, path, argv_for, inputs, dash_is_stdout, expected, work):
        self.name, self.program, self.argv_for = name, path, argv_for
        self.inputs, self.dash_is_stdout = set(inputs), dash_is_stdout
        self.expected, self.work = expected, work
        for rel, text in inputs.items():
            write(self.path(rel), text.encode("latin-1"))

    def path(self, rel):
        return os.path.join(self.work, rel)

    def run(self, out, stdout=subprocess.PIPE, limit=None):
        return run(self.program, self.argv_for(out), self.work, stdout, limit)

    def expect_ok(self, proc, stdout=b""):
        problems = []
        if proc.returncode != 0 or proc.stderr:
            problems.append("status %d, stderr %r" % (proc.returncode, proc.stderr))
        if proc.stdout is not None and proc.stdout != stdout:
            problems.append("standard output %r" % proc.stdout[:80])
        return problems

    def expect_failure(self, proc, message):
        want = ("%s: %s\n" % (self.name, message)).encode()
        if proc.returncode == 1 and proc.stderr == want:
            return []
        return ["status %d, stderr %r; want 1, %r" % (proc.returncode, proc.stderr, want)]

    def expect_refusal(self, proc):
        return self.expect_failure(
            proc, "-: an archive is not written to standard output (./- names a file)") + \
            self.expect_entries([])

    def expect_bytes(self, rel):
        got = read(self.path(rel))
        return [] if got == self.expected else ["%s holds %r" % (rel, got[:80])]

    def expect_entries(self, names, rel="."):
        """The directory holds `names` (besides the inputs): nothing left behind."""
        got = set(os.listdir(self.path(rel)))
        if rel == ".":
            got -= self.inputs
        return [] if got == set(names) else ["%s holds %s" % (rel, sorted(got))]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    failed = skipped = passed = 0
    for name, path, argv_for, inputs, dash in programs(*sys.argv[1:]):
        with tempfile.TemporaryDirectory() as reference:
            ctx = Context(name, path, argv_for, inputs, dash, None, reference)
            proc = ctx.run("reference")
            if proc.returncode != 0:
                print("FAIL %s: the reference output: %r" % (name, proc.stderr))
                failed += 1
                continue
            expected = read(ctx.path("reference"))
        for description, row in ROWS:
            with tempfile.TemporaryDirectory() as work:
                try:
                    problems = row(Context(name, path, argv_for, inputs, dash, expected, work))
                except Skip as reason:
                    print("SKIP %s, %s: %s" % (name, description, reason))
                    skipped += 1
                    continue
            if problems:
                failed += 1
                print("FAIL %s, %s:\n  %s" % (name, description, "\n  ".join(problems)))
            else:
                passed += 1
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
