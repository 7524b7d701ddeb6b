# veldinfo's options, listings and failures.
import os

FIXTURES = "${FIXTURES}"
RARE = FIXTURES + "/../../../veld/elf_symbol_fixtures"
CHECKS = FIXTURES + "/../../../checks/fixtures"


def read(path):
    with open(path.replace("${FIXTURES}", os.path.join(os.path.dirname(__file__), "fixtures")),
              "rb") as f:
        return f.read()


def archive(members):
    """A plain archive of (name, bytes) members, without a symbol map."""
    out = b"!<arch>\n"
    for name, data in members:
        header = b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (
            (name + "/").encode(), b"0", b"0", b"0", b"644", len(data))
        out += header + data + (b"\n" if len(data) % 2 else b"")
    return out


GOOD = read(FIXTURES + "/../../../veld/elf_symbol_fixtures/xindex.o")
DAMAGED_ARCHIVE = archive([("first.o", GOOD), ("junk.o", b"this is no object\n"),
                           ("last.o", GOOD)])

# The library's targets, in its list's order.
TARGETS = "elf32-avr elf32-little elf32-big srec symbolsrec verilog tekhex binary ihex"
INVALID_TARGET = ("veldinfo: elf64: Invalid veld target\n"
                  "veldinfo: valid targets: " + TARGETS + "\n")

USAGE = (
    "Usage: veldinfo [options] FILE...\n"
    "Shows what the object-file library reads in object files and archives.\n"
    "  -T NAME, --target=NAME  read the files as target NAME\n"
    "  --symbols               list the symbols (the default)\n"
    "  -a, --debug-syms        also list section and file symbols\n"
    "  -C, --demangle          show symbol names demangled\n"
    "  -S, --sections          list the sections\n"
    "  -r, --relocs            list the relocations of each section\n"
    "  -m, --members           list the members of archives\n"
    "  -h, --help              show this text\n"
    "  -V, --version           show the version\n"
    "Targets:\n"
    "  %s\n" % TARGETS)

XINDEX_SYMBOLS = "00000000 T in_text\n00000000 D in_data\n"

