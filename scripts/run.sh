#!/usr/bin/env bash
# Installs, builds and starts Quillet. The working folder (with DB/) is
# ~/Quillet; the delivered databases are created there on first use.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
WORK="${QUILLET_WORK:-$HOME/Quillet}"
mkdir -p "$WORK"
cd "$WORK"
"$ROOT/build/bin/qlt-createdb"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting under Xvfb." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$ROOT/build/bin/qlt00000"
fi
exec "$ROOT/build/bin/qlt00000"
