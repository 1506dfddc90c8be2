#!/usr/bin/env bash
# eolfix as a filter, and in place on a file, with the bytes shown before and after.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the folder of the built programs}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "--- filter: printf 'one\\ntwo\\r\\nthree' | eolfix"
printf 'one\ntwo\r\nthree' | "$BIN_DIR/eolfix" | od -An -c
cd "$work"
printf '[MailAttach]\nMsgType=5\n' > attach.dma
echo "--- file mode, in place: eolfix attach.dma attach.dma"
od -An -c attach.dma
"$BIN_DIR/eolfix" attach.dma attach.dma
od -An -c attach.dma
echo "--- left in the directory: $(ls -A)"
