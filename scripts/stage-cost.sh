# Sourced by the test scripts: runs named stages and prints what each cost.
#   cost_begin              remembers the compiler cache's counters
#   stage NAME COMMAND...   runs COMMAND; on failure prints the table so far and exits
#   cost_table              prints wall and CPU seconds per stage, the totals and the cache hits
# CPU seconds are the user + sys time of every process the stage waited for (bash's `times`).

cost_names=()
cost_walls=()
cost_cpus=()

# Sets cost_cpu_ms to the user + sys milliseconds of all waited-for children so far. `times`
# must run in this shell, not in a command substitution's subshell, to see them.
cost_read_cpu() {
  local file line
  file=$(mktemp)
  times > "$file"
  line=$(tail -n 1 "$file")
  rm -f "$file"
  cost_cpu_ms=$(python3 -c '
import re, sys
total = 0.0
for m, s in re.findall(r"(\d+)m([\d.]+)s", sys.argv[1]):
    total += int(m) * 60 + float(s)
print(int(total * 1000))' "$line")
}

cost_ccache_counts() {
  command -v ccache >/dev/null || { echo "0 0"; return; }
  ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
    $1 == "cache_miss" { miss += $2 }
    END { print hit + 0, miss + 0 }'
}

cost_begin() {
  read -r cost_hit0 cost_miss0 < <(cost_ccache_counts)
}

stage() {
  local name=$1; shift
  local t0=$SECONDS cpu0 rc=0
  cost_read_cpu
  cpu0=$cost_cpu_ms
  echo; echo "=== $name ==="
  "$@" || rc=$?
  cost_names+=("$name")
  cost_walls+=($((SECONDS - t0)))
  cost_read_cpu
  cost_cpus+=($(( (cost_cpu_ms - cpu0) / 1000 )))
  if [ "$rc" -ne 0 ]; then
    echo "stage $name failed (exit $rc)" >&2
    cost_table
    exit "$rc"
  fi
}

cost_table() {
  local i wall=0 cpu=0 hit miss
  echo
  printf '%-8s %8s %8s\n' stage "wall s" "cpu s"
  for i in "${!cost_names[@]}"; do
    printf '%-8s %8d %8d\n' "${cost_names[$i]}" "${cost_walls[$i]}" "${cost_cpus[$i]}"
    wall=$((wall + cost_walls[i])); cpu=$((cpu + cost_cpus[i]))
  done
  printf '%-8s %8d %8d   (%d:%02d wall, %d CPU-minutes)\n' total "$wall" "$cpu" \
    $((wall / 60)) $((wall % 60)) $(( (cpu + 59) / 60 ))
  read -r hit miss < <(cost_ccache_counts)
  hit=$((hit - ${cost_hit0:-0})); miss=$((miss - ${cost_miss0:-0}))
  if [ -n "${CCACHE_DISABLE:-}" ]; then
    echo "ccache: disabled"
  elif [ $((hit + miss)) -gt 0 ]; then
    echo "ccache: $hit hits of $((hit + miss)) compilations ($((100 * hit / (hit + miss))) %)"
  else
    echo "ccache: no compilations"
  fi
}
