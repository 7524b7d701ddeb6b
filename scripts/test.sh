#!/usr/bin/env bash
# Builds the release and sanitizer presets and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh release sanitize
status=0
for preset in release sanitize; do
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
exit $status
