#!/bin/bash
# Writes the library database files the library tests compare the engine's bytes with, from
# make_library_db.py (an independent writer of the file layout) into folder $1.
set -euo pipefail
here=$(dirname "$0")
python3 -B "$here/make_library_db.py" "$1"
