#!/bin/bash
# The restore downloader's prepared-archive download beside curl: builds
# bench/qvrestorezip_bench.cpp with the release preset and runs it (a 1 GiB
# archive on the local data centre, downloaded by the downloader alone and
# with four "-threadpull" workers, and by curl in the downloader's ranges one
# and four at a time; rounds taken in turns).
#
#   taskset -c 4-7 bash bench/qvrestorezip_bench.sh [ROUNDS]
#   QV_BENCH_ARCHIVE_MB=256 taskset -c 4-7 bash bench/qvrestorezip_bench.sh 2
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps  # curl among them
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target qvrestorezip_bench >/dev/null
echo "archive: ${QV_BENCH_ARCHIVE_MB:-1024} MiB; rounds: ${1:-3}; cores: $(nproc);" \
  "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
QV_BENCH_ROUNDS="${1:-3}" ./build/release/bench/qvrestorezip_bench
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
