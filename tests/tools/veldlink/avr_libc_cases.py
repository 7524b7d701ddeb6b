# Programs built with clang against avr-libc, linked by veldlink the way its
# users write the command, and run in simavr (avr_libc_programs.py runs
# this table).
#
# PROGRAMS: name -> device and sources under avr_libc/; each is compiled
# once per test run, with runtime.S (the compiler's helper routines)
# assembled for the device as runtime.o.
#
# CASES: dicts in the style of the command-line tables:
#   name     text shown when the case fails
#   program  the PROGRAMS entry whose objects ${OBJECTS} names
#   group    the CTest test that runs the case
#   args     veldlink's arguments; ${SYSROOT} is avr-libc's usr/lib/avr,
#            ${OBJECTS} the program's objects and runtime.o, ${OUT} the
#            output file, ${BUILD} the test's work folder
#   output   what the program prints on the serial port in simavr; the case
#            runs once per entry of VARIANTS (added to args), the image
#            smaller with --relax or --gc-sections than without
#   variants lists of extra arguments (default VARIANTS)
#   map_once input sections (of COMDAT groups) that the link map (-Map,
#            added to args) must list exactly once
#   elf      True: args make an ELF file (-O elf32-avr); llvm-readelf must
#            read it without a warning, and llvm-objcopy's Intel HEX of its
#            .text and .data must equal veldlink's -O ihex image
#   status, stderr   an error case: the exit status, a regular expression
#            the whole error output (one line) must match, and no output
#            file written
PROGRAMS = {
    "timer": {"device": "atmega328p", "sources": ["timer.c", "uart.c"]},
    "format": {"device": "atmega328p", "sources": ["format.c", "uart.c"]},
    "math": {"device": "atmega328p", "sources": ["math.c", "uart.c"],
             "cflags": ["-fno-builtin"]},
    "eemem": {"device": "atmega328p", "sources": ["eemem.c", "uart.c"]},
    "ctors": {"device": "atmega328p", "sources": ["ctors.cpp", "ctors_other.cpp", "uart.c"]},
    "mega": {"device": "atmega2560", "sources": ["mega.c", "uart.c"]},
    "ram_overflow": {"device": "atmega328p", "sources": ["ram_overflow.c"]},
    "eeprom_overflow": {"device": "atmega328p", "sources": ["eeprom_overflow.c"]},
    "flash_overflow": {"device": "atmega328p", "sources": ["flash_overflow.c"]},
    "unplaced": {"device": "atmega328p", "sources": ["unplaced.c"]},
}

VARIANTS = [[], ["--relax"], ["--gc-sections"], ["--relax", "--gc-sections"]]

M328 = ["-mmcu=atmega328p", "--sysroot=${SYSROOT}"]
M2560 = ["-mmcu=atmega2560", "--sysroot=${SYSROOT}"]

CASES = [
    {"name": "timer interrupt", "group": "timer", "program": "timer",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "output": "ticks 5\n"},
    {"name": "printf, sprintf and dtostrf with the float printf", "group": "format",
     "program": "format",
     "args": M328 + ["-u", "vfprintf", "${OBJECTS}", "-lprintf_flt", "-lm", "-lc",
                     "-o", "${OUT}"],
     "output": "format -42 65000 beef -123456789\n[   ab|7   ]\n3.142 -1.250000e-03\n"
               "   -2.50\n"},
    {"name": "libm", "group": "math", "program": "math",
     "args": M328 + ["${OBJECTS}", "-lm", "-lc", "-o", "${OUT}"],
     "output": "sqrt 2.0000\nsin 0.4794\natan 0.4636\nexp 1.6487\npow 0.1250\n"
               "strtod 12.7500\n"},
    {"name": "EEMEM data in the ELF image", "group": "eemem", "program": "eemem",
     "args": M328 + ["${OBJECTS}", "-lc", "-O", "elf32-avr", "-o", "${OUT}"],
     "output": "first 5a at 0\nwords 1000 3000 at 1\ntext eeprom!\nwritten 33\n"},
    {"name": "C++ global constructors, inline functions shared by two files", "group": "ctors",
     "program": "ctors",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "output": "construct 1\nconstruct 2\nmain 1 2\ntwice 42 200000\ncount 1 2\n",
     "map_once": [".text._Z5twiceIiET_S0_", ".text._Z10next_countv",
                  ".bss._ZZ10next_countvE5count"]},
    {"name": "ATmega2560: .data at 0x200, loaded from above 64 KiB", "group": "mega",
     "program": "mega",
     "args": M2560 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "output": "initialised data at 200\n-300000 -14285 -5\n-142 -6 8571\n"
               "zero 00 filler 123\n"},

    # The ELF output against llvm-readelf and llvm-objcopy.
    {"name": "ELF output of a C program", "group": "elf", "program": "format",
     "elf": True,
     "args": M328 + ["-u", "vfprintf", "${OBJECTS}", "-lprintf_flt", "-lm", "-lc",
                     "-O", "elf32-avr", "-o", "${OUT}"]},
    {"name": "ELF output with constructors", "group": "elf", "program": "ctors",
     "elf": True,
     "args": M328 + ["--gc-sections", "${OBJECTS}", "-lc", "-O", "elf32-avr", "-o",
                     "${OUT}"]},
    {"name": "ELF output with EEPROM contents", "group": "elf", "program": "eemem",
     "elf": True,
     "args": M328 + ["${OBJECTS}", "-lc", "-O", "elf32-avr", "-o", "${OUT}"]},
    {"name": "ELF output for the ATmega2560", "group": "elf", "program": "mega",
     "elf": True,
     "args": M2560 + ["--relax", "${OBJECTS}", "-lc", "-O", "elf32-avr", "-o", "${OUT}"]},

    # Errors: status 1, a message, no output.
    {"name": "RAM overflow", "group": "errors", "program": "ram_overflow",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "status": 1,
     "stderr": r"veldlink: region RAM of 2048 bytes overflowed by 952 bytes: .*3000"},
    {"name": "EEPROM overflow", "group": "errors", "program": "eeprom_overflow",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "status": 1,
     "stderr": r"veldlink: region EEPROM of 1024 bytes overflowed by 476 bytes: .*1500"},
    {"name": "flash overflow", "group": "errors", "program": "flash_overflow",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "status": 1,
     "stderr": r"veldlink: region FLASH of 32768 bytes overflowed by \d+ bytes: .*"},
    {"name": "unknown device", "group": "errors", "program": "timer",
     "args": ["-mmcu=atmega9999", "--sysroot=${SYSROOT}", "${OBJECTS}", "-lc", "-o",
              "${OUT}"],
     "status": 1, "stderr": r"veldlink: unknown device 'atmega9999': no crtatmega9999\.o in .*"},
    {"name": "missing -l library", "group": "errors", "program": "timer",
     "args": M328 + ["${OBJECTS}", "-lnosuchlibrary", "-lc", "-o", "${OUT}"],
     "status": 1, "stderr": r"veldlink: cannot find -lnosuchlibrary\b.*"},
    {"name": "section the memory map does not place", "group": "errors",
     "program": "unplaced",
     "args": M328 + ["${OBJECTS}", "-lc", "-o", "${OUT}"],
     "status": 1, "stderr": r"veldlink: .*unplaced\.o.*\.calibration.*"},
]
