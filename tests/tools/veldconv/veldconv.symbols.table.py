# Symbols that reach symbolsrec and Tektronix images.  A raw image read as
# binary names its start, end and size although the reader sets no
# has-symbols flag; an input without symbols gives no symbol block.

BLOB = b"\x01\x02\x00\x00\xff"

CASES = [
    {"name": "raw image symbols to symbolsrec",
     "args": ["-I", "binary", "-O", "symbolsrec", "dir/my-file.bin", "o.sym"],
     "files": {"dir/my-file.bin": BLOB},
     "outputs": {"o.sym":
                 "$$ o.sym\r\n"
                 "  _binary_dir_my_file_bin_start $0\r\n"
                 "  _binary_dir_my_file_bin_end $5\r\n"
                 "  _binary_dir_my_file_bin_size $5\r\n"
                 "$$ \r\n"
                 "S00800006F2E73796D01\r\n"
                 "S108000001020000FFF5\r\n"
                 "S9030000FC\r\n"}},
    {"name": "raw image symbols to tekhex",
     "args": ["-I", "binary", "-O", "tekhex", "dir/my-file.bin", "o.tek"],
     "files": {"dir/my-file.bin": BLOB},
     "outputs": {"o.tek":
                 "%1162A1001020000FF\n"
                 "%103ED5.data11015\n"
                 "%1F3F95.data40_binary_dir_my_f10\n"
                 "%1F3FE5.data40_binary_dir_my_f15\n"
                 "%1F3515*ABS*20_binary_dir_my_f15\n"
                 "%0781010\n"}},
    # The empty image has an empty .data, which no image holds: only the
    # absolute size stays.
    {"name": "empty raw image keeps its size symbol",
     "args": ["-I", "binary", "-O", "symbolsrec", "empty.bin", "e.sym"],
     "files": {"empty.bin": b""},
     "outputs": {"e.sym":
                 "$$ e.sym\r\n"
                 "  _binary_empty_bin_size $0\r\n"
                 "$$ \r\n"
                 "S0080000652E73796D0B\r\n"
                 "S9030000FC\r\n"}},
    {"name": "plain srec carries no symbols",
     "args": ["-I", "binary", "-O", "srec", "b.bin", "o.srec"],
     "files": {"b.bin": BLOB},
     "outputs": {"o.srec":
                 "S00900006F2E73726563AC\r\n"
                 "S108000001020000FFF5\r\n"
                 "S9030000FC\r\n"}},
    {"name": "an input without symbols gives no symbol block",
     "args": ["-O", "symbolsrec", "in.hex", "o.sym"],
     "files": {"in.hex": ":0200100001FFEE\r\n:00000001FF\r\n"},
     "outputs": {"o.sym":
                 "S00800006F2E73796D01\r\n"
                 "S105001001FFEA\r\n"
                 "S9030000FC\r\n"}},
]
