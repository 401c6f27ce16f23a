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

# Every registered test, so that tests added later are covered too. The test presets carry the
# tests' environment (Qt without a display; a test that needs one starts its own X server).
cmake --preset asan
cmake --build build-asan
ctest --preset asan

./scripts/fuzz.sh

# The tests labelled "threads" and what they need.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
