#!/usr/bin/env bash
# Usage: scripts/build.sh [BUILD_DIR [sanitize]]
# Configures and builds the whole tree; programs land in BUILD_DIR/bin (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
san=OFF
[ "${2:-}" = sanitize ] && san=ON
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDMS_SANITIZE=$san >/dev/null
cmake --build "$dir" -j "$(nproc)"
