#!/usr/bin/env bash
# What playing costs: the processor time of `player` playing 60 s of MP3, of AAC and of a CIF
# H.264 clip with sound in real time, headless (SDL's dummy drivers) and on an Xvfb display,
# beside `ffplay -nodisp -autoexit` on the same files in the same run (ffplay shows no
# picture in either case). Then the idle player: the context switches of its main thread over
# 10 s, headless, from /proc. It reports and judges nothing; each run takes about a minute.
#   bench/playback_cost.sh [BUILD_FOLDER] [RUNS]   (default build/native, 1 run per pair)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
runs=${2:-1}
player=$build/app/player
[ -x "$player" ] || { echo "build the player first: scripts/build.sh native player" >&2; exit 2; }
. "$root/bench/cost_media.sh"

# The player's settings and instance socket stay out of the user's own.
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data

headless() { env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$@"; }
on_xvfb() { env -u WAYLAND_DISPLAY DISPLAY=:$display SDL_AUDIODRIVER=dummy "$@"; }

display=
if command -v Xvfb >/dev/null; then
  for n in $(seq 91 99); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    [ -e /tmp/.X11-unix/X$n ] && display=$n
    break
  done
fi

measure() {  # measure LABEL WRAPPER FILE
  local label=$1 wrap=$2 file=$3 ours=() theirs=() i
  for ((i = 0; i < runs; ++i)); do
    ours+=("$(cost_cpu "$wrap" "$player" "$file")")
    theirs+=("$(cost_cpu "$wrap" ffplay -nodisp -autoexit -loglevel quiet "$file")")
  done
  local a b
  a=$(cost_stats "${ours[@]}" | awk '{ print $4 }')
  b=$(cost_stats "${theirs[@]}" | awk '{ print $4 }')
  printf '%-9s %-22s player %7.3f s  ffplay %7.3f s  ratio %.2f\n' "$label" "$(basename "$file")" \
    "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

for file in "$cost_mp3" "$cost_aac" "$cost_h264"; do
  measure headless headless "$file"
  [ -n "$display" ] && measure xvfb on_xvfb "$file"
done
[ -n "$display" ] || echo "no Xvfb: the display rows are left out"

# The idle player: no file, so only the main window's loop runs. (Started directly, so that
# $! is the player itself and not a shell around it.)
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$player" &
pid=$!
sleep 1
switches() { awk '/ctxt_switches/ { s += $2 } END { print s }' "/proc/$pid/status"; }
before=$(switches)
sleep 10
after=$(switches)
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null || true
echo "idle player, headless: $(( (after - before) / 10 )) main-thread wake-ups a second"
