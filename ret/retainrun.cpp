// Retention processor: start-up, schedule table, control break over the version rows,
// retention rules and report lines. The schedule table holds every schedule for the whole
// run; the version table holds only the versions of the document being walked.
#include "retainrun.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ctext.h"
#include "date.h"
#include "dmsutils.h"
#include "ini.h"
#include "log.h"
#include "sql_ora.h"
#include "table.h"
#include "util.h"

static_assert(RS_INI_BUFFER >= INI_VALUE_MAX + 1, "an ini value must fit the start-up buffer");
static_assert(RS_STAMP_SIZE == DATE_STAMP_SIZE, "a stamp field holds one time stamp");
static_assert(RS_DOCPATH_MAX >= SQL_VALUE_MAX, "every path value fits whole");

static Table *rs_RetSchedules = nullptr;
static Table *rs_VersionInfo = nullptr;
static char gPathSeparatorChr = '\0';
static int rs_DocId = -1;
static char rs_CurrDate[RS_STAMP_SIZE];
static char rs_DocPath[RS_DOCPATH_MAX + 1];
// Set by every error line: the run then ends with exit status 1.
static bool rs_RunFailed = false;
// Set once the schedules are loaded and stand in ascending byte order of DocPath.
static bool rs_SchedulesInByteOrder = false;

