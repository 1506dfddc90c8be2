#!/usr/bin/env bash
# wfnotify sends one workflow mail (type 5, workflow 100, task 200, to user alice) through the
# stand-in document server and the docmailer stand-in; then what docmailer received is shown.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the folder of the built programs}"
work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

python3 "$TESTBED_DIR/sampledb/mkworkflow.py" "$work/dms.db"
python3 "$TESTBED_DIR/docserver/docserver.py" --port-file "$work/port" --idle-timeout 20 \
    "$work/dms.db" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "document server did not start" >&2; exit 1; }

cat > "$work/server.ini" <<INI
[Mailer]
LogonUser=mailer
LogonPassword=demo-password
[MailMessages]
AppTaskSubj=A task is waiting for you
AppTaskMsg=Please open the attached workflow task.
[DMSErrors]
INI
printf '[DMSClient]\nDMSHost=127.0.0.1\nDMSService=%s\n' "$(cat "$work/port")" > "$work/client.ini"
mkdir "$work/spool" "$work/run"

echo "--- wfnotify 100 200 5 alice"
status=0
(cd "$work/run" && PATH="$BIN_DIR:$PATH" DMSSERVER="$work/server.ini" DMSCLIENT="$work/client.ini" \
    DOCMAILER_SPOOL="$work/spool" "$BIN_DIR/wfnotify" 100 200 5 alice) || status=$?
echo "exit status $status; left in the working directory: [$(ls -A "$work/run")]"

for mail in "$work"/spool/*; do
    echo "--- docmailer received (${mail##*/}):"
    for arg in address subject textfile attachfile; do
        printf '  %-10s %s\n' "$arg" "$(cat "$mail/$arg")"
    done
    echo "  text file:"
    od -An -c "$mail/text"
    echo "  attachment ($(stat -c %s "$mail/attach") bytes):"
    od -An -c "$mail/attach"
done
exit "$status"
