#!/usr/bin/env bash
# Runs the end-to-end tests against the test build of the program, under a virtual display and a
# private session bus. Usage: bash tests/e2e/run.sh [build folder, default build/test]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/test}"
program="$build/core/src/platform/gtk/trevla"
if [ ! -x "$program" ]; then
  echo "e2e: $program is missing; build the test flavour first" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
export TREVLA_PROGRAM="$(realpath "$program")"
export TREVLA_CMD="$(realpath -m "$build/core/tools/trevla-cmd")"
export TREVLA_SCREENS="$(realpath -m "$build/e2e-screens")"
# No accessibility bus: nothing but the program talks to the display.
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- node tests/e2e/run.mjs \
  > >(grep --line-buffered -v -e 'SpiRegistry daemon') \
  2> >(grep --line-buffered -v -e 'Failed to set fd limit' -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2)
