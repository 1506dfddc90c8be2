#!/usr/bin/env bash
# Throughput of the eolfix filter beside cat's on the same 200 MB file of mixed text, in one run.
# Usage: bench/eolfix/eolfix_bench.sh [SIZE_MB]   (eolfix from $BIN_DIR, default build/bin)
set -euo pipefail
cd "$(dirname "$0")/../.."
eolfix=${BIN_DIR:-$PWD/build/bin}/eolfix
size_mb=${1:-200}
runs=5
[ -x "$eolfix" ] || { echo "no eolfix at $eolfix (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/mixed.txt

# Mixed text: lines of 0 to 120 printable characters, tabs, a few CR LF and lone CR line ends.
python3 - "$input" "$size_mb" <<'PY'
import random, sys
rng = random.Random(1)
alphabet = b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\t.,;:-"
lines = []
for _ in range(20000):
    line = bytes(rng.choice(alphabet) for _ in range(rng.randrange(121)))
    lines.append(line + rng.choice([b"\n"] * 18 + [b"\r\n", b"\r"]))
chunk = b"".join(lines)
target = int(sys.argv[2]) * 1000 * 1000
with open(sys.argv[1], "wb") as f:
    for _ in range(target // len(chunk)):
        f.write(chunk)
    f.write(chunk[:target % len(chunk)])
PY

# Best of $runs wall-clock nanoseconds for "$@" < input > $sink.
best_time() {
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        rm -f "$work/out"
        t0=$(date +%s%N)
        "$@" < "$input" > "$sink"
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    echo "$best"
}

cat "$input" > /dev/null   # warm the page cache
bytes=$(stat -c %s "$input")
printf 'input: %s bytes of mixed text, in %s; best of %d runs each\n' "$bytes" "$work" "$runs"
# To /dev/null the figures are the filter's own cost; to a file they include writing it.
for sink in /dev/null "$work/out"; do
    cat_ns=$(best_time cat)
    fix_ns=$(best_time "$eolfix")
    awk -v b="$bytes" -v c="$cat_ns" -v e="$fix_ns" -v s="$sink" 'BEGIN {
        printf "output to %s\n", s
        printf "  cat:    %8.3f s  %8.1f MB/s\n", c / 1e9, b / 1e6 / (c / 1e9)
        printf "  eolfix: %8.3f s  %8.1f MB/s\n", e / 1e9, b / 1e6 / (e / 1e9)
        printf "  ratio eolfix/cat time: %.2f\n", e / c
    }'
done
