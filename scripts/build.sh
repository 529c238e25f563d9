#!/usr/bin/env bash
# Configures and builds one flavour: `release` (the program) or `test` (seams, tests, tools, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
jobs="$(nproc 2>/dev/null || echo 2)"
case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DTREVLA_TEST_SEAMS=OFF -DTREVLA_BUILD_TESTS=OFF -DTREVLA_BUILD_BENCH=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVLA_TEST_SEAMS=ON -DTREVLA_BUILD_TESTS=ON -DTREVLA_BUILD_BENCH=ON) ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
if [ -d web ] && [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
cmake -S . -B "build/$flavour" -G Ninja "${opts[@]}"
cmake --build "build/$flavour" -j "$jobs"
