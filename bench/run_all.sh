#!/usr/bin/env bash
# Builds the release preset and runs the five performance measurements of the updater and the
# helper library, each side by side in one run and printed with its ratio against its goal:
#   1, 2. install speed against bsdtar, unzip and CPython, and against the decode-only and
#         write-only floors (bench/install_speed.py);
#   3.    peak resident memory installing one 2 GiB member (bench/memory_peak.py);
#   4.    log_event against a bare open, write and close (bench/log_speed.py);
#   5.    update-pack against zip -r -6 and 7-Zip making the install bench's archive
#         (bench/pack_speed.py).
# Takes several minutes; the first run also generates about 4 GB of archives, cached in
# build/bench-data (or $BENCH_DATA_DIR). The machine's load is printed before and after: the
# figures are medians, but only a quiet machine gives steady ones.
set -euo pipefail
cd "$(dirname "$0")/.."

data_dir=${BENCH_DATA_DIR:-build/bench-data}
build=build/release

echo "== building the release preset"
cmake --preset release >/dev/null
cmake --build --preset release --target updater updater_tunable updater_signed update-check \
  update-pack zip_floor log_bench --parallel 2 >/dev/null

echo "load before: $(uptime)"
echo
echo "== 1, 2. install speed (median wall times, each ratio printed beside its goal)"
python3 bench/install_speed.py --updater "$build/src/updater/updater" \
  --tunable-updater "$build/src/updater/updater_tunable" --floor "$build/bench/zip_floor" \
  --check "$build/src/check/update-check" --data-dir "$data_dir" \
  --signed-updater "$build/tests/updater_signed"
echo
echo "== 3. peak resident memory with one 2 GiB member (goal: <= 8 MiB)"
python3 bench/memory_peak.py --updater "$build/src/updater/updater" --data-dir "$data_dir"
echo
echo "== 4. logging throughput (goal: log_event / bare >= 0.8)"
python3 bench/log_speed.py --log-bench "$build/bench/log_bench"
echo
echo "== 5. making an update (goal: update-pack <= 0.25 x zip -r -6's time, at no more than its size)"
python3 bench/pack_speed.py --pack "$build/src/pack/update-pack" --data-dir "$data_dir"
echo
echo "load after: $(uptime)"
