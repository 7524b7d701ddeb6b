# veldlink on bad input and bad options: every problem names its place, the
# status is 1 and no image is written.
FIXTURES = "${FIXTURES}"
BAD = FIXTURES + "/bad/"
M328P = FIXTURES + "/m328p/"
M8 = FIXTURES + "/m8/"

USAGE = ("Usage: veldlink [-o OUTPUT] [-O ihex|srec|binary|verilog|tekhex|elf32-avr] [--relax]\n"
         "                [--section-start=SECTION=ADDRESS] [--defsym=SYMBOL=VALUE]\n"
         "                [-e SYMBOL] [-mmcu=DEVICE] [--sysroot=DIR] [-L DIR] [-u SYMBOL]\n"
         "                [--gc-sections] [-Map=FILE] [--print-memory-usage] [-v]\n"
         "                FILE... [-lNAME] [--start-group FILE... --end-group]\n")

# The far_branch object branches and calls to two symbols the command line
# defines; these put them where the relocations must fail.
TARGETS_IN_REACH = ["--defsym=target_far=0x20", "--defsym=target_odd=0x100"]


def failing(name, args, stderr):
    return {"name": name, "args": ["-o", "out.hex", "-Map=out.map"] + args, "stderr": stderr,
            "status": 1, "outputs": {"out.hex": None, "out.map": None}}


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
            " 'target_odd': call to an odd address (0x101)\n"),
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
            "veldlink: region FLASH of 8192 bytes (the most an avr4 device has) overflowed by"
            " 6497 bytes: .text and .data take 14689\n"),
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
    # A small device (64 bytes of flash, 16 of RAM, 4 of EEPROM) and
    # programs too big for each of its regions.
    failing("a program larger than the device's flash", [BAD + "limits_crt.o", BAD + "flash.o"],
            "veldlink: region FLASH of 64 bytes overflowed by 26 bytes: .text and .data take"
            " 90\n"),
    failing("data larger than the device's RAM", [BAD + "limits_crt.o", BAD + "ram.o"],
            "veldlink: region RAM of 16 bytes overflowed by 8 bytes: .data, .bss and .noinit"
            " take 24\n"),
    failing("EEPROM data larger than the device's EEPROM",
            [BAD + "limits_crt.o", BAD + "eeprom.o"],
            "veldlink: region EEPROM of 4 bytes overflowed by 2 bytes: .eeprom takes 6\n"),
    failing("a region size given on the command line",
            ["--defsym=__TEXT_REGION_LENGTH__=8", BAD + "limits_crt.o", BAD + "ram.o"],
            "veldlink: region FLASH of 8 bytes overflowed by 2 bytes: .text and .data take 10\n"
            "veldlink: region RAM of 16 bytes overflowed by 8 bytes: .data, .bss and .noinit"
            " take 24\n"),
    failing("an allocated section the memory map does not place",
            [BAD + "limits_crt.o", BAD + "unplaced.o"],
            "veldlink: ${FIXTURES}/bad/unplaced.o: section .mytable is not placed by the memory"
            " map (--discard=PATTERN drops it)\n"),
    failing("an unknown device", ["-mmcu=atmega9999", "--sysroot=${FIXTURES}", M328P + "main.o"],
            "veldlink: unknown device 'atmega9999': no crtatmega9999.o in ${FIXTURES}/lib or its"
            " folders (see --sysroot)\n"),
    failing("a library not on the library path",
            ["-L", "${FIXTURES}/m328p", M328P + "crt.o", M328P + "main.o", "-lnosuch"],
            "veldlink: cannot find -lnosuch: no libnosuch.a in the library path\n"),
    failing("a library without a library path", [M328P + "crt.o", "-lutil"],
            "veldlink: cannot find -lutil: no libutil.a in the library path (which is empty;"
            " see -L)\n"),
    failing("an undefined symbol shown demangled",
            ["-u", "_ZN3led6toggleEv", "-e", "_ZN3led6toggleEv", M328P + "crt.o", M328P + "main.o",
             M328P + "io.o", M328P + "libutil.a"],
            "veldlink: entry symbol 'led::toggle()' is not defined\n"),
    failing("an undefined symbol kept raw with --no-demangle",
            ["--no-demangle", "-e", "_ZN3led6toggleEv", M328P + "crt.o", M328P + "main.o",
             M328P + "io.o", M328P + "libutil.a"],
            "veldlink: entry symbol '_ZN3led6toggleEv' is not defined\n"),
    failing("--end-group without a group", ["--end-group", M328P + "crt.o"],
            "veldlink: --end-group without --start-group\n"),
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
