#!/usr/bin/env bash
# Installs whatever Debian package the build needs and is missing, then
# configures and builds the given presets (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."

# srecord: hex files for tests and fuzz seeds; groff-base: the manual page
# check; simavr: runs linked AVR images; libclang-rt-14-dev: libFuzzer for the
# fuzz preset; gettext: catalogues; pkgconf: the install check; llvm-14-dev:
# LLVM's demangler library, the peer of the in-process demangler benchmark.
packages=(clang lld llvm cmake ninja-build python3 libgtest-dev libgmock-dev
          srecord groff-base simavr libclang-rt-14-dev gettext pkgconf
          llvm-14-dev)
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

presets=("$@")
((${#presets[@]})) || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
