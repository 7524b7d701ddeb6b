"""Message catalogues: with a small catalogue for one language in the
share/locale folder beside the programs, a library diagnostic (domain
"veld") and an untwist text (domain "untwist") come out translated; without
it, or in another language, they stay as written.

    translations.py UNTWIST VELDTEST1 OBJECT_WITH_UNSET_SH_LINK"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

untwist, veldtest1, object_file = sys.argv[1:4]

HEADER = 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
CATALOGUES = {
    "veld": 'msgid "%B: warning: sh_link not set for section `%A\'"\n'
            'msgstr "%B: averto: sh_link mankas en sekcio `%A\'"\n',
    "untwist": 'msgid "Report bugs to %s.\\n"\nmsgstr "Raportu cimojn al %s.\\n"\n',
}
LIBRARY_TEXT = "warning: sh_link not set for section `.ordered'"
LIBRARY_TRANSLATED = "averto: sh_link mankas en sekcio `.ordered'"
UNTWIST_TEXT = "Report bugs to "
UNTWIST_TRANSLATED = "Raportu cimojn al "


def archive_of(path):
    """An ar archive holding the one object file behind an empty symbol map
    (with a map, recognising the archive recognises its first member)."""
    def member(name, data):
        header = "%-16s%-12s%-6s%-6s%-8s%-10s`\n" % (name, "0", "0", "0", "644",
                                                     len(data))
        return header.encode() + data + (b"\n" if len(data) % 2 else b"")
    return (b"!<arch>\n" + member("/", b"\0\0\0\0") +
            member("member.o/", pathlib.Path(path).read_bytes()))


def outputs(tree, language):
    env = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE=language)
    env.pop("LANG", None)
    library = subprocess.run([str(tree / "bin/veldtest1"), str(tree / "test.a")],
                             capture_output=True, text=True, env=env)
    program = subprocess.run([str(tree / "bin/untwist"), "--help"],
                             capture_output=True, text=True, env=env)
    return library.stderr, program.stdout


failures = []


def expect(text, wanted, what):
    if wanted not in text:
        failures.append(what)
        print("FAIL: %s: %r not in %r" % (what, wanted, text))


with tempfile.TemporaryDirectory() as temp:
    tree = pathlib.Path(temp)
    (tree / "bin").mkdir()
    shutil.copy(untwist, tree / "bin/untwist")
    shutil.copy(veldtest1, tree / "bin/veldtest1")
    (tree / "test.a").write_bytes(archive_of(object_file))

    library, program = outputs(tree, "eo")
    expect(library, LIBRARY_TEXT, "library text without a catalogue")
    expect(program, UNTWIST_TEXT, "untwist text without a catalogue")

    folder = tree / "share/locale/eo/LC_MESSAGES"
    folder.mkdir(parents=True)
    for domain, entries in CATALOGUES.items():
        po = tree / (domain + ".po")
        po.write_text(HEADER + entries)
        subprocess.run(["msgfmt", "--check-format", "-o", str(folder / (domain + ".mo")),
                        str(po)], check=True)

    library, program = outputs(tree, "eo")
    expect(library, LIBRARY_TRANSLATED, "library text translated")
    expect(program, UNTWIST_TRANSLATED, "untwist text translated")

    library, program = outputs(tree, "fr")
    expect(library, LIBRARY_TEXT, "library text in a language without catalogue")
    expect(program, UNTWIST_TEXT, "untwist text in a language without catalogue")

sys.exit(1 if failures else 0)
