#!/bin/sh
# Writes itanium_names.txt, the training names of the demangler's
# profile-guided build: the C++ names this tree's own object files define or
# use (its libraries, programs and tests), one in four of them in sorted
# order to keep the file small.  (other_names.txt, the older schemes, Java
# and Ada, is written by hand from the test tables.)  Run from the source
# root after a build:
#     demangle/profile/make_names.sh build/release
set -eu
build=${1:?usage: make_names.sh BUILD_DIR}
here=$(dirname "$0")
find "$build" -name '*.o' -not -path '*/bench/*' -not -path '*/profile/*' |
  LC_ALL=C sort | xargs llvm-nm --no-sort 2>/dev/null |
  awk '{ print $NF }' | grep '^_Z' | LC_ALL=C sort -u |
  awk 'NR % 4 == 0' > "$here/itanium_names.txt"
