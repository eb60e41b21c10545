#!/bin/bash
# Makes test media once per content: runs the fixture script SCRIPT into a cache folder named
# by the hash of the script, of the helper files beside it that it names, and of the encoder
# version (VERSION, the first line of `ffmpeg -version`, which the build reads once; asked of
# ffmpeg when not given), then points OUT at it. Every build configuration of a clone shares
# the cache, and a second run encodes nothing. Every build runs this for each media set, so a
# cache hit starts as few processes as it can: starting ffmpeg alone costs more than half a
# second of CPU, and a process per helper file cost seconds more.
#   cached-fixtures.sh SCRIPT CACHE OUT [VERSION]
set -euo pipefail
script=$1 cache=$2 out=$3
if [ $# -ge 4 ]; then
  version=$4
else
  version=$(ffmpeg -version 2>/dev/null | head -n 1 || true)
fi
folder=${script%/*}
content=
IFS= read -r -d '' content < "$script" || true
helpers=()
for f in "$folder"/*; do
  [ "$f" != "$script" ] && [ -f "$f" ] && [[ $content == *"${f##*/}"* ]] && helpers+=("$f")
done
hash=$( { cat "$script" "${helpers[@]}"; printf '%s\n' "$version"; } | sha256sum | cut -c1-16)
name=${script##*/}
name=${name%.sh}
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
[ -d "${out%/*}" ] || mkdir -p "${out%/*}"
ln -sfn "$dir" "$out"
