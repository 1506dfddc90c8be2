// Database access layer: one connection per process, one dynamic statement with its cursor
// reused for every query, and one select descriptor whose entries hold a fetch buffer per
// column. Every column of the current row is handed out as text: characters and numbers as
// the client converts them, dates as 14-digit stamps YYYYMMDDHHMMSS, NULL as the empty text.
// Statement texts are built printf-style and run unchanged: values from outside must come
// already quoted as SQL literals. Operations return 0 or one of the SQLRC_* codes; the
// client's own status code and message of the last statement stay readable through
// sql_Sqlcode and sql_ErrMessage. Single-threaded; all state is module-level.
//
// Calling order: sql_Init once; then units of work such as sql_BeginTransaction(0),
// sql_ExecSql, sql_Open, sql_Fetch until SQLRC_NOMOREROWS with sql_ColumnValue after each
// row, and sql_Rollback or sql_Commit; sql_DeInit last, or never.
#pragma once

#include <cstdarg>

constexpr int SQLRC_CONNECT = -11;
constexpr int SQLRC_COMMIT = -12;
constexpr int SQLRC_NOMEM = -14;
constexpr int SQLRC_PREPARE = -15;
constexpr int SQLRC_OPEN = -16;
constexpr int SQLRC_DESCRIBE = -17;
constexpr int SQLRC_CLOSE = -18;
constexpr int SQLRC_NOMOREROWS = -19;
constexpr int SQLRC_FETCH = -20;
constexpr int SQLRC_ROLLBACK = -21;
constexpr int SQLRC_SETTRANS = -22;

// Longest statement text; a longer one is refused whole.
constexpr int SQL_STATEMENT_MAX = 4095;
// Longest column value handed out by sql_ColumnValue.
constexpr int SQL_VALUE_MAX = 255;

// The kind of database ("ORACLE") and its LIKE pattern characters ("_%": any one character,
// then any run of characters). The layer reads neither.
extern const char sql_DatabaseType[];
extern const char sql_WildCards[];

// Connects with the client's connect string (never traced), sets the session's date format
// to the 14-digit stamp, allocates a descriptor of 10 entries and the statement buffer.
// 0; SQLRC_CONNECT when the connect or the date format fails (after the latter the
// connection stays open); SQLRC_NOMEM when an allocation fails (what was made stays). After
// a failure only sql_Sqlcode, sql_ErrMessage and sql_DeInit may be called.
int sql_Init(const char *connect);

// Frees the descriptor, its buffers and the statement buffer, then commits and ends the
// connection. 0, or SQLRC_COMMIT when the commit fails; the buffers are gone in any case.
int sql_DeInit();

// Formats the statement (at most SQL_STATEMENT_MAX characters; a longer text is refused whole
// with SQLRC_PREPARE), prepares it as the one statement, opens the cursor on it and describes
// its select list, growing the descriptor when the query has more items than it has entries.
// A statement that is not a query is executed completely by the open. 0; SQLRC_PREPARE,
// SQLRC_OPEN, SQLRC_DESCRIBE, or SQLRC_NOMEM when a larger (or, after an earlier failed
// allocation, any) descriptor cannot be made, which leaves none. On success *colCount gets
// the number of select-list items (0 for a non-query); *rowCount gets the rows processed by
// the open (0 for a query) as soon as the open succeeded. Either pointer may be null.
int sql_ExecSql(int *rowCount, int *colCount, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int sql_vExecSql(int *rowCount, int *colCount, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Sets up the entries of the current query for fetching: every value as text except dates,
// each buffer grown to what its type needs (at most 256 bytes) and never shrunk. 0, or
// SQLRC_NOMEM when a buffer cannot be grown (or there is no descriptor): the query is then
// unfit for fetching, and only the entries before the failing one are fetched into.
int sql_Open();

// Makes the next row of the current query current. 0; SQLRC_NOMOREROWS after the last row
// (sql_Sqlcode is then 1403); SQLRC_FETCH on any failure, after which the row's values are
// not to be read.
int sql_Fetch();

// The value of column index (from 0) in the current row: NULL as "", a date as its 14-digit
// stamp, other values up to their first NUL and at most SQL_VALUE_MAX characters. Before the
// first fetch of the query, and for an index outside the columns set up by the last sql_Open,
// it gives "". The text lives in a static buffer that the next call overwrites.
const char *sql_ColumnValue(int index);

// Closes the cursor. 0 or SQLRC_CLOSE.
int sql_Close();

// With flag 0 starts a read-only transaction (0 or SQLRC_SETTRANS; the client accepts it only
// as the first statement of a transaction); any other flag does nothing and gives 0.
int sql_BeginTransaction(int flag);

// Commits (0 or SQLRC_COMMIT), or rolls back (0 or SQLRC_ROLLBACK), the transaction under way.
int sql_Commit();
int sql_Rollback();

// Formats the statement as sql_ExecSql does and executes it at once, leaving the prepared
// statement, the cursor and the descriptor as they were. 0, or SQLRC_OPEN when it fails or its
// text is too long (then nothing is written through the pointers). On success *rowCount gets
// the rows processed and *colCount 0; either pointer may be null.
int sql_ExecImmediateSql(int *rowCount, int *colCount, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int sql_vExecImmediateSql(int *rowCount, int *colCount, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The client status code of the last statement that the layer ran (0 before any).
int sql_Sqlcode();

// The client's message for the last statement, at most 70 characters; overwritten by the next
// statement.
const char *sql_ErrMessage();

// Test seam: the nth next allocation of memory by the layer itself (1: the very next) fails.
// nth 0 cancels.
void sql_TestFailAllocation(int nth);
