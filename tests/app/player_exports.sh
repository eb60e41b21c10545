#!/bin/sh
# Codec libraries loaded beside the player allocate and free their blocks through the
# program's task allocator, so the player must export it.
set -eu
player=$1
for name in CoTaskMemAlloc CoTaskMemFree; do
  if ! nm -D --defined-only "$player" | grep -qw "$name"; then
    echo "$player does not export $name" >&2
    exit 1
  fi
done
