#!/usr/bin/env bash
# Usage: scripts/format-check.sh
# Fails, naming each file, when clang-format-14 with the repository's .clang-format would change
# a tracked C++ file (*.cpp, *.h); `clang-format-14 -i FILE` puts a named file in order.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format-14 >/dev/null; then
  echo "format: clang-format-14 is missing (scripts/deps.sh installs it)"
  exit 1
fi
off=()
while IFS= read -r -d '' file; do
  clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1 || off+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#off[@]} -gt 0 ]; then
  echo "format: ${#off[@]} file(s) off the .clang-format layout (fix with clang-format-14 -i):"
  printf '  %s\n' "${off[@]}"
  exit 1
fi
echo "format: every tracked C++ file keeps the .clang-format layout"
