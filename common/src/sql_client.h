// SQL client: the operations that the database access layer (sql_ora) needs from a database
// client, here over an SQLite 3 database file. One connection, one prepared dynamic statement
// with its cursor, statements executed at once, transactions, and a select descriptor that the
// caller fills with its own value buffers. Every statement operation leaves its outcome in the
// status block (sqlc_Status): code 0 success, SQLC_NOTFOUND after the last row, any other
// value an error (SQLite's primary result code negated, or one of the SQLC_E* codes below),
// with a message of at most SQLC_MESSAGE_MAX characters and the rows processed.
//
// Data model of the database file: a column's declared type decides how it is described:
// VARCHAR2(n)/VARCHAR(n) type 1 length n, CHAR(n) type 96 length n (CHAR alone: 1),
// NUMBER(p,s)/NUMBER(p)/NUMBER/FLOAT/INTEGER type 2 with precision and scale packed into the
// length (INTEGER is precision 38), DATE type 12 length 7, ROWID type 11; any other or no
// declared type (an expression) type 1 length 0. A DATE value is stored as the 14 digits
// YYYYMMDDHHMMSS (an integer under SQLite's affinity) and delivered in the 7-byte internal
// form; a stored value that is no such stamp fails the fetch.
//
// Transactions begin by themselves with the first statement executed (cursor open, execute at
// once) after connect, commit or rollback, and end only with commit or rollback, which also
// close the cursor. "set transaction read only" is accepted only first in a transaction; a
// read-only transaction refuses every statement that would write. Single-threaded; all state
// is process-wide.
#pragma once

#include <cstdint>

// Status codes that the layer tests.
constexpr int SQLC_OK = 0;
constexpr int SQLC_NOTFOUND = 1403;

// The client's own error codes (SQLite's result codes come negated: -1 to -28).
constexpr int SQLC_ENOTCONNECTED = -901;  // no connection, or already connected at connect
constexpr int SQLC_ENOSTATEMENT = -902;   // no statement prepared, or the text holds none
constexpr int SQLC_ETOOLONG = -903;       // statement text longer than SQLC_TEXT_MAX
constexpr int SQLC_EMULTIPLE = -904;      // more than one statement in one text
constexpr int SQLC_ENOTOPEN = -905;       // fetch from a cursor that is not open
constexpr int SQLC_EREADONLY = -906;      // a write inside a read-only transaction
constexpr int SQLC_ENOTFIRST = -907;      // "set transaction read only" not first
constexpr int SQLC_EBADDATE = -908;       // a stored DATE value that is no stamp
constexpr int SQLC_ENODESCRIPTOR = -909;  // fetch or describe without a descriptor
constexpr int SQLC_EINJECTED = -999;      // failure forced by sqlc_TestFail

// Longest message text in the status block.
constexpr int SQLC_MESSAGE_MAX = 70;
// Longest statement text accepted by prepare and execute at once.
constexpr int SQLC_TEXT_MAX = 4095;
// Longest wait, from the connect on, for a lock that another connection holds (a writer's
// commit), as a server database makes a reader wait rather than fail; then -5 ("busy").
constexpr int SQLC_BUSY_TIMEOUT_MS = 10000;

// Type codes of described columns and of the forms in which a fetch delivers values.
constexpr uint16_t SQLC_TYPE_VARCHAR2 = 1;
constexpr uint16_t SQLC_TYPE_NUMBER = 2;
constexpr uint16_t SQLC_TYPE_STRING = 5;  // delivery form: NUL-terminated text
constexpr uint16_t SQLC_TYPE_ROWID = 11;
constexpr uint16_t SQLC_TYPE_DATE = 12;  // also the delivery form of the 7-byte date
constexpr uint16_t SQLC_TYPE_CHAR = 96;
// Top bit of a described type code: the column may hold NULL. Every item is described so.
constexpr uint16_t SQLC_NULL_PERMITTED = 0x8000;
// Length of the internal date form: century+100, year+100, month, day, hour+1, minute+1,
// second+1.
constexpr uint32_t SQLC_DATE_LEN = 7;

// Outcome of the last statement operation.
struct SqlcStatus {
    int code;                            // 0, SQLC_NOTFOUND or an error
    char message[SQLC_MESSAGE_MAX + 1];  // NUL-terminated; empty after success
    int messageLength;
    long rowsProcessed;  // by a non-query, execute at once, or rows fetched
};

