#!/bin/bash
# Builds the fuzz targets and runs each for a bounded time.
#   fuzz/run.sh [TARGET...]      FUZZ_SECONDS (default 60) per target
# Seeds come from fuzz/corpus/<target>/ (read only); what a run learns is kept in
# build-fuzz/corpus/<target>/, and a crash leaves its input in build-fuzz/crashes/.
# Exits non-zero when any target found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config route message params packet journals)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" -j"${FUZZ_JOBS:-2}" $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

failed=0
passed=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  log=$build/fuzz_$t.log
  # Standard output is closed (-close_fd_mask=1): the code under test talks a lot.
  if "$build/fuzz_$t" -max_total_time="$seconds" -close_fd_mask=1 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$t/" \
      "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo '?')
    echo "fuzz_$t: ${seconds} s, $runs runs, no crash"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: CRASH (log $log, input in $build/crashes/$t/)"
    tail -n 40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
