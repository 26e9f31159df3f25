#!/usr/bin/env bash
# Sets up, builds the program (not the tests) and starts Varnex.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${VARNEX_BUILD_DIR:-build}"
cmake --build "$build" --target varnex
exec "./$build/varnex" "$@"
