#!/usr/bin/env bash
# Sets up, builds and starts the desk.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build build
exec ./build/manipulator_desk
