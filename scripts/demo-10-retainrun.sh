#!/usr/bin/env bash
# retainrun on a small generated sample DMS database: the schedules, the run, its report.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the folder of the built programs}"
: "${TESTBED_DIR:?TESTBED_DIR must name the test bed folder}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$TESTBED_DIR/sampledb/mksample.py" "$work/dms.db" --docs 20 --seed 1
cat > "$work/dms.ini" <<INI
[RDBMS]
DatabaseId=$work/dms.db
[DMSServer]
PathSeparator=/
INI
echo "--- sample database: $(sqlite3 "$work/dms.db" "SELECT count(*) FROM ST_Docobj WHERE DocType = 'D'") documents, $(sqlite3 "$work/dms.db" 'SELECT count(*) FROM st_version') versions"
echo "--- retention schedules (empty: rule off)"
sqlite3 -header -column "$work/dms.db" "
  SELECT doc.DocPath, ret.AuthVerCount AS Auth, ret.UnAuthVerCount AS UnAuth,
         ret.DaysSinceCreate AS Created, ret.DaysSinceAccess AS Accessed,
         ret.ArchiveDate
  FROM ST_Ret_Schedule ret JOIN ST_Docobj doc ON doc.DocId = ret.DocId
  ORDER BY doc.DocPath"
echo "--- DMSSERVER=$work/dms.ini retainrun"
status=0
DMSSERVER=$work/dms.ini "$BIN_DIR/retainrun" > "$work/report.txt" || status=$?
cat "$work/report.txt"
echo "--- $(wc -l < "$work/report.txt") report lines, exit status $status; trace in /tmp/retention.log"
exit "$status"
