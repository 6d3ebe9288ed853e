#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them:
#   fuzz/run.sh TARGET [SECONDS]      e.g. fuzz/run.sh fuzz_pkcs7 600
# New inputs go to fuzz/corpus-work/TARGET (not committed); the saved seeds in fuzz/corpus/TARGET are
# only read. Copy an input that found a fault into fuzz/corpus/TARGET once it is fixed.
# The bank-file target needs the test PKI: run `ctest --test-dir build-fuzz -R fixture` first.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target name, e.g. fuzz_x509_cert}
seconds=${2:-600}
if [ ! -d build-fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELORIN_FUZZ=ON -DPELORIN_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz --target "${target}_fuzzer" velmorsa pelorin_testtoken >/dev/null
mkdir -p "fuzz/corpus-work/$target"
exec "build-fuzz/bin/${target}_fuzzer" -max_total_time="$seconds" \
  "fuzz/corpus-work/$target" "fuzz/corpus/$target"
