#!/usr/bin/env bash
# Runs the test suites (all, or the ones named: cpp frontend e2e) and ends with one line
# "N passed, N failed" that sums them. Exits non-zero when anything failed or a suite could not run.
set -uo pipefail
cd "$(dirname "$0")/.."
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(cpp frontend e2e)
mkdir -p build/test-logs
passed=0
failed=0
broken=0

add() { passed=$((passed + $1)); failed=$((failed + $2)); }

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
      line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
      if [ -n "$line" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        s=$(grep -c '(Skipped)' "$log" || true)
        add $((t - f - s)) "$f"
      else suite_broken=1; fi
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
