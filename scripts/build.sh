#!/usr/bin/env bash
# Configures and builds one or more flavours, each into build/<flavour>:
#   release  the program
#   test     seams, tests, tools, benchmarks
#   asan     the test flavour without benchmarks, our own code under AddressSanitizer and
#            UndefinedBehaviorSanitizer (the system's libraries and SQLCipher as they are)
# The page is built once, before the flavours; --no-page skips it (web/dist is already fresh).
# TREVLA_BUILD_JOBS caps the compiler jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

page=1
flavours=()
for arg in "$@"; do
  case "$arg" in
    --no-page) page=0 ;;
    release|test|asan) flavours+=("$arg") ;;
    *) echo "usage: $0 [--no-page] [release|test|asan]..." >&2; exit 2 ;;
  esac
done
[ "${#flavours[@]}" -gt 0 ] || flavours=(release)
jobs="${TREVLA_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The compiler cache sees paths relative to a base folder that holds this checkout, so another
# clone or worktree (and the unsanitized SQLCipher of the two test flavours) finds the same entries.
case "$root/" in
  "${CCACHE_BASEDIR:-/nonexistent}"/*) ;;
  *) export CCACHE_BASEDIR="$root" ;;
esac

if [ "$page" = 1 ] && [ -d web ] && [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi

for flavour in "${flavours[@]}"; do
  case "$flavour" in
    release)
      opts=(-DCMAKE_BUILD_TYPE=Release -DTREVLA_TEST_SEAMS=OFF -DTREVLA_BUILD_TESTS=OFF -DTREVLA_BUILD_BENCH=OFF) ;;
    test)
      # Line tables only: full debug info made each test program about 100 MB and the build 5.6 GB,
      # enough to fill a small disk; backtraces and sanitizer reports still name files and lines.
      opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            -DTREVLA_TEST_SEAMS=ON -DTREVLA_BUILD_TESTS=ON -DTREVLA_BUILD_BENCH=ON) ;;
    asan)
      # -Og with line tables: sanitized gtest sources at -O2 -g take three times as long to compile
      # (store_test: 71 s against 19 s), and the checks see as much. Only C++ is ours: the C flags
      # stay those of the test flavour, so its SQLCipher object comes from the cache.
      opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG"
            -DTREVLA_TEST_SEAMS=ON -DTREVLA_BUILD_TESTS=ON -DTREVLA_BUILD_BENCH=OFF -DTREVLA_SANITIZE=ON) ;;
  esac
  cmake -S . -B "build/$flavour" -G Ninja "${opts[@]}"
  cmake --build "build/$flavour" -j "$jobs"
done
