# The standard-input filter reads its input in blocks; a name, a line end or
# the 32766-character cut at the edge of a block must come out as anywhere
# else.  Inputs read from a file arrive in blocks of exactly the size the
# program asks for (4096 bytes or 65536 for the usual C library buffers);
# from a pipe they arrive in whatever pieces the writer left.

# Separators of every kind: blank, comma, line end, tab, NUL, high byte.
FILLER = b" ,\n\t\0\xff"


def filler(size, start=0):
    return bytes(FILLER[(start + i) % len(FILLER)] for i in range(size))


def build(placements, size):
    stdin, stdout = b"", b""
    for offset, mangled, readable in placements:
        gap = filler(offset - len(stdin), len(stdin))
        stdin += gap + mangled
        stdout += gap + readable
    gap = filler(size - len(stdin), len(stdin))
    return stdin + gap, stdout + gap


def name(letter):
    return (b"_Z1" + letter + b"v", letter + b"()")


def at(offset, letter, edge):
    """A name that ends at, starts at or straddles offset."""
    mangled, readable = name(letter)
    start = {"ends": offset - len(mangled), "starts": offset,
             "straddles": offset - 2}[edge]
    return (start, mangled, readable)


BLOCK_EDGES = build(
    [at(4096, b"a", "ends"), at(8192, b"b", "starts"),
     at(12288, b"c", "straddles"), at(65536, b"d", "ends"),
     at(131072, b"e", "starts"), at(196608, b"f", "straddles"),
     # A line end as the last byte of a block, a name at the next.
     (262144 - 1, b"\n_Z1gv", b"\ng()"),
     # A name that ends the input exactly at the end of a block.
     at(327680, b"h", "ends")],
    327680)

RUN = b"A" * 40000
CUT_LENGTH = 32766


def run_output(run):
    """What -s fern makes of one run: each piece of up to 32766 characters
    in angle brackets, the character after each full piece echoed."""
    out = b""
    while len(run) > CUT_LENGTH:
        out += b"<" + run[:CUT_LENGTH] + b">" + run[CUT_LENGTH:CUT_LENGTH + 1]
        run = run[CUT_LENGTH + 1:]
    return out + (b"<" + run + b">" if run else b"")


def cut_at_block_edge(next_byte, rest):
    """A run whose 32766th character is the last byte of the first 65536-byte
    block, then next_byte (echoed whatever it is) and rest."""
    lead = b"," * (65536 - CUT_LENGTH)
    return (lead + b"A" * CUT_LENGTH + next_byte + rest,
            lead + run_output(b"A" * CUT_LENGTH) + next_byte
            + run_output(rest[:-1]) + rest[-1:])


CASES = []
for how in ("file", "pipe"):
    def case(title, stdin, stdout, args=()):
        row = dict(name="%s (%s)" % (title, how), args=list(args),
                   stdout=stdout)
        if how == "file":
            row.update(files={"input": stdin}, stdin_file="input")
        else:
            row.update(stdin=stdin)
        CASES.append(row)

    case("names ending at, starting at and straddling block edges",
         *BLOCK_EDGES)
    case("the character after a full buffer is the first of a block",
         *cut_at_block_edge(b"A", b"AAA\n"), args=["-s", "fern"])
    case("a full buffer ends at a block edge, a separator follows",
         *cut_at_block_edge(b",", b"A\n"), args=["-s", "fern"])

CASES += [
    dict(name="a run of 32767 characters: the last is echoed",
         args=["-s", "fern"], stdin=b"A" * 32767,
         stdout=run_output(b"A" * 32767)),
    dict(name="a run of 32768 characters: the last starts a new name",
         args=["-s", "fern"], stdin=b"A" * 32768 + b"\n",
         stdout=run_output(b"A" * 32768) + b"\n"),
    dict(name="two full buffers and the rest", args=["-s", "fern"],
         stdin=RUN * 2 + b"\n", stdout=run_output(RUN * 2) + b"\n"),
    dict(name="CR LF line ends around names",
         stdin=b"_Z1fv\r\n\r\n_Z1gv\r\n", stdout=b"f()\r\n\r\ng()\r\n"),
]
