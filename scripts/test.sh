#!/usr/bin/env bash
# Installs what is needed, builds the test flavour and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh test
jobs="$(nproc 2>/dev/null || echo 2)"
status=0
# Every test gets its own temporary HOME and APPDATA from its fixture; never the real home.
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
# The real window under a virtual display, driven by WebKitWebDriver.
bash tests/e2e/run.sh build/test || status=1
if [ -f web/package.json ]; then
  (cd web && npm run --silent test) || status=1
fi
exit $status
