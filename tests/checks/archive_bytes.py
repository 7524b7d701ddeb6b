"""Builds small damaged archives byte by byte for the command-line tables.

Each builder returns the bytes of one archive; CASES_DAMAGED lists them with
what each of the two check programs must answer.
"""
import struct


def header(name, size, trailer=b"`\n", size_field=None):
    """A 60-byte member header with blank-padded fields."""
    name = name.encode() if isinstance(name, str) else name
    size_text = (size_field if size_field is not None else str(size)).encode()
    fields = (name.ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6)
              + b"644".ljust(8) + size_text.ljust(10))
    assert len(fields) == 58
    return fields + trailer


def member(name, data, **kwargs):
    """Header, data and the pad byte that keeps the next header even."""
    pad = b"\n" if len(data) % 2 else b""
    return header(name, len(data), **kwargs) + data + pad


def svr4_map(positions_and_names, count=None):
    count = len(positions_and_names) if count is None else count
    body = struct.pack(">I", count)
    body += b"".join(struct.pack(">I", pos) for pos, _ in positions_and_names)
    body += b"".join(name.encode() + b"\0" for _, name in positions_and_names)
    return member("/", body)


ARCH = b"!<arch>\n"
THIN = b"!<thin>\n"
TEXT = b"plain member data\n"

# (case name, archive bytes, veldtest1 line or None, veldtest2 line or None)
# A line of None means the program succeeds silently.
NOT_RECOGNISED = ("veld_check_format", "not an archive")
NO_MEMBER = (None, "error opening archive member")
FINE = (None, None)


def damaged_archives():
    long_names = b"a_long_member_name.o/\n"
    return [
        ("magic cut short", b"!<ar", *NOT_RECOGNISED),
        ("unknown magic", b"!<arx>\n" + member("a.o/", TEXT), *NOT_RECOGNISED),
        ("header cut short", ARCH + header("a.o/", 4)[:30], *NO_MEMBER),
        ("header trailer is wrong",
         ARCH + member("a.o/", TEXT, trailer=b"XX"), *NO_MEMBER),
        ("size field holds only blanks",
         ARCH + header("a.o/", 0, size_field="") + TEXT, *NO_MEMBER),
        ("size field is not a number",
         ARCH + header("a.o/", 0, size_field="x12") + TEXT, *NO_MEMBER),
        ("size runs far past the end of the file",
         ARCH + header("a.o/", 0, size_field="4000000000") + TEXT, *FINE),
        ("member data cut short",
         ARCH + header("a.o/", 500) + TEXT, *FINE),
        ("long-name reference past the table",
         ARCH + member("//", long_names) + member("/22", TEXT), *NO_MEMBER),
        ("long-name reference inside the table",
         ARCH + member("//", long_names) + member("/0", TEXT), *FINE),
        ("long-name reference that is not a number",
         ARCH + member("//", long_names) + member("/-1", TEXT), *NO_MEMBER),
        ("long-name table cut short",
         ARCH + header("//", 100) + long_names, *NOT_RECOGNISED),
        ("long-name table whose size is all ones",
         ARCH + header("//", 0, size_field="4294967295") + long_names,
         *NOT_RECOGNISED),
        ("symbol map count runs past the map",
         ARCH + svr4_map([(8, "f")], count=1000) + member("a.o/", TEXT),
         *NOT_RECOGNISED),
        ("symbol map cut inside its count",
         ARCH + header("/", 4) + b"\0\0", *NOT_RECOGNISED),
        ("symbol map names missing",
         ARCH + member("/", struct.pack(">II", 2, 8)) + member("a.o/", TEXT),
         *NOT_RECOGNISED),
        ("symbol map with fewer names than its count",
         ARCH + member("/", struct.pack(">III", 2, 82, 82) + b"one\0")
         + member("a.o/", TEXT), *FINE),
        ("64-bit symbol map",
         ARCH + member("/SYM64/", b"\0" * 8) + member("a.o/", TEXT),
         *NOT_RECOGNISED),
        ("BSD symbol map whose entries do not fit",
         ARCH + member("__.SYMDEF", struct.pack("<II", 64, 0)),
         *NOT_RECOGNISED),
        ("BSD symbol map shorter than its size word",
         ARCH + member("__.SYMDEF", b"\0\0"), *NOT_RECOGNISED),
        ("BSD symbol map name offsets outside the strings",
         ARCH + member("__.SYMDEF", struct.pack("<IIII", 8, 0xFFFFFF, 8, 0))
         + member("a.o/", TEXT), *FINE),
        ("BSD long map name cut short", ARCH + header("#1/20", 40) + b"__.SY",
         *NOT_RECOGNISED),
        ("BSD member name cut short", ARCH + header("#1/30", 40) + b"name",
         *NO_MEMBER),
        ("BSD member name longer than the member",
         ARCH + header("#1/30", 4) + b"x" * 30, *NO_MEMBER),
        ("BSD member name with the size of the member",
         ARCH + member("#1/6", b"name.o"), *FINE),
    ]


def thin_archives():
    """Thin archives whose members are missing or circular; the files are
    (relative path, bytes) pairs written into the case's directory."""
    def thin(names, refs):
        table = b"".join(n.encode() + b"/\n" for n in names)
        return THIN + member("//", table) + b"".join(header(r, 400) for r in refs)

    # a.a and b.a name each other's members as nested archive members.
    circular_a = thin(["b.a"], ["/0:" + str(8 + 60 + 6)])
    circular_b = thin(["a.a"], ["/0:" + str(8 + 60 + 6)])
    return [
        ("thin member file missing", {"t.a": thin(["gone.o"], ["/0"])},
         "t.a", *NO_MEMBER),
        ("thin member names its own archive as nested archive",
         {"t.a": thin(["t.a"], ["/0:74"])}, "t.a", *NO_MEMBER),
        ("thin archives nesting each other", {"a.a": circular_a, "b.a": circular_b},
         "a.a", *NO_MEMBER),
        ("thin member origin is not a number",
         {"t.a": thin(["x.o"], ["/0:zz"]), "x.o": TEXT}, "t.a", *FINE),
    ]


def _expected(name, args, files, line):
    """A table case: silent success, or the program's one failure line."""
    return {"name": name, "args": args, "files": files,
            "stdout": "oops: %s\n" % line if line else "",
            "status": 1 if line else 0}


def outcome_cases(program):
    """Table cases for every damaged and thin archive, for one check program
    (0: veldtest1, 1: veldtest2)."""
    cases = []
    for name, data, *lines in damaged_archives():
        cases.append(_expected(name, ["damaged.a"], {"damaged.a": data},
                               lines[program]))
    for name, files, archive, *lines in thin_archives():
        cases.append(_expected(name, [archive], files, lines[program]))
    return cases
