#!/bin/bash
# Writes the MPEG program and transport stream readers' test media into folder $1: program
# streams (MPEG-1, VCD, SVCD, VOBs with AC-3, 16- and 24-bit LPCM and H.264), a VCD track in
# RIFF CDXA sectors, and transport streams (MPEG-2 video, H.264 with AAC, MPEG-4 with MP3,
# AC-3, 192- and 204-byte packets, two programs, a lost packet), and bare video streams
# (es.m1v, es.m2v, es.m4v, es.263). For stream N of NAME:
# NAME.N.data holds its bytes as ffmpeg copies them, NAME.N.dts ffprobe's decoding times in
# ms and NAME.N.pts its presentation times; NAME.base holds a program stream's first PES
# timestamp in ms.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
video="testsrc=size=352x288:rate=25:duration=4"
tone44="sine=frequency=440:sample_rate=44100:duration=4"
tone48="sine=frequency=440:sample_rate=48000:duration=4"
# LPCM is large: two seconds keep its files under 1 MB.
video2="testsrc=size=352x288:rate=25:duration=2"
tone48_2="sine=frequency=440:sample_rate=48000:duration=2"

# Starting ffmpeg costs more than these short files, so one ffmpeg run writes them all, an input
# per source of each file and -map per output (the sources are finite), and another copies the
# streams of them all.
mux_in=() mux_out=() mux_n=0
# mux FILE SOURCES OUTPUT-OPTIONS...: FILE of the lavfi SOURCES (a video and an audio source,
# or one of them), each stream mapped once ("video audio"), or as given by -map I:TYPE options
# among OUTPUT-OPTIONS, I counting the sources from 0.
mux() {
  local file=$1 sources=$2 maps=() options=() first=$mux_n source
  shift 2
  for source in $sources; do
    mux_in+=(-f lavfi -i "${!source}")
    mux_n=$((mux_n + 1))
  done
  while [ $# -gt 0 ]; do
    if [ "$1" = -map ]; then
      maps+=(-map "$((first + ${2%%:*})):${2#*:}")
      shift 2
    else
      options+=("$1")
      shift
    fi
  done
  if [ ${#maps[@]} = 0 ]; then
    for ((i = first; i < mux_n; i++)); do
      maps+=(-map "$i")
    done
  fi
  mux_out+=("${maps[@]}" "${options[@]}" "${det[@]}" "$out/$file")
}

# NAME: the references of every stream (LPCM as 16-bit big-endian samples), by one ffprobe run
# for the streams' codecs and decoding times and an output per stream in the copying run
# (copy_streams).
copy_in=() copy_out=() copy_n=0
copy_streams() {
  ffmpeg -nostdin -v error -y "${copy_in[@]}" "${copy_out[@]}"
}
references() {
  local file=$1 base=${1%.*} probe count outputs=()
  # "packet,INDEX,PTS,DTS" per packet, then "stream,INDEX,CODEC" per stream (a transport
  # stream lists its streams in its program too, as "program,stream,..."). A packet with side
  # data ends its line with "side_data," and an empty line follows it.
  probe=$(ffprobe -v error -show_entries packet=stream_index,pts_time,dts_time:stream=index,codec_name -of csv "$file")
  count=$(awk -F, '$1 == "stream" && $2 >= n { n = $2 + 1 } END { print n + 0 }' <<< "$probe")
  for ((n = 0; n < count; n++)); do
    if grep -qx "stream,$n,pcm_dvd" <<< "$probe"; then
      outputs+=(-map "$copy_n:$n" -f s16be "$base.$n.data")
    else
      outputs+=(-map "$copy_n:$n" -c copy -f data "$base.$n.data")
    fi
    : > "$base.$n.dts"
    : > "$base.$n.pts"
  done
  copy_in+=(-i "$file")
  copy_out+=("${outputs[@]}")
  copy_n=$((copy_n + 1))
  # Only packet lines give times, in seconds; "N/A" is no time.
  awk -F, -v base="$base" '
    $1 == "packet" && $4 != "N/A" { printf "%.3f\n", $4 * 1000 > (base "." $2 ".dts") }
    $1 == "packet" && $3 != "N/A" { printf "%.3f\n", $3 * 1000 > (base "." $2 ".pts") }' <<< "$probe"
}

# The first PES timestamp of a program stream in ms (its decoding time when it has one), by a
# plain walk of its start codes.
first_timestamp() {
  python3 - "$1" > "${1%.*}.base" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\0\0\1")
while at >= 0:
    code = data[at + 3]
    t = None
    if code == 0xBD or 0xC0 <= code <= 0xEF:
        if data[at + 6] & 0xC0 == 0x80:
            flags = data[at + 7]
            if flags & 0x80:
                t = data[at + 14:at + 19] if flags & 0x40 else data[at + 9:at + 14]
        else:
            i = at + 6
            while data[i] == 0xFF:
                i += 1
            if data[i] & 0xC0 == 0x40:
                i += 2
            if data[i] & 0xE0 == 0x20:
                t = data[i + 5:i + 10] if data[i] & 0x10 else data[i:i + 5]
        if t:
            ts = (t[0] >> 1 & 7) << 30 | (t[1] << 8 | t[2]) >> 1 << 15 | (t[3] << 8 | t[4]) >> 1
            print("%.3f" % (ts / 90))
            sys.exit(0)
    at = data.find(b"\0\0\1", at + 3)
PY
}

programs=() transports=()
program() {
  mux "$@"
  programs+=("$1")
}

program ps1.mpg "video tone44" -c:v mpeg1video -c:a mp2 -f mpeg
program vcd.mpg "video tone44" -c:v mpeg1video -c:a mp2 -f vcd
program svcd.mpg "video tone44" -s 480x576 -c:v mpeg2video -f svcd
program vob_ac3.vob "video tone48" -c:v mpeg2video -c:a ac3 -f vob
program vob_lpcm.vob "video2 tone48_2" -c:v mpeg2video -ac 2 -c:a pcm_dvd -f vob
program vob_h264.vob "video tone48" -c:v libx264 -pix_fmt yuv420p -c:a mp2 -f vob
mux vob_lpcm24.vob "video2 tone48_2" -c:v mpeg2video -ac 2 -c:a pcm_dvd -sample_fmt s32 -f vob

transport() {
  mux "$@"
  transports+=("$1")
}

transport ts_m2.ts "video tone44" -c:v mpeg2video -c:a mp2 -f mpegts
transport ts_h264.ts "video tone44" -c:v libx264 -pix_fmt yuv420p -c:a aac -f mpegts
transport ts_mp4v.ts "video tone44" -c:v mpeg4 -c:a libmp3lame -f mpegts
transport ts_ac3.ts "video tone48" -c:v mpeg2video -c:a ac3 -f mpegts
transport ts_m2ts.ts "video tone44" -c:v mpeg2video -c:a mp2 -mpegts_m2ts_mode 1 -f mpegts
transport ts_programs.ts "video tone44" -map 0:v -map 1:a -map 0:v -map 1:a \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -program title=A:st=0:st=1 -program title=B:st=2:st=3 \
  -f mpegts
# The inputs of the NSV files below (make_nsv.py).
mux nsv_in.h264 video -c:v libx264 -pix_fmt yuv420p -x264-params aud=1 -f h264
mux nsv_in.mp3 tone44 -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3
ff "${mux_in[@]}" "${mux_out[@]}"

for name in "${programs[@]}"; do
  references "$out/$name"
  first_timestamp "$out/$name"
done
for name in "${transports[@]}"; do
  references "$out/$name"
done

# The VCD track in 2352-byte Mode 2 sectors of a RIFF CDXA file: each of ffmpeg's 2048-byte
# packs goes into the 2324 data bytes of one sector, the rest zero.
python3 - "$out/vcd.mpg" "$out/vcd.dat" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
sectors = []
for n, at in enumerate(range(0, len(data), 2048)):
    pack = data[at:at + 2048].ljust(2324, b"\0")
    address = bytes([n // 4500, n // 75 % 60, n % 75])
    sync = b"\0" + b"\xff" * 10 + b"\0"
    sectors.append(sync + address + b"\2" + b"\1\1\x64\0" * 2 + pack + b"\0" * 4)
body = b"".join(sectors)
fmt = struct.pack("<4sI16s", b"fmt ", 16, b"\0" * 16)
chunks = b"CDXA" + fmt + struct.pack("<4sI", b"data", len(body)) + body
open(sys.argv[2], "wb").write(struct.pack("<4sI", b"RIFF", len(chunks)) + chunks)
PY

# NSV, which no ffmpeg muxer writes: tests/media/make_nsv.py wraps H.264 and MP3 from ffmpeg
# (nsv.nsv with its file header, nsvs.nsv starting with a sync frame). ffmpeg's nsv demuxer
# must read the wrapped video back exactly; its stream copies are the references.
generator=$(dirname "$(readlink -f "$0")")/make_nsv.py
python3 "$generator" "$out/nsv_in.h264" "$out/nsv_in.mp3" 352 288 25 "$out/nsv.nsv"
python3 "$generator" "$out/nsv_in.h264" "$out/nsv_in.mp3" 352 288 25 "$out/nsvs.nsv" --no-header
references "$out/nsv.nsv"
copy_streams
cmp "$out/nsv.0.data" "$out/nsv_in.h264"
rm "$out/nsv_in.h264" "$out/nsv_in.mp3"

# ts_204.ts: 204-byte packets, 16 parity bytes after each; the streams are those of ts_m2.ts.
python3 - "$out/ts_m2.ts" "$out/ts_204.ts" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"".join(data[i:i + 188] + b"\xff" * 16
                                       for i in range(0, len(data) - 187, 188)))
PY

# ts_lost.ts: ts_m2.ts without one video packet from the middle of the fifth video PES that spans
# three packets or more; ts_lost.0.data is the video without that PES, ts_lost.1.data the audio.
python3 - "$out/ts_m2.ts" "$out/ts_lost.ts" "$out/ts_m2.0.data" "$out/ts_lost.0.data" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
pid = lambda p: (p[1] & 0x1F) << 8 | p[2]
video = min(pid(p) for p in packets if pid(p) >= 0x100)
pes = []
for index, p in enumerate(packets):
    if pid(p) != video:
        continue
    if p[1] & 0x40:
        pes.append([])
    if pes:
        pes[-1].append(index)

def payload(p):
    at = 4 + (p[4] + 1 if p[3] & 0x20 else 0)
    return p[at:] if at < 188 else b""

def elementary(indices):
    body = b"".join(payload(packets[i]) for i in indices)
    return body[9 + body[8]:]

assert b"".join(elementary(e) for e in pes) == open(sys.argv[3], "rb").read()
long_pes = [n for n, e in enumerate(pes) if len(e) >= 3]
victim = long_pes[4]
dropped = pes[victim][1]
open(sys.argv[2], "wb").write(b"".join(p for i, p in enumerate(packets) if i != dropped))
open(sys.argv[4], "wb").write(b"".join(elementary(e) for n, e in enumerate(pes) if n != victim))
PY
cp "$out/ts_m2.1.data" "$out/ts_lost.1.data"
cp "$out/ts_m2.0.dts" "$out/ts_lost.0.dts"
cp "$out/ts_m2.1.dts" "$out/ts_lost.1.dts"

ff -f lavfi -i "$video" "${det[@]}" -t 1 -c:v mpeg1video -f mpeg1video "$out/es.m1v" \
  "${det[@]}" -t 1 -c:v mpeg2video -f mpeg2video "$out/es.m2v" \
  "${det[@]}" -t 1 -c:v mpeg4 -f m4v "$out/es.m4v" \
  "${det[@]}" -t 1 -c:v h263 -s 176x144 -f h263 "$out/es.263"
