#!/usr/bin/env bash
# Builds everything and runs all the tests: first a plain build, then the same tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer, then the tests of the code that runs on
# more than one thread (the container writer's digest thread, the bank-file runs that use it, and the
# JNI bridge's module reload under running calls)
# built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run build-asan -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=ON -DPELORIN_BENCH=OFF

# Only the threaded code's tests and what they need: the rest has no thread of its own.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TSAN=ON -DPELORIN_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target container_tests bankfile_tests platform_thread_tests session_watch_tests session_ui_tests jnibridge_thread_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L threaded
