#!/usr/bin/env bash
# What playing costs: the processor time (user + system) of `player` playing a minute of MP3, of
# AAC and of H.264 with AAC sound (CIF and 320 x 240) in real time, beside ffplay on the same
# file in alternating runs, headless (SDL's dummy drivers) and on an Xvfb display; then the
# idle player's wake-ups. It reports and judges nothing; a pair of runs takes about two minutes.
#
# The player plays its list once (Repeat off in fresh settings for every run) and is ended by
# one SIGTERM when its debug log says the media ended; its window would otherwise stay. The
# H.264 rows: the meta mode (no picture; ffplay -nodisp beside it), and the video mode (the
# built-in skin's 512 x 384 viewport; ffplay showing the picture at that size, `-x 512 -y 384`,
# on the same display) with the ratio of the two modes on Xvfb. Every row gives the least and
# the median of its runs.
#   bench/playback_cost.sh [BUILD_FOLDER] [RUNS] [CASE...]
#     (default build/native, 5 pairs per row; cases mp3 aac cif qvga idle, all by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
runs=${2:-5}
shift $(($# > 2 ? 2 : $#))
cases=${*:-mp3 aac cif qvga idle}
player=$build/app/player
[ -x "$player" ] || { echo "build the player first: scripts/build.sh native player" >&2; exit 2; }
. "$root/bench/cost_media.sh"
cost_qvga=$cost_dir/cost60_qvga_h264.mp4
cost_make "$cost_qvga" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=60" -f lavfi -i "$cost_tone" \
  -c:v libx264 -preset medium -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
cost_song=$cost_dir/cost5_128k.mp3
cost_make "$cost_song" -f lavfi -i "${cost_tone/d=60/d=5}" -c:a libmp3lame -b:a 128k

# The player's settings and instance socket stay out of the user's own.
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/data
# A pause that starts no process (a process would count in the measured time): a read from a
# FIFO that nobody writes.
mkfifo "$scratch/never"
exec {never}<>"$scratch/never"
# Warnings of the measured runs, whose own output goes nowhere.
exec {warn}>&2
pause() { read -r -t "$1" -u "$never" || true; }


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
# The two environments, as commands that execute the program in place: a background start's
# $! is then the program itself.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
on_xvfb=(env -u WAYLAND_DISPLAY DISPLAY=:$display SDL_AUDIODRIVER=dummy)

# Fresh settings that play the list once.
fresh_settings() {
  rm -rf "$scratch/config"
  mkdir -p "$scratch/config/NuvoPlayer"
  echo '<CONFIG><PLAY Repeat="0"/></CONFIG>' > "$scratch/config/NuvoPlayer/config.xml"
}

# play ENVIRONMENT MODE FILE: the player plays the file in the skin's mode (meta, the mode it
# starts in, or video through the batch that switches to it, handed over by a second start once
# the first has its window; that start is not this shell's child and so not counted) and gets
# one SIGTERM at the end of the media; waits at most the media's minute and another.
play() {
  local -n environment=$1
  local mode=$2 file=$3 pid
  fresh_settings
  : > "$scratch/debug.log"
  "${environment[@]}" XDG_CONFIG_HOME="$scratch/config" NUVO_DEBUG_LOG="$scratch/debug.log" \
    "$player" "$file" >/dev/null 2>&1 </dev/null &
  pid=$!
  if [ "$mode" = video ]; then
    logged "window main: mode" "$pid"
    ( "${environment[@]}" XDG_CONFIG_HOME="$scratch/config" "$player" --batch switch_nowtovideo \
        >/dev/null 2>&1 </dev/null & )
    logged "window main: mode video" "$pid" || echo "the player did not switch to the video mode" >&$warn
  fi
  logged "player: end of media" "$pid" || echo "the player ended before the media" >&$warn
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" || true
}

# logged TEXT PID: waits (two minutes at most) for a line of the debug log that starts with the
# text, while the process runs; no process is started meanwhile.
logged() {
  local line i
  for ((i = 0; i < 1200; ++i)); do
    while IFS= read -r line; do
      [[ $line == "$1"* ]] && return 0
    done < "$scratch/debug.log"
    kill -0 "$2" 2>/dev/null || return 1
    pause 0.1
  done
  return 1
}

# cost_play ENVIRONMENT MODE FILE: the player's processor seconds for play.
cost_play() {
  local TIMEFORMAT='%U %S' t
  t=$( { time play "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

# row LABEL FILE ENVIRONMENT MODE FFPLAY-ARGUMENTS...: alternating runs of the player and of ffplay.
# Sets row_median to the player's median.
row() {
  local label=$1 file=$2 mode=$4 ours=() theirs=() i
  local -n environment=$3
  shift 4
  for ((i = 0; i < runs; ++i)); do
    ours+=("$(cost_play "${!environment}" "$mode" "$file")")
    theirs+=("$(cost_cpu "${environment[@]}" ffplay -autoexit -loglevel quiet "$@" "$file")")
  done
  local a b
  a=$(cost_stats "${ours[@]}")
  b=$(cost_stats "${theirs[@]}")
  row_median=$(awk '{ print $4 }' <<<"$a")
  printf '%-15s %-22s player %s  ffplay %s  medians %.2f\n' "$label" "$(basename "$file")" \
    "$a" "$b" "$(awk -v a="$row_median" -v b="$(awk '{ print $4 }' <<<"$b")" \
                   'BEGIN { print (b > 0 ? a / b : 0) }')"
}

audio_rows() {  # audio_rows FILE
  row headless "$1" headless meta -nodisp
  [ -n "$display" ] && row xvfb "$1" on_xvfb meta -nodisp
  return 0
}

video_rows() {  # video_rows FILE
  local meta video
  row headless-meta "$1" headless meta -nodisp
  row headless-video "$1" headless video -x 512 -y 384
  [ -n "$display" ] || return 0
  row xvfb-meta "$1" on_xvfb meta -nodisp
  meta=$row_median
  row xvfb-video "$1" on_xvfb video -x 512 -y 384
  video=$row_median
  printf '%-15s %-22s video / meta (medians) %.2f\n' xvfb "$(basename "$1")" \
    "$(awk -v a="$video" -v b="$meta" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

# The context switches of every thread of the process over 10 s, a second.
wakeups() {
  local pid=$1 before after
  switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'; }
  before=$(switches)
  sleep 10
  after=$(switches)
  echo $(( (after - before) / 10 ))
}

# The idle player, headless with SDL's dummy sound: once with nothing loaded, once after a
# five-second song has ended (its window stays).
idle_rows() {
  local pid
  fresh_settings
  "${headless[@]}" XDG_CONFIG_HOME="$scratch/config" "$player" >/dev/null 2>&1 </dev/null &
  pid=$!
  sleep 1
  echo "idle player, headless, nothing played: $(wakeups "$pid") wake-ups a second (all threads)"
  kill -TERM "$pid"
  wait "$pid" || true

  fresh_settings
  : > "$scratch/debug.log"
  "${headless[@]}" XDG_CONFIG_HOME="$scratch/config" NUVO_DEBUG_LOG="$scratch/debug.log" \
    "$player" "$cost_song" >/dev/null 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    grep -q "player: end of media" "$scratch/debug.log" && break
    sleep 0.1
  done
  sleep 2
  echo "idle player, headless, after a song: $(wakeups "$pid") wake-ups a second (all threads)"
  kill -TERM "$pid"
  wait "$pid" || true
}

[ -n "$display" ] || echo "no Xvfb: the display rows are left out"
for c in $cases; do
  case $c in
    mp3) audio_rows "$cost_mp3" ;;
    aac) audio_rows "$cost_aac" ;;
    cif) video_rows "$cost_h264" ;;
    qvga) video_rows "$cost_qvga" ;;
    idle) idle_rows ;;
    *) echo "unknown case $c (mp3 aac cif qvga idle)" >&2; exit 2 ;;
  esac
done
