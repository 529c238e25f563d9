#!/usr/bin/env bash
# Installs what is needed, builds the two test flavours and runs every test: the core tests on the
# plain build (build/test) and again on the sanitized build (build/asan), the real window end to
# end, the page's tests, and a short fuzzing run of the import readers (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh test
jobs="$(nproc 2>/dev/null || echo 2)"
logs="$(mktemp -d)"
asan=""
# The sanitized run has a process group of its own: it ends with this script, however it ends.
trap '[ -z "$asan" ] || kill -- "-$asan" 2>/dev/null; rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM

# The sanitized flavour builds and runs its core tests beside the plain runs, at a lower priority:
# the compiler takes the cores the plain tests leave idle, and the window's timing stays as it was.
set -m
(
  if ! nice -n 10 bash scripts/build.sh --no-page asan >"$logs/asan-build" 2>&1; then
    tail -n 200 "$logs/asan-build" >"$logs/asan-test"
    echo "the sanitized build failed" >>"$logs/asan-test"
    exit 1
  fi
  # Every test gets its own temporary HOME and APPDATA from its fixture; never the real home.
  cd build/asan && nice -n 5 ctest --output-on-failure -j "$jobs" --timeout 1800 >"$logs/asan-test" 2>&1
) &
asan=$!
set +m

status=0
echo "== core tests (plain build) =="
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
# The real window under a virtual display, driven by WebKitWebDriver.
echo "== end-to-end tests =="
bash tests/e2e/run.sh build/test || status=1
if [ -f web/package.json ]; then
  echo "== page tests =="
  (cd web && npm run --silent test) || status=1
fi

# The import readers under libFuzzer: every target side by side within one budget of about three
# minutes of wall time; a crash, a leak or a hang fails the run.
echo "== fuzzing the import readers =="
nice -n 5 bash scripts/fuzz.sh || status=1

asan_status=0
wait "$asan" || asan_status=$?
asan=""
echo "== core tests (AddressSanitizer + UndefinedBehaviorSanitizer build) =="
cat "$logs/asan-test" 2>/dev/null || echo "the sanitized run left no output"
[ "$asan_status" -eq 0 ] || status=1
exit $status
