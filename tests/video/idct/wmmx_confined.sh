#!/usr/bin/env bash
# Processor-specific instructions appear only in the objects of the routine set written for
# them: the rest of the archive is ARMv5TE code that cores without the extension run. Those
# objects define no weak symbols either (inline functions the linker might pick for other code).
#   wmmx_confined.sh OBJDUMP ARCHIVE [OBJECT-PATTERN [CLASS]]
# CLASS is iwmmxt (Wireless MMX, the default) or armv6 (the ARMv6 media instructions); the
# pattern defaults to the video Wireless MMX object.
set -euo pipefail
objdump=${1:?objdump} archive=${2:?archive} pattern=${3:-motion_comp_wmmx} class=${4:-iwmmxt}
nm=${objdump%objdump}nm
case "$class" in
  iwmmxt) machine=iwmmxt mnemonics='^(w[a-z]|tmcr|tmrc|tmrrc|tbcst|textr|tinsr|tmia|torc|tandc|tmovmsk)' ;;
  armv6)
    machine=armv6
    # Parallel adds and subtracts, halving and saturating forms, dual multiplies, saturation,
    # extends, packs, reverses, selects.
    mnemonics='^([us]|q|sh|uh|uq)(add|sub|asx|sax|addsubx|subaddx)(8|16)|^(smladx?|smlaldx?|smlsdx?|smlsldx?|smuadx?|smusdx?|smmulr?|smmlar?|smmlsr?|usada?8|ssat16|usat16|ssat|usat|sxta?b16|uxta?b16|sxta?[bh]|uxta?[bh]|pkhbt|pkhtb|rev|rev16|revsh|sel|ldrex|strex|setend|cps|srs|rfe)([a-z]{2})?$'
    ;;
  *) echo "unknown instruction class $class" >&2; exit 2 ;;
esac
weak=$("$nm" -A "$archive" 2>/dev/null | awk -v p="$pattern" '$1 ~ p && $(NF-1) ~ /^[WwVvu]$/')
if [ -n "$weak" ]; then
  echo "weak symbols in the $class objects:"
  echo "$weak"
  exit 1
fi
"$objdump" -d -m "$machine" "$archive" | awk -v p="$pattern" -v m="$mnemonics" -v class="$class" '
  /file format/ { object = $1; next }
  /^[0-9a-f]+ </ { routine = $2; next }
  $3 ~ m {
    if (object ~ p) { inside++ } else { print object, routine, $3; outside++ }
  }
  END {
    if (outside) { print outside " " class " instructions outside their routines"; exit 1 }
    if (!inside) { print "no " class " instructions found at all"; exit 1 }
    print inside " " class " instructions, all in their routines"
  }'
