#!/bin/sh
# Runs one libFuzzer target for NUVO_FUZZ_TARGET_SECONDS (30 by default) from its corpus folder
# in the build tree and its committed seeds; the remaining arguments go to the target.
#   run-fuzzer.sh TARGET CORPUS SEEDS [ARGS...]
target=$1 corpus=$2 seeds=$3
shift 3
[ -d "$seeds" ] || seeds=
exec "$target" -max_total_time="${NUVO_FUZZ_TARGET_SECONDS:-30}" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$corpus" $seeds
