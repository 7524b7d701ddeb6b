#!/usr/bin/env bash
# Installs whatever Debian package the build needs and is missing, then
# configures and builds the given presets (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."

# libclang-rt-14-dev: libFuzzer for the fuzz preset; groff-base: the manual
# page check; gettext: catalogues; pkgconf: the install check; srecord: hex
# seeds for fuzzing.
packages=(clang lld llvm cmake ninja-build python3 libgtest-dev libgmock-dev
          libclang-rt-14-dev groff-base gettext pkgconf srecord)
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
