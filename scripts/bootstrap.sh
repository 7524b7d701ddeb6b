#!/usr/bin/env bash
# Installs whatever Debian package the build needs and is missing, then
# configures and builds.
#
#   scripts/bootstrap.sh --programs   only what building the programs needs
#                                     (compiler, linker, CMake, Ninja); builds
#                                     the programs of the release preset
#   scripts/bootstrap.sh [PRESET...]  also what the tests, fuzzing, manual
#                                     pages and catalogues need; builds each
#                                     preset whole (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

# llvm and libclang-rt-14-dev: llvm-profdata and the profile runtime of the
# demangler's profile-guided release build (the latter also libFuzzer for
# the fuzz preset).
build_packages=(clang lld llvm libclang-rt-14-dev cmake ninja-build)
# srecord: hex files for tests and fuzz seeds; groff-base: the manual page
# check; simavr: runs linked AVR images; gettext: catalogues; pkgconf: the
# install check; llvm-14-dev: LLVM's demangler library, the peer of the
# in-process demangler benchmark.
test_packages=(python3 libgtest-dev libgmock-dev srecord groff-base simavr
               gettext pkgconf llvm-14-dev)

programs_only=0
if [[ ${1:-} == --programs ]]; then
  programs_only=1
  shift
fi
packages=("${build_packages[@]}")
((programs_only)) || packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
    || missing+=("$package")
done
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
if ((${#missing[@]})); then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ((programs_only)); then
  cmake --preset release -DTOOLSET_PROGRAMS_ONLY=ON >/dev/null
  cmake --build --preset release --target programs
  exit
fi

# avr-libc (headers, start-up objects, libc.a, libm.a) for the end-to-end link
# tests, unpacked into build/avr-libc and never installed: the package depends
# on an AVR toolchain that the tests must not use.  apt verifies the download.
avr_libc_root=build/avr-libc
if [[ ! -f $avr_libc_root/usr/lib/avr/lib/libc.a ]]; then
  download=$(mktemp -d)
  # apt downloads as its own user where there is one, when it may write here
  [[ $(id -u) -eq 0 ]] && chown _apt "$download" 2>/dev/null || true
  if ! (cd "$download" && apt-get download avr-libc >/dev/null 2>&1); then
    "${sudo_cmd[@]}" apt-get update -qq
    (cd "$download" && apt-get download avr-libc >/dev/null)
  fi
  deb=("$download"/avr-libc_*.deb)
  if [[ ${#deb[@]} -ne 1 || $(dpkg-deb -f "${deb[0]}" Package) != avr-libc ]]; then
    echo "bootstrap: the download is not the avr-libc package" >&2
    exit 1
  fi
  rm -rf "$avr_libc_root"
  mkdir -p "$avr_libc_root"
  dpkg-deb -x "${deb[0]}" "$avr_libc_root"
  rm -rf "$download"
fi

presets=("$@")
((${#presets[@]})) || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" -DTOOLSET_PROGRAMS_ONLY=OFF >/dev/null
  cmake --build --preset "$preset"
done
