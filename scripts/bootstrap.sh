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

build_packages=(clang lld llvm cmake ninja-build)
# srecord: hex files for tests and fuzz seeds; groff-base: the manual page
# check; simavr: runs linked AVR images; libclang-rt-14-dev: libFuzzer for the
# fuzz preset; gettext: catalogues; pkgconf: the install check; llvm-14-dev:
# LLVM's demangler library, the peer of the in-process demangler benchmark.
test_packages=(python3 libgtest-dev libgmock-dev srecord groff-base simavr
               libclang-rt-14-dev gettext pkgconf llvm-14-dev)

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
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ((programs_only)); then
  cmake --preset release -DTOOLSET_PROGRAMS_ONLY=ON >/dev/null
  cmake --build --preset release --target programs
  exit
fi
presets=("$@")
((${#presets[@]})) || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" -DTOOLSET_PROGRAMS_ONLY=OFF >/dev/null
  cmake --build --preset "$preset"
done
