"""Installs the build into a temporary prefix and checks what lands there:
programs that run, each with its manual page, the static libraries, only the
public headers, and a program outside the tree built twice against the
installed tree, once through pkg-config and once through find_package.

    installed_tree.py BUILD_DIR CONSUMER_DIR OBJECT_FILE"""
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile

build, consumer, object_file = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        print("$", " ".join(map(str, args)))
        print(result.stdout, result.stderr)
    return result


def check_consumer(program):
    result = run([program, "_ZN4veld4openEPKc", object_file])
    check(result.returncode == 0, "%s runs" % program)
    check(result.stdout == "veld::open(char const*)\nelf32-avr\narchive in memory\n"
          "link: no input objects\n",
          "%s prints: %r" % (program, result.stdout))


with tempfile.TemporaryDirectory() as temp:
    prefix = pathlib.Path(temp) / "prefix"
    result = run(["cmake", "--install", build, "--prefix", str(prefix)])
    check(result.returncode == 0, "cmake --install")

    programs = sorted(p.name for p in (prefix / "bin").iterdir())
    for name in ("untwist", "veldtest1", "veldtest2"):
        check(name in programs, "bin/%s installed" % name)
    for name in programs:
        check((prefix / "share/man/man1" / (name + ".1")).is_file(),
              "manual page of %s" % name)
    result = run([str(prefix / "bin/untwist"), "_Z1fv"])
    check(result.stdout == "f()\n", "installed untwist runs")
    result = subprocess.run([str(prefix / "bin/veldtest1"), str(prefix / "bin/untwist")],
                            capture_output=True, text=True)
    check(result.stdout == "oops: veld_check_format\n", "installed veldtest1 runs")

    # The catalogues of po/ are installed and found from the installed bin/.
    for domain in ("untwist", "veld"):
        check((prefix / "share/locale/de/LC_MESSAGES" / (domain + ".mo")).is_file(),
              "German catalogue of %s installed" % domain)
    german = dict(os.environ, LANGUAGE="de", LC_ALL="C.UTF-8")
    result = run([str(prefix / "bin/untwist"), "--version"], env=german)
    check("Die Entwickler der AVR-Werkzeugkette" in result.stdout,
          "installed untwist speaks German: %r" % result.stdout)

    libraries = sorted(p.name for p in (prefix / "lib").glob("*.a"))
    check(libraries == ["libavr_toolset_support.a", "libdemangle.a", "libveld.a",
                        "libveldlink.a"],
          "libraries: %s" % libraries)
    headers = sorted(str(p.relative_to(prefix / "include"))
                     for p in (prefix / "include").rglob("*") if p.is_file())
    check(headers == ["demangle/demangle.h", "link/link.h", "veld/veld.h"],
          "public headers only: %s" % headers)

    # pkg-config, with every installed header compiling on its own first.
    env = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib/pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "veldlink", "veld", "demangle"], env=env)
    check(flags.returncode == 0, "pkg-config knows veldlink, veld and demangle")
    cflags = run(["pkg-config", "--cflags", "veld", "demangle"], env=env)
    for header in headers:
        result = run(["clang++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra",
                      "-Werror", "-x", "c++", "-"] + shlex.split(cflags.stdout),
                     input="#include <%s>\n" % header)
        check(result.returncode == 0, "%s compiles on its own" % header)
    program = pathlib.Path(temp) / "consumer_pkgconfig"
    result = run(["clang++", "-std=c++20", "-o", str(program),
                  os.path.join(consumer, "consumer.cc")] + shlex.split(flags.stdout))
    check(result.returncode == 0, "outside program builds with pkg-config")
    if result.returncode == 0:
        check_consumer(program)

    # find_package.
    consumer_build = pathlib.Path(temp) / "consumer_build"
    result = run(["cmake", "-S", consumer, "-B", str(consumer_build), "-G", "Ninja",
                  "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_PREFIX_PATH=%s" % prefix])
    check(result.returncode == 0, "find_package(avr_toolset)")
    result = run(["cmake", "--build", str(consumer_build)])
    check(result.returncode == 0, "outside program builds with find_package")
    if result.returncode == 0:
        check_consumer(consumer_build / "consumer")

sys.exit(1 if failures else 0)
