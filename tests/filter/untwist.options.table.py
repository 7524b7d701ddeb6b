# Command-line handling of untwist: options, their errors, response files,
# styles.  Names that no demangler accepts are echoed unchanged.

HELP_BODY = (
    "Usage: untwist [options] [mangled names]\n"
    "Options are:\n"
    "  [-_|--strip-underscore]     Ignore first leading underscore\n"
    "  [-n|--no-strip-underscore]  Do not ignore a leading underscore (default)\n"
    "  [-p|--no-params]            Do not display function arguments\n"
    "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
    "  [-t|--types]                Also attempt to demangle type encodings\n"
    "  [-s|--format {none,auto,kelp,lucid,arm,hp,edg,kelp-v3,java,fern}]\n"
    "  [@<file>]                   Read extra options from <file>\n"
    "  [-h|--help]                 Display this information\n"
    "  [-v|--version]              Show the version information\n"
    "Demangled names are displayed to stdout.\n"
    "If a name cannot be demangled it is just echoed to stdout.\n"
    "If no names are provided on the command line, stdin is read.\n"
)
HELP = HELP_BODY + "Report bugs to the Kelp issue tracker.\n"

VERSION = (
    "Kelp untwist ${VERSION}\n"
    "Copyright 2026 The Kelp developers\n"
    "This program is free software; you may redistribute it under the terms of\n"
    "its licence.  This program has absolutely no warranty.\n"
)


def option_error(message):
    return dict(stderr="untwist: " + message + "\n" + HELP_BODY, status=1)


