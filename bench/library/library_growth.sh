#!/usr/bin/env bash
# How the library grows, against SQLite in the same run: bench_library_growth's first scan of
# 10,000 and 50,000 tagged MP3 files (tags and lengths read), its insert of their 10,000 and
# 50,000 rows into the item table, and the distinct artists of the 50,000 items; beside them
# the same rows inserted into SQLite through python3's sqlite3 (one transaction; the unique
# path key and an index on each text column the library keeps sorted: title, artist, album,
# genre) and SQLite's SELECT DISTINCT artist ... ORDER BY artist. Prints the figures, in wall
# and in processor time, and the ratios the aims are about (scan 50,000 / scan 10,000 at most
# 6; insert against SQLite at most 2; distinct artists against SQLite at most 1). The media is
# made once into build/bench-media/library (about 200 MB of small files).
#   bench/library/library_growth.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_library_growth
[ -x "$bench" ] || { echo "build it first: scripts/build.sh native bench_library_growth" >&2; exit 2; }
media=$root/build/bench-media/library
if [ ! -f "$media/rows.tsv" ]; then
  part=$media.part
  rm -rf "$part"
  mkdir -p "$part"
  # Half a second of silence as 32 kb/s mono MP3 frames, without a Xing or Info frame or tag.
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 0.5 \
    -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3 "$part/frames.mp3"
  python3 "$root/bench/library/make_tagged_tree.py" "$part" "$part/frames.mp3"
  rm -rf "$media"
  mv "$part" "$media"
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
NUVO_LIBRARY_BENCH=$media "$bench" --benchmark_format=json --benchmark_out="$json" \
  --benchmark_out_format=json > /dev/null

python3 - "$json" "$media/rows.tsv" <<'EOF'
import json, sqlite3, sys, time

ours = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def seconds(name, kind):
    b = ours[name]
    if b.get("error_occurred"):
        sys.exit("%s: %s" % (name, b.get("error_message")))
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b[kind] * scale

media = sys.argv[2].rsplit("/", 1)[0]
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[2], encoding="utf-8")]

def sqlite_insert(n):
    db = sqlite3.connect(":memory:")
    db.executescript(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, path TEXT, file TEXT, ext TEXT, strt INTEGER,"
        " title TEXT COLLATE NOCASE, artist TEXT COLLATE NOCASE, album TEXT COLLATE NOCASE,"
        " genre TEXT COLLATE NOCASE, track INTEGER, year INTEGER, UNIQUE(path, file, ext, strt));"
        "CREATE INDEX items_title ON items(title); CREATE INDEX items_artist ON items(artist);"
        "CREATE INDEX items_album ON items(album); CREATE INDEX items_genre ON items(genre);")
    values = [(media + "/" + r[0], r[1], r[2], -1, r[3], r[4], r[5], r[6], int(r[7]), int(r[8]))
              for r in rows[:n]]
    wall, cpu = time.perf_counter(), time.process_time()
    with db:
        db.executemany("INSERT OR IGNORE INTO items(path, file, ext, strt, title, artist, album, genre,"
                       " track, year) VALUES(?,?,?,?,?,?,?,?,?,?)", values)
    return (time.perf_counter() - wall, time.process_time() - cpu), db

def best(fn, rounds):
    times = []
    for _ in range(rounds):
        wall, cpu = time.perf_counter(), time.process_time()
        fn()
        times.append((time.perf_counter() - wall, time.process_time() - cpu))
    return min(t[0] for t in times), min(t[1] for t in times)

sql10, _ = sqlite_insert(10000)
sql50, db = sqlite_insert(50000)
distinct = "SELECT DISTINCT artist FROM items ORDER BY artist"
artists = len(db.execute(distinct).fetchall())
sql_distinct = best(lambda: db.execute(distinct).fetchall(), 50)

for i, kind in enumerate(("real_time", "cpu_time")):
    scan10 = seconds("BM_ScanTaggedFiles/10000/iterations:1", kind)
    scan50 = seconds("BM_ScanTaggedFiles/50000/iterations:1", kind)
    ins10 = seconds("BM_InsertRows/10000/iterations:1", kind)
    ins50 = seconds("BM_InsertRows/50000/iterations:1", kind)
    dist = seconds("BM_DistinctArtists", kind)
    print("%s time (s):" % ("wall" if i == 0 else "processor"))
    print("  scan, tags read:   10,000 files %8.3f   50,000 files %8.3f   ratio %5.2f (aim <= 6)"
          % (scan10, scan50, scan50 / scan10))
    print("  insert, library:   10,000 rows  %8.3f   50,000 rows  %8.3f" % (ins10, ins50))
    print("  insert, SQLite:    10,000 rows  %8.3f   50,000 rows  %8.3f" % (sql10[i], sql50[i]))
    print("  insert ratio:      10,000 rows  %8.2f   50,000 rows  %8.2f   (aim <= 2 at 50,000)"
          % (ins10 / sql10[i], ins50 / sql50[i]))
    print("  distinct artists:  library %.3f ms, SQLite %.3f ms (%d artists), ratio %.2f (aim <= 1)"
          % (dist * 1e3, sql_distinct[i] * 1e3, artists, dist / sql_distinct[i]))
EOF
