#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Zentrovia needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  exit 1
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${ZV_BUILD_DIR:-$root/build}/bin/Zentrovia" "$@"
