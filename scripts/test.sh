#!/usr/bin/env bash
# Builds the release and sanitizer presets and runs every test of both, then
# builds the fuzz preset and runs every fuzz target briefly on its seeds
# (FUZZ_SECONDS each, default 30; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh release sanitize
status=0
for preset in release sanitize; do
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
fuzz_seconds="${FUZZ_SECONDS:-30}"
if ((fuzz_seconds > 0)); then
  scripts/fuzz.sh "$fuzz_seconds" || status=1
fi
exit $status
