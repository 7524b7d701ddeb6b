# veldlink on bad input and bad options: every problem names its place, the
# status is 1 and no image is written.
FIXTURES = "${FIXTURES}"
BAD = FIXTURES + "/bad/"
M328P = FIXTURES + "/m328p/"
M8 = FIXTURES + "/m8/"

USAGE = ("Usage: veldlink [-o OUTPUT] [-O ihex|srec|binary|verilog|tekhex] [--relax]\n"
         "                [--section-start=SECTION=ADDRESS] [--defsym=SYMBOL=VALUE]\n"
         "                [-e SYMBOL] [-v] FILE...\n")

# The far_branch object branches and calls to two symbols the command line
# defines; these put them where the relocations must fail.
TARGETS_IN_REACH = ["--defsym=target_far=0x20", "--defsym=target_odd=0x100"]


def failing(name, args, stderr):
    return {"name": name, "args": ["-o", "out.hex"] + args, "stderr": stderr, "status": 1}


CASES = [
    failing("undefined symbols name the relocation and the place", [BAD + "far_branch.o"],
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x0: R_AVR_7_PCREL against"
            " 'target_far': undefined symbol\n"
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x2: R_AVR_13_PCREL against"
            " 'target_far': undefined symbol\n"
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x4: R_AVR_CALL against"
            " 'target_odd': undefined symbol\n"),
    failing("branches out of range and a call to an odd address",
            ["--defsym=target_far=0x2000", "--defsym=target_odd=0x101", BAD + "far_branch.o"],
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x0: R_AVR_7_PCREL against"
            " 'target_far': relocation overflow (the value does not fit the field)\n"
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x2: R_AVR_13_PCREL against"
            " 'target_far': relocation overflow (the value does not fit the field)\n"
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x4: R_AVR_CALL against"
            " 'target_odd': internal error: out of range error\n"),
    failing("a relocation type without a description",
            TARGETS_IN_REACH + [BAD + "type31.o"],
            "veldlink: ${FIXTURES}/bad/type31.o: .text+0x0: relocation type 31 against"
            " 'target_far': internal error: unsupported relocation error\n"),
    failing("a relocation outside its section",
            TARGETS_IN_REACH + [BAD + "offset_outside.o"],
            "veldlink: ${FIXTURES}/bad/offset_outside.o: .text+0x1000: R_AVR_13_PCREL against"
            " 'target_far': internal error: out of range error\n"),
    failing("a symbol index beyond the symbol table",
            TARGETS_IN_REACH + [BAD + "symbol_index.o"],
            "veldlink: ${FIXTURES}/bad/symbol_index.o: .text+0x4: R_AVR_CALL against"
            " 'symbol index 32767': internal error: dangerous relocation\n"),
    failing("a truncated object", [BAD + "truncated.o"],
            "veldlink: ${FIXTURES}/bad/truncated.o: File truncated\n"),
    failing("a file that is no object", [BAD + "text.o"],
            "veldlink: ${FIXTURES}/bad/text.o: File format not recognized\n"),
    failing("an archive member that is no object", [BAD + "text_member.a"],
            "veldlink: ${FIXTURES}/bad/text_member.a(text.o): not an AVR relocatable object\n"),
    failing("an archive with no useful member", [M328P + "crt.o", BAD + "useless.a"],
            "veldlink: ${FIXTURES}/m328p/crt.o: .init9+0x0: R_AVR_CALL against 'main':"
            " undefined symbol\n"),
    failing("a missing file", ["no_such.o"], "veldlink: no_such.o: No such file or directory\n"),
    failing("multiple definitions name both places",
            [M328P + "crt.o", M328P + "main.o", M328P + "main.o", M328P + "io.o",
             M328P + "libutil.a"],
            "veldlink: ${FIXTURES}/m328p/main.o: .text.main+0x0: multiple definition of 'main';"
            " first defined in ${FIXTURES}/m328p/main.o: .text.main+0x0\n"
            "veldlink: ${FIXTURES}/m328p/main.o: .bss.counter+0x0: multiple definition of"
            " 'counter'; first defined in ${FIXTURES}/m328p/main.o: .bss.counter+0x0\n"),
    failing("a symbol defined on the command line and in an object",
            ["--defsym=main=0x40", M328P + "crt.o", M328P + "main.o", M328P + "io.o",
             M328P + "libutil.a"],
            "veldlink: ${FIXTURES}/m328p/main.o: .text.main+0x0: multiple definition of 'main';"
            " first defined in --defsym\n"),
    failing("a program larger than program memory",
            [M8 + "crt.o", M8 + "main_small.o", M8 + "wrap.o", M8 + "io.o", M8 + "libutil.a",
             BAD + "gap8k.o"],
            "veldlink: program memory overflow: the image ends at 0x3961, but avr4 has 0x2000"
            " bytes of program memory\n"),
    failing("data placed outside data memory",
            ["--section-start=.data=0x100", M328P + "crt.o", M328P + "main.o", M328P + "io.o",
             M328P + "libutil.a"],
            "veldlink: data memory overflow: .data spans 0x100 to 0x174, outside data memory"
            " (0x800000 to 0x810000)\n"
            "veldlink: data memory overflow: .bss spans 0x174 to 0x176, outside data memory"
            " (0x800000 to 0x810000)\n"),
    failing("an entry symbol that is not defined",
            ["-e", "nowhere", M328P + "crt.o", M328P + "main.o", M328P + "io.o",
             M328P + "libutil.a"],
            "veldlink: entry symbol 'nowhere' is not defined\n"),
    failing("--defsym naming a symbol that stays undefined",
            ["--defsym=target_far=elsewhere", "--defsym=target_odd=0x100",
             BAD + "far_branch.o"],
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x0: R_AVR_7_PCREL against"
            " 'elsewhere': undefined symbol\n"
            "veldlink: ${FIXTURES}/bad/far_branch.o: .text+0x2: R_AVR_13_PCREL against"
            " 'elsewhere': undefined symbol\n"),
    # Options.
    {"name": "no input files", "args": [], "status": 1,
     "stderr": "veldlink: no input files\n" + USAGE},
    {"name": "unknown output format", "args": ["-O", "elf", "x.o"], "status": 1,
     "stderr": "veldlink: unknown output format 'elf'\n" + USAGE},
    {"name": "section start without an address", "args": ["--section-start=.text", "x.o"],
     "status": 1,
     "stderr": "veldlink: --section-start=.text: expected SECTION=ADDRESS\n" + USAGE},
    {"name": "section start with a bad address",
     "args": ["--section-start=.text=12zz", "x.o"], "status": 1,
     "stderr": "veldlink: --section-start=.text=12zz: expected SECTION=ADDRESS\n" + USAGE},
    {"name": "section start of a section the map lacks",
     "args": ["--section-start=.foo=0x10", "x.o"], "status": 1,
     "stderr": "veldlink: --section-start=.foo=0x10: the sections are .text, .data, .bss"
               " and .noinit\n" + USAGE},
    {"name": "defsym without a value", "args": ["--defsym=x", "x.o"], "status": 1,
     "stderr": "veldlink: --defsym=x: expected SYMBOL=VALUE\n" + USAGE},
    {"name": "defsym of a symbol as itself", "args": ["--defsym=x=x", "x.o"], "status": 1,
     "stderr": "veldlink: --defsym=x=x: a symbol cannot be defined as itself\n"},
    {"name": "unknown option", "args": ["--frobnicate", "x.o"], "status": 1,
     "stderr": "veldlink: unrecognized option `--frobnicate'\n" + USAGE},
]
