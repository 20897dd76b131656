#!/usr/bin/env bash
# Runs the test suites (all, or the ones named: cpp frontend sanitize fuzz e2e) and ends with one line
# "N passed, N failed" that sums them. Exits non-zero when anything failed or a suite could not run.
# sanitize: the C++ tests of build/sanitize (AddressSanitizer + UndefinedBehaviorSanitizer); a report fails
# its test. fuzz: each fuzz target a few seconds over its seeds; a crash, leak or hang fails it.
set -uo pipefail
cd "$(dirname "$0")/.."
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(cpp frontend sanitize fuzz e2e)
fuzz_seconds=${FUZZ_SECONDS:-3}
mkdir -p build/test-logs
passed=0
failed=0
broken=0

add() { passed=$((passed + $1)); failed=$((failed + $2)); }

# Counts a ctest run from its closing line; returns 1 when there is none.
count_ctest() {
  local line f t s
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  [ -n "$line" ] || return 1
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  s=$(grep -c '(Skipped)' "$1" || true)
  add $((t - f - s)) "$f"
}

for suite in "${suites[@]}"; do
  log="build/test-logs/$suite.log"
  failed_before=$failed
  suite_broken=0
  rc=0
  echo "=== $suite"
  case $suite in
    cpp)
      (cd build/test && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      count_ctest "$log" || suite_broken=1
      ;;
    sanitize)
      (cd build/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      count_ctest "$log" || suite_broken=1
      ;;
    fuzz)
      bash scripts/run-fuzz.sh "$fuzz_seconds" build/fuzz-corpus 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      p=$(grep -cE '^fuzz [a-z_]+: ok' "$log" || true)
      f=$(grep -cE '^fuzz [a-z_]+: FAILED' "$log" || true)
      if [ $((p + f)) -gt 0 ]; then add "$p" "$f"; else suite_broken=1; fi
      ;;
    frontend)
      (cd frontend && npx vitest run --reporter=default) 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      line=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ +Tests +' | tail -1)
      if [ -n "$line" ]; then
        p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
        f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
        add "${p:-0}" "${f:-0}"
      else suite_broken=1; fi
      ;;
    e2e)
      bash e2e/run 2>&1 | tee "$log"
      rc=${PIPESTATUS[0]}
      p=$(grep -E '^(# |ℹ )pass [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$')
      f=$(grep -E '^(# |ℹ )fail [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$')
      if [ -n "$p" ]; then add "$p" "${f:-0}"; else suite_broken=1; fi
      ;;
    *) echo "unknown suite $suite"; suite_broken=1; rc=1 ;;
  esac
  # A suite that could not run, or failed without a failed test to show for it, counts as one failed test,
  # so the summary line never reads "0 failed" for a failing run.
  if [ "$rc" -ne 0 ] || [ "$suite_broken" -ne 0 ]; then
    [ "$failed" -eq "$failed_before" ] && { echo "$suite: the suite failed to run (exit $rc)"; failed=$((failed + 1)); }
    broken=1
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$broken" -eq 0 ]
