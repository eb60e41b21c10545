#!/usr/bin/env bash
# The media library's save as users meet it, on the real program (not part of the test runs:
# it takes minutes):
#  - kill -9 during the save: RUNS times the player starts headless with a library of ITEMS
#    items, plays a short file (so the library it writes at its end differs), is asked to end
#    (SIGTERM) and killed (SIGKILL) at a random moment of that end. library.db must then be
#    the old file byte for byte or a new one that reads whole (to its last byte, with the
#    played file as one more item); a temporary file a killed save left must be gone after the
#    next save (the player started again on that data folder and ended).
#  - a full disk (root only: a small tmpfs as the data folder): the new file does not fit, the
#    old one stays byte for byte, nothing is left beside it, and stderr says the old file is
#    kept.
# Usage: scripts/library-save-check.sh [BUILD_DIR] [RUNS] [ITEMS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
runs=${2:-200}
items=${3:-10000}
player=$build/app/player
[ -x "$player" ] || { echo "no player at $player (build it first)" >&2; exit 2; }

work=$(mktemp -d /tmp/nuvo_save_check_XXXXXX)
cleanup() {
  mountpoint -q "$work/full/NuvoPlayer" 2>/dev/null && umount "$work/full/NuvoPlayer"
  rm -rf "$work"
}
trap cleanup EXIT

# The old library, the file to play, and a reader that tells a whole file from a broken one.
python3 - "$work" "$items" "$root/tests/media" <<'EOF'
import struct, sys
work, items, media = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, media)
import make_library_db as m
tables = m.library_tables()
d = tables[0]
d.rows = items + 1
for r in range(1, items + 1):
    d.states[r] = 1
    for col, v in (('PATH', '/music/Artist %d/' % (r % 500)), ('FILE', 'Song %d' % r), ('FEXT', 'mp3'),
                   ('TIT2', 'Song %d' % r), ('TPE1', 'Artist %d' % (r % 500)), ('TALB', 'Album %d' % (r % 2000)),
                   ('DURA', 180000 + r), ('TYER', 1960 + r % 60), ('SAUD', 1), ('DTAD', 700000000 + r)):
        d.column(col).cells[r] = v
state = tables[5]
state.rows = 2
state.states[1] = 1
state.column('DBVH').cells[1] = 1
state.column('DBVL').cells[1] = 1
with open(work + '/old.db', 'wb') as f:
    f.write(m.database(tables))
rate, samples = 8000, 8000 * 3
with open(work + '/song.wav', 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + 2 * samples) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 1, rate, 2 * rate, 2, 16) + b'data' +
            struct.pack('<I', 2 * samples) + bytes(2 * samples))
EOF
cat > "$work/whole.py" <<'EOF'
# Exit 0 and the number of live items when the file reads whole to its last byte, else 1.
import struct, sys
b = open(sys.argv[1], 'rb').read()
def word(at):
    if at + 4 > len(b):
        raise ValueError('cut')
    return struct.unpack_from('<I', b, at)[0]
try:
    if b[:4] != b'QYDB':
        raise ValueError('root')
    at, tables, live = 12, [], 0
    while word(at):
        name = b[at + 4:at + 8]
        tables.append(name)
        at += 12
        n = word(at); at += 4
        for k in range(n):
            length = word(at)
            if k == 0 and name == b'DICT':
                live = sum(1 for s in b[at + 4:at + 4 + length] if s & 1)
            at += 4 + length
        while word(at):
            flags, typ = word(at + 8), word(at + 12)
            at += 16
            if typ == 1:
                at += 4
                continue
            if flags & 8:
                at += 4
            for present in (True, flags & 1, flags & 2):
                if present:
                    at += 4 + word(at)
        at += 12
    at += 12
    if at != len(b) or sorted(tables) != sorted([b'DICT', b'KWDS', b'PLST', b'LIVL', b'SRCS', b'DBST']):
        raise ValueError('end')
    print(live)
except ValueError:
    sys.exit(1)
EOF

config=$work/config
run=$work/run
export XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$run HOME=$config NUVO_AUDIO=null
unset DISPLAY WAYLAND_DISPLAY NUVO_DEVICE || true

