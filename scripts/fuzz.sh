#!/usr/bin/env bash
# Builds the fuzz preset, makes the seed corpora and runs fuzz targets.
#
#   scripts/fuzz.sh --fixed [TARGET...]
#     The check CI runs (scripts/test.sh): every target runs FUZZ_RUNS
#     inputs (default 20000) from the fixed seed FUZZ_SEED (default 1),
#     starting from its seeds alone and without address randomisation, so
#     the same commit explores the same inputs on every machine.
#     FUZZ_RUNS=0 skips it.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#     A campaign by hand: every target runs SECONDS (default 30) on its
#     corpus build/fuzz/corpus/<target>, which starts from the seeds and
#     keeps what the runs add; FUZZ_RUNS=N also ends a run after N inputs
#     (FUZZ_RUNS=10000000 scripts/fuzz.sh 3600).
#
# The targets are every fuzz program the fuzz preset builds (default: all
# of them); a target's seeds are build/fuzz/seeds/<target> as
# fuzz/make_seeds.sh writes them (none is fine).  Crash reproducers land in
# build/fuzz/findings/<target>/; the script fails when any target finds
# something.
set -euo pipefail
cd "$(dirname "$0")/.."

fixed=false
if [[ ${1:-} == --fixed ]]; then
  fixed=true
  shift
  runs="${FUZZ_RUNS:-20000}"
  ((runs > 0)) || exit 0
  # No reloading of the corpus folder: it runs on a timer.
  limits=(-seed="${FUZZ_SEED:-1}" -runs="$runs" -reload=0)
  label="$runs runs from seed ${FUZZ_SEED:-1}"
else
  seconds="${1:-30}"
  shift || true
  limits=(-max_total_time="$seconds")
  [[ -z ${FUZZ_RUNS:-} ]] || limits+=(-runs="$FUZZ_RUNS")
  label="${seconds}s"
fi

# The fixed check also runs without address randomisation where the system
# allows it: code that hashes or orders by address would otherwise steer
# every run to different inputs.
runner=(nice)
if $fixed && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner+=(setarch "$(uname -m)" -R)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/make_seeds.sh build/fuzz/seeds >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for program in build/fuzz/fuzz/fuzz_*; do
    [[ -f $program && -x $program ]] && targets+=("$(basename "$program")")
  done
fi

status=0
for target in "${targets[@]}"; do
  # Absolute paths: a target may change its working folder.
  seeds="$PWD/build/fuzz/seeds/$target"
  findings="$PWD/build/fuzz/findings/$target"
  if $fixed; then
    # A fresh corpus each time: what earlier runs added must not steer this
    # one.
    corpus="$PWD/build/fuzz/fixed-corpus/$target"
    rm -rf "$corpus"
  else
    corpus="$PWD/build/fuzz/corpus/$target"
  fi
  mkdir -p "$corpus" "$findings" "$seeds"
  log="build/fuzz/$target.log"
  echo "== $target: $label"
  if "${runner[@]}" "build/fuzz/fuzz/$target" "${limits[@]}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)|cov:" \
      "$log" | tail -3
  else
    echo "$target FAILED (log: $log, reproducers in $findings/)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
