#!/usr/bin/env bash
# Builds the fuzz preset, makes the seed corpora and runs fuzz targets.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# Every target (default: all of fuzz/) runs SECONDS (default 30) on its
# corpus build/fuzz/corpus/<target>, which starts from the seeds and keeps
# what the runs add; with FUZZ_RUNS=N in the environment a run also ends
# after N executions (a campaign: FUZZ_RUNS=10000000 scripts/fuzz.sh 3600).  Crash reproducers land in build/fuzz/findings/<target>/;
# the script fails when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
run_limit=()
if [[ -n ${FUZZ_RUNS:-} ]]; then
  run_limit=(-runs="$FUZZ_RUNS")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/make_seeds.sh build/fuzz/seeds >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for program in build/fuzz/fuzz/fuzz_*; do
    [[ -x $program ]] && targets+=("$(basename "$program")")
  done
fi

status=0
for target in "${targets[@]}"; do
  # Absolute paths: a target may change its working folder.
  corpus="$PWD/build/fuzz/corpus/$target"
  findings="$PWD/build/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="build/fuzz/$target.log"
  echo "== $target: ${seconds}s"
  if nice "build/fuzz/fuzz/$target" "${run_limit[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$PWD/build/fuzz/seeds/$target" >"$log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)|cov:" \
      "$log" | tail -3
  else
    echo "$target FAILED (log: $log, reproducers in $findings/)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
