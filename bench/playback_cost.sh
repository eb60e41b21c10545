#!/usr/bin/env bash
# What playing costs: the processor time (user + system) of `player` playing a minute of MP3, of
# AAC and of H.264 with AAC sound (CIF and 320 x 240) in real time, beside ffplay on the same
# file in alternating runs, headless (SDL's dummy drivers) and on an Xvfb display; then the
# idle player's wake-ups. It reports and judges nothing; a pair of runs takes about two minutes.
#
# The player plays its list once (Repeat off in fresh settings for every run) and is ended by
# one SIGTERM when its debug log says the media ended; its window would otherwise stay. The
# H.264 rows, in each environment: the meta mode (no picture; ffplay -nodisp beside it) and the
# video mode (the built-in skin's 512 x 384 viewport; ffplay showing the picture at that size,
# `-x 512 -y 384`, on the same display or SDL's dummy one), their four runs taken in turn, and
# the ratio of the two modes. Every row gives the least and the median of its runs.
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
  local -n launch=$1
  local mode=$2 file=$3 pid
  fresh_settings
  : > "$scratch/debug.log"
  "${launch[@]}" XDG_CONFIG_HOME="$scratch/config" NUVO_DEBUG_LOG="$scratch/debug.log" \
    "$player" "$file" >/dev/null 2>&1 </dev/null &
  pid=$!
  if [ "$mode" = video ]; then
    logged "window main: mode" "$pid"
    ( "${launch[@]}" XDG_CONFIG_HOME="$scratch/config" "$player" --batch switch_nowtovideo \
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

# print_row LABEL FILE "PLAYER-SECONDS..." "FFPLAY-SECONDS...": the least and median of each and
# the ratio of the medians.
print_row() {
  local a b
  a=$(cost_stats $3)
  b=$(cost_stats $4)
  printf '%-15s %-22s player %s  ffplay %s  medians %.2f\n' "$1" "$(basename "$2")" "$a" "$b" \
    "$(awk -v a="$(awk '{ print $4 }' <<<"$a")" -v b="$(awk '{ print $4 }' <<<"$b")" \
         'BEGIN { print (b > 0 ? a / b : 0) }')"
}

median_of() { cost_stats $1 | awk '{ print $4 }'; }

audio_rows() {  # audio_rows FILE: the player beside ffplay -nodisp, headless and on Xvfb
  local environment ours theirs run i
  for environment in headless ${display:+on_xvfb}; do
    run=()
    [ "$environment" = headless ] && run=("${headless[@]}") || run=("${on_xvfb[@]}")
    ours=() theirs=()
    for ((i = 0; i < runs; ++i)); do
      ours+=("$(cost_play "$environment" meta "$1")")
      theirs+=("$(cost_cpu "${run[@]}" ffplay -autoexit -loglevel quiet -nodisp "$1")")
    done
    print_row "${environment/on_/}" "$1" "${ours[*]}" "${theirs[*]}"
  done
}

# video_rows FILE: in each environment the meta mode beside ffplay -nodisp and the video mode
# beside ffplay showing the picture at 512 x 384, the four runs taken in turn; then the ratio of
# the two modes.
video_rows() {
  local environment meta video plain shown run i
  for environment in headless ${display:+on_xvfb}; do
    run=()
    [ "$environment" = headless ] && run=("${headless[@]}") || run=("${on_xvfb[@]}")
    meta=() video=() plain=() shown=()
    for ((i = 0; i < runs; ++i)); do
      meta+=("$(cost_play "$environment" meta "$1")")
      plain+=("$(cost_cpu "${run[@]}" ffplay -autoexit -loglevel quiet -nodisp "$1")")
      video+=("$(cost_play "$environment" video "$1")")
      shown+=("$(cost_cpu "${run[@]}" ffplay -autoexit -loglevel quiet -x 512 -y 384 "$1")")
    done
    local label=${environment/on_/}
    print_row "$label-meta" "$1" "${meta[*]}" "${plain[*]}"
    print_row "$label-video" "$1" "${video[*]}" "${shown[*]}"
    printf '%-15s %-22s video / meta (medians) %.2f\n' "$label" "$(basename "$1")" \
      "$(awk -v a="$(median_of "${video[*]}")" -v b="$(median_of "${meta[*]}")" \
           'BEGIN { print (b > 0 ? a / b : 0) }')"
  done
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
