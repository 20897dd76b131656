#!/usr/bin/env bash
# guide-load with a guide of about 1 GB (33 000 channels, 7 days): SIZE=1g of bench/guide-load/run.
# Heavy: the web process holds several GB at its peak; run it alone.
SIZE=1g exec bash "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/guide-load/run" "$@"