namespace {

// The queries, as the DMS has always sent them.
constexpr char kScheduleQuery[] =
    "SELECT doc.DocPath,doc.DocId,ret.AuthVerCount,ret.UnAuthVerCount,                "
    "ret.DaysSinceCreate,ret.DaysSinceAccess,ret.ArchiveDate         FROM   "
    "ST_Ret_Schedule ret, ST_Docobj doc        WHERE  doc.docId=ret.DocId        ORDER  "
    "by doc.DocPath";

constexpr char kVersionQuery[] =
    "SELECT doc.docid,doc.docPath,ver.Version,ver.CreateDate,             "
    "MAX(fc.AccessDate),ver.AuthoriseDate,ver.ArchiveDate     FROM     st_docobj doc, "
    "st_attachment att, st_file fil,             st_version ver , st_file_copy fc    "
    "WHERE    ver.docid=doc.docid and ver.ArchiveDate Is NULL and \t     ver.version = "
    "att.version and ver.docid = att.docid \t     and att.attachid = fil.attachid "
    "and \t     fc.cookie = fil.cookie     GROUP BY doc.docid, doc.docPath, ver.Version, "
    "ver.CreateDate, \t     ver.AuthoriseDate, ver.ArchiveDate     ORDER BY "
    "doc.docid,              ver.createdate";

// The one error path: the report lines so far go out first, so that on a shared output the
// error line follows them, and the run is marked failed.
__attribute__((format(printf, 1, 2))) void reportError(const char *format, ...)
{
    fflush(stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    rs_RunFailed = true;
}

// Copies a column value into a field, cut to the field's width less its terminator.
template <size_t N>
void copyColumn(char (&field)[N], int column)
{
    DMSStrncpy(field, sql_ColumnValue(column), static_cast<int>(N));
}

// A count or day limit with its use flag: a rule is on only for a positive limit.
void readLimit(int column, int *limit, char *use)
{
    *limit = leadingInt(sql_ColumnValue(column));
    *use = *limit > 0 ? 1 : 0;
}

void fillSchedule(RetSchedule *sched)
{
    copyColumn(sched->DocPath, 0);
    sched->DocId = leadingInt(sql_ColumnValue(1));
    readLimit(2, &sched->AuthVerCount, &sched->useAuthVerCount);
    readLimit(3, &sched->UnAuthVerCount, &sched->useUnAuthVerCount);
    readLimit(4, &sched->DaysSinceCreate, &sched->useDaysSinceCreate);
    readLimit(5, &sched->DaysSinceAccess, &sched->useDaysSinceAccess);
    copyColumn(sched->ArchiveDate, 6);
    sched->useArchiveDate = sched->ArchiveDate[0] != '\0' ? 1 : 0;
}

RetSchedule *scheduleAt(int row)
{
    return static_cast<RetSchedule *>(tbl_GetEntry(rs_RetSchedules, row));
}

int scheduleRows()
{
    return static_cast<int>(tbl_Rows(rs_RetSchedules));
}

bool schedulesInByteOrder()
{
    for (int row = 1; row < scheduleRows(); ++row)
        if (strcmp(scheduleAt(row - 1)->DocPath, scheduleAt(row)->DocPath) > 0)
            return false;
    return true;
}

// Runs one query in a read-only transaction up to its first fetch; the caller rolls back.
// False after an error line with the given texts.
bool startQuery(const char *query, const char *queryError, const char *openError)
{
    int status = sql_BeginTransaction(0);
    if (status != 0) {
        reportError("SQL error on begin transaction, status %d sqlcode %d\n", status,
                    sql_Sqlcode());
        return false;
    }
    status = sql_ExecSql(nullptr, nullptr, "%s", query);
    if (status != 0) {
        reportError("%s, status %d sqlcode %d\n", queryError, status, sql_Sqlcode());
        return false;
    }
    status = sql_Open();
    if (status != 0) {
        reportError("%s, status %d sqlcode %d\n", openError, status, sql_Sqlcode());
        return false;
    }
    return true;
}

// Fetches every schedule into the table; 0 once the rows have ended, else -1.
int fetchSchedules()
{
    static RetSchedule sched;
    int status;
    while ((status = sql_Fetch()) == 0) {
        fillSchedule(&sched);
        if (tbl_SetEntry(rs_RetSchedules, TBL_APPEND, &sched) != 0) {
            reportError("error tbl_AddEntry\n");
            return -1;
        }
    }
    if (status != SQLRC_NOMOREROWS) {
        reportError("SQL error on fetch getting retSchedule info, status %d sqlcode %d\n", status,
                    sql_Sqlcode());
        return -1;
    }
    rs_SchedulesInByteOrder = schedulesInByteOrder();
    return 0;
}

// The control break over the version rows of the open query.
void walkVersions()
{
    int status;
    while ((status = sql_Fetch()) == 0) {
        if (leadingInt(sql_ColumnValue(0)) != rs_DocId) {
            if (rs_DocId != -1)
                rs_EndGroup();
            rs_BeginGroup();
        }
        rs_EveryRow();
    }
    if (rs_DocId != -1)
        rs_EndGroup();
    if (status != SQLRC_NOMOREROWS)
        reportError("SQL error on fetch getting document/version info, status %d sqlcode %d\n",
                    status, sql_Sqlcode());
}

// Start-up after the tables exist: connect string, connection, path separator.
int connectAndConfigure()
{
    char value[RS_INI_BUFFER];
    if (ini_DMSGetStr("RDBMS", "DatabaseId", value) != 0) {
        reportError("Could not get RDBMS Identification\n");
        return -1;
    }
    int status = sql_Init(value);
    if (status != 0) {
        reportError("sql_Init failed, status = %d, sqlcode = %d\n", status, sql_Sqlcode());
        return status;
    }
    if (ini_DMSGetStr("DMSServer", "PathSeparator", value) != 0) {
        reportError("Could not get Path Separator\n");
        return -1;
    }
    gPathSeparatorChr = value[0];
    return 0;
}

// A schedule's DocPath covers the path when it is a leading part of it that is one character
// long, the whole path, or followed there by the separator.
bool coversAt(const char *docPath, size_t len)
{
    return len == 1 || docPath[len] == '\0' || docPath[len] == gPathSeparatorChr;
}

// The covering row as the scan in table order finds it: the last match before the first
// DocPath that sorts after the path. Any table order.
int scanForCovering(const char *docPath)
{
    int best = -1;
    for (int row = 0; row < scheduleRows(); ++row) {
        const char *schedPath = scheduleAt(row)->DocPath;
        size_t len = strlen(schedPath);
        int order = strncmp(schedPath, docPath, len);
        if (order > 0)
            break;
        if (order == 0 && coversAt(docPath, len))
            best = row;
    }
    return best;
}

// The last row whose DocPath is the text, or -1. Rows in byte order only.
int lastRowWithPath(std::string_view text)
{
    int low = 0;
    int high = scheduleRows();
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (text < std::string_view(scheduleAt(mid)->DocPath))
            high = mid;
        else
            low = mid + 1;
    }
    return low > 0 && text == scheduleAt(low - 1)->DocPath ? low - 1 : -1;
}

// The same row as scanForCovering, found by bisection for each leading part of the path
// that could cover it: on rows in byte order every DocPath that is a leading part of the
// path comes before the scan's stop, and the latest match is the one with the highest row.
int bisectForCovering(const char *docPath)
{
    std::string_view path(docPath);
    int best = -1;
    for (size_t len = 0; len <= path.size(); ++len)
        if (coversAt(docPath, len))
            best = std::max(best, lastRowWithPath(path.substr(0, len)));
    return best;
}

VersionInfo *versionAt(int row)
{
    return static_cast<VersionInfo *>(tbl_GetEntry(rs_VersionInfo, row));
}

bool dueByAge(const RetSchedule &sched, const VersionInfo &ver)
{
    if (ver.ArchiveDate[0] != '\0')
        return false;
    return (sched.useDaysSinceCreate &&
            date_DaysBetween(rs_CurrDate, ver.CreateDate) > sched.DaysSinceCreate) ||
           (sched.useDaysSinceAccess &&
            date_DaysBetween(rs_CurrDate, ver.AccessDate) > sched.DaysSinceAccess);
}

// Age pass, oldest version first: reports and marks every version due by age.
void judgeByAge(const RetSchedule &sched)
{
    int rows = static_cast<int>(tbl_Rows(rs_VersionInfo));
    for (int row = 0; row < rows; ++row) {
        VersionInfo *ver = versionAt(row);
        ver->archivedByAge = dueByAge(sched, *ver) ? 1 : 0;
        if (ver->archivedByAge) {
            _DBGLog("Archive Version daysSinceCreate, daysSinceAccess");
            rs_ArchiveVersion(ver->Version);
        }
    }
}

// One version of a kind in the count pass: kept while fewer than count of its kind are kept,
// else reported. A kind whose rule is off is neither counted nor reported.
void keepOrReport(char use, int count, int *kept, const char *traceText, const VersionInfo &ver)
{
    if (!use)
        return;
    if (*kept < count) {
        ++*kept;
        return;
    }
    _DBGLog("%s", traceText);
    rs_ArchiveVersion(ver.Version);
}

// Count pass, newest version first: keeps the newest of each kind up to its count and
// reports the older ones; versions reported by age neither count nor are reported again.
void judgeByCount(const RetSchedule &sched)
{
    int authorisedKept = 0;
    int unauthorisedKept = 0;
    for (int row = static_cast<int>(tbl_Rows(rs_VersionInfo)) - 1; row >= 0; --row) {
        const VersionInfo *ver = versionAt(row);
        if (ver->archivedByAge)
            continue;
        if (ver->AuthoriseDate[0] != '\0')
            keepOrReport(sched.useAuthVerCount, sched.AuthVerCount, &authorisedKept,
                         "Archive Version Authorised Version Count", *ver);
        else
            keepOrReport(sched.useUnAuthVerCount, sched.UnAuthVerCount, &unauthorisedKept,
                         "Archive Version UnAuthorised Version Count", *ver);
    }
}

// Flushes and closes standard output. 0 when the whole report reached it, else the errno of
// the failure (EIO when an earlier write failed).
int closeReport()
{
    errno = 0;
    int error = 0;
    if (fflush(stdout) != 0)
        error = errno;
    else if (ferror(stdout))
        error = EIO;
    if (fclose(stdout) != 0 && error == 0)
        error = errno;
    return error;
}

}  // namespace

