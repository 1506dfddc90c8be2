/*
 * Keeps fixed-size rows in one contiguous block and reaches each by multiplying its index by the
 * row size. The count splits that block: rows below it are live and go to destroyRow before they
 * are dropped, while room above it is raw and serves appends and the scratch row of a swap. Both
 * of those first call reserveOneRow, which may move the block through tbl_Resize, so row addresses
 * are worked out only afterwards. Once isStatic is set, the block is neither resized nor freed
 * here. tbl_Find relies on tbl_Sort order, while tbl_Scan and tbl_Select take rows in any order.
 */
#include "table.h"

#include <search.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Reads from the start of the row up to a zero byte, so rows under this default order must hold
// terminated text.
int rowStrcmp(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Bytes for n rows, or 0 when that does not fit a size_t.
size_t bytesFor(int n, int rowSize)
{
    size_t rows = static_cast<size_t>(n);
    size_t size = static_cast<size_t>(rowSize);
    // Dividing first avoids the overflow it tests for: with a 32-bit size_t, 65536 rows of 65536
    // bytes give 65536 > 65535, hence 0.
    if (rows != 0 && size > SIZE_MAX / rows)
        return 0;
    return rows * size;
}

char *rowAt(const Table *t, unsigned int index)
{
    // Both factors are widened before multiplying, so a large offset is not cut to 32 bits. Index
    // equal to count is allowed while capacity exceeds it.
    return t->data + static_cast<size_t>(index) * static_cast<size_t>(t->rowSize);
}

bool inUse(const Table *t, int index)
{
    return index >= 0 && static_cast<unsigned int>(index) < t->count;
}

void tbl_DestroyRows(Table *t)
{
    if (t->destroyRow == nullptr)
        return;
    for (unsigned int i = 0; i < t->count; ++i)
        t->destroyRow(rowAt(t, i));
}

// Callers pass n of at least 1, since zero bytes is read as failure. The old block stays in data
// until realloc succeeds, so a failure loses no rows.
int tbl_Resize(Table *t, int n)
{
    if (n == t->capacity)
        return 0;
    size_t bytes = bytesFor(n, t->rowSize);
    if (bytes == 0)
        return TBLRC_NOMEM;
    void *grown = realloc(t->data, bytes);
    if (grown == nullptr)
        return TBLRC_NOMEM;
    t->data = static_cast<char *>(grown);
    t->capacity = n;
    return 0;
}

// Makes room for one row past the rows in use. The table knows nothing of the size of a
// caller's array, so a table on caller rows always refuses, as does one whose capacity
// cannot be counted any higher.
int reserveOneRow(Table *t)
{
    if (t->isStatic)
        return TBLRC_NOMEM;
    if (t->count < static_cast<unsigned int>(t->capacity))
        return 0;
    if (t->capacity == INT_MAX)
        return TBLRC_NOMEM;
    return tbl_Resize(t, t->capacity + 1);
}

}  // namespace

int tbl_Create(Table **out, int rows, int rowSize, TblCompare compare, TblDestroyRow destroyRow)
{
    if (rows == 0)
        rows = 1;
    if (rows < 0 || rowSize < 1)
        return TBLRC_NOMEM;
    size_t bytes = bytesFor(rows, rowSize);
    if (bytes == 0)
        return TBLRC_NOMEM;
    Table *t = static_cast<Table *>(calloc(1, sizeof(Table)));
    if (t == nullptr)
        return TBLRC_NOMEM;
    // The rows stay uninitialised; a count of 0 keeps them from being read or passed to
    // destroyRow.
    t->data = static_cast<char *>(malloc(bytes));
    if (t->data == nullptr) {
        free(t);
        return TBLRC_NOMEM;
    }
    t->count = 0;
    t->capacity = rows;
    t->rowSize = rowSize;
    t->compare = compare ? compare : rowStrcmp;
    t->destroyRow = destroyRow;
    t->isStatic = 0;
    *out = t;
    return 0;
}

void tbl_SetStatic(Table *t, void *rows, int n)
{
    // Must run before the block is freed and count is replaced, as it walks the old rows.
    tbl_DestroyRows(t);
    if (!t->isStatic)
        free(t->data);
    t->data = static_cast<char *>(rows);
    t->count = n < 0 ? 0 : static_cast<unsigned int>(n);
    t->isStatic = 1;
}

