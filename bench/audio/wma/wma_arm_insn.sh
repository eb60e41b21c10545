#!/usr/bin/env bash
# ARM instructions the WMA decoder executes per second of audio, in the armel build: the armel
# `codecdump` decodes five seconds of 44.1 kHz stereo WMA version 2 at 128 kbit/s (the same
# signal as wma_bench.sh, made once into build/bench-media) under qemu-arm on arm926, every
# executed translation block logged (-d in_asm,exec,nochain) with its instructions counted from
# its translation; NUVO_WMA_ARM_SINGLESTEP=1 adds -singlestep, one logged block per
# instruction as in arm_insn_count.sh, which gives the same decoder count several times
# slower. The log goes through a pipe into a counter and never onto disk (gigabytes).
#
# Counted: every instruction from the entry of a decoder call (WmaDecoderInit, Input, Decode,
# GetPcm, ...) to its return into a function that calls it (found in the disassembly), so the
# C library routines the decoder calls (memcpy, memset) count too, while the codec node, the
# rig, the packet file and process start-up do not. A whole-process count minus a run that
# decodes nothing would also take in the node's and the rig's work per packet and the output
# file, which grow with the audio. The figure is also split into the decoder's own functions
# and the library routines it calls.
# Reports, judges nothing; not run in CI.
# Measured (4.969 s decoded): 92.6 million decoder instructions, 18.6 million per audio second
# (18.5 million without the 0.64 million of WmaDecoderInit); 86.9 million in the 215 Decode
# calls, 5.0 million in the 107 GetPcm calls, 1.9 million of all in library routines; the whole
# process ran 432 million (outside the decoder 339 million, against 15 million when decoding 0.2
# s). On 0.2 s the block and the -singlestep counts of the decoder agreed to the instruction
# (5680753).
#   bench/audio/wma/wma_arm_insn.sh [BUILD_FOLDER]   (default build/armel; NUVO_WMA_ARM_SECONDS,
#                                            NUVO_WMA_ARM_SINGLESTEP)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/armel}
tool=$build/tests/tools/codecdump
[ -x "$tool" ] || { echo "build codecdump first: scripts/build.sh armel codecdump" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
# NUVO_WMA_ARM_SECONDS sets the length of the stream (5 by default).
seconds=${NUVO_WMA_ARM_SECONDS:-5}
file=$media/tone${seconds}s_128k.wma
if [ ! -f "$file.pkt" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=$seconds:c=stereo" \
    -threads 1 -c:a wmav2 -b:a 128k "$file"
  python3 "$root/tests/media/make_packet_file.py" "$file" "$file.pkt.tmp"
  mv "$file.pkt.tmp" "$file.pkt"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The decoder's entries: the functions of its call interface (nm prints 8 hex digits).
arm-linux-gnueabi-nm --defined-only "$tool" |
  awk 'tolower($2) == "t" && $3 ~ /^_Z[0-9]+WmaDecoder[A-Z]/ {
         name = $3; sub(/^_Z[0-9]+/, "", name); sub(/P10WmaDecoder.*|v$/, "", name); print $1, name }' \
    >"$work/entries"
[ -s "$work/entries" ] || { echo "no WmaDecoder functions in $tool" >&2; exit 1; }

# The callers: functions other than the entries whose code calls or branches to an entry. A
# call returns into its caller, so the first instruction back in a caller's range ends it.
arm-linux-gnueabi-objdump -d --no-show-raw-insn "$tool" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($2, 2, length($2) - 3) }
       /\t(bl|blx|b)\t[0-9a-f]+ <_Z[0-9]+WmaDecoder[A-Z][^+]*>$/ && fn !~ /^_Z[0-9]+WmaDecoder[A-Z]/ { print fn }' |
  sort -u >"$work/callers"
[ -s "$work/callers" ] || { echo "no callers of the WmaDecoder functions in $tool" >&2; exit 1; }

