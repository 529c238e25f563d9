#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
if [ -x build/release/core/src/platform/gtk/trevla ]; then
  exec build/release/core/src/platform/gtk/trevla "$@"
else
  echo "Built the core; the desktop program is not part of this build yet."
fi
