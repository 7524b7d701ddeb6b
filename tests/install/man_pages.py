"""Renders every manual page in the folder given with groff's man macros and
all warnings on; any warning or error fails the test."""
import pathlib
import subprocess
import sys

pages = sorted(pathlib.Path(sys.argv[1]).glob("*.1"))
if not pages:
    sys.exit("no manual pages in %s" % sys.argv[1])
failed = False
for page in pages:
    run = subprocess.run(["groff", "-man", "-ww", "-z", str(page)],
                         capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        print("%s:\n%s" % (page.name, run.stderr or "exit %d" % run.returncode))
        failed = True
    text = page.read_text()
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                    "EXAMPLES"):
        if "\n.SH %s" % section not in "\n" + text and \
                '\n.SH "%s"' % section not in "\n" + text:
            print("%s: no %s section" % (page.name, section))
            failed = True
print("%d pages checked" % len(pages))
sys.exit(1 if failed else 0)
