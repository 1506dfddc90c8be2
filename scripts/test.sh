#!/usr/bin/env bash
# Installs what is missing, checks the layout of every tracked C++ file (scripts/format-check.sh),
# runs every fuzz target for a short while (scripts/fuzz.sh), builds optimised with g++ (build/)
# and with clang 14, AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), and runs the
# whole suite on both. A failed step fails the command once the remaining steps have run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
status=0
echo "=== format"
scripts/format-check.sh || status=1
echo "=== fuzz"
scripts/fuzz.sh 15 || status=1
for variant in "build" "build-asan sanitize"; do
  set -- $variant
  echo "=== $1"
  scripts/build.sh "$@"
  (cd "$1" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
