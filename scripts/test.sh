#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite, then the threaded parts of the library
# again under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build build
ctest --preset default

cmake --preset tsan
cmake --build build-tsan --target manipulator_sdk_tests board_sim
ctest --preset tsan -R 'Controller|Player|SerialPort|Script'
