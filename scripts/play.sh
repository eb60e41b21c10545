#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it with the given file or URL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native player >/dev/null
exec "$root/build/native/app/player" "$@"
