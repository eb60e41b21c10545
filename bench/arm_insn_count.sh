#!/usr/bin/env bash
# Instructions per call of the MPEG audio IMDCT (long and short blocks) and synthesis (18
# slots) and of the AAC long transform, for each routine set of the armel build, counted under
# qemu-arm: one instruction per translation block (-singlestep), every block logged
# (-d exec,nochain). A call counts from its entry, found in `nm -S` at the address the driver
# prints, to its return into the driver's ArmInsnCountCalls, so the routines it calls count
# too. The ARMv6 set runs on arm1136, the others on arm926. Reports, judges nothing.
# Measured: the MPEG audio IMDCT of one granule with every subband active took 50377 (portable),
# 54036 (ARMv4) and 48852 (ARMv6) instructions with long blocks, and 47821, 43908 and 40452 with
# short blocks; the synthesis of 18 slots took 82029, 80927 and 74789. The AAC long transform
# (window sequence only-long, windowing and overlap included) took 147433 (portable, ARMv4
# rounding), 151147 (portable, ARMv6 rounding), 64663 (ARMv4) and 62231 (ARMv6). Each call of a
# routine took the same count.
#   bench/arm_insn_count.sh [BUILD_FOLDER] [CALLS]   (default build/armel, 3 calls)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/armel}
calls=${2:-3}
driver=$build/bench/arm_insn_count
[ -x "$driver" ] || { echo "build the driver first: scripts/build.sh armel arm_insn_count" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arm-linux-gnueabi-nm -S --defined-only "$driver" >"$work/symbols"

# The address range [start, end) of a symbol line "start size type name", as 8-digit hex.
range() {
  local start size
  read -r start size _ <<<"$1"
  printf '%08x %08x\n' $((16#$start)) $((16#$start + 16#$size))
}

caller=$(awk '$4 == "ArmInsnCountCalls"' "$work/symbols")
[ -n "$caller" ] || { echo "no ArmInsnCountCalls in $driver" >&2; exit 1; }
read -r caller_lo caller_hi <<<"$(range "$caller")"

# Counts the trace lines of each call: from the entry to the first line back in the caller.
# Program counters are fixed-width hex, so they compare as strings.
count_calls() {
  awk -v entry="$1" -v lo="$caller_lo" -v hi="$caller_hi" '
    /^Trace/ {
      split($4, f, "/")
      pc = "x" f[2]
      if (!inside) {
        if (pc == "x" entry) { inside = 1; n = 0 }
      } else if (pc >= "x" lo && pc < "x" hi) {
        counts = counts (counts == "" ? "" : " ") n
        inside = 0
      }
      if (inside) ++n
    }
    END { print counts }' "$2"
}

printf '%-16s %-12s %-8s %12s  %s\n' routine set cpu insns/call symbol
for routine in mp3_imdct mp3_imdct_short mp3_synth aac_long; do
  sets="portable armv4 armv6"
  [ "$routine" = aac_long ] && sets="portable portable_v6 armv4 armv6"
  for set in $sets; do
    cpu=arm926
    [ "$set" = armv6 ] && cpu=arm1136
    entry=$(qemu-arm -L /usr/arm-linux-gnueabi -cpu "$cpu" -singlestep -d exec,nochain \
              -D "$work/trace" "$driver" "$routine" "$set" "$calls" | awk '$1 == "entry" { print $2 }')
    symbol=$(awk -v e="$entry" '$1 == e && tolower($3) == "t" { print $4; exit }' "$work/symbols")
    [ -n "$symbol" ] || { echo "$routine $set: no function symbol at $entry" >&2; exit 1; }
    counts=$(count_calls "$entry" "$work/trace")
    [ "$(wc -w <<<"$counts")" -eq "$calls" ] || { echo "$routine $set: $calls calls, counted '$counts'" >&2; exit 1; }
    # One figure when every call took the same count, else each call's.
    figure=${counts// //}
    [ "$(tr ' ' '\n' <<<"$counts" | sort -u | wc -l)" -eq 1 ] && figure=${counts%% *}
    printf '%-16s %-12s %-8s %12s  %s\n' "$routine" "$set" "$cpu" "$figure" \
      "$(arm-linux-gnueabi-c++filt "$symbol")"
  done
done