CASES = [
    {"name": "symbols are the default", "args": [RARE + "/xindex.o"],
     "stdout": "\n" + RARE + "/xindex.o:\n" + XINDEX_SYMBOLS},
    {"name": "--symbols", "args": ["--symbols", RARE + "/xindex.o"],
     "stdout": "\n" + RARE + "/xindex.o:\n" + XINDEX_SYMBOLS},
    {"name": "debugging symbols with -a", "args": ["-a", RARE + "/symbols.o"],
     "stdout": "\n" + RARE + "/symbols.o:\n"
               "00000000 a symbols.c\n00000000 t .text\n00000002 t local_fn\n"
               "00000004 t .L5\n00000000 T main\n         U ext\n00000010 C common_buf\n"
               "00000006 W weak_fn\n         v weak_obj\n00000002 u unique_obj\n"
               "00000000 D tls_obj\n00000004 i resolver\n00001234 A absolute\n"},
    {"name": "sections", "args": ["-S", RARE + "/xindex.o"],
     "stdout": "\n" + RARE + "/xindex.o:\n"
               "Idx Name                 Size     VMA      LMA      File off Algn  Flags\n"
               "  0 .text                00000004 00000000 00000000 00000034 2**0  "
               "ALLOC, LOAD, READONLY, CODE, CONTENTS\n"
               "  1 .data                00000002 00000000 00000000 00000038 2**0  "
               "ALLOC, LOAD, DATA, CONTENTS\n"},
    {"name": "relocations of an executable, section-relative",
     "args": ["-r", RARE + "/executable.o"],
     "stdout": "\n" + RARE + "/executable.o:\nrelocations of .text:\n"
               "00000010 R_AVR_CALL           func\n"},
    {"name": "generic relocations are UNKNOWN", "args": ["-r", RARE + "/generic_be.o"],
     "stdout": "\n" + RARE + "/generic_be.o:\nrelocations of .text:\n"
               "00000004 UNKNOWN              target+0x8\n"},
    {"name": "demangled names", "args": ["-C", FIXTURES + "/avr-cxx.o"],
     "stdout": "\n" + FIXTURES + "/avr-cxx.o:\n"
               "00000000 T shapes::area(shapes::Point const&, int)\n"
               "00000052 T shapes::use()\n00000058 T plain_c\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"},
    {"name": "names as they are without -C", "args": [FIXTURES + "/avr-cxx.o"],
     "stdout": "\n" + FIXTURES + "/avr-cxx.o:\n"
               "00000000 T _ZN6shapes4areaERKNS_5PointEi\n"
               "00000052 T _ZN6shapes3useEv\n00000058 T plain_c\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"},
    {"name": "every member of an archive", "args": [CHECKS + "/avr_gnu.a"],
     "stdout": "\n" + CHECKS + "/avr_gnu.a(count.o):\n"
               "00000000 T add_one\n00000000 B counter\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"
               "\n" + CHECKS + "/avr_gnu.a(greet.o):\n"
               "00000000 r message\n00000000 T greeting\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"},
    {"name": "members, nested ones marked", "args": ["-m", CHECKS + "/nested.a"],
     "stdout": "\n" + CHECKS + "/nested.a:\n"
               "      1390 inner.a [archive]\n       572 inner.a(count.o)\n"
               "       588 inner.a(greet.o)\n       464 odd.o\n"},
    {"name": "nested archives are walked", "args": [CHECKS + "/nested.a"],
     "stdout": "\n" + CHECKS + "/nested.a(inner.a)(count.o):\n"
               "00000000 T add_one\n00000000 B counter\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"
               "\n" + CHECKS + "/nested.a(inner.a)(greet.o):\n"
               "00000000 r message\n00000000 T greeting\n"
               "         U __do_copy_data\n         U __do_clear_bss\n"
               "\n" + CHECKS + "/nested.a(odd.o):\n"
               "         U __do_copy_data\n         U __do_clear_bss\n00000000 D odd_byte\n"},
    {"name": "a damaged member is reported, the next one listed",
     "args": ["damaged.a"], "files": {"damaged.a": DAMAGED_ARCHIVE},
     "stdout": "\ndamaged.a(first.o):\n" + XINDEX_SYMBOLS +
               "\ndamaged.a(last.o):\n" + XINDEX_SYMBOLS,
     "stderr": "veldinfo: damaged.a(junk.o): File format not recognized\n", "status": 1},
    {"name": "a missing file, then a good one",
     "args": ["missing.o", RARE + "/xindex.o"],
     "stdout": "\n" + RARE + "/xindex.o:\n" + XINDEX_SYMBOLS,
     "stderr": "veldinfo: missing.o: No such file or directory\n", "status": 1},
    {"name": "not an object", "args": ["text"], "files": {"text": "plain text\n"},
     "stderr": "veldinfo: text: File format not recognized\n", "status": 1},
    {"name": "a symbol table past the end of the file",
     "args": [RARE + "/symtab_past_end.o"],
     "stdout": "\n" + RARE + "/symtab_past_end.o:\n",
     "stderr": "veldinfo: " + RARE + "/symtab_past_end.o: File truncated\n", "status": 1},
    {"name": "an unknown target is reported once, with the valid ones",
     "args": ["-T", "elf64", RARE + "/xindex.o", RARE + "/symbols.o"],
     "stderr": INVALID_TARGET, "status": 1},
    {"name": "an unknown default target", "args": [RARE + "/xindex.o"],
     "env": {"DAZIZODIRO": "elf64"}, "stderr": INVALID_TARGET, "status": 1},
    {"name": "--target with the name as the next argument",
     "args": ["-S", "--target", "elf64", RARE + "/xindex.o"],
     "stderr": INVALID_TARGET, "status": 1},
    {"name": "a target by name", "args": ["--target=elf32-little", RARE + "/xindex.o"],
     "stdout": "\n" + RARE + "/xindex.o:\n" + XINDEX_SYMBOLS},
    {"name": "no file", "args": [], "stderr": USAGE, "status": 1},
    {"name": "help", "args": ["--help"], "stdout": USAGE},
    {"name": "short help", "args": ["-h"], "stdout": USAGE},
    {"name": "-h wins over the files", "args": ["-h", "missing.o"], "stdout": USAGE},
    {"name": "an unknown option", "args": ["--bogus"],
     "stderr": "veldinfo: unrecognized option `--bogus'\n" + USAGE, "status": 1},
]
