# The standard-input filter: everything that is not a demangled name is
# copied through byte for byte.
LONG_RUN = "A" * 40000

CASES = [
    dict(name="plain text passes through", stdin="x _Z9nothing, y\nz\n",
         stdout="x _Z9nothing, y\nz\n"),
    dict(name="no final newline", stdin="abc def", stdout="abc def"),
    dict(name="empty input", stdin="", stdout=""),
    dict(name="NUL bytes and high bytes are separators",
         stdin=b"a\0b\xff\x80c\xe9\n\0", stdout=b"a\0b\xff\x80c\xe9\n\0"),
    dict(name="hp alphabet passes punctuation through", args=["-s", "hp"],
         stdin="f<x>(y),z[1]{2}#&*:\n", stdout="f<x>(y),z[1]{2}#&*:\n"),
    dict(name="name run longer than the buffer", stdin=LONG_RUN + "\n",
         stdout=LONG_RUN + "\n"),
    dict(name="CR LF line ends kept", stdin="a\r\nb\r\n", stdout="a\r\nb\r\n"),
]
