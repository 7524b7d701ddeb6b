"""Builds the Debian package from the build folder with CPack, unpacks it
into a temporary folder with dpkg -x and runs the programs from there.
The package carries the build's version, and so do its manual pages.

    debian_package.py BUILD_DIR VERSION"""
import pathlib
import subprocess
import sys
import tempfile

build = pathlib.Path(sys.argv[1])
version = sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        print("$", " ".join(map(str, args)))
        print(result.stdout, result.stderr)
    return result


with tempfile.TemporaryDirectory() as temp:
    temp = pathlib.Path(temp)
    result = run(["cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"),
                  "-B", str(temp / "package")])
    check(result.returncode == 0, "cpack -G DEB")
    packages = list((temp / "package").glob("*.deb"))
    check(len(packages) == 1, "one package: %s" % packages)
    if packages:
        info = run(["dpkg-deb", "--field", str(packages[0]), "Package", "Version"])
        check(info.stdout == "Package: kelp\nVersion: %s\n" % version,
              "package name and version: %r" % info.stdout)
        root = temp / "root"
        check(run(["dpkg-deb", "-x", str(packages[0]), str(root)]).returncode == 0,
              "dpkg -x")
        usr = root / "usr"
        result = run([str(usr / "bin/untwist"), "_ZNKSt6vectorIiSaIiEE4sizeEv"])
        check(result.stdout == "std::vector<int, std::allocator<int> >::size() const\n",
              "unpacked untwist runs: %r" % result.stdout)
        for path in ("bin/veldtest1", "bin/veldtest2", "share/man/man1/untwist.1",
                     "include/veld/veld.h", "include/demangle/demangle.h",
                     "lib/libveld.a", "lib/pkgconfig/veld.pc",
                     "lib/cmake/Kelp/KelpConfig.cmake"):
            check((usr / path).is_file(), "package holds /usr/%s" % path)
        page = usr / "share/man/man1/veldinfo.1"
        check(page.is_file() and '"Kelp %s"' % version in page.read_text().splitlines()[0],
              "packaged manual pages carry the version")

sys.exit(1 if failures else 0)
