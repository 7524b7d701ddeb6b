#!/usr/bin/env bash
# Builds the fuzz preset, makes the seed corpora and runs fuzz targets.
#
#   scripts/fuzz.sh --fixed [TARGET...]
#     The check CI runs (scripts/test.sh): every target runs FUZZ_RUNS
#     inputs (default 20000) from the fixed seed FUZZ_SEED (default 1),
#     starting from its seeds alone.  FUZZ_RUNS=0 skips it.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
#     A campaign by hand: every target runs SECONDS (default 30) on its
#     corpus build/fuzz/corpus/<target>, which starts from the seeds and
#     keeps what the runs add; FUZZ_RUNS=N also ends a run after N inputs
#     (FUZZ_RUNS=10000000 scripts/fuzz.sh 3600).
#
# The targets are every fuzz program the fuzz preset builds (default: all
# of them); a target's seeds are build/fuzz/seeds/<target> as
# fuzz/make_seeds.sh writes them from the test fixtures and the inputs kept
# in fuzz/regressions/<target>/ (none is fine).  Crash reproducers land in
# build/fuzz/findings/<target>/, the output of the last run of a target in
# build/fuzz/<target>.log (and for --fixed the corpus it ended with in
# build/fuzz/fixed-corpus/<target>); the script fails when any target
# finds something.
#
# Determinism of --fixed.  A run of a commit tries the same inputs in the
# same order on every run and every machine, so it passes or fails alike
# (same executed count, same cov:/ft: lines, same final corpus):
#   - Nothing is bounded by time that a slow or loaded machine can reach:
#     no -max_total_time, and the per-input timeout is five minutes, a
#     backstop for an input that loops (it fails the check instead of
#     hanging it) far above what any input takes here; no RSS limit
#     (libFuzzer samples RSS once a second from a thread, so a short peak
#     was caught or missed by chance).  Memory is
#     bounded per allocation instead (-malloc_limit_mb), checked on every
#     allocation as the input makes it.  The hand campaign's -timeout=10 is
#     where slow inputs are found.
#   - Nothing steers the search from outside the commit.  With comparison
#     tracing libFuzzer keeps the operands of the comparisons the code makes
#     and splices them into later inputs; among them are hashes and orders
#     of heap addresses, which depend on every allocation before them
#     (libFuzzer's own included), and values that differ from run to run
#     even with everything below held fixed (seen in fuzz_srec and
#     fuzz_response_file: a 64-bit operand and a heap address that changed
#     between two runs of the same command; their source is not found yet).
#     So the fixed check runs without comparison tracing (-use_cmp=0): it
#     explores less, the same way every time; the hand campaign keeps it.
#     Every run also uses a scratch folder of the same length (mktemp under
#     /tmp), the program through a link there, a fixed environment (env -i;
#     ASAN_OPTIONS and UBSAN_OPTIONS set here) and no address randomisation
#     where the system allows (setarch -R).
#   - The seeds are given as a list in name order (-seed_inputs): libFuzzer
#     orders a folder's files by size alone, ties in the order the file
#     system lists them, which differs between machines.  The corpus folder
#     starts empty and is never read back (-reload=0).
#   - The targets that read objects and archives open no file of the
#     machine (fuzz/no_host_files.cc), and an internal error of the library
#     is a crash with a reproducer, not a silent exit.
# What stays machine-dependent is speed (exec/s, rss, and the "pulse" lines
# printed on a timer), none of which changes what is tried.
# A finding is also a fault for the ordinary tests: each one becomes a unit
# test of the library and an input in fuzz/regressions/<target>/.
# Not yet equal: fuzz_format and fuzz_link still part ways between two runs
# of the same command after a few hundred to a few thousand inputs, an
# input finding new coverage in one run and not in the other.  So the
# library's path for one input still depends on something outside it, with
# the environment, paths and seeds held fixed; the suspects are a read of
# uninitialised stack (which would hold what libFuzzer left there, such as
# its clock readings per input) and the containers keyed by descriptor and
# section addresses whose order a link or an archive walk follows
# (link/link.cc, veld/archive.cc, veld/cache.cc).  The other targets give
# equal runs.  Until it is found, a failure of those two is still a real
# fault (its reproducer is kept), but a pass says less.
set -euo pipefail
cd "$(dirname "$0")/.."

fixed=false
if [[ ${1:-} == --fixed ]]; then
  fixed=true
  shift
  runs="${FUZZ_RUNS:-20000}"
  ((runs > 0)) || exit 0
  limits=(-seed="${FUZZ_SEED:-1}" -runs="$runs" -reload=0 -timeout=300
          -rss_limit_mb=0 -malloc_limit_mb=2048 -use_cmp=0)
  label="$runs runs from seed ${FUZZ_SEED:-1}"
else
  seconds="${1:-30}"
  shift || true
  limits=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048)
  [[ -z ${FUZZ_RUNS:-} ]] || limits+=(-runs="$FUZZ_RUNS")
  label="${seconds}s"
fi

runner=(nice)
if $fixed; then
  setarch "$(uname -m)" -R true 2>/dev/null && runner+=(setarch "$(uname -m)" -R)
  runner+=(env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=1
           UBSAN_OPTIONS=print_stacktrace=1)
  scratch="$(mktemp -d /tmp/fuzz-fixed.XXXXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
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
  log="$PWD/build/fuzz/$target.log"
  mkdir -p "$findings" "$seeds"
  program="$PWD/build/fuzz/fuzz/$target"
  workdir="$PWD"
  if $fixed; then
    # Everything the run is given lives in the scratch folder: a fresh copy
    # of the seeds, an empty corpus and an empty working folder.
    run="$scratch/$target"
    mkdir -p "$run"/{seeds,corpus,findings,work}
    cp -R "$seeds"/. "$run/seeds/"
    ln -s "$program" "$run/$target"
    # Comma-separated, without a line end (libFuzzer would read it as part
    # of the last name).
    (cd "$run/seeds" && LC_ALL=C ls) | sed "s|^|$run/seeds/|" | paste -sd, - |
      tr -d '\n' >"$run/seed-list"
    inputs=("$run/corpus")
    [[ -s $run/seed-list ]] && inputs+=(-seed_inputs=@"$run/seed-list")
    artifacts="$run/findings"
    program="$run/$target"
    workdir="$run/work"
  else
    corpus="$PWD/build/fuzz/corpus/$target"
    mkdir -p "$corpus"
    inputs=("$corpus" "$seeds")
    artifacts="$findings"
  fi
  echo "== $target: $label"
  if (cd "$workdir" && exec "${runner[@]}" "$program" "${limits[@]}" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}") \
      >"$log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)|cov:" \
      "$log" | tail -3
  else
    if $fixed; then cp -- "$artifacts"/* "$findings/" 2>/dev/null || true; fi
    echo "$target FAILED (log: $log, reproducers in $findings/)"
    tail -40 "$log"
    status=1
  fi
  if $fixed; then
    # The corpus the run ended with, to compare runs by.
    rm -rf "build/fuzz/fixed-corpus/$target"
    mkdir -p build/fuzz/fixed-corpus
    cp -R "$run/corpus" "build/fuzz/fixed-corpus/$target"
  fi
done
exit $status
