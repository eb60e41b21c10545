#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native (the source checks, then all tests), ASan+UBSan (all tests), TSan (tests labelled
# "threads"), armel under qemu-arm (all tests), and each libFuzzer target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh

jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  ctest --test-dir "build/$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

stage() { echo; echo "=== $* ==="; }
t0=$SECONDS
stage native;  scripts/check-sources.sh;  scripts/build.sh native;  run_ctest native
stage asan;    scripts/build.sh asan;    run_ctest asan
stage tsan;    scripts/build.sh tsan;    run_ctest tsan -L threads
stage armel;   scripts/build.sh armel;   run_ctest armel
stage fuzz;    scripts/build.sh fuzz;    run_ctest fuzz
echo "all stages passed in $((SECONDS - t0)) s"
