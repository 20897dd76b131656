#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for SECONDS over its committed seeds (tests/fuzz/corpus/NAME),
# adding what it finds to CORPUS/NAME (a scratch folder; the seeds are never written). Prints one line a target,
# "fuzz NAME: ok" or "fuzz NAME: FAILED", and exits non-zero when any target found a crash, a leak or a hang.
#   scripts/run-fuzz.sh SECONDS CORPUS
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
corpus=${2:-build/fuzz-corpus}
status=0
shopt -s nullglob
targets=(build/sanitize/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "run-fuzz: no fuzz targets built (make sanitize)"; exit 1; fi
mkdir -p build/test-logs
for bin in "${targets[@]}"; do
  name=$(basename "$bin"); name=${name#fuzz_}
  seeds=tests/fuzz/corpus/$name
  mkdir -p "$corpus/$name" build/fuzz-artifacts
  log=build/test-logs/fuzz-$name.log
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build/fuzz-artifacts/"$name"- "$corpus/$name" $( [ -d "$seeds" ] && echo "$seeds" ) \
       >"$log" 2>&1; then
    echo "fuzz $name: ok ($(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$') runs)"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$log"; status=1
  fi
done
exit $status
