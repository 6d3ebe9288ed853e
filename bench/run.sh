#!/usr/bin/env bash
# Builds the benchmarks and runs every bench/compare_*.sh: each runs one of our benchmarks and the
# matching openssl measurement in the same run and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIN_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
export BENCH_BIN=$PWD/build-bench/bin
for script in bench/compare_*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .sh)"
  bash "$script"
done