int tbl_ReInit(Table *t, int n)
{
    if (n == 0)
        n = 1;
    tbl_DestroyRows(t);
    // Cleared before anything can fail, so destroyed rows are never handed out or destroyed twice.
    t->count = 0;
    if (t->isStatic || n < 0)
        return TBLRC_NOMEM;
    return tbl_Resize(t, n);
}

int tbl_Destroy(Table *t)
{
    if (t == nullptr)
        return 0;
    tbl_DestroyRows(t);
    if (!t->isStatic)
        free(t->data);
    free(t);
    return 0;
}

int tbl_SetEntry(Table *t, int index, const void *row)
{
    if (index == TBL_APPEND) {
        // A row copied from this very table must survive the table's move on growth.
        const char *source = static_cast<const char *>(row);
        size_t used = static_cast<size_t>(t->count) * static_cast<size_t>(t->rowSize);
        // With 8-byte rows, a source at row 2 is remembered as offset 16 and found again at that
        // offset in the moved block.
        bool own = t->data != nullptr && source >= t->data && source < t->data + used;
        size_t offset = own ? static_cast<size_t>(source - t->data) : 0;
        int rc = reserveOneRow(t);
        if (rc != 0)
            return rc;
        if (own)
            source = t->data + offset;
        memmove(rowAt(t, t->count), source, static_cast<size_t>(t->rowSize));
        // Counted only once the copy is complete.
        ++t->count;
        return 0;
    }
    if (!inUse(t, index))
        return TBLRC_BADINDEX;
    char *slot = rowAt(t, static_cast<unsigned int>(index));
    if (t->destroyRow)
        t->destroyRow(slot);
    memmove(slot, row, static_cast<size_t>(t->rowSize));
    return 0;
}

void *tbl_GetEntry(Table *t, int index)
{
    // A negative index turns into a huge unsigned value, so one comparison rejects both ends;
    // TBL_APPEND gives nullptr here.
    if (static_cast<unsigned int>(index) >= t->count)
        return nullptr;
    return rowAt(t, static_cast<unsigned int>(index));
}

unsigned int tbl_Rows(Table *t)
{
    return t->count;
}

void tbl_Sort(Table *t)
{
    // Also keeps a null array of zero caller rows away from qsort.
    if (t->count > 1)
        qsort(t->data, t->count, static_cast<size_t>(t->rowSize), t->compare);
}

int tbl_Swap(Table *t, int a, int b)
{
    if (!inUse(t, a) || !inUse(t, b))
        return TBLRC_BADINDEX;
    int rc = reserveOneRow(t);
    if (rc != 0)
        return rc;
    size_t size = static_cast<size_t>(t->rowSize);
    char *scratch = rowAt(t, t->count);
    char *rowA = rowAt(t, static_cast<unsigned int>(a));
    char *rowB = rowAt(t, static_cast<unsigned int>(b));
    memcpy(scratch, rowA, size);
    // memmove, because a and b may be the same row. The count is not raised, so the scratch row
    // stays out of use.
    memmove(rowA, rowB, size);
    memcpy(rowB, scratch, size);
    return 0;
}

void *tbl_Find(Table *t, const void *key)
{
    if (t->count == 0)
        return nullptr;
    return bsearch(key, t->data, t->count, static_cast<size_t>(t->rowSize), t->compare);
}

void *tbl_Scan(Table *t, const void *key, TblCompare cmp)
{
    if (t->count == 0)
        return nullptr;
    // lfind takes the row count through a size_t pointer, hence the local copy.
    size_t rows = t->count;
    return lfind(key, t->data, &rows, static_cast<size_t>(t->rowSize), cmp);
}

void *tbl_Select(Table *t, unsigned int *pos, void *arg, TblFilter filter)
{
    unsigned int local = 0;
    unsigned int *position = pos ? pos : &local;
    while (*position < t->count) {
        void *row = rowAt(t, *position);
        void *candidate = filter ? filter(row, arg) : row;
        // Advanced before returning, so the next call with the same pos does not yield this row
        // again.
        ++*position;
        if (candidate != nullptr)
            return candidate;
    }
    return nullptr;
}

int tbl_IntCompare(const void *a, const void *b)
{
    int x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    // Subtracting could overflow, as with INT_MIN and 1; the two comparisons give 0 - 1 = -1.
    return (x > y) - (x < y);
}
