#!/usr/bin/env bash
# End to end: speech files play through the whole program (reader, codec node, player threads)
# into the null sound device to their end with no error, and the recording holds as many
# samples per channel as the reference decode of the file, within one block or frame of it.
#   speech_playfile.sh PLAYFILE WORK_FOLDER SPEECH_MEDIA AMR_MEDIA
set -euo pipefail
playfile=$1 work=$2 speech=$3 amr=$4
mkdir -p "$work"
record="$work/speech-$$.wav"
trap 'rm -f "$record"' EXIT

# le32 FILE OFFSET: the little-endian 32-bit number there.
le32() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }
le16() { od -An -tu2 -j "$2" -N2 --endian=little "$1" | tr -d ' '; }

failed=0
# check FILE REFERENCE CHANNELS RATE SLACK: FILE plays; REFERENCE is its 16-bit decode with
# CHANNELS at RATE; SLACK samples per channel are one block or frame.
check() {
  local file=$1 reference=$2 channels=$3 rate=$4 slack=$5
  local report
  if ! report=$(timeout 120 "$playfile" --fast --out "$record" "$file"); then
    echo "$report"
    echo "FAIL $file: did not play to its end" >&2
    failed=1
    return
  fi
  echo "$report"
  if ! grep -q "errors 0" <<<"$report"; then
    echo "FAIL $file: errors reported" >&2
    failed=1
    return
  fi
  local want=$(($(stat -c %s "$reference") / (2 * channels)))
  local got_channels got_rate got_align got_bytes
  got_channels=$(le16 "$record" 22) got_rate=$(le32 "$record" 24) got_align=$(le16 "$record" 32)
  got_bytes=$(($(stat -c %s "$record") - 44))
  # The device may run at another rate: count in the reference's.
  local got=$((got_bytes / got_align * rate / got_rate))
  echo "  recorded $got_channels channels at $got_rate Hz: $got samples a channel, reference $want"
  if [ "$got_channels" -ne "$channels" ] || [ $((got - want)) -gt "$slack" ] || [ $((want - got)) -gt "$slack" ]; then
    echo "FAIL $file: $got samples, expected $want within $slack" >&2
    failed=1
  fi
}

check "$speech/ms_mono.wav" "$speech/ms_mono.s16" 1 22050 2036
check "$speech/ima_stereo.wav" "$speech/ima_stereo.s16" 2 22050 1017
check "$speech/speex_nb.spx" "$speech/speex_nb.s16" 1 8000 160
check "$speech/speex_stereo.spx" "$speech/speex_stereo.s16" 2 16000 320
# Two frames a packet: the first packet goes out as a flush delivery, and every frame counts.
check "$speech/speex_fpp2.spx" "$speech/speex_fpp2.s16" 1 16000 0
check "$amr/nb.amr" "$amr/nb.s16" 1 8000 160
check "$amr/nb7.amr" "$amr/nb7.s16" 1 8000 160
check "$amr/wb.awb" "$amr/wb.s16" 1 16000 320
exit "$failed"
