#!/usr/bin/env bash
# The cold cost of CI: clones the last commit into a fresh folder, runs the test command there
# as CI does (warnings are errors), without the compiler cache, on two cores (CI_COST_CPUS,
# "0,1" by default) and prints its table of stages with the totals. The clone is removed
# afterwards unless KEEP=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${CI_COST_CPUS:-0,1}
work=$(mktemp -d "${TMPDIR:-/tmp}/nuvo-ci-cost.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/clone"
cd "$work/clone"
echo "ci-cost: $(git log -1 --format='%h %s') on CPUs $cpus, compiler cache off"
log=$work/run.log
rc=0
CI=true CCACHE_DISABLE=1 taskset -c "$cpus" ./.ci/run > "$log" 2>&1 || rc=$?
sed -n '/^stage  *wall s/,$p' "$log"
[ "$rc" -eq 0 ] || { echo "ci-cost: the run failed (exit $rc); its log:" >&2; tail -n 50 "$log" >&2; }
exit "$rc"
