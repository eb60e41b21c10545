#!/usr/bin/env bash
# playfile takes a URL as it is given, not as a path below the current folder: a WAV file
# served over HTTP on 127.0.0.1 plays to its end with no error.
#   playfile_url.sh PLAYFILE WORK_FOLDER
set -euo pipefail
playfile=$1 work=$2
mkdir -p "$work"
dir=$(mktemp -d "$work/url.XXXXXX")
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/served"
# A quarter of a second of 8 kHz mono 16-bit sound.
python3 - "$dir/served/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 8))) for i in range(2000)))
PY
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir/served" > "$dir/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 200); do
  port=$(grep -o 'port [0-9]*' "$dir/server.log" | head -n 1 | cut -d' ' -f2 || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the HTTP server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
url=http://127.0.0.1:$port/tone.wav
report=$(cd "$dir" && timeout 120 "$playfile" --fast "$url") || true
echo "$report"
[ "$(head -n 1 <<<"$report")" = "$url" ] || { echo "playfile changed the URL" >&2; exit 1; }
grep -q "errors 0" <<<"$report" || { echo "playfile reported errors" >&2; exit 1; }
grep -q "media 0.250 s" <<<"$report" || { echo "the whole file did not play" >&2; exit 1; }