// Select descriptor. The client allocates it and writes the describe results; the caller owns
// and sets the value buffers and indicators, and sets entries, lengths and types before a
// fetch.
struct SqlcDescriptor {
    int capacity;          // entries allocated
    int entries;           // entries that the next describe or fetch may fill
    int found;             // items found by the last describe, negated when > entries
    char **values;         // per entry: value buffer (caller's), or null
    uint32_t *lengths;     // after describe: described length; before fetch: buffer size
    uint16_t *types;       // after describe: type code; before fetch: delivery form
    int16_t **indicators;  // per entry: indicator (caller's); a fetch sets -1 for NULL
    char *itemNames;       // capacity x (itemNameMax + 1): item names, cut
    char *indicatorNames;  // capacity x (indicatorNameMax + 1): room, left empty
    int itemNameMax;
    int indicatorNameMax;
};

// The status block of the last statement operation; lives as long as the process, and every
// statement operation overwrites it. Before the first one: code 0, empty message.
const SqlcStatus *sqlc_Status();

// Opens the connection to the existing SQLite file whose path is connect, read-write; a
// missing file is an error and nothing is created. Waits for another connection's lock up to
// SQLC_BUSY_TIMEOUT_MS. Fails with SQLC_ENOTCONNECTED when already connected; after any
// failure there is no connection.
int sqlc_Connect(const char *connect);

// Sets the connection's date format to the 14-digit stamp. Fails without a connection.
int sqlc_SetDateFormat();

// Prepares the first length bytes of text as the one statement, replacing the statement
// before (and closing its cursor) even when it fails. A length above SQLC_TEXT_MAX is refused
// with SQLC_ETOOLONG without reading the text, a negative one (a text that could not be
// formatted) with SQLC_ENOSTATEMENT; so is an empty text, and one with a second statement
// with SQLC_EMULTIPLE. After a failure there is no prepared statement.
int sqlc_Prepare(const char *text, int length);

// Executes the prepared statement: a query is positioned before its first row (rows
// processed 0); any other statement runs to its end (rows processed: rows it changed). May be
// called again without a close: the query starts anew. Fails inside a read-only transaction
// for a statement that writes.
int sqlc_Open();

// Describes the prepared statement's select list into the first d->entries entries of d:
// type code with SQLC_NULL_PERMITTED, described length and name; sets d->found (0 for a
// statement that is not a query). On failure d->found is 0.
int sqlc_Describe(SqlcDescriptor *d);

// Fetches the next row of the open query into the first d->entries entries of d (at most the
// query's item count): each value in the form its type asks (SQLC_TYPE_DATE: the 7 bytes;
// any other: text, NUL-terminated, cut to fit the entry's length), never beyond the entry's
// length and never into a null buffer; the indicator -1 for NULL, else 0. SQLC_NOTFOUND after
// the last row, and again on every later fetch. A DATE value that is no stamp, or a DATE
// entry shorter than SQLC_DATE_LEN, fails the fetch. Rows processed: rows fetched so far.
int sqlc_Fetch(SqlcDescriptor *d);

// Closes the cursor; the prepared statement stays. Fails without a connection.
int sqlc_Close();

// Starts a read-only transaction; SQLC_ENOTFIRST when a transaction is already under way.
int sqlc_SetReadOnly();

// Commits, or rolls back, the transaction under way (none: nothing to do, status 0) and
// closes the cursor.
int sqlc_Commit();
int sqlc_Rollback();

// Commits and ends the connection; the prepared statement is freed. The connection ends even
// when the commit fails (the transaction is then rolled back). Fails without a connection.
int sqlc_CommitRelease();

// Executes the first length bytes of text at once, as sqlc_Prepare and sqlc_Open would, but
// without touching the prepared statement or its cursor. Rows processed: rows it changed.
int sqlc_ExecImmediate(const char *text, int length);

// A descriptor of entries entries (0 or more) without value buffers or indicators, with room
// for names of the given lengths, entries and found 0; null when memory is short.
SqlcDescriptor *sqlc_AllocDescriptor(int entries, int itemNameMax, int indicatorNameMax);

// Frees a descriptor's own memory (not the caller's buffers or indicators); null is ignored.
void sqlc_FreeDescriptor(SqlcDescriptor *d);

// Clears SQLC_NULL_PERMITTED in *type.
void sqlc_ClearNull(uint16_t *type);

// Splits a NUMBER item's described length into precision (0 when declared without one) and
// signed scale.
void sqlc_SplitPrecision(uint32_t length, int *precision, int *scale);

// Client operations that a test can make fail.
enum class SqlcOp {
    Connect,
    SetDateFormat,
    Prepare,
    Open,
    Describe,
    Fetch,
    Close,
    SetReadOnly,
    Commit,
    Rollback,
    CommitRelease,
    ExecImmediate,
    AllocDescriptor,
    Count
};

// Test seam: the nth next call (1: the very next) of op fails with status code (and message
// "injected failure"), doing nothing else (CommitRelease still ends the connection); for
// AllocDescriptor it returns null. nth 0 cancels.
void sqlc_TestFail(SqlcOp op, int nth, int code);