# Starts the player on the song (stderr to $1); waits for its window and for the song to play.
launch() {
  "$player" "$work/song.wav" 2>>"$1" &
  pid=$!
  for _ in $(seq 1 500); do
    compgen -G "$run/*.sock" >/dev/null || compgen -G "$run/*/*.sock" >/dev/null && break
    sleep 0.02
  done
  sleep 0.5
}

# A fresh start with the old library.
start() {
  rm -rf "$config" "$run"
  mkdir -p "$config/NuvoPlayer" "$run"
  chmod 700 "$run"
  cp "$work/old.db" "$config/NuvoPlayer/library.db"
  launch "$work/stderr.txt"
}

# How long a clean end takes, to spread the kills over it.
start
t0=$(date +%s%N)
kill -TERM "$pid"
wait "$pid" || true
end_ns=$(( $(date +%s%N) - t0 ))
new_items=$(python3 "$work/whole.py" "$config/NuvoPlayer/library.db") || { echo "a clean end left a broken file" >&2; exit 1; }
echo "clean end: $((end_ns / 1000000)) ms; items $items -> $new_items"

old=0 new=0 broken=0 left=0 stayed=0
for i in $(seq 1 "$runs"); do
  start
  delay_us=$(( RANDOM * 32768 + RANDOM ))
  delay_us=$(( delay_us % (end_ns / 1000 * 6 / 5 + 1) ))
  kill -TERM "$pid"
  sleep "$(printf '0.%06d' "$delay_us")"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  file=$config/NuvoPlayer/library.db
  if cmp -s "$file" "$work/old.db"; then
    old=$((old + 1))
  elif [ "$(python3 "$work/whole.py" "$file" 2>/dev/null || echo x)" = "$new_items" ]; then
    new=$((new + 1))
  else
    broken=$((broken + 1))
    cp "$file" "$work/broken-$i.db" 2>/dev/null || true
  fi
  # A killed save may leave its temporary file; the next save takes it away: the player starts
  # again on the same data folder, plays the song (so the library it writes differs) and ends.
  # After that save no temporary file may be left beside any file.
  if ls "$config/NuvoPlayer" | grep -q '^library\.db\.tmp'; then
    left=$((left + 1))
    rm -rf "$run" && mkdir -p "$run" && chmod 700 "$run"
    launch "$work/stderr.txt"
    kill -TERM "$pid"
    wait "$pid" || true
    ls "$config/NuvoPlayer" | grep -q '\.tmp-' && stayed=$((stayed + 1))
  fi
done
echo "kill -9 during the end, $runs runs: old $old, new $new, broken $broken (temporary files left by killed saves: $left; still there after the next save: $stayed)"

full=ok
if [ "$(id -u)" = 0 ]; then
  # The data folder on a tmpfs with room for the old files and half the new library.
  config=$work/full
  export XDG_CONFIG_HOME=$config HOME=$config
  rm -rf "$run" && mkdir -p "$run" "$config/NuvoPlayer" && chmod 700 "$run"
  size=$(stat -c %s "$work/old.db")
  mount -t tmpfs -o size=$(( size + size / 2 + 65536 )) tmpfs "$config/NuvoPlayer"
  cp "$work/old.db" "$config/NuvoPlayer/library.db"
  : > "$work/stderr-full.txt"
  launch "$work/stderr-full.txt"
  kill -TERM "$pid"
  wait "$pid" || true
  cmp -s "$config/NuvoPlayer/library.db" "$work/old.db" || full="the old file changed"
  ls "$config/NuvoPlayer" | grep -q '^library\.db\.tmp' && full="a temporary file was left"
  grep -q "library.db could not be written .*the old file is kept" "$work/stderr-full.txt" || full="stderr did not say so"
  echo "full disk (tmpfs of $(( size + size / 2 + 65536 )) bytes, old file $size bytes): $full"
  grep "library.db" "$work/stderr-full.txt" || true
else
  echo "full disk: skipped (mounting a small tmpfs needs root)"
fi
[ "$broken" = 0 ] && [ "$stayed" = 0 ] && [ "$full" = ok ]
