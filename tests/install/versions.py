"""Every program and manual page names the one tool set and the one version
the build declares: each program's version output under each of its
version options, and the title line of each manual page as built.

    versions.py NAME VERSION MAN_DIR PROGRAM=PATH..."""
import os
import pathlib
import shlex
import subprocess
import sys

name, version, man_dir = sys.argv[1:4]
programs = dict(argument.split("=", 1) for argument in sys.argv[4:])

# Each program's options that print the version; untwist keeps its own -v.
VERSION_OPTIONS = {
    "untwist": ["-v", "--version"],
    "veldconv": ["-V", "--version"],
    "veldinfo": ["-V", "--version"],
    "veldlink": ["-V", "--version"],
    "veldpack": ["-V", "--version"],
}
# The archive checks take an archive name and nothing else; they have a
# manual page but no version output.
CHECK_PROGRAMS = ["veldtest1", "veldtest2"]
NOTICE = ("Copyright 2026 The %s developers\n"
          "This program is free software; you may redistribute it under the terms of\n"
          "its licence.  This program has absolutely no warranty.\n" % name)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


check(sorted(programs) == sorted(VERSION_OPTIONS),
      "programs given: %s" % sorted(programs))
for program, options in VERSION_OPTIONS.items():
    for option in options:
        run = subprocess.run([programs.get(program, program), option],
                             capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C"))
        want = "%s %s %s\n" % (name, program, version) + NOTICE
        check(run.returncode == 0 and run.stdout == want and run.stderr == "",
              "%s %s prints %r (status %d)" % (program, option, run.stdout, run.returncode))

# .TH TITLE SECTION DATE SOURCE MANUAL: the source is shown at the foot of
# every page, the manual's name at its head.
pages = {page.stem: page for page in pathlib.Path(man_dir).glob("*.1")}
for program in list(VERSION_OPTIONS) + CHECK_PROGRAMS:
    check(program in pages, "manual page of %s" % program)
for program, page in sorted(pages.items()):
    title = shlex.split(page.read_text().splitlines()[0])
    check(title[:3] == [".TH", program.upper(), "1"] and len(title) == 6,
          "%s: title line %r" % (page.name, title))
    check(title[4:] == ["%s %s" % (name, version), "%s Manual" % name],
          "%s: footer and manual %r" % (page.name, title[4:]))

sys.exit(1 if failures else 0)
