#!/usr/bin/env bash
# A minisign key pair for the test build's update checks, made once per build folder and never committed.
set -euo pipefail
dir=${1:?folder}
mkdir -p "$dir"
if [ ! -s "$dir/test.pub" ] || [ ! -s "$dir/test.key" ]; then
  rm -f "$dir/test.pub" "$dir/test.key"
  minisign -G -W -p "$dir/test.pub" -s "$dir/test.key" > /dev/null
fi