int rs_Init()
{
    _DBGLog("> rs_Init");
    ini_SetEnvVarName("DMSSERVER");
    dms_NewTransDate();
    DMSStrncpy(rs_CurrDate, dms_GetTransDate(), sizeof rs_CurrDate);
    _DBGLog("Schedule Time is %s", rs_CurrDate);
    int result = -1;
    if (tbl_Create(&rs_RetSchedules, RS_TABLE_ROWS, sizeof(RetSchedule), nullptr, nullptr) != 0 ||
        tbl_Create(&rs_VersionInfo, RS_TABLE_ROWS, sizeof(VersionInfo), nullptr, nullptr) != 0) {
        reportError("error tbl_Create\n");
    } else {
        result = connectAndConfigure();
    }
    _DBGLog("< rs_Init");
    return result;
}

int rs_LoadSchedules()
{
    _DBGLog("> rs_LoadSchedules");
    int result = -1;
    if (startQuery(kScheduleQuery, "SQL selecting ret params",
                   "SQL error on open getting retSchedule info"))
        result = fetchSchedules();
    sql_Rollback();
    _DBGLog("< rs_LoadSchedules");
    return result;
}

void rs_ProcessDocs()
{
    _DBGLog("> rs_ProcessDocs");
    rs_DocId = -1;
    if (startQuery(kVersionQuery, "SQL selecting documents",
                   "SQL error on open getting document/version info"))
        walkVersions();
    sql_Rollback();
    _DBGLog("< rs_ProcessDocs");
}

