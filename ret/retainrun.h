// Retention processor: reads the retention schedules and every unarchived document version
// that has a stored file copy from the DMS database, judges each document against the
// schedule that covers its path, and writes one report line on standard output for each
// document or version that is due for archiving:
//   "Archive DocObj docid=N"            the whole document
//   "Archive Version docId=N, version='LABEL'"   one version, the label as a quoted literal
// Nothing is written to the database: both transactions are read-only and end in a rollback.
// Errors go to standard error; the trace goes to /tmp/retention.log. The database session
// stays open until the process ends. Single-threaded; all state is module-level.
#pragma once

// Width of a document path, less its terminator; a longer value is cut.
constexpr int RS_DOCPATH_MAX = 512;
// Width of a version label kept, less its terminator; a longer label is cut.
constexpr int RS_VERSION_MAX = 16;
// Buffer of a 14-digit stamp with its terminator.
constexpr int RS_STAMP_SIZE = 15;
// Rows both tables are created with, and the version table is shrunk back to per document.
constexpr int RS_TABLE_ROWS = 10;
// Buffer of an ini value read at start-up (connect string, path separator).
constexpr int RS_INI_BUFFER = 80;
// Trace file of every run.
constexpr const char *RS_TRACE_FILE = "/tmp/retention.log";

// One retention schedule. A rule whose use flag is 0 is not applied.
struct RetSchedule {
    char DocPath[RS_DOCPATH_MAX + 1];  // path of the object carrying the schedule
    int DocId;
    int AuthVerCount;  // authorised versions to keep
    char useAuthVerCount;
    int UnAuthVerCount;  // unauthorised versions to keep
    char useUnAuthVerCount;
    int DaysSinceCreate;  // age limit since a version's creation
    char useDaysSinceCreate;
    int DaysSinceAccess;  // age limit since the last access to a version's files
    char useDaysSinceAccess;
    char ArchiveDate[RS_STAMP_SIZE];  // from this instant the whole document is due, or ""
    char useArchiveDate;
};

// One version of the current document; every date a 14-digit stamp or "".
struct VersionInfo {
    char Version[RS_VERSION_MAX + 1];
    char CreateDate[RS_STAMP_SIZE];
    char AccessDate[RS_STAMP_SIZE];     // latest access over all copies, else the CreateDate
    char AuthoriseDate[RS_STAMP_SIZE];  // "" for an unauthorised version
    char ArchiveDate[RS_STAMP_SIZE];
    char archivedByAge;  // 1 once reported by an age rule in this judgement
};

// Start-up: names "DMSSERVER" as the ini file's variable, takes the run's time stamp, creates
// both tables, connects with [RDBMS] DatabaseId and reads the first character of
// [DMSServer] PathSeparator (NUL for an empty value). 0; -1 when a table cannot be created
// or a setting is missing; sql_Init's code when the connect fails. Each failure has printed
// its line on standard error; the tables made so far stay for rs_DeInit.
int rs_Init();

// Reads every schedule, in ascending byte order of DocPath, into the schedule table inside a
// read-only transaction, which is rolled back in any case. 0, or -1 after a failed
// transaction start, query, column set-up, append or fetch, each with its standard-error
// line; the schedules read before a failure stay in the table.
int rs_LoadSchedules();

// Walks the version rows with a control break on the document id and judges each document
// group (rs_EndGroup); an open group is judged also when a fetch fails, before the error
// line. Rolls the read-only transaction back in any case. Failures: standard-error lines.
void rs_ProcessDocs();

// Opens the group of the current row's document: empties the version table (back to
// RS_TABLE_ROWS rows) and takes the row's document id and path.
void rs_BeginGroup();

// Appends the current row's version to the version table, its AccessDate taken from the
// CreateDate when empty. A failed append prints "error tbl_AddEntry" and the row is missing
// from its group.
void rs_EveryRow();

// Judges the open group against the schedule covering its path and prints its report lines:
// the whole document, or the versions due by age (oldest first) and then those beyond the
// authorised and unauthorised counts to keep (newest first). Always 0.
int rs_EndGroup();

// The schedule whose DocPath is the longest that equals docPath or ends, inside it, just
// before the path separator (a one-character DocPath matches every path that begins with
// it); among equal DocPaths the last. A pointer into the schedule table, or nullptr.
RetSchedule *rs_findRetParam(const char *docPath);

// Prints "Archive DocObj docid=N" for the open group's document.
void rs_ArchiveDocument();

// Prints "Archive Version docId=N, version=LABEL" for the open group's document, the label
// as a quoted SQL literal.
void rs_ArchiveVersion(const char *version);

// Destroys the tables that were created.
void rs_DeInit();
