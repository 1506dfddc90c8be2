// Table container: a growable array of fixed-size rows. Rows are copied in by value and
// handed out by pointer into one contiguous block; the table looks inside a row only through
// the caller's compare, destroy and filter functions. An append to a full table grows it by
// exactly one row. A row pointer stays valid until the table grows (an append to a full
// table, a swap in a full table), is re-initialised, is given caller rows, or is destroyed.
#pragma once

// Memory could not be had.
constexpr int TBLRC_NOMEM = -10;
// A row index outside the rows in use (tbl_SetEntry other than append, tbl_Swap).
constexpr int TBLRC_BADINDEX = -1;

// Index for tbl_SetEntry that appends a row.
constexpr int TBL_APPEND = -1;

// Order of two rows (or a key and a row): negative, zero or positive.
typedef int (*TblCompare)(const void *a, const void *b);
// Called on a row before the table drops or overwrites it.
typedef void (*TblDestroyRow)(void *row);
// Gives nullptr for a row that is not selected, else the value tbl_Select returns.
typedef void *(*TblFilter)(void *row, void *arg);

struct Table {
    unsigned int count;        // rows in use
    int capacity;              // rows data has room for
    int rowSize;               // bytes per row
    TblCompare compare;        // order for tbl_Sort and tbl_Find
    TblDestroyRow destroyRow;  // or nullptr
    char *data;                // capacity rows back to back
    char isStatic;             // 1: data belongs to the caller (tbl_SetStatic)
};

// Creates a table with room for rows rows (0 counts as 1) of rowSize bytes, ordered by
// compare (strcmp on the rows' leading text when nullptr), and stores it in *out; gives 0.
// Gives TBLRC_NOMEM with nothing allocated and *out untouched when memory fails, and also
// for a negative rows or a rowSize below 1.
int tbl_Create(Table **out, int rows, int rowSize, TblCompare compare, TblDestroyRow destroyRow);

// Passes the rows in use to destroyRow, frees the storage the table owns, and takes the
// caller's array of n rows (a negative n counts as 0) instead; the capacity stays. Such a
// table can be read, have rows replaced, be sorted, searched and destroyed; appends and
// swaps on it give TBLRC_NOMEM and change nothing, tbl_ReInit empties it and gives
// TBLRC_NOMEM.
void tbl_SetStatic(Table *t, void *rows, int n);

// Passes every row to destroyRow, empties the table and resizes it to n rows (0 counts as
// 1); gives 0, or TBLRC_NOMEM with the table empty and its old capacity (also for a negative
// n).
int tbl_ReInit(Table *t, int n);

// Passes every row to destroyRow (caller rows too), frees the storage unless it is the
// caller's, and frees the table. Gives 0.
int tbl_Destroy(Table *t);

// Copies rowSize bytes from row into the table: appended for TBL_APPEND (growing a full table
// by one row; TBLRC_NOMEM with the table unchanged when that fails), else over row index,
// which is first passed to destroyRow. Gives 0, or TBLRC_BADINDEX with nothing changed for an
// index outside the rows in use.
int tbl_SetEntry(Table *t, int index, const void *row);

// Gives a pointer to row index, or nullptr when index is not a row in use.
void *tbl_GetEntry(Table *t, int index);

// Gives the number of rows in use.
unsigned int tbl_Rows(Table *t);

// Sorts the rows by the table's compare (not stable).
void tbl_Sort(Table *t);

// Swaps rows a and b through a scratch row past the last one, growing a full table by one
// row first. Gives 0; TBLRC_NOMEM with nothing swapped when growing fails; TBLRC_BADINDEX
// with nothing changed for an index outside the rows in use.
int tbl_Swap(Table *t, int a, int b);

// Binary search of rows sorted by the table's compare, called with key first and the row
// second. Gives a matching row (any one of several equal rows), or nullptr.
void *tbl_Find(Table *t, const void *key);

// Linear search in index order with cmp(key, row). Gives the first row for which cmp gives
// 0, or nullptr.
void *tbl_Scan(Table *t, const void *key, TblCompare cmp);

// Walks the rows from *pos (from 0 for a null pos, remembering nothing) and gives the first
// selected one: what filter(row, arg) gives when it is not nullptr, or the row itself without
// a filter. *pos then stands just past that row. Gives nullptr at the end, with *pos at the
// row count.
void *tbl_Select(Table *t, unsigned int *pos, void *arg, TblFilter filter);

// Orders two rows by the int at the start of each, for every pair of int values.
int tbl_IntCompare(const void *a, const void *b);
