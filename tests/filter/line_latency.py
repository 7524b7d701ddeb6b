#!/usr/bin/env python3
"""Each output line of the filter leaves the program before it waits for
more input: feed untwist through a pipe one piece at a time (a line, a burst
of lines, lines with the start of the next) and require every line finished
so far to arrive before the next piece is written.

Usage: line_latency.py PATH-TO-UNTWIST
"""
import os
import select
import subprocess
import sys

# Generous: the answer is due at once; this only keeps a fault from hanging.
WAIT_SECONDS = 20


def read_lines(stream, count, pending):
    """Reads count complete lines from stream, or fails on a wait."""
    while pending.count(b"\n") < count:
        ready, _, _ = select.select([stream], [], [], WAIT_SECONDS)
        if not ready:
            sys.exit("no output after %d s; got so far: %r" % (WAIT_SECONDS, pending))
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            sys.exit("output ended early; got: %r" % pending)
        pending += chunk
    lines = pending.split(b"\n")
    return lines[:count], b"\n".join(lines[count:])


def main():
    proc = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    exchanges = [
        (b"_Z1fv\n", [b"f()"]),
        (b"call _Z1gi here\n", [b"call g(int) here"]),
        (b"not a name\n", [b"not a name"]),
        # A burst: both lines are read at once and both must come out.
        (b"_Z1hv\n_Z1kc\n", [b"h()", b"k(char)"]),
        (b"\n", [b""]),
        # A finished line read together with the start of the next, inside
        # a name or between names: the line must not wait for the rest.
        (b"_Z1fv\n_Z1g", [b"f()"]),
        (b"i\nx\n, ", [b"g(int)", b"x"]),
        (b"y\n", [b", y"]),
    ]
    pending = b""
    for piece, expected in exchanges:
        proc.stdin.write(piece)
        proc.stdin.flush()
        got, pending = read_lines(proc.stdout, len(expected), pending)
        if got != expected:
            sys.exit("want %r, got %r" % (expected, got))
    proc.stdin.write(b"_Z1fv")  # no final newline: flushed at end of input
    proc.stdin.close()
    rest = pending + proc.stdout.read()
    if rest != b"f()" or proc.wait() != 0:
        sys.exit("end of input: got %r, status %s" % (rest, proc.returncode))
    print("%d passed, 0 failed" % (len(exchanges) + 1))


if __name__ == "__main__":
    main()
