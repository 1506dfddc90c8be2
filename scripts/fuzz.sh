#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS]
# Builds the libFuzzer targets with clang, instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), and runs every target at once for SECONDS each
# (default 60) from its seeds in fuzz/corpus/<target>/. New inputs go to a temporary folder,
# never to the seeds. Fails on any crash, leak, sanitizer report or failed check; the input
# that caused it is kept in build-fuzz/findings/<target>/ and the end of the log is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDMS_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
# Relinked each time, so that the folder holds the current targets only.
rm -f "$dir"/fuzzers/*
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets >/dev/null

work=$(mktemp -d /tmp/dmsfuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
rm -rf "$dir/findings"
export UBSAN_OPTIONS=print_stacktrace=1
# The targets' temporary folders, gone with the working corpus even after a crash.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
names=()
pids=()
for target in "$dir"/fuzzers/*; do
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "fuzz: no seeds for $name in $seeds" >&2
    exit 1
  fi
  mkdir -p "$work/$name" "$dir/findings/$name"
  # Memory limits as libFuzzer's defaults: 2 GiB in all and for one allocation. Inputs up to
  # 20000 bytes hold a whole packet or a reply of the largest buffer.
  "$target" -max_total_time="$seconds" -max_len=20000 -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -artifact_prefix="$dir/findings/$name/" \
    "$work/$name" "$seeds" >"$work/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'Done [0-9]* runs' "$work/$name.log" | tail -n 1)
    echo "fuzz: $name ok (${runs:-no count}, ${seconds} s)"
  else
    failed=$((failed + 1))
    echo "fuzz: $name FAILED, input kept in $dir/findings/$name/; end of its log:"
    tail -n 40 "$work/$name.log"
  fi
done
[ "$failed" -eq 0 ]
