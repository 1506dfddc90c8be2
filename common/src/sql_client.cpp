// SQL client over SQLite 3; the contract is in sql_client.h.
#include "sql_client.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ascii.h"

namespace {

// Runs SQL for callers through one SQLite connection, one prepared cursor statement and one status
// record, all held as static state without a lock. A query passes through connect, prepare, open
// and repeated fetches, and describe may come at any point once a statement is prepared. Opening a
// cursor or executing a statement at once starts a transaction if none is under way, and commit,
// rollback or disconnection ends it. The calls that return a code leave the same code in the
// status record, which the next such call overwrites. Callers pass column buffers in a descriptor,
// a single allocated block that holds parallel arrays.
constexpr uint16_t kTypeMask = static_cast<uint16_t>(~SQLC_NULL_PERMITTED);

// Precision of INTEGER, which a server database keeps as NUMBER(38).
constexpr int kIntegerPrecision = 38;

// Exhausted is kept apart from Closed so that a fetch after the last row reports SQLC_NOTFOUND
// again instead of an error.
enum class CursorState { Closed, Open, Exhausted };

sqlite3 *sDb = nullptr;
// The statement outlives a close: closeCursor only resets it, so it can be opened again without a
// new prepare. A new prepare or a disconnection finalizes it.
sqlite3_stmt *sCursor = nullptr;
CursorState sCursorState = CursorState::Closed;
// Rows fetched since the last open. A successful fetch and an end-of-rows report both give this
// running total as rowsProcessed, not 1 for each row.
long sRowsFetched = 0;
bool sReadOnly = false;  // the transaction under way was started read-only
SqlcStatus sStatus = {};

// A pending test failure: countdown is the number of calls left up to and including the one that
// fails, 0 when nothing is pending.
struct Fault {
    int countdown = 0;
    int code = 0;
};
// Indexed by the operation's own value, so Count has to stay behind every real operation in the
// enumeration.
std::array<Fault, static_cast<size_t>(SqlcOp::Count)> sFaults;

// The one error path: records code and message (cut to SQLC_MESSAGE_MAX) and returns code.
int fail(int code, std::string_view message)
{
    size_t n = std::min(message.size(), static_cast<size_t>(SQLC_MESSAGE_MAX));
    std::memcpy(sStatus.message, message.data(), n);
    sStatus.message[n] = '\0';
    sStatus.messageLength = static_cast<int>(n);
    sStatus.code = code;
    sStatus.rowsProcessed = 0;
    return code;
}

// Records an SQLite failure rc with the connection's message.
int failSqlite(int rc)
{
    const char *message = sDb ? sqlite3_errmsg(sDb) : sqlite3_errstr(rc);
    // The mask reduces an extended result code to its primary one, and the sign turns it into a
    // status code: 2067 (a unique constraint) & 0xff is 19, reported as -19.
    return fail(-(rc & 0xff), message);
}

// Clears the previous message too, so a success never shows the text of an earlier failure. The
// code may also be SQLC_NOTFOUND, which carries a row count and no message.
int succeed(int code = SQLC_OK, long rows = 0)
{
    sStatus.code = code;
    sStatus.message[0] = '\0';
    sStatus.messageLength = 0;
    sStatus.rowsProcessed = rows;
    return code;
}

// True when a test has asked this call of op to fail.
bool injected(SqlcOp op)
{
    Fault &f = sFaults[static_cast<size_t>(op)];
    // With countdown 2 the first call lowers it to 1 and goes on, the second lowers it to 0 and
    // fails. At 0 the first test stops the decrement, so the failure happens once.
    return f.countdown != 0 && --f.countdown == 0;
}

int failInjected(SqlcOp op)
{
    return fail(sFaults[static_cast<size_t>(op)].code, "injected failure");
}

bool inTransaction()
{
    // SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, even if
    // SQLite itself rolled it back after an error. Asking the connection therefore stays right
    // where a flag kept here could go stale.
    return sDb && !sqlite3_get_autocommit(sDb);
}

bool inReadOnlyTransaction()
{
    // sReadOnly counts only while a transaction is under way; it may still be set from one that
    // SQLite ended by itself.
    return sReadOnly && inTransaction();
}

// Starts the implicit transaction unless one is under way. 0 or an SQLite result code.
int beginIfNeeded()
{
    if (inTransaction())
        return SQLITE_OK;
    // Drops a flag left from an earlier transaction, so an implicitly started one permits writes.
    // sqlc_SetReadOnly relies on this order and sets the flag after the call.
    sReadOnly = false;
    return sqlite3_exec(sDb, "BEGIN", nullptr, nullptr, nullptr);
}

// Resetting ends the statement's read and rewinds it to its first row, but keeps it prepared.
void closeCursor()
{
    if (sCursor)
        sqlite3_reset(sCursor);
    sCursorState = CursorState::Closed;
}

void finalizeCursor()
{
    // Finalizing a null statement does nothing, so this also serves when nothing has been
    // prepared.
    sqlite3_finalize(sCursor);
    sCursor = nullptr;
    sCursorState = CursorState::Closed;
}

bool onlyBlanks(const char *p, const char *end)
{
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    return std::all_of(p, end, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Prepares exactly one statement from text[0, length) into *stmt; 0 or a status code
// (recorded). Nothing is left prepared on failure.
int prepareOne(const char *text, int length, sqlite3_stmt **stmt)
{
    *stmt = nullptr;
    // A negative length, as the printf family returns on failure, has to be caught here, because
    // SQLite would take it to mean text up to the first NUL.
    if (length < 0)
        return fail(SQLC_ENOSTATEMENT, "statement text could not be formatted");
    if (length > SQLC_TEXT_MAX)
        return fail(SQLC_ETOOLONG,
                    "statement text longer than " + std::to_string(SQLC_TEXT_MAX) + " characters");
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(sDb, text, length, stmt, &tail);
    if (rc != SQLITE_OK)
        return failSqlite(rc);
    // SQLite reports success with no statement when the text is empty or holds only blanks and
    // comments.
    if (!*stmt)
        return fail(SQLC_ENOSTATEMENT, "no statement in the text");
    const char *end = text + length;
    // Text after the first statement is not refused outright but prepared as a trial. "SELECT 1;
    // -- note" passes, since a comment yields neither a statement nor an error; "SELECT 1; SELECT
    // 2" and "SELECT 1; nonsense" are both refused.
    if (tail && !onlyBlanks(tail, end)) {
        sqlite3_stmt *second = nullptr;
        rc = sqlite3_prepare_v2(sDb, tail, static_cast<int>(end - tail), &second, nullptr);
        sqlite3_finalize(second);
        if (rc != SQLITE_OK || second) {
            sqlite3_finalize(*stmt);
            *stmt = nullptr;
            return fail(SQLC_EMULTIPLE, "more than one statement in the text");
        }
    }
    return SQLC_OK;
}

// Refuses a writing statement in a read-only transaction, then starts the implicit
// transaction. 0 or a status code (recorded).
int admit(sqlite3_stmt *stmt)
{
    // Checked before the transaction is started. The statement is only prepared at this point, so
    // a refused write has changed nothing.
    if (inReadOnlyTransaction() && !sqlite3_stmt_readonly(stmt))
        return fail(SQLC_EREADONLY, "write refused in a read-only transaction");
    int rc = beginIfNeeded();
    return rc == SQLITE_OK ? SQLC_OK : failSqlite(rc);
}

// Runs stmt to its end; 0 or an SQLite result code. *changed: rows it inserted, updated or
// deleted (the connection's own counter moves only for those statements).
int runToEnd(sqlite3_stmt *stmt, long *changed)
{
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE. Without comparing
    // the totals, a CREATE TABLE run after a three-row insert would report 3 rows.
    sqlite3_int64 before = sqlite3_total_changes64(sDb);
    int rc;
    // Rows the statement produces are discarded; the loop is there only to drive it to its end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    *changed =
        sqlite3_total_changes64(sDb) != before ? static_cast<long>(sqlite3_changes64(sDb)) : 0;
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---- describe ----

struct Described {
    uint16_t type;
    uint32_t length;
};

// Reads one signed number with blanks around it and removes it from the front of s. On failure s
// and *value stay as they were.
bool parseInt(std::string_view &s, int *value)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (negative || (i < s.size() && s[i] == '+'))
        ++i;
    size_t digitsFrom = i;
    long v = 0;
    // Reading stops once v has reached 100000, so v stays below 1000000 and cannot overflow
    // however many digits follow.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 100000)
        v = v * 10 + (s[i++] - '0');
    if (i == digitsFrom)
        return false;
    while (i < s.size() && s[i] == ' ')
        ++i;
    s.remove_prefix(i);
    *value = static_cast<int>(negative ? -v : v);
    return true;
}

// Reads "(a)" or "(a,b)" after a type name. Returns the count of numbers read, 0 when there
// are none.
int parseArguments(std::string_view s, int *a, int *b)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (s.empty() || s.front() != '(')
        return 0;
    s.remove_prefix(1);
    if (!parseInt(s, a))
        return 0;
    // Anything but a comma ends the list with one number, so "(20 CHAR)" gives 20.
    if (s.empty() || s.front() != ',')
        return 1;
    s.remove_prefix(1);
    return parseInt(s, b) ? 2 : 1;
}

// Precision goes above the low byte and scale into it as a signed byte: (10,2) gives 10 * 256 + 2
// = 2562, and (5,-2) gives 5 * 256 + 254 = 1534. sqlc_SplitPrecision undoes this.
uint32_t packNumber(int precision, int scale)
{
    return (static_cast<uint32_t>(precision) << 8) |
           static_cast<uint8_t>(static_cast<int8_t>(scale));
}

Described describeNumber(int args, int a, int b)
{
    int precision = args >= 1 ? a : 0;
    int scale = args == 2 ? b : 0;
    // Values that do not fit the packed form make the column text of unknown width instead of
    // being cut to a wrong precision.
    if (precision < 0 || precision > 255 || scale < -128 || scale > 127)
        return {SQLC_TYPE_VARCHAR2, 0};
    return {SQLC_TYPE_NUMBER, packNumber(precision, scale)};
}

// Type code and described length from a declared type; null (an expression) or a type not
// listed gives VARCHAR2 of length 0.
Described describeDeclared(const char *declared)
{
    if (!declared)
        return {SQLC_TYPE_VARCHAR2, 0};
    std::string_view s(declared);
    size_t nameEnd = 0;
    // The name ends at the first character that is no letter, digit or underscore, so
    // "NUMBER(10,2)" splits into "NUMBER" and "(10,2)".
    while (nameEnd < s.size() &&
           (std::isalnum(static_cast<unsigned char>(s[nameEnd])) || s[nameEnd] == '_'))
        ++nameEnd;
    std::string_view name = s.substr(0, nameEnd);
    int a = 0, b = 0;
    int args = parseArguments(s.substr(nameEnd), &a, &b);
    uint32_t width = args >= 1 && a > 0 ? static_cast<uint32_t>(a) : 0;
    if (equalNoCase(name, "VARCHAR2") || equalNoCase(name, "VARCHAR"))
        return {SQLC_TYPE_VARCHAR2, width};
    // CHAR without a width is one character wide, unlike VARCHAR2, where a missing width gives 0.
    if (equalNoCase(name, "CHAR"))
        return {SQLC_TYPE_CHAR, args >= 1 ? width : 1};
    if (equalNoCase(name, "NUMBER"))
        return describeNumber(args, a, b);
    if (equalNoCase(name, "FLOAT"))
        return {SQLC_TYPE_NUMBER, packNumber(0, 0)};
    if (equalNoCase(name, "INTEGER"))
        return {SQLC_TYPE_NUMBER, packNumber(kIntegerPrecision, 0)};
    if (equalNoCase(name, "DATE"))
        return {SQLC_TYPE_DATE, SQLC_DATE_LEN};
    if (equalNoCase(name, "ROWID"))
        return {SQLC_TYPE_ROWID, 0};
    return {SQLC_TYPE_VARCHAR2, 0};
}

// The room must hold max + 1 bytes. A longer name is cut, and a null one becomes the empty text.
void copyName(char *room, int max, const char *name)
{
    size_t n = name ? std::min(std::strlen(name), static_cast<size_t>(max)) : 0;
    if (n)
        std::memcpy(room, name, n);
    room[n] = '\0';
}

// ---- fetch ----

constexpr int daysInMonth(int year, int month)
{
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must already be 1 to 12, as it indexes the table; stampToDate checks it before
    // calling. 2000 and 2024 are leap years, 1900 is not.
    return month == 2 && leap ? 29 : days[static_cast<size_t>(month - 1)];
}

// Turns the 14-digit stamp digits[0..13] into the 7-byte form; false when it is no valid
// date and time (year 1 to 9999).
bool stampToDate(const char *digits, unsigned char *out)
{
    auto two = [digits](int at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
    int century = two(0), year = two(2), month = two(4), day = two(6);
    int hour = two(8), minute = two(10), second = two(12);
    if ((century == 0 && year == 0) || month < 1 || month > 12 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    if (day < 1 || day > daysInMonth(century * 100 + year, month))
        return false;
    // Century and year are stored plus 100, and hour, minute and second plus 1. 20240229133005
    // becomes 120, 124, 2, 29, 14, 31, 6. Nothing is written to out before every check has passed.
    const int bytes[7] = {century + 100, year + 100, month, day, hour + 1, minute + 1, second + 1};
    for (int i = 0; i < 7; ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

// The stored value of column col as 14 stamp digits: an integer (as the DATE affinity stores
// them; leading zeros of a year below 1000 are lost there and put back) or a text of exactly
// 14 digits. False for anything else.
bool storedStamp(sqlite3_stmt *stmt, int col, char *digits)
{
    if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER) {
        sqlite3_int64 v = sqlite3_column_int64(stmt, col);
        if (v < 0 || v > 99999999999999LL)
            return false;
        // Filling from the right restores lost leading zeros: the 13-digit 9990101000000 becomes
        // 09990101000000, a date in year 999.
        for (int i = 13; i >= 0; --i, v /= 10)
            digits[i] = static_cast<char>('0' + v % 10);
        return true;
    }
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT || sqlite3_column_bytes(stmt, col) != 14)
        return false;
    const unsigned char *text = sqlite3_column_text(stmt, col);
    for (int i = 0; i < 14; ++i) {
        if (!std::isdigit(text[i]))
            return false;
        digits[i] = static_cast<char>(text[i]);
    }
    return true;
}

// Writes raw bytes without a terminating NUL. A value that is no valid stamp fails the fetch and
// leaves the buffer untouched.
int deliverDate(int col, char *buffer, uint32_t length)
{
    char digits[14];
    if (length < SQLC_DATE_LEN)
        return fail(SQLC_EBADDATE,
                    "date buffer of column " + std::to_string(col + 1) + " too short");
    // The order of the two conditions matters: stampToDate computes with the characters unchecked
    // and needs the digits that a successful storedStamp leaves.
    if (!storedStamp(sCursor, col, digits) ||
        !stampToDate(digits, reinterpret_cast<unsigned char *>(buffer)))
        return fail(SQLC_EBADDATE,
                    "column " + std::to_string(col + 1) + " holds no date stamp YYYYMMDDHHMMSS");
    return SQLC_OK;
}

// Writes v in decimal into buffer, cut to length - 1 characters, NUL-terminated.
void writeInteger(sqlite3_int64 v, char *buffer, uint32_t length)
{
    char digits[24];
    char *p = digits + sizeof digits;
    // The magnitude is formed in unsigned arithmetic because the smallest 64-bit value has no
    // positive counterpart. Its 19 digits and sign fit into the 24 bytes.
    unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // The digits are produced from the last to the first, and the loop runs at least once so that
    // 0 gives "0".
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    // The length must not be 0, or length - 1 would wrap around; deliver returns earlier in that
    // case. With length 4, 12345 is cut to "123".
    size_t n =
        std::min(static_cast<size_t>(digits + sizeof digits - p), static_cast<size_t>(length - 1));
    std::memcpy(buffer, p, n);
    buffer[n] = '\0';
}

void deliverText(int col, char *buffer, uint32_t length)
{
    if (sqlite3_column_type(sCursor, col) == SQLITE_INTEGER) {
        writeInteger(sqlite3_column_int64(sCursor, col), buffer, length);
        return;
    }
    // The text is asked for before its size: SQLite may convert the value, a real number for
    // instance, and the byte count then describes the converted text.
    const unsigned char *text = sqlite3_column_text(sCursor, col);
    size_t n = std::min(static_cast<size_t>(sqlite3_column_bytes(sCursor, col)),
                        static_cast<size_t>(length - 1));
    // The text pointer can be null when the size is 0, and memcpy must not be given a null
    // pointer.
    if (n)
        std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Delivers column col into entry col of d; 0 or a status code (recorded).
int deliver(SqlcDescriptor *d, int col)
{
    int16_t *indicator = d->indicators[col];
    char *buffer = d->values[col];
    // On a fetch this is the size of the caller's buffer, while describe stores the described
    // length in the same field. The caller must replace it in between: a NUMBER(10,2) column would
    // otherwise claim 2562 bytes, and a VARCHAR2(20) column would lose its last character to the
    // NUL.
    uint32_t length = d->lengths[col];
    bool isNull = sqlite3_column_type(sCursor, col) == SQLITE_NULL;
    if (indicator)
        *indicator = isNull ? -1 : 0;
    // A NULL leaves the buffer as it was, so only the indicator tells the caller about it. A
    // column without a buffer is skipped without an error.
    if (isNull || !buffer || length == 0)
        return SQLC_OK;
    // The mask removes the null-permitted bit that describe adds to every type. The descriptor's
    // type decides the form: an entry marked as a date gets the 7-byte form, any other gets text.
    if ((d->types[col] & kTypeMask) == SQLC_TYPE_DATE)
        return deliverDate(col, buffer, length);
    deliverText(col, buffer, length);
    return SQLC_OK;
}

int deliverRow(SqlcDescriptor *d)
{
    // Columns beyond the descriptor's entries are left out silently; describe is the call that
    // reports them.
    int n = std::min({d->entries, d->capacity, sqlite3_column_count(sCursor)});
    for (int col = 0; col < n; ++col) {
        int rc = deliver(d, col);
        if (rc != SQLC_OK)
            return rc;
    }
    return SQLC_OK;
}

// Rolls back what is under way and closes the connection.
void disconnect()
{
    // This has to come first, since sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    finalizeCursor();
    if (inTransaction())
        sqlite3_exec(sDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(sDb);
    sDb = nullptr;
    sReadOnly = false;
}

// Ends the transaction under way with sql ("COMMIT" or "ROLLBACK"), closing the cursor.
int endTransaction(const char *sql)
{
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    // Open rows do not survive the end of a transaction: a later fetch gives SQLC_ENOTOPEN until
    // the statement is opened again.
    closeCursor();
    if (!inTransaction())
        return succeed();
    // If this fails, a COMMIT that finds the database busy for instance, the transaction may still
    // be under way. The read-only flag is therefore kept.
    int rc = sqlite3_exec(sDb, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failSqlite(rc);
    sReadOnly = false;
    return succeed();
}

}  // namespace

const SqlcStatus *sqlc_Status()
{
    return &sStatus;
}

int sqlc_Connect(const char *connect)
{
    if (injected(SqlcOp::Connect))
        return failInjected(SqlcOp::Connect);
    if (sDb)
        return fail(SQLC_ENOTCONNECTED, "already connected");
    // A relative path gets "./" so that no name is read as one of SQLite's reserved names
    // (":memory:", "file:" addresses, the empty name), each of which would make a new database.
    std::string path = connect && connect[0] == '/' ? std::string(connect)
                                                    : "./" + std::string(connect ? connect : "");
    // Without the create flag a missing file is an error instead of a new, empty database.
    int rc = sqlite3_open_v2(path.c_str(), &sDb, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // The wait is set before the probe, the first read, which a writer's commit may find
        // locked.
        sqlite3_busy_timeout(sDb, SQLC_BUSY_TIMEOUT_MS);
        // SQLite opens the file without reading its content, so a file that is no database shows
        // itself only at this first read.
        rc = sqlite3_exec(sDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // The message belongs to the connection and has to be copied before the close. SQLite
        // usually gives a handle even when opening fails, so it must be closed here as well.
        failSqlite(rc);
        sqlite3_close(sDb);
        sDb = nullptr;
        return sStatus.code;
    }
    sReadOnly = false;
    return succeed();
}

int sqlc_SetDateFormat()
{
    if (injected(SqlcOp::SetDateFormat))
        return failInjected(SqlcOp::SetDateFormat);
    // Dates are always kept and delivered as 14-digit stamps here: nothing to switch.
    return sDb ? succeed() : fail(SQLC_ENOTCONNECTED, "not connected");
}

int sqlc_Prepare(const char *text, int length)
{
    if (injected(SqlcOp::Prepare))
        return failInjected(SqlcOp::Prepare);
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    // The old statement is gone even if the new text fails to prepare; open then reports that no
    // statement is prepared.
    finalizeCursor();
    int rc = prepareOne(text, length, &sCursor);
    return rc == SQLC_OK ? succeed() : rc;
}

int sqlc_Open()
{
    if (injected(SqlcOp::Open))
        return failInjected(SqlcOp::Open);
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    if (!sCursor)
        return fail(SQLC_ENOSTATEMENT, "no statement prepared");
    // Opening a cursor that is already open starts it again from the first row.
    closeCursor();
    sRowsFetched = 0;
    int rc = admit(sCursor);
    if (rc != SQLC_OK)
        return rc;
    // A statement with result columns is not stepped here, so an error in running it appears at
    // the first fetch. One without columns runs to its end now, and its cursor stays closed.
    if (sqlite3_column_count(sCursor) > 0) {
        sCursorState = CursorState::Open;
        return succeed();
    }
    long changed = 0;
    rc = runToEnd(sCursor, &changed);
    sqlite3_reset(sCursor);
    return rc == SQLITE_OK ? succeed(SQLC_OK, changed) : failSqlite(rc);
}

int sqlc_Describe(SqlcDescriptor *d)
{
    // Cleared ahead of all checks, so a failed describe does not leave an earlier count behind.
    if (d)
        d->found = 0;
    if (injected(SqlcOp::Describe))
        return failInjected(SqlcOp::Describe);
    if (!d)
        return fail(SQLC_ENODESCRIPTOR, "no select descriptor");
    if (!sCursor)
        return fail(SQLC_ENOSTATEMENT, "no statement prepared");
    int count = sqlite3_column_count(sCursor);
    int filled = std::min({count, d->entries, d->capacity});
    for (int i = 0; i < filled; ++i) {
        Described described = describeDeclared(sqlite3_column_decltype(sCursor, i));
        d->types[i] = described.type | SQLC_NULL_PERMITTED;
        d->lengths[i] = described.length;
        // Names lie in slots of itemNameMax + 1 bytes: with a maximum of 30, the name of column 2,
        // counted from 0, starts at byte 62.
        copyName(d->itemNames + static_cast<size_t>(i) * (d->itemNameMax + 1), d->itemNameMax,
                 sqlite3_column_name(sCursor, i));
    }
    // A negative count says the descriptor was too small: five columns with room for three give
    // -5, with the first three filled in.
    d->found = count > filled ? -count : count;
    return succeed();
}

int sqlc_Fetch(SqlcDescriptor *d)
{
    if (injected(SqlcOp::Fetch))
        return failInjected(SqlcOp::Fetch);
    if (!d)
        return fail(SQLC_ENODESCRIPTOR, "no select descriptor");
    if (!sCursor || sCursorState == CursorState::Closed)
        return fail(SQLC_ENOTOPEN, "cursor is not open");
    // Stepping a finished statement again would make SQLite run it from the start and deliver the
    // first row once more.
    if (sCursorState == CursorState::Exhausted)
        return succeed(SQLC_NOTFOUND, sRowsFetched);
    int rc = sqlite3_step(sCursor);
    if (rc == SQLITE_DONE) {
        sCursorState = CursorState::Exhausted;
        return succeed(SQLC_NOTFOUND, sRowsFetched);
    }
    if (rc != SQLITE_ROW) {
        closeCursor();
        return failSqlite(rc);
    }
    // The row is counted before delivery. If a column then fails, the cursor stays open and the
    // next fetch goes on with the following row.
    ++sRowsFetched;
    rc = deliverRow(d);
    return rc == SQLC_OK ? succeed(SQLC_OK, sRowsFetched) : rc;
}

int sqlc_Close()
{
    if (injected(SqlcOp::Close))
        return failInjected(SqlcOp::Close);
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    closeCursor();
    return succeed();
}

int sqlc_SetReadOnly()
{
    if (injected(SqlcOp::SetReadOnly))
        return failInjected(SqlcOp::SetReadOnly);
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    // SQLite's own transaction state is asked, so any statement that has already started the
    // implicit transaction, a query included, makes this call too late.
    if (inTransaction())
        return fail(SQLC_ENOTFIRST, "set transaction must be the first statement of a transaction");
    int rc = beginIfNeeded();
    if (rc != SQLITE_OK)
        return failSqlite(rc);
    sReadOnly = true;
    return succeed();
}

int sqlc_Commit()
{
    if (injected(SqlcOp::Commit))
        return failInjected(SqlcOp::Commit);
    return endTransaction("COMMIT");
}

int sqlc_Rollback()
{
    if (injected(SqlcOp::Rollback))
        return failInjected(SqlcOp::Rollback);
    return endTransaction("ROLLBACK");
}

int sqlc_CommitRelease()
{
    // The connection is checked before the injected failure, because here even an injected failure
    // has to release the connection.
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    if (injected(SqlcOp::CommitRelease)) {
        disconnect();
        return failInjected(SqlcOp::CommitRelease);
    }
    int rc = endTransaction("COMMIT");
    // The connection is released whether or not the commit succeeded, and work left uncommitted is
    // rolled back. disconnect does not touch the status record, so the commit's code and message
    // remain readable.
    disconnect();
    return rc;
}

int sqlc_ExecImmediate(const char *text, int length)
{
    if (injected(SqlcOp::ExecImmediate))
        return failInjected(SqlcOp::ExecImmediate);
    if (!sDb)
        return fail(SQLC_ENOTCONNECTED, "not connected");
    // A statement of its own leaves the prepared cursor and its position alone. Result rows, if
    // there are any, are discarded.
    sqlite3_stmt *stmt = nullptr;
    int rc = prepareOne(text, length, &stmt);
    if (rc == SQLC_OK)
        rc = admit(stmt);
    if (rc != SQLC_OK) {
        // prepareOne leaves a null statement on failure, which finalize ignores; after a refusal
        // by admit there is a real one to release.
        sqlite3_finalize(stmt);
        return rc;
    }
    long changed = 0;
    rc = runToEnd(stmt, &changed);
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK ? succeed(SQLC_OK, changed) : failSqlite(rc);
}

SqlcDescriptor *sqlc_AllocDescriptor(int entries, int itemNameMax, int indicatorNameMax)
{
    if (injected(SqlcOp::AllocDescriptor) || entries < 0 || itemNameMax < 0 || indicatorNameMax < 0)
        return nullptr;
    // One block: the header, then the arrays in falling order of alignment, then the names.
    size_t n = static_cast<size_t>(entries);
    // For 10 entries and name maxima of 30 with 8-byte pointers, the arrays take 10 * 22 = 220
    // bytes and the names 10 * 62 = 620, after the header.
    size_t size =
        sizeof(SqlcDescriptor) + n * (2 * sizeof(void *) + sizeof(uint32_t) + sizeof(uint16_t)) +
        n * (static_cast<size_t>(itemNameMax) + 1 + static_cast<size_t>(indicatorNameMax) + 1);
    // Zeroed memory makes every pointer null and every name empty. The entries field also starts
    // at 0, and the caller has to set it, since describe and fetch handle no more columns than it
    // says.
    void *block = std::calloc(1, size);
    if (!block)
        return nullptr;
    auto *d = static_cast<SqlcDescriptor *>(block);
    char *p = static_cast<char *>(block) + sizeof(SqlcDescriptor);
    d->values = reinterpret_cast<char **>(p);
    p += n * sizeof(char *);
    d->indicators = reinterpret_cast<int16_t **>(p);
    p += n * sizeof(int16_t *);
    d->lengths = reinterpret_cast<uint32_t *>(p);
    p += n * sizeof(uint32_t);
    d->types = reinterpret_cast<uint16_t *>(p);
    p += n * sizeof(uint16_t);
    d->itemNames = p;
    p += n * (static_cast<size_t>(itemNameMax) + 1);
    d->indicatorNames = p;
    d->capacity = entries;
    d->itemNameMax = itemNameMax;
    d->indicatorNameMax = indicatorNameMax;
    return d;
}

void sqlc_FreeDescriptor(SqlcDescriptor *d)
{
    // One call releases the header, arrays and names together. The buffers and indicators that the
    // entries point to stay with the caller.
    std::free(d);
}

void sqlc_ClearNull(uint16_t *type)
{
    *type &= kTypeMask;
}

// Reverses packNumber: 1534 gives precision 5 and, with its low byte 254 read as signed, scale -2.
void sqlc_SplitPrecision(uint32_t length, int *precision, int *scale)
{
    *precision = static_cast<int>((length >> 8) & 0xff);
    *scale = static_cast<int8_t>(length & 0xff);
}

void sqlc_TestFail(SqlcOp op, int nth, int code)
{
    // Replaces whatever was pending for the operation; nth 1 fails the very next call and 0
    // cancels. For sqlc_AllocDescriptor the code is not used, as it reports failure by a null
    // pointer.
    sFaults[static_cast<size_t>(op)] = {nth, code};
}
