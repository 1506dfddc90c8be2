#!/usr/bin/env bash
# Usage: scripts/build.sh [BUILD_DIR [sanitize]]
# Configures and builds the whole tree; programs land in BUILD_DIR/bin (default: build).
# The optimised build uses g++; "sanitize" builds with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer. A folder configured before with the other compiler is removed
# first: CMake keeps a build folder's compiler from its first configure.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ "${2:-}" = sanitize ]; then
  san=ON cc=clang-14 cxx=clang++-14
else
  san=OFF cc=gcc cxx=g++
fi
cache=$dir/CMakeCache.txt
if [ -f "$cache" ]; then
  configured=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if [ "$(readlink -f "$(command -v "$configured" || echo "$configured")")" != \
       "$(readlink -f "$(command -v "$cxx")")" ]; then
    echo "build.sh: $dir was configured with $configured; configuring it afresh with $cxx"
    rm -rf "$dir"
  fi
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDMS_SANITIZE=$san \
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx >/dev/null
cmake --build "$dir" -j "$(nproc)"
