#!/bin/sh
# Checks that a shared library defines exactly the given dynamic symbols:
#   library_exports.sh LIBRARY NAME...
set -eu
library=$1
shift
expected=$(printf '%s\n' "$@" | sort)
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "$library exports:"
  echo "$actual"
  echo "expected:"
  echo "$expected"
  exit 1
fi
