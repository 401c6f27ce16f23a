#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite; the whole suite again under the address
# and undefined-behaviour sanitizers; each fuzz harness for a bounded time (FUZZ_SECONDS, 60 s by
# default); the threaded parts of the library under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build build
ctest --preset default

# Every registered test, so that tests added later are covered too; Qt widgets run without a
# display (a test that needs one starts its own X server).
cmake --preset asan
cmake --build build-asan
QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

./scripts/fuzz.sh

cmake --preset tsan
cmake --build build-tsan --target manipulator_sdk_tests board_sim manipulator_sdk_python manipulator_sdk_python_embedded_tests
ctest --preset tsan -R 'Controller|Player|SerialPort|Script|python\.|EmbeddedPackage'
