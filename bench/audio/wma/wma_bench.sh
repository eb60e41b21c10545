#!/usr/bin/env bash
# The WMA decoder against ffmpeg on ten minutes of 44.1 kHz stereo at 128 kbit/s in a ".wma":
# bench_wma_decoder decodes its packets from memory, `ffmpeg -threads 1 -benchmark` times
# ffmpeg's (floating-point) wmav2 decoder; the aim is at most 1.5 times its time. Reports,
# judges nothing. The file and its packet file are made once into build/bench-media.
#   bench/audio/wma/wma_bench.sh [BUILD_FOLDER]   (default build/native; NUVO_WMA_BENCH_ROUNDS, default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_wma_decoder
[ -x "$bench" ] || { echo "build bench_wma_decoder first: scripts/build.sh native bench_wma_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/tone10min_128k.wma
if [ ! -f "$file.pkt" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a wmav2 -b:a 128k "$file"
  python3 "$root/tests/media/make_packet_file.py" "$file" "$file.pkt.tmp"
  mv "$file.pkt.tmp" "$file.pkt"
fi
# Ours and ffmpeg's in turns, the minimum of each over the rounds: on a loaded machine the
# least disturbed run is the closest to the decoder's own time.
rounds=${NUVO_WMA_BENCH_ROUNDS:-5}
ours=() theirs=()
for _ in $(seq "$rounds"); do
  ours+=("$(NUVO_WMA_BENCH_FILE=$file.pkt "$bench" --benchmark_format=csv 2>/dev/null |
            awk -F, '/BM_WmaDecodeFile/ {print $4}')")
  theirs+=("$(ffmpeg -nostdin -hide_banner -threads 1 -benchmark -c:a wmav2 -i "$file" -f null - 2>&1 |
              sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')")
done
echo "bench_wma_decoder CPU ms: ${ours[*]}"
echo "ffmpeg wmav2 utime s: ${theirs[*]}"
python3 -c "import sys; o = min(map(float, sys.argv[1].split())); f = min(map(float, sys.argv[2].split())); \
print('minimum: ours %.0f ms, ffmpeg %.0f ms, ratio %.2f' % (o, f * 1000, o / (f * 1000)))" "${ours[*]}" "${theirs[*]}"