CASES = [
    # Help and version.
    dict(name="-h prints help with the bug line", args=["-h"], stdout=HELP),
    dict(name="--help", args=["--help"], stdout=HELP),
    dict(name="--he abbreviation", args=["--he", "x"], stdout=HELP),
    dict(name="-help is -h then more letters", args=["-help"], stdout=HELP),
    dict(name="help uses argv[0]", args=["-h"], argv0="/opt/bin/dm",
         stdout=HELP.replace("untwist [options]", "/opt/bin/dm [options]")),
    dict(name="-v", args=["-v"], stdout=VERSION),
    dict(name="--version ignores names", args=["--version", "abc"],
         stdout=VERSION),
    dict(name="-h after invalid option never runs", args=["-x", "-h"],
         **option_error("invalid option -- x")),

    # Option errors: the parser's message, then help without the bug line.
    dict(name="ambiguous --no", args=["--no"],
         **option_error("option `--no' is ambiguous")),
    dict(name="ambiguous --no with value", args=["--no=3", "n"],
         **option_error("option `--no=3' is ambiguous")),
    dict(name="invalid short option", args=["-x"],
         **option_error("invalid option -- x")),
    dict(name="colon is no option", args=["-:"],
         **option_error("invalid option -- :")),
    dict(name="illegal under POSIXLY_CORRECT", args=["-x"],
         env={"POSIXLY_CORRECT": ""},
         **option_error("illegal option -- x")),
    dict(name="-s without argument", args=["-s"],
         **option_error("option requires an argument -- s")),
    dict(name="--format without argument", args=["--format"],
         **option_error("option `--format' requires an argument")),
    dict(name="--form abbreviation without argument", args=["--form"],
         **option_error("option `--form' requires an argument")),
    dict(name="--help=x", args=["--help=x"],
         **option_error("option `--help' doesn't allow an argument")),
    dict(name="--no-p=1 names the full option", args=["--no-p=1"],
         **option_error("option `--no-params' doesn't allow an argument")),
    dict(name="unrecognized long option with value", args=["--xyz=1"],
         **option_error("unrecognized option `--xyz=1'")),
    dict(name="first error stops parsing", args=["-x", "-y"],
         **option_error("invalid option -- x")),

    # Styles.
    dict(name="unknown style", args=["-s", "Auto", "abc"],
         stderr="untwist: unknown demangling style `Auto'\n", status=1),
    dict(name="unknown style via --format=", args=["--format=nonesuch"],
         stderr="untwist: unknown demangling style `nonesuch'\n", status=1),
    dict(name="unknown style stops before later errors",
         args=["-s", "x", "-q"],
         stderr="untwist: unknown demangling style `x'\n", status=1),
    dict(name="none without names", args=["-s", "none"], stdin="abc\n",
         stderr="untwist: Internal error: no symbol alphabet for current style\n",
         status=1),
    dict(name="none echoes names, dropping $",
         args=["-s", "none", "$abc", ".def", "_Z1fv"],
         stdout="abc\n.def\n_Z1fv\n"),
    dict(name="none with -_ drops $ and one underscore",
         args=["-snone", "-_", "$__x", "_y"], stdout="_x\ny\n"),
    dict(name="style spellings all accepted",
         args=["-sjava", "-s", "java", "--format=java", "--format", "java",
               "--fo=java", "abc"],
         stdout="abc\n"),

    # Names on the command line.
    dict(name="names echoed", args=["abc", "x.y"], stdout="abc\nx.y\n"),
    dict(name="empty name prints an empty line", args=[""], stdout="\n"),
    dict(name="undecodable names keep their prefix",
         args=["$abc", ".abc", "-_", "_abc"], stdout="$abc\n.abc\n_abc\n"),
    dict(name="-- ends options", args=["--", "-p", "x"], stdout="-p\nx\n"),
    dict(name="lone - is a name", args=["-", "-p"], stdout="-\n"),
    dict(name="options after names are options", args=["a", "-p", "b"],
         stdout="a\nb\n"),
    dict(name="POSIXLY_CORRECT stops at the first name",
         args=["a", "-p"], env={"POSIXLY_CORRECT": "1"}, stdout="a\n-p\n"),
    dict(name="grouped options", args=["-pti", "_Q"], stdout="_Q\n"),
    dict(name="names given: standard input is not read", args=["x"],
         stdin="y\n", stdout="x\n"),

    # Response files.
    dict(name="@file quoting and escapes", args=["@list"],
         files={"list": "-p 'two words' x\\ y"},
         stdout="two words\nx y\n"),
    dict(name="double quotes and empty words", args=["@list", "z"],
         files={"list": 'a"b c"d "" \'it\'\'s\'\n'},
         stdout="ab cd\n\nits\nz\n"),
    dict(name="backslash inside quotes", args=["@list"],
         files={"list": "'a\\'b' \"c\\\"d\""}, stdout="a'b\nc\"d\n"),
    dict(name="open quote runs to the end", args=["@list"],
         files={"list": "x 'y z\n"}, stdout="x\ny z\n\n"),
    dict(name="empty file disappears", args=["a", "@empty", "b"],
         files={"empty": ""}, stdout="a\nb\n"),
    dict(name="blank file disappears", args=["@blank", "b"],
         files={"blank": " \t\r\n\v\f"}, stdout="b\n"),
    dict(name="missing file stays", args=["@missing"], stdout="@missing\n"),
    dict(name="lone @ stays", args=["@"], stdout="@\n"),
    dict(name="directory stays", args=["@dir"], files={"dir": None},
         stdout="@dir\n"),
    dict(name="nested response files", args=["@a", "z"],
         files={"a": "@b x", "b": "y\n"}, stdout="y\nx\nz\n"),
    dict(name="options inside response files act", args=["@opts"],
         files={"opts": "--format=bogus"},
         stderr="untwist: unknown demangling style `bogus'\n", status=1),
    dict(name="text after a NUL byte is ignored", args=["@nul"],
         files={"nul": b"a b\0c d"}, stdout="a\nb\n"),
    dict(name="self-referencing file", args=["@self"], files={"self": "@self"},
         stderr="untwist: error: too many @-files encountered\n", status=1),
    dict(name="1999 @ arguments are handled",
         args=["@m"] * 1999, stdout="@m\n" * 1999),
    dict(name="the 2000th @ argument ends the program",
         args=["@m"] * 2000,
         stderr="untwist: error: too many @-files encountered\n", status=1),
]
