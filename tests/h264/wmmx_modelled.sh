#!/usr/bin/env bash
# The Wireless MMX object of the H.264 set uses only instructions that the model of the
# intrinsics implements (the mnemonics its comments name, plus loads, stores and transfers
# between register files), no WSAD and no WALIGNI (qemu computes them wrongly, so the real
# routines could not be judged there), and no saturating add or subtract that its source does
# not write through the intrinsic of that instruction.
#   wmmx_modelled.sh OBJDUMP ARCHIVE MODEL-HEADER SOURCE
set -euo pipefail
objdump=${1:?objdump} archive=${2:?archive} model=${3:?model header} source=${4:?source}
modelled=$(grep -oE '\b(W[A-Z0-9]+|T[A-Z]+)\b' "$model" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
"$objdump" -d -m iwmmxt "$archive" | awk -v modelled="$modelled" -v source="$source" '
  BEGIN {
    n = split(modelled, list, " ")
    for (i = 1; i <= n; i++) ok[list[i]] = 1
    # Moves between memory, core and Wireless MMX registers.
    split("wldrd wstrd wldrw wstrw tmcr tmrc tmcrr tmrrc", moves, " ")
    for (i in moves) ok[moves[i]] = 1
    intrinsic["waddbus"] = "_mm_adds_pu8";  intrinsic["wsubbus"] = "_mm_subs_pu8"
    intrinsic["waddbss"] = "_mm_adds_pi8";  intrinsic["wsubbss"] = "_mm_subs_pi8"
    intrinsic["waddhus"] = "_mm_adds_pu16"; intrinsic["wsubhus"] = "_mm_subs_pu16"
    intrinsic["waddhss"] = "_mm_adds_pi16"; intrinsic["wsubhss"] = "_mm_subs_pi16"
    intrinsic["waddwus"] = "_mm_adds_pu32"; intrinsic["wsubwus"] = "_mm_subs_pu32"
    intrinsic["waddwss"] = "_mm_adds_pi32"; intrinsic["wsubwss"] = "_mm_subs_pi32"
  }
  /file format/ { object = $1; next }
  object !~ /avc_mc_wmmx/ { next }
  /^[0-9a-f]+ </ { routine = $2; next }
  $3 ~ /^(w[a-z]|tmcr|tmrc|tmrrc|tbcst|textr|tinsr|tmia|torc|tandc|tmovmsk)/ {
    name = $3
    sub(/[0-9]+$/, "", name)  # walignr0..3: the wCGR register
    seen[name]++
    total++
    if (name ~ /^wsad/ || name ~ /^waligni/) { bad[name] = "qemu computes it wrongly"; next }
    if (name ~ /^w(add|sub)[bhw](ss|us)$/) {
      cmd = "grep -q \"" intrinsic[name] "\" " source
      if (system(cmd) != 0) { bad[name] = "a saturating instruction the source does not name"; next }
    }
    base = name
    if (!(name in ok) && sub(/g$/, "", base) && (base in ok)) next  # shift counts from wCGR
    if (!(name in ok)) bad[name] = "not in the model"
  }
  END {
    if (!total) { print "no Wireless MMX instructions in the H.264 object"; exit 1 }
    for (name in bad) { print name ": " bad[name]; failed = 1 }
    if (failed) exit 1
    line = ""
    for (name in seen) line = line " " name
    print total " instructions, all modelled:" line
  }'
