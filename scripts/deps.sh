#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need; only what is missing.
set -euo pipefail
packages=(g++ cmake make pkg-config libtirpc-dev libcrypt-dev libsqlite3-dev
          libgtest-dev libgmock-dev python3 sqlite3 util-linux clang-14 libclang-rt-14-dev
          clang-format-14 strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
