#!/bin/bash
# Writes the AMR decoders' media into folder $1 with the tool command $2... (amr_tool, behind an
# emulator in cross builds): 3 s of espeak-ng speech as ".amr" (the eight narrowband modes in
# turn, and mode 7 alone) and ".awb" (the nine wideband modes in turn), with opencore's own
# decodes (NAME.direct) and ffmpeg's (NAME.s16) as 16-bit native-endian PCM; and the speech
# followed by 2 s of quiet noise in mode 7 with discontinuous transmission (nbdtx.amr: SID and
# no-data frames, which ffmpeg's decoder does not take), with opencore's decode and the number
# of frames ffmpeg's demuxer finds in it (nbdtx.frames).
set -euo pipefail
out=$1
tool=("${@:2}")
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

espeak-ng -w "$out/speech.wav" "The quick brown fox jumps over the lazy dog, and sings a little song."
ff -i "$out/speech.wav" -t 3 -ar 8000 -ac 1 -f s16le "$out/speech8k.s16"
ff -i "$out/speech.wav" -t 3 -ar 16000 -ac 1 -f s16le "$out/speech16k.s16"
ff -f lavfi -i "anoisesrc=color=pink:amplitude=0.01:seed=7:sample_rate=8000:duration=2" -f s16le "$out/noise8k.s16"
cat "$out/speech8k.s16" "$out/noise8k.s16" > "$out/speech_pause8k.s16"
"${tool[@]}" encode nb 01234567 "$out/speech8k.s16" "$out/nb.amr"
"${tool[@]}" encode nb 7 "$out/speech8k.s16" "$out/nb7.amr"
"${tool[@]}" encode wb 012345678 "$out/speech16k.s16" "$out/wb.awb"
ff -c:a amrnb -i "$out/nb.amr" -f s16le "$out/nb.s16"
ff -c:a amrnb -i "$out/nb7.amr" -f s16le "$out/nb7.s16"
ff -c:a amrwb -i "$out/wb.awb" -f s16le "$out/wb.s16"
for name in nb nb7; do
  "${tool[@]}" decode nb "$out/$name.amr" "$out/$name.direct"
done
"${tool[@]}" decode wb "$out/wb.awb" "$out/wb.direct"
"${tool[@]}" encode nbdtx 7 "$out/speech_pause8k.s16" "$out/nbdtx.amr"
"${tool[@]}" decode nb "$out/nbdtx.amr" "$out/nbdtx.direct"
ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out/nbdtx.amr" \
  > "$out/nbdtx.frames"
rm "$out/speech.wav" "$out/noise8k.s16" "$out/speech_pause8k.s16"
