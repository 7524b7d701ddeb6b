# Sections taken apart: -j, -R and --change-section-lma, the way an AVR
# program's flash image (.hex) and EEPROM image (.eep) are cut from one ELF
# file.  The expected images were written by llvm-objcopy
# (fixtures/make_fixtures.sh); it cannot move a load address, so the EEPROM
# image at 0 comes from a raw image of the section.
import os

FIXTURES = "${FIXTURES}"
PROG = FIXTURES + "/eeprom_prog.elf"
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    with open(os.path.join(HERE, name), "rb") as handle:
        return handle.read()


FLASH = fixture("eeprom_prog.hex")
EEPROM_AT_0 = fixture("eeprom_prog.eep")
EMPTY_HEX = ":00000001FF\r\n"


def bad_change(name, argument, message):
    return {"name": name,
            "args": ["--change-section-lma", argument, "-O", "ihex", PROG,
                     "out"],
            "stderr": "veldconv: --change-section-lma %s: %s\n"
                      % (argument, message),
            "status": 1, "outputs": {"out": None}}


NOT_A_CHANGE = "not SECTION=VALUE, SECTION+VALUE or SECTION-VALUE"


def bad_value(text):
    return "bad value `%s' (a number up to 0xffffffff)" % text


CASES = [
    {"name": "everything by default, as llvm-objcopy",
     "args": ["-O", "ihex", PROG, "all.hex"],
     "outputs": {"all.hex": fixture("eeprom_prog.all.hex")}},
    {"name": "flash image: -j .text -j .data",
     "args": ["-j", ".text", "-j", ".data", "-O", "ihex", PROG, "p.hex"],
     "outputs": {"p.hex": FLASH}},
    {"name": "flash image: long form of -j",
     "args": ["--only-section=.text", "--only-section", ".data", "-O",
              "ihex", PROG, "p.hex"],
     "outputs": {"p.hex": FLASH}},
    {"name": "flash image: -R .eeprom -R .fuse",
     "args": ["-R", ".eeprom", "--remove-section=.fuse", "-O", "ihex", PROG,
              "p.hex"],
     "outputs": {"p.hex": FLASH}},
    {"name": "-R wins over -j",
     "args": ["-j", ".text", "-j", ".data", "-j", ".eeprom", "-R", ".eeprom",
              "-O", "ihex", PROG, "p.hex"],
     "outputs": {"p.hex": FLASH}},
    {"name": "EEPROM image: subtract the data-space offset",
     "args": ["-j", ".eeprom", "--change-section-lma", ".eeprom-0x810000",
              "-O", "ihex", PROG, "p.eep"],
     "outputs": {"p.eep": EEPROM_AT_0}},
    {"name": "EEPROM image: set the address, option and value joined",
     "args": ["-j", ".eeprom", "--change-section-lma=.eeprom=0", "-O", "ihex",
              PROG, "p.eep"],
     "outputs": {"p.eep": EEPROM_AT_0}},
    {"name": "changes apply in order, in decimal, hex and octal",
     "args": ["-j", ".eeprom", "--change-section-lma", ".eeprom=256",
              "--change-section-lma", ".eeprom+0x20", "--change-section-lma",
              ".eeprom-010", "-O", "ihex", PROG, "p.eep"],
     "outputs": {"p.eep": ":07011800010203040534128B\r\n" + EMPTY_HEX}},
    {"name": "addresses wrap at 32 bits",
     "args": ["-j", ".fuse", "--change-section-lma", ".fuse+0xFFFFFFFF",
              "-O", "srec", PROG, "f.srec"],
     "outputs": {"f.srec": "S0090000662E73726563B5\r\n"
                           "S20781FFFFFFD9FDA4\r\nS804000000FB\r\n"}},
    {"name": "fuse bytes as a raw image",
     "args": ["-j", ".fuse", "-O", "binary", PROG, "f.bin"],
     "outputs": {"f.bin": fixture("eeprom_prog.fuse.bin")}},
    {"name": "symbols follow their section's new load address",
     "args": ["-j", ".eeprom", "--change-section-lma", ".eeprom-0x810000",
              "-O", "symbolsrec", PROG, "e.sym"],
     "outputs": {"e.sym": "$$ e.sym\r\n  ee_word $5\r\n  ee_bytes $0\r\n"
                          "$$ \r\nS0080000652E73796D0B\r\n"
                          "S10A000001020304053412A0\r\nS9030000FC\r\n"}},
    {"name": "sections of a hex file are .sec1, .sec2, ...",
     "args": ["-R", ".sec1", "-O", "ihex", "in.hex", "out.hex"],
     "files": {"in.hex": ":0100100011DE\r\n:0100300022AD\r\n:00000001FF\r\n"},
     "outputs": {"out.hex": ":0100300022AD\r\n" + EMPTY_HEX}},
    # A program without EEPROM data still gets its (empty) EEPROM image, as
    # build scripts that make one for every program expect; the warning
    # tells a slip in the name.
    {"name": "a section the input lacks: warned, empty image",
     "args": ["-j", ".eeprom", "--change-section-lma", ".eeprom=0", "-O",
              "ihex", "in.hex", "p.eep"],
     "files": {"in.hex": ":0100100011DE\r\n:00000001FF\r\n"},
     "stderr": "veldconv: warning: in.hex: no section .eeprom to copy\n",
     "outputs": {"p.eep": EMPTY_HEX}},
    {"name": "a change of a section the input lacks: warned",
     "args": ["--change-section-lma", ".eprom-0x810000", "-j", ".eeprom",
              "-O", "ihex", PROG, "p.eep"],
     "stderr": "veldconv: warning: " + PROG
               + ": no section .eprom to change\n",
     "outputs": {"p.eep": ":02000004008179\r\n"
                          ":0700000001020304053412A4\r\n" + EMPTY_HEX}},
    {"name": "--no-change-warnings silences both warnings",
     "args": ["--no-change-warnings", "-j", ".eeprom", "-j", ".eeprom",
              "--change-section-lma", ".eeprom=0", "-O", "ihex", "in.hex",
              "p.eep"],
     "files": {"in.hex": ":0100100011DE\r\n:00000001FF\r\n"},
     "outputs": {"p.eep": EMPTY_HEX}},
    {"name": "-R of a section the input lacks is quiet",
     "args": ["-R", ".eeprom", "-O", "ihex", "in.hex", "out.hex"],
     "files": {"in.hex": ":0100100011DE\r\n:00000001FF\r\n"},
     "outputs": {"out.hex": ":0100100011DE\r\n" + EMPTY_HEX}},
    bad_change("no sign", ".eeprom", NOT_A_CHANGE),
    bad_change("no section name", "=0", NOT_A_CHANGE),
    bad_change("no value", ".eeprom-", bad_value("")),
    bad_change("junk after the number", ".eeprom-0x81zz", bad_value("0x81zz")),
    bad_change("a sign before the number", ".eeprom=-1", bad_value("-1")),
    bad_change("a blank before the number", ".eeprom= 1", bad_value(" 1")),
    bad_change("beyond 32 bits", ".eeprom+0x100000000",
               bad_value("0x100000000")),
    bad_change("bad octal", ".eeprom=08", bad_value("08")),
    {"name": "a bad change leaves an existing OUTPUT alone",
     "args": ["--change-section-lma", ".eeprom", "-O", "ihex", PROG, "out"],
     "files": {"out": "keep"},
     "stderr": "veldconv: --change-section-lma .eeprom: " + NOT_A_CHANGE
               + "\n",
     "status": 1, "outputs": {"out": "keep"}},
]
