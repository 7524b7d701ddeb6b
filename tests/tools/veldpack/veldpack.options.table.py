# veldpack's command line (its version output is checked with every
# program's in tests/install/versions.py): help, usage errors and files that
# cannot be opened.  What the archives hold is checked against the peers by
# veldpack_peers.py.
USAGE = (
    "Usage: veldpack [options] ARCHIVE [FILE...]\n"
    "Create ARCHIVE anew from the FILEs, in order.\n"
    "\n"
    "  -D, --deterministic   dates, owners and groups 0, modes 644\n"
    "  -T, --thin            a thin archive: names only, the data stays in the FILEs\n"
    "      --no-symbol-map   write no symbol map\n"
    "      --cut-names       cut names longer than 15 characters instead of\n"
    "                        keeping them in a long-name table\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n"
)

CASES = [
    {"name": "help", "args": ["--help"], "stdout": USAGE},
    {"name": "short help", "args": ["-h"], "stdout": USAGE},
    {"name": "no archive", "args": [], "stderr": "veldpack: no archive named\n" + USAGE,
     "status": 1},
    {"name": "unknown option", "args": ["-x", "lib.a"], "argv0": "veldpack",
     "stderr": "veldpack: invalid option -- x\n" + USAGE, "status": 1},
    {"name": "unknown long option", "args": ["--thinner", "lib.a"], "argv0": "veldpack",
     "stderr": "veldpack: unrecognized option `--thinner'\n" + USAGE, "status": 1},
    {"name": "missing member", "args": ["lib.a", "a.o", "missing.o"],
     "files": {"a.o": "data"},
     "stderr": "veldpack: missing.o: No such file or directory\n", "status": 1},
    {"name": "directory as member", "args": ["lib.a", "dir"], "files": {"dir": None},
     "stderr": "veldpack: lib.a: Error reading dir: Is a directory\n", "status": 1},
    {"name": "archive in a missing directory", "args": ["no/such/lib.a", "a.o"],
     "files": {"a.o": "data"},
     "stderr": "veldpack: no/such/lib.a: No such file or directory\n", "status": 1},
    {"name": "empty archive", "args": ["lib.a"]},
    {"name": "data members only", "args": ["-D", "lib.a", "notes.txt", "b.bin"],
     "files": {"notes.txt": "text\n", "b.bin": b"\x00\x01"}},
    {"name": "unknown target", "args": ["lib.a", "a.o"], "files": {"a.o": "data"},
     "env": {"DAZIZODIRO": "no-such-target"},
     "stderr": "veldpack: a.o: Invalid veld target\n", "status": 1},
    {"name": "target without archives", "args": ["lib.a", "a.o"], "files": {"a.o": "data"},
     "env": {"DAZIZODIRO": "srec"},
     "stderr": "veldpack: lib.a: Invalid operation\n", "status": 1},
]
