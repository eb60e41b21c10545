#!/usr/bin/env bash
# Wireless MMX instructions appear only in the object of the Wireless MMX routines: the rest of
# the archive is ARMv5TE code that cores without Wireless MMX run. That object defines no weak
# symbols either (inline functions the linker might pick for other code).
#   wmmx_confined.sh OBJDUMP ARCHIVE
set -euo pipefail
objdump=${1:?objdump} archive=${2:?archive}
nm=${objdump%objdump}nm
weak=$("$nm" -A "$archive" 2>/dev/null | awk '$1 ~ /motion_comp_wmmx/ && $(NF-1) ~ /^[WwVvu]$/')
if [ -n "$weak" ]; then
  echo "weak symbols in the Wireless MMX object:"
  echo "$weak"
  exit 1
fi
"$objdump" -d -m iwmmxt "$archive" | awk '
  /file format/ { object = $1; next }
  /^[0-9a-f]+ </ { routine = $2; next }
  $3 ~ /^(w[a-z]|tmcr|tmrc|tmrrc|tbcst|textr|tinsr|tmia|torc|tandc|tmovmsk)/ {
    if (object ~ /motion_comp_wmmx/) { inside++ } else { print object, routine, $3; outside++ }
  }
  END {
    if (outside) { print outside " Wireless MMX instructions outside the Wireless MMX routines"; exit 1 }
    if (!inside) { print "no Wireless MMX instructions found at all"; exit 1 }
    print inside " Wireless MMX instructions, all in the Wireless MMX routines"
  }'
