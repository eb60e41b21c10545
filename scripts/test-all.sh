#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native (the source checks, then all tests), ASan+UBSan (all tests), TSan (tests labelled
# "threads"), armel under qemu-arm (all tests), and every libFuzzer target within one time
# budget (the fuzz targets are built with the ASan+UBSan tests, in one compile).
# Ends with the cost of each stage: wall seconds, CPU seconds (user + sys of everything the
# stage ran) and the compiler cache's hit rate.
#
#   FUZZ_SECONDS  wall seconds of the whole fuzz stage (120), shared by the targets that run
#                 in parallel; a longer run is one variable away
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/stage-cost.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-120}

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "build/$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

# Every fuzz target gets an equal share of the stage's wall time on `jobs` cores.
run_fuzzers() {
  local count share
  count=$(ctest --test-dir build/asan -N -L fuzz | sed -n 's/^Total Tests: //p')
  share=$(( fuzz_seconds * jobs / (count > 0 ? count : 1) ))
  [ "$share" -ge 1 ] || share=1
  echo "fuzz: $count targets, $share s each"
  NUVO_FUZZ_TARGET_SECONDS=$share run_ctest asan -L fuzz
}

cost_begin
stage install scripts/install-deps.sh
stage native  eval 'scripts/check-sources.sh && scripts/build.sh native && run_ctest native'
stage asan    eval 'scripts/build.sh asan && run_ctest asan -LE fuzz'
stage tsan    eval 'scripts/build.sh tsan threads_tests && run_ctest tsan -L threads'
stage armel   eval 'scripts/build.sh armel && run_ctest armel'
stage fuzz    run_fuzzers
cost_table
