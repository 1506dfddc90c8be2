// Database access layer over the SQL client (sql_client.h); the contract is in sql_ora.h.
//
// The descriptor's entries keep one value buffer each, which only grows: an entry's buffer
// has the largest size that any query has needed in that position since the descriptor was
// made. The descriptor itself only grows, when a query has more items than it has entries.
// Nothing is allocated per row or per value.
#include "sql_ora.h"

#include "log.h"
#include "sql_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char sql_DatabaseType[] = "ORACLE";
const char sql_WildCards[] = "_%";

namespace {

// Entries of the descriptor that sql_Init allocates.
constexpr int kInitialEntries = 10;
// Room for item and indicator names in the descriptor; the layer never reads them.
constexpr int kNameMax = 30;
constexpr int kStatementBuffer = SQL_STATEMENT_MAX + 1;
// Largest value buffer: SQL_VALUE_MAX characters and a NUL.
constexpr uint32_t kBufferCap = SQL_VALUE_MAX + 1;
// Buffer lengths by type: text 255 + 1 for a width of 0, a NUMBER precision of 0 counts as
// 40, a row id takes 19.
constexpr uint32_t kDefaultWidth = 255;
constexpr int kDefaultPrecision = 40;
constexpr uint32_t kRowidLen = 19;
// Each indicator has an allocation of its own of this size.
constexpr size_t kIndicatorSize = 4;
// Indicator of an entry whose query has no current row yet: it reads as NULL.
constexpr int16_t kIndicatorNoRow = -1;

// A longer text is refused by the client's prepare only if its limit is ours.
static_assert(SQL_STATEMENT_MAX == SQLC_TEXT_MAX);
static_assert(kIndicatorSize >= sizeof(int16_t));
static_assert(kBufferCap == kDefaultWidth + 1);

SqlcDescriptor *sSqlda = nullptr;
int sSqldaSize = 0;
unsigned *sValueLen = nullptr;
char *sSqlStatement = nullptr;
char value[SQL_VALUE_MAX + 1];

int sFailAllocationCountdown = 0;

bool allocationRefused()
{
    return sFailAllocationCountdown != 0 && --sFailAllocationCountdown == 0;
}

void *allocate(size_t size)
{
    return allocationRefused() ? nullptr : std::malloc(size);
}

void *sql_Realloc(void *old, size_t size)
{
    return allocationRefused() ? nullptr : std::realloc(old, size);
}

void sql_FreeSqlda()
{
    if (!sSqlda)
        return;
    for (int i = 0; i < sSqldaSize; ++i) {
        std::free(sSqlda->values[i]);
        std::free(sSqlda->indicators[i]);
    }
    std::free(sValueLen);
    sValueLen = nullptr;
    sqlc_FreeDescriptor(sSqlda);
    sSqlda = nullptr;
    sSqldaSize = 0;
}

// Frees what a failed sql_AllocSqlda made: the first made indicators, the length table and
// the descriptor.
int abandonSqlda(SqlcDescriptor *d, int indicatorsMade)
{
    for (int i = 0; i < indicatorsMade; ++i)
        std::free(d->indicators[i]);
    std::free(sValueLen);
    sValueLen = nullptr;
    sqlc_FreeDescriptor(d);
    return SQLRC_NOMEM;
}

int sql_AllocSqlda(int entries)
{
    sql_FreeSqlda();
    SqlcDescriptor *d = sqlc_AllocDescriptor(entries, kNameMax, kNameMax);
    if (!d)
        return SQLRC_NOMEM;
    d->entries = entries;
    sValueLen = static_cast<unsigned *>(allocate(sizeof(unsigned) * static_cast<size_t>(entries)));
    if (!sValueLen)
        return abandonSqlda(d, 0);
    for (int i = 0; i < entries; ++i) {
        d->indicators[i] = static_cast<int16_t *>(allocate(kIndicatorSize));
        if (!d->indicators[i])
            return abandonSqlda(d, i);
        d->lengths[i] = 0;
        sValueLen[i] = 0;
    }
    sSqlda = d;
    sSqldaSize = entries;
    return 0;
}

// Formats the statement into the statement buffer. The result is the length of the whole
// formatted text, so a text that did not fit (or could not be formatted: -1) is refused whole
// by the client rather than run cut short.
__attribute__((format(printf, 1, 0))) int formatStatement(const char *format, va_list args)
{
    if (!sSqlStatement)
        return -1;
    int length = std::vsnprintf(sSqlStatement, kStatementBuffer, format, args);
    return length < 0 ? -1 : length;
}

const char *statementText()
{
    return sSqlStatement ? sSqlStatement : "";
}

// Describes the prepared query into the descriptor, replacing it by a larger one when the
// query has more items than it has entries. 0, SQLRC_DESCRIBE or SQLRC_NOMEM.
int describe(int *colCount)
{
    if (!sSqlda && sql_AllocSqlda(kInitialEntries) != 0)
        return SQLRC_NOMEM;
    sSqlda->entries = sSqldaSize;
    int status = sqlc_Describe(sSqlda);
    if (status != SQLC_OK) {
        _DBGLog("<sql_ExecSql error %d on describe", status);
        return SQLRC_DESCRIBE;
    }
    if (sSqlda->found < 0) {
        if (sql_AllocSqlda(-sSqlda->found) != 0)
            return SQLRC_NOMEM;
        status = sqlc_Describe(sSqlda);
        if (status != SQLC_OK) {
            _DBGLog("<sql_ExecSql returning %d on redescribe", status);
            return SQLRC_DESCRIBE;
        }
    }
    if (colCount)
        *colCount = sSqlda->found;
    return 0;
}

int execSql(int *rowCount, int *colCount, int length)
{
    int status = sqlc_Prepare(statementText(), length);
    if (status != SQLC_OK) {
        _DBGLog("sql_ExecSql error %d on prepare", status);
        return SQLRC_PREPARE;
    }
    status = sqlc_Open();
    if (status != SQLC_OK) {
        _DBGLog("sql_ExecSql error %d on open", status);
        return SQLRC_OPEN;
    }
    if (rowCount)
        *rowCount = static_cast<int>(sqlc_Status()->rowsProcessed);
    return describe(colCount);
}

// Types entry i for delivery as text (dates stay in their 7-byte form) and sizes its
// buffer. 0 or SQLRC_NOMEM, which leaves the entry's buffer and size as they were.
int setupEntry(int i)
{
    uint16_t &type = sSqlda->types[i];
    uint32_t &length = sSqlda->lengths[i];
    sqlc_ClearNull(&type);
    if (type == SQLC_TYPE_VARCHAR2 || type == SQLC_TYPE_CHAR) {
        // Capped before the NUL is added, so that no width can wrap around.
        length = length == 0 ? kDefaultWidth + 1 : std::min(length, kBufferCap) + 1;
        type = SQLC_TYPE_STRING;
    } else if (type == SQLC_TYPE_NUMBER) {
        int precision = 0, scale = 0;
        sqlc_SplitPrecision(length, &precision, &scale);
        if (precision == 0)
            precision = kDefaultPrecision;
        length = static_cast<uint32_t>(precision + 2 + (scale < 0 ? -scale : 0));
        type = SQLC_TYPE_STRING;
    } else if (type == SQLC_TYPE_ROWID) {
        length = kRowidLen;
        type = SQLC_TYPE_STRING;
    }
    length = std::min(length, kBufferCap);
    if (length <= sValueLen[i])
        return 0;
    void *grown = sql_Realloc(sSqlda->values[i], length);
    if (!grown)
        return SQLRC_NOMEM;
    sSqlda->values[i] = static_cast<char *>(grown);
    sValueLen[i] = length;
    return 0;
}

// Sets up the described items; on failure only the entries before the failing one are
// left for the fetch to fill.
int setupEntries()
{
    if (!sSqlda)
        return SQLRC_NOMEM;
    int items = std::clamp(sSqlda->found, 0, sSqldaSize);
    sSqlda->entries = 0;
    for (int i = 0; i < items; ++i) {
        if (setupEntry(i) != 0)
            return SQLRC_NOMEM;
        // The buffer may still hold the last row of the query before.
        *sSqlda->indicators[i] = kIndicatorNoRow;
        sSqlda->entries = i + 1;
    }
    return 0;
}

// The 7 date bytes as "%02d%02d%02d%02d%02d%02d%02d" of century, year, month, day, hour,
// minute and second, with a fast path for the two-digit fields of every real date.
void formatDate(const unsigned char *b)
{
    const int fields[7] = {b[0] - 100, b[1] - 100, b[2], b[3], b[4] - 1, b[5] - 1, b[6] - 1};
    if (std::all_of(fields, fields + 7, [](int f) { return f >= 0 && f <= 99; })) {
        for (int i = 0; i < 7; ++i) {
            value[2 * i] = static_cast<char>('0' + fields[i] / 10);
            value[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
        }
        value[14] = '\0';
        return;
    }
    std::snprintf(value, sizeof value, "%02d%02d%02d%02d%02d%02d%02d", fields[0], fields[1],
                  fields[2], fields[3], fields[4], fields[5], fields[6]);
}

}  // namespace

int sql_Init(const char *connect)
{
    if (sqlc_Connect(connect) != SQLC_OK)
        return SQLRC_CONNECT;
    if (sqlc_SetDateFormat() != SQLC_OK)
        return SQLRC_CONNECT;
    if (sql_AllocSqlda(kInitialEntries) != 0)
        return SQLRC_NOMEM;
    if (!sSqlStatement)
        sSqlStatement = static_cast<char *>(allocate(kStatementBuffer));
    return sSqlStatement ? 0 : SQLRC_NOMEM;
}

int sql_DeInit()
{
    sql_FreeSqlda();
    std::free(sSqlStatement);
    sSqlStatement = nullptr;
    return sqlc_CommitRelease() == SQLC_OK ? 0 : SQLRC_COMMIT;
}

int sql_ExecSql(int *rowCount, int *colCount, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = sql_vExecSql(rowCount, colCount, format, args);
    va_end(args);
    return result;
}

int sql_vExecSql(int *rowCount, int *colCount, const char *format, va_list args)
{
    int length = formatStatement(format, args);
    _DBGLog(">sql_vExecSql \"%s\"", statementText());
    // The rows of the query before are gone; until sql_Open sets the new items up there is
    // nothing to fetch into.
    if (sSqlda)
        sSqlda->found = sSqlda->entries = 0;
    int result = execSql(rowCount, colCount, length);
    if (sSqlda)
        sSqlda->entries = 0;
    _DBGLog("<sql_vExecSql returning %d", result);
    return result;
}

int sql_Open()
{
    _DBGLog(">sql_Open");
    int result = setupEntries();
    _DBGLog("<sql_Open returning %d", result);
    return result;
}

int sql_Fetch()
{
    _DBGLog(">sql_Fetch");
    int status = sqlc_Fetch(sSqlda);
    _DBGLog("sql_Fetch sqlcode = %d", status);
    int result = status == SQLC_NOTFOUND ? SQLRC_NOMOREROWS : status != SQLC_OK ? SQLRC_FETCH : 0;
    _DBGLog("<sql_Fetch returning %d", result);
    return result;
}

const char *sql_ColumnValue(int index)
{
    value[0] = '\0';
    if (!sSqlda || index < 0 || index >= std::min(sSqlda->entries, sSqldaSize))
        return value;
    const char *buffer = sSqlda->values[index];
    size_t size = sValueLen[index];
    if (*sSqlda->indicators[index] < 0 || !buffer)
        return value;
    if (sSqlda->types[index] == SQLC_TYPE_DATE) {
        if (size >= SQLC_DATE_LEN)
            formatDate(reinterpret_cast<const unsigned char *>(buffer));
        return value;
    }
    size_t n = strnlen(buffer, std::min(size, static_cast<size_t>(SQL_VALUE_MAX)));
    std::memcpy(value, buffer, n);
    value[n] = '\0';
    return value;
}

int sql_Close()
{
    _DBGLog(">sql_Close");
    int result = sqlc_Close() == SQLC_OK ? 0 : SQLRC_CLOSE;
    _DBGLog("<sql_Close returning %d", result);
    return result;
}

int sql_BeginTransaction(int flag)
{
    _DBGLog(">sql_BeginTransaction");
    int result = 0;
    if (flag == 0) {
        int status = sqlc_SetReadOnly();
        _DBGLog("set transaction status %d", status);
        result = status == SQLC_OK ? 0 : SQLRC_SETTRANS;
    }
    _DBGLog("<sql_BeginTransaction returning %d", result);
    return result;
}

int sql_Commit()
{
    _DBGLog(">sql_Commit");
    int status = sqlc_Commit();
    int result = status == SQLC_OK ? 0 : SQLRC_COMMIT;
    _DBGLog("<sql_Commit returning %d - sqlcode = %d", result, status);
    return result;
}

int sql_Rollback()
{
    _DBGLog(">sql_Rollback");
    int status = sqlc_Rollback();
    int result = status == SQLC_OK ? 0 : SQLRC_ROLLBACK;
    _DBGLog("<sql_Rollback returning %d - sqlcode = %d", result, status);
    return result;
}

int sql_ExecImmediateSql(int *rowCount, int *colCount, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = sql_vExecImmediateSql(rowCount, colCount, format, args);
    va_end(args);
    return result;
}

int sql_vExecImmediateSql(int *rowCount, int *colCount, const char *format, va_list args)
{
    int length = formatStatement(format, args);
    _DBGLog(">sql_vExecImmediateSql \"%s\"", statementText());
    int result = 0;
    int status = sqlc_ExecImmediate(statementText(), length);
    if (status != SQLC_OK) {
        _DBGLog("sql_ExecImmediateSql error %d", status);
        result = SQLRC_OPEN;
    } else {
        if (rowCount)
            *rowCount = static_cast<int>(sqlc_Status()->rowsProcessed);
        if (colCount)
            *colCount = 0;
    }
    _DBGLog("<sql_vExecImmediateSql returning %d", result);
    return result;
}

int sql_Sqlcode()
{
    return sqlc_Status()->code;
}

const char *sql_ErrMessage()
{
    return sqlc_Status()->message;
}

void sql_TestFailAllocation(int nth)
{
    sFailAllocationCountdown = nth;
}
