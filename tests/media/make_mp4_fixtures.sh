#!/bin/bash
# Writes the MP4 reader's test media into folder $1: ffmpeg's MP4, MOV and 3GP files with
# H.264 (B-frames, a key frame every second), MPEG-4, MJPEG, PNG and H.263 video and AAC,
# ADPCM, PCM and G.711 audio, a tx3g subtitle track and an M4A with tags, a cover and
# chapters. Per file: NAME.packets has ffprobe's packets as "stream,dts seconds,size,K or _,
# CRC32,file position,pts seconds", NAME.streams its "-show_streams" facts, NAME.format its format tags and
# chapters; audio-only movies also NAME.data0, stream 0's bytes as ffmpeg copies them.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video=(-f lavfi -i "testsrc=size=160x120:rate=25:duration=12")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=12")
# Ten seconds of 16-bit PCM stay under 1 MB.
short_tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10")

# One ffprobe run for the three lists, split by section: a packet's entries make its line of
# NAME.packets (ffprobe's "N/A" position as -1); the streams' lines go to NAME.streams, the
# chapters' and the format's to NAME.format, without the section wrappers.
probe() {
  local file=$1 base=${1%.*}
  : > "$base.packets"
  : > "$base.streams"
  : > "$base.format"
  ffprobe -v error -of default -show_packets -show_data_hash CRC32 -show_entries \
    packet=stream_index,pts_time,dts_time,size,flags,data_hash,pos:stream=index,codec_type,codec_tag_string,sample_rate,channels,width,height:format_tags:chapter=start_time:chapter_tags \
    "$file" | awk -v base="$base" '
      $0 == "[PACKET]" { to = "packets"; split("", p); next }
      $0 == "[/PACKET]" {
        split(p["data_hash"], hash, ":")
        print p["stream_index"] "," p["dts_time"] "," p["size"] "," (p["flags"] ~ /K/ ? "K" : "_") \
              "," hash[2] "," (p["pos"] == "N/A" ? -1 : p["pos"]) "," p["pts_time"] > (base ".packets")
        next
      }
      $0 == "[STREAM]" { to = "streams" }
      $0 == "[CHAPTER]" || $0 == "[FORMAT]" { to = "format" }
      /^\[/ { next }
      to == "packets" { at = index($0, "="); p[substr($0, 1, at - 1)] = substr($0, at + 1); next }
      { print > (base "." to) }'
}

# Starting ffmpeg costs more than these short files, so one ffmpeg run writes a batch of them:
# make queues a file's inputs and its output (its -map, -map_metadata and -map_chapters input
# numbers moved to its own inputs), run_batch runs them and probes each file.
batch_in=() batch_out=() batch_n=0 made=()
# make NAME [INPUT-OPTIONS... -i INPUT]... OUTPUT-OPTIONS...: every stream of the inputs unless
# OUTPUT-OPTIONS map them.
make() {
  local name=$1 first=$batch_n pending=() options=() maps=() i
  shift
  while [ $# -gt 0 ]; do
    if [ "$1" = -i ]; then
      batch_in+=("${pending[@]}" -i "$2")
      batch_n=$((batch_n + 1))
      pending=()
      shift 2
    else
      pending+=("$1")
      shift
    fi
  done
  set -- "${pending[@]}"
  while [ $# -gt 0 ]; do
    case $1 in
      -map)
        maps+=(-map "$((first + ${2%%:*}))${2#"${2%%:*}"}")
        shift 2 ;;
      -map_metadata | -map_chapters)
        options+=("$1" "$((first + $2))")
        shift 2 ;;
      *)
        options+=("$1")
        shift ;;
    esac
  done
  if [ ${#maps[@]} = 0 ]; then
    for ((i = first; i < batch_n; i++)); do
      maps+=(-map "$i")
    done
  fi
  batch_out+=("${maps[@]}" "${options[@]}" "$out/$name")
  made+=("$name")
}
run_batch() {
  local name
  ff "${batch_in[@]}" "${batch_out[@]}"
  for name in "${made[@]}"; do
    probe "$out/$name"
  done
  batch_in=() batch_out=() batch_n=0 made=()
}

make x264.mp4 "${video[@]}" "${tone[@]}" -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 -keyint_min 25 \
  -c:a aac -f mp4
make x264_faststart.mp4 "${video[@]}" "${tone[@]}" -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 \
  -keyint_min 25 -c:a aac -movflags faststart -f mp4
make mpeg4.mp4 "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a aac -f mp4
pcm=(adpcm_ima_qt pcm_s16be pcm_s16le pcm_alaw pcm_mulaw pcm_u8)
for codec in "${pcm[@]}"; do
  make "$codec.mov" "${short_tone[@]}" -c:a "$codec" -f mov
done
make mjpeg.mov "${video[@]}" -c:v mjpeg -f mov
make png.mov -f lavfi -i "testsrc=size=160x120:rate=25:duration=2" -c:v png -f mov
make h263.3gp "${video[@]}" "${tone[@]}" -c:v h263 -s 176x144 -c:a aac -ac 1 -f 3gp
printf '1\n00:00:01,000 --> 00:00:03,000\nOne\n\n2\n00:00:05,000 --> 00:00:07,500\nTwo\n' > "$out/subs.srt"
make tx3g.mp4 "${video[@]}" -i "$out/subs.srt" -c:v libx264 -pix_fmt yuv420p -c:s mov_text -f mp4
# The cover picture of tags.m4a (its source ends after the one picture: an endless one would
# keep ffmpeg decoding and dropping pictures for good beside other inputs).
batch_in+=(-f lavfi -i "testsrc=size=64x48:rate=1,trim=end_frame=1")
batch_out+=(-map "$batch_n" -frames:v 1 -c:v mjpeg "$out/cover.jpg")
batch_n=$((batch_n + 1))
run_batch

# The PCM movies' stream 0 as ffmpeg copies it, beside tags.m4a.
for codec in "${pcm[@]}"; do
  batch_in+=(-i "$out/$codec.mov")
  batch_out+=(-map "$batch_n:0" -c copy -f data "$out/$codec.data0")
  batch_n=$((batch_n + 1))
done
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=12000\ntitle=Main\n' > "$out/ch.txt"
make tags.m4a "${tone[@]}" -i "$out/cover.jpg" -i "$out/ch.txt" -map 0:a -map 1 -map_metadata 2 \
  -map_chapters 2 -c:a aac -c:v mjpeg -disposition:v:0 attached_pic -metadata artist=A \
  -metadata genre=Rock -metadata date=2004 -metadata track=3/12
run_batch
