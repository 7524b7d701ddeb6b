# veldconv's command line: help, version, usage errors, and the messages of
# failed conversions (the files left behind are checked by crosscheck.py).
FIXTURES = "${FIXTURES}"
# The library's targets, in its list's order.
TARGETS = "elf32-avr elf32-little elf32-big srec symbolsrec verilog tekhex binary ihex"

USAGE = (
    "Usage: veldconv [-I TARGET] -O TARGET [OPTION]... INPUT OUTPUT\n"
    "Copies the loaded sections of INPUT, its start address and, for "
    "symbolsrec and\ntekhex, its defined symbols into the image OUTPUT.\n"
    "Options:\n"
    "  -I TARGET, --input-target=TARGET   read INPUT as TARGET (binary for a "
    "raw image)\n"
    "  -O TARGET, --output-target=TARGET  write OUTPUT as TARGET: srec, "
    "symbolsrec,\n"
    "                                     ihex, tekhex, binary or verilog\n"
    "  -j SECTION, --only-section=SECTION copy only the sections named "
    "(repeatable)\n"
    "  -R SECTION, --remove-section=SECTION\n"
    "                                     copy all sections but those named\n"
    "                                     (repeatable)\n"
    "  --change-section-lma SECTION=VALUE, SECTION+VALUE or SECTION-VALUE\n"
    "                                     set SECTION's load address to VALUE, "
    "or add\n"
    "                                     VALUE to it or subtract it "
    "(repeatable)\n"
    "  --no-change-warnings               no warning for a section named by -j "
    "or\n"
    "                                     --change-section-lma that INPUT "
    "lacks\n"
    "  -h, --help                         print this help and exit\n"
    "  -V, --version                      print the version and exit\n"
    "Input targets:\n"
    "  %s\n" % TARGETS
)

BAD_SUM = ":0100000055AB\r\n:00000001FF\r\n"

CASES = [
    {"name": "help", "args": ["--help"], "stdout": USAGE},
    {"name": "short help", "args": ["-h"], "stdout": USAGE},
    {"name": "no arguments", "args": [], "stderr": USAGE, "status": 1},
    {"name": "no output target", "args": ["in", "out"], "stderr": USAGE,
     "status": 1},
    {"name": "one file only", "args": ["-O", "srec", "in"], "stderr": USAGE,
     "status": 1},
    {"name": "three files", "args": ["-O", "srec", "a", "b", "c"],
     "stderr": USAGE, "status": 1},
    {"name": "unknown option", "args": ["-x", "-O", "srec", "a", "b"],
     "stderr": "veldconv: invalid option -- x\n" + USAGE, "status": 1},
    {"name": "-j needs a section", "args": ["-O", "srec", "a", "b", "-j"],
     "stderr": "veldconv: option requires an argument -- j\n" + USAGE,
     "status": 1},
    {"name": "an object format is no output target",
     "args": ["-O", "elf32-avr", "in", "out"],
     "stderr": "veldconv: elf32-avr: not an output target (srec, symbolsrec, "
               "ihex, tekhex, binary, verilog)\n", "status": 1},
    {"name": "missing input", "args": ["-O", "ihex", "missing.srec", "out"],
     "stderr": "veldconv: missing.srec: No such file or directory\n",
     "status": 1},
    {"name": "unknown input target",
     "args": ["-I", "pdp11", "-O", "ihex", "in", "out"],
     "files": {"in": "x"},
     "stderr": "veldconv: pdp11: Invalid veld target\n"
               "veldconv: valid targets: " + TARGETS + "\n", "status": 1},
    {"name": "an unknown default target",
     "args": ["-O", "ihex", "in", "out"], "env": {"DAZIZODIRO": "pdp11"},
     "files": {"in": "x"},
     "stderr": "veldconv: pdp11: Invalid veld target\n"
               "veldconv: valid targets: " + TARGETS + "\n", "status": 1},
    {"name": "text is no image", "args": ["-O", "ihex", "in.txt", "out"],
     "files": {"in.txt": "hello\n"},
     "stderr": "veldconv: in.txt: File format not recognized\n", "status": 1},
    {"name": "bad checksum", "args": ["-O", "srec", "in.hex", "out"],
     "files": {"in.hex": BAD_SUM},
     "stderr": "VELD: in.hex:1: bad checksum in Intel Hex file (expected 170, "
               "found 171)\nveldconv: in.hex: Bad value\n", "status": 1},
    {"name": "a directory for output",
     "args": ["-O", "srec", FIXTURES + "/s19.srec", "out"],
     "files": {"out": None},
     "stderr": "veldconv: out: Is a directory\n", "status": 1},
    {"name": "an output folder that does not exist",
     "args": ["-O", "srec", FIXTURES + "/s19.srec", "nowhere/out"],
     "stderr": "veldconv: nowhere/out: No such file or directory\n",
     "status": 1},
    {"name": "converts", "args": ["-O", "tekhex", FIXTURES + "/s19.srec",
                                  "out.tek"]},
    {"name": "long options", "args": ["--input-target=binary",
                                      "--output-target=verilog",
                                      FIXTURES + "/prog.c", "out.v"]},
]
