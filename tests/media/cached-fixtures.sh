#!/bin/bash
# Makes test media once per content: runs the fixture script SCRIPT into a cache folder named
# by the hash of the script, of the helper files beside it that it names, and of the encoder
# version, then points OUT at it. Every build
# configuration of a clone shares the cache, and a second run encodes nothing.
#   cached-fixtures.sh SCRIPT CACHE OUT
set -euo pipefail
script=$1 cache=$2 out=$3
folder=$(dirname "$script")
helpers=()
for f in "$folder"/*; do
  [ "$f" != "$script" ] && [ -f "$f" ] && grep -qF "$(basename "$f")" "$script" && helpers+=("$f")
done
hash=$( { cat "$script" "${helpers[@]}"; ffmpeg -version 2>/dev/null | head -n 1; } |
        sha256sum | cut -c1-16)
name=$(basename "$script" .sh)
dir=$cache/$name-$hash
if [ ! -f "$dir/.complete" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.$name.XXXXXX")
  bin=
  trap 'rm -rf "$work" "${bin:-$work}"' EXIT
  # A version manager's python3 (pyenv) is a shell shim that costs about a second of CPU at
  # every call, and scripts call Python dozens of times: they get the interpreter it chooses
  # directly, through a python3 first in PATH that starts it by its own path (so that a
  # virtual environment stays in force).
  python=$(command -v python3 || true)
  if [ -n "$python" ] && [ "$(head -c 2 "$python")" = "#!" ] &&
     grep -q python "$script" "${helpers[@]}"; then
    bin=$(mktemp -d)
    printf '#!/bin/sh\nexec "%s" "$@"\n' "$(python3 -c 'import sys; print(sys.executable)')" \
      > "$bin/python3"
    chmod +x "$bin/python3"
    PATH=$bin:$PATH
  fi
  "$script" "$work"
  touch "$work/.complete"
  # Another configuration may have finished first; either copy is the same.
  mv -T "$work" "$dir" 2>/dev/null || true
fi
mkdir -p "$(dirname "$out")"
ln -sfn "$dir" "$out"