void rs_BeginGroup()
{
    _DBGLog("> rs_BeginGroup");
    // Emptying cannot lose anything; a failed shrink only leaves the capacity as it was.
    tbl_ReInit(rs_VersionInfo, RS_TABLE_ROWS);
    rs_DocId = leadingInt(sql_ColumnValue(0));
    copyColumn(rs_DocPath, 1);
    _DBGLog("< rs_BeginGroup");
}

void rs_EveryRow()
{
    _DBGLog("> rs_EveryRow");
    static VersionInfo verInfo;
    copyColumn(verInfo.Version, 2);
    copyColumn(verInfo.CreateDate, 3);
    copyColumn(verInfo.AccessDate, 4);
    copyColumn(verInfo.AuthoriseDate, 5);
    copyColumn(verInfo.ArchiveDate, 6);
    verInfo.archivedByAge = 0;
    if (verInfo.AccessDate[0] == '\0')
        memcpy(verInfo.AccessDate, verInfo.CreateDate, sizeof verInfo.AccessDate);
    if (tbl_SetEntry(rs_VersionInfo, TBL_APPEND, &verInfo) != 0)
        reportError("error tbl_AddEntry\n");
    _DBGLog("< rs_EveryRow");
}

int rs_EndGroup()
{
    _DBGLog("> rs_EndGroup");
    const RetSchedule *sched = rs_findRetParam(rs_DocPath);
    if (sched == nullptr) {
        _DBGLog("No Scehdule");
    } else if (sched->useArchiveDate && strcmp(rs_CurrDate, sched->ArchiveDate) > 0) {
        _DBGLog("Archive Whole Document");
        rs_ArchiveDocument();
    } else {
        judgeByAge(*sched);
        judgeByCount(*sched);
    }
    _DBGLog("< rs_EndGroup, status = %d", 0);
    return 0;
}

RetSchedule *rs_findRetParam(const char *docPath)
{
    _DBGLog("> rs_findRetParam, docpPath= %s", docPath);
    // Bisection where the row order allows it: a scan per document grows with the schedules.
    int best = rs_SchedulesInByteOrder ? bisectForCovering(docPath) : scanForCovering(docPath);
    if (best < 0) {
        _DBGLog("< rs_findRetParam, bsf = NULL");
        return nullptr;
    }
    _DBGLog("< rs_findRetParam, bsf = %d", best);
    return scheduleAt(best);
}

void rs_ArchiveDocument()
{
    _DBGLog("> rs_ArchiveDocument, docid = %d", rs_DocId);
    printf("Archive DocObj docid=%d\n", rs_DocId);
    _DBGLog("< rs_ArchiveDocument");
}

void rs_ArchiveVersion(const char *version)
{
    _DBGLog("> rs_ArchiveVersion, docid = %d, version = %s", rs_DocId, version);
    printf("Archive Version docId=%d, version=%s\n", rs_DocId, du_AddQuotes(version));
    _DBGLog("< rs_ArchiveVersion");
}

void rs_DeInit()
{
    _DBGLog("> rs_DeInit");
    if (rs_RetSchedules != nullptr)
        tbl_Destroy(rs_RetSchedules);
    if (rs_VersionInfo != nullptr)
        tbl_Destroy(rs_VersionInfo);
    rs_RetSchedules = nullptr;
    rs_VersionInfo = nullptr;
    _DBGLog("< rs_DeInit");
}

int main()
{
    DMSLogFileName(RS_TRACE_FILE);
    if (rs_Init() == 0 && rs_LoadSchedules() == 0)
        rs_ProcessDocs();
    rs_DeInit();
    int error = closeReport();
    if (error != 0) {
        fprintf(stderr, "Could not write the report: %s\n", strerror(error));
        return 1;
    }
    return rs_RunFailed ? 1 : 0;
}
