#!/usr/bin/env bash
# Installs what is missing, builds optimised (build/) and with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and runs the whole suite on both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
status=0
for variant in "build" "build-asan sanitize"; do
  set -- $variant
  echo "=== $1"
  scripts/build.sh "$@"
  (cd "$1" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
