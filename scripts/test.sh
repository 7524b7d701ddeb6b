#!/usr/bin/env bash
# Builds the release and sanitizer presets and runs every test of both, then
# builds the fuzz preset and runs every fuzz target a fixed number of inputs
# from a fixed seed (scripts/fuzz.sh --fixed; FUZZ_RUNS=0 skips them), so a
# run gives the same result on every machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh release sanitize
status=0
for preset in release sanitize; do
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
scripts/fuzz.sh --fixed || status=1
exit $status
