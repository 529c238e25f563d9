#!/usr/bin/env bash
# Fuzzes the import readers: builds them and their libFuzzer targets with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer) into build/fuzz, makes the seeds from the tests' own writers and runs
# every target side by side within one wall-time budget, as many at once as there are cores.
# Fails on a crash, a leak, an input over 10 s or over 2 GiB; the input that did it is kept under
# build/fuzz/artifacts/<target>/ (a find becomes a regression case in the normal tests).
#
#   FUZZ_SECONDS   the whole budget in seconds (default 180); each target gets its share
#   FUZZ_JOBS      targets run at once (default: one per core, at most the number of targets)
#   TREVLA_BUILD_JOBS  compiler jobs (default: one per core)
#   bash scripts/fuzz.sh [target...]   only those targets
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/build/fuzz"
budget="${FUZZ_SECONDS:-180}"
cores="$(nproc 2>/dev/null || echo 2)"
jobs="${TREVLA_BUILD_JOBS:-$cores}"

case "$root/" in
  "${CCACHE_BASEDIR:-/nonexistent}"/*) ;;
  *) export CCACHE_BASEDIR="$root" ;;
esac

cmake -S core/fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out" -j "$jobs"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=(csv_fuzz table_xlsx_fuzz table_xlsb_fuzz table_ods_fuzz parts_xlsx_fuzz parts_xlsb_fuzz parts_ods_fuzz)
fi

# The seeds come from the tests' writers (Debian's own interpreter has openpyxl and odfpy).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rm -rf "$out/seeds"
"$python" core/fuzz/make_seeds.py "$out/seeds"

slots="${FUZZ_JOBS:-$cores}"
[ "$slots" -ge 1 ] || slots=1
[ "$slots" -le "${#targets[@]}" ] || slots="${#targets[@]}"
waves=$(( (${#targets[@]} + slots - 1) / slots ))
# Each wave's share of the budget; libFuzzer's own end comes a little after the time it is given.
share=$(( budget / waves - 5 ))
[ "$share" -ge 5 ] || share=5
echo "== fuzzing ${#targets[@]} targets, $slots at a time, ${share} s each =="

logs="$out/logs"
mkdir -p "$logs"
status=0
run_wave() {
  local pids=() names=() t
  for t in "$@"; do
    mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
    # The first folder takes the new inputs, the second gives the seeds.
    "$out/$t" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$out/seeds/$t" >"$logs/$t.log" 2>&1 &
    pids+=("$!")
    names+=("$t")
  done
  local i
  for i in "${!pids[@]}"; do
    t="${names[$i]}"
    if wait "${pids[$i]}"; then
      execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$' || echo '?')"
      echo "$t: passed, $execs inputs in ${share} s"
    else
      echo "$t: FAILED (log: $logs/$t.log; inputs kept in $out/artifacts/$t/)"
      tail -n 60 "$logs/$t.log"
      status=1
    fi
  done
}

for ((w = 0; w < waves; w++)); do
  run_wave "${targets[@]:$((w * slots)):$slots}"
done
exit "$status"
