#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target for a short while (scripts/fuzz.sh),
# builds optimised (build/) and with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), and runs the whole suite on both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
status=0
echo "=== fuzz"
scripts/fuzz.sh 15 || status=1
for variant in "build" "build-asan sanitize"; do
  set -- $variant
  echo "=== $1"
  scripts/build.sh "$@"
  (cd "$1" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
