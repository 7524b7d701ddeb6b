# How the standard-input filter finds names: runs of ASCII letters, digits
# and the style's alphabet, at most 32766 characters long.
RUN = "A" * 40000

CASES = [
    dict(name="names inside text", stdin="x _Z1fv, y\n", stdout="x f(), y\n"),
    dict(name="several names on a line, no final newline",
         stdin="call _Z1fv from _Z1gi", stdout="call f() from g(int)"),
    dict(name="prefixes in the stream", stdin="$_Z1fv ._Z1fv $x .y\n",
         stdout="f() .f() $x .y\n"),
    dict(name="-_ and -p apply to the stream", args=["-_", "-p"],
         stdin="__Z1fv _Z1gv\n", stdout="f _Z1gv\n"),
    dict(name="NUL and high bytes end names",
         stdin=b"_Z1fv\0_Z1gv\xe9_Z1hv\x80\n",
         stdout=b"f()\0g()\xe9h()\x80\n"),
    dict(name="standard alphabet: comma ends a name", args=["-s", "arm"],
         stdin="foo__3BarFi, x\n", stdout="Bar::foo(int), x\n"),
    dict(name="hp alphabet: comma is part of the name", args=["-s", "hp"],
         stdin="foo__3BarFi, x\n", stdout="foo__3BarFi, x\n"),
    dict(name="hp alphabet: name ends at a blank", args=["-s", "hp"],
         stdin="foo__3BarFi x\n", stdout="Bar::foo(int) x\n"),
    dict(name="Ada style sees every run", args=["-s", "fern"],
         stdin="AB,cd\n", stdout="<AB>,cd\n"),
    dict(name="a run longer than the buffer is split", args=["-s", "fern"],
         stdin=RUN + "\n",
         stdout="<" + "A" * 32766 + ">A<" + "A" * (40000 - 32767) + ">\n"),
    dict(name="a run of exactly 32766 characters is one name",
         args=["-s", "fern"], stdin="A" * 32766,
         stdout="<" + "A" * 32766 + ">"),
]