# Function symbols in address order: "start end name" (names demangled after the start).
arm-linux-gnueabi-nm -S -n --defined-only "$tool" | awk 'NF == 4 && tolower($3) == "t"' |
  while read -r start size _ name; do
    printf '%08x %08x %s\n' $((16#$start)) $((16#$start + 16#$size)) "$name"
  done >"$work/functions"
awk 'NR == FNR { want[$1] = 1; next } ($3 in want) { print $1, $2 }' "$work/callers" "$work/functions" \
  >"$work/caller_ranges"
[ -s "$work/caller_ranges" ] || { echo "no sizes for the callers in $tool" >&2; exit 1; }
# The decoder's own code: runs of consecutive functions named Wma... other than the callers,
# merged into ranges (few: the files' functions lie together); other code a call reaches is
# the C library's and the C++ runtime's.
awk 'NR == FNR { caller[$1] = 1; next } { print $0, ($3 in caller) ? "caller" : "" }' "$work/callers" "$work/functions" |
  arm-linux-gnueabi-c++filt |
  awk '{ own = $0 ~ /Wma/ && $NF != "caller" }
       own && !open { lo = $1; open = 1 }
       own { hi = $2 }
       !own && open { print lo, hi; open = 0 }
       END { if (open) print lo, hi }' >"$work/own_ranges"

# The log holds each translation block once as it is translated ("IN:" and one line per
# instruction, "0xPC:  ...") and every run of a block ("Trace N: HOST [CPU/PC/FLAGS/CFLAGS]"),
# so the instructions of a run are those of the block starting at its PC. With -singlestep
# every block is one instruction; blocks of several are the same count with far fewer lines
# (calls are entered and return at the start of a block). Program counters are fixed-width
# hex, so they compare as strings.
count() {
  awk '
    FILENAME == ARGV[1] { entry["x" $1] = $2; next }
    FILENAME == ARGV[2] { clo[++callers] = "x" $1; chi[callers] = "x" $2; next }
    FILENAME == ARGV[3] { olo[++owns] = "x" $1; ohi[owns] = "x" $2; next }
    /^IN:/ { block = ""; next }
    /^0x[0-9a-f]+:/ {
      if (block == "") { block = "x" substr($1, 3, 8); size[block] = 0 }
      ++size[block]
      next
    }
    /^Trace/ {
      pc = "x" substr($4, index($4, "/") + 1, 8)
      n = size[pc]
      if (n == 0) { ++unknown; next }
      all += n
      if (!inside) {
        if (pc in entry) { inside = 1; ++calls; name = entry[pc]; ++called[name] }
      } else {
        for (r = 1; r <= callers; ++r)
          if (pc >= clo[r] && pc < chi[r]) { inside = 0; break }
      }
      if (inside) {
        decoder += n
        spent[name] += n
        for (r = 1; r <= owns; ++r)
          if (pc >= olo[r] && pc < ohi[r]) { own += n; break }
      }
    }
    END {
      printf "%.0f %d %.0f %.0f %d %.0f\n", all, calls, decoder, own, unknown, spent["WmaDecoderInit"]
      for (name in called) printf "%s %d %.0f\n", name, called[name], spent[name] > "/dev/stderr"
    }' "$work/entries" "$work/caller_ranges" "$work/own_ranges" -
}

out=$work/out.pcm
# NUVO_WMA_ARM_SINGLESTEP=1 logs one block per instruction (the same count, many times slower).
singlestep=()
[ "${NUVO_WMA_ARM_SINGLESTEP:-0}" = 1 ] && singlestep=(-singlestep)
read -r all calls decoder own unknown init < <(
  qemu-arm -L /usr/arm-linux-gnueabi -cpu arm926 "${singlestep[@]}" -d in_asm,exec,nochain -D /dev/stdout \
    "$tool" "$file.pkt" "$out" 2>/dev/null | count 2>"$work/calls")
[ -s "$out" ] || { echo "codecdump decoded nothing" >&2; exit 1; }
[ "$unknown" -eq 0 ] || { echo "$unknown block runs without a translation in the log" >&2; exit 1; }
[ "$calls" -gt 0 ] || { echo "no decoder call seen in the trace" >&2; exit 1; }
# The seconds of audio decoded, from the 16-bit interleaved output and the stream's format.
read -r rate channels <<<"$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels \
  -of csv=p=0 "$file" | tr ',' ' ')"
bytes=$(stat -c %s "$out")
python3 - "$all" "$calls" "$decoder" "$own" "$init" "$bytes" "$rate" "$channels" "$work/calls" <<'EOF'
import sys
every, calls, decoder, own, init, size, rate, channels = map(int, sys.argv[1:9])
seconds = size / 2 / channels / rate
print("audio decoded: %.3f s (%d Hz, %d channels)" % (seconds, rate, channels))
print("process: %d instructions; decoder: %d in %d calls (%d in its own code, %d in library routines)"
      % (every, decoder, calls, own, decoder - own))
for line in sorted(open(sys.argv[9])):
    name, count, spent = line.split()
    print("  %-18s %6s calls %12s instructions" % (name, count, spent))
print("decoder instructions per audio second: %.0f (%.1f million); without the set-up (Init): %.0f (%.1f million)"
      % (decoder / seconds, decoder / seconds / 1e6, (decoder - init) / seconds, (decoder - init) / seconds / 1e6))
EOF
