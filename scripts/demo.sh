#!/usr/bin/env bash
# Builds everything, makes the sample DMS database and runs each program against the stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
export BIN_DIR=$PWD/build/bin TESTBED_DIR=$PWD/testbed
for step in scripts/demo-*.sh; do
  [ -e "$step" ] || continue
  echo "=== ${step#scripts/demo-}"
  bash "$step"
done
