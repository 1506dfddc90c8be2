// Table container: growth by one row, index checks, destroy calls, sort and searches, select
// positions, swaps and caller-owned rows.
#include "table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Allocations far beyond any address space must come back as failures for the tests of
// TBLRC_NOMEM, also in the sanitizer build.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

struct Row {
    int key;
    char name[12];
};

Row rowOf(int key, const char *name = "")
{
    Row row{};
    row.key = key;
    snprintf(row.name, sizeof row.name, "%s", name);
    return row;
}

// Keys in the order of the destroy calls, shared by the whole program run. IntTable::make clears
// it; a test that bypasses make and reads the log has to clear it itself.
std::vector<int> destroyed;

void recordDestroy(void *row)
{
    Row r;
    memcpy(&r, row, sizeof r);
    destroyed.push_back(r.key);
}

class IntTable : public ::testing::Test {
protected:
    Table *t = nullptr;

    void make(int rows, TblDestroyRow destroyRow = recordDestroy)
    {
        destroyed.clear();
        ASSERT_EQ(tbl_Create(&t, rows, sizeof(Row), tbl_IntCompare, destroyRow), 0);
    }
    void append(std::initializer_list<int> keys)
    {
        for (int key : keys) {
            Row row = rowOf(key);
            ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, &row), 0);
        }
    }
    std::vector<int> keys()
    {
        std::vector<int> result;
        for (unsigned int i = 0; i < tbl_Rows(t); ++i)
            result.push_back(static_cast<Row *>(tbl_GetEntry(t, static_cast<int>(i)))->key);
        return result;
    }
    void TearDown() override
    {
        if (t != nullptr)
            tbl_Destroy(t);
    }
};

struct GrowthCase {
    const char *id;
    int initial;
    int appends;
    int capacity;  // after the appends
};

const GrowthCase kGrowthCases[] = {
    {"zero_rows_is_one", 0, 0, 1},         {"first_append_fits", 0, 1, 1},
    {"second_grows_to_two", 0, 2, 2},      {"ten_rows_ten_appends", 10, 10, 10},
    {"eleventh_grows_by_one", 10, 11, 11}, {"twelfth_again_by_one", 10, 12, 12},
    {"hundred_appends", 1, 100, 100},
};

void PrintTo(const GrowthCase &c, std::ostream *os)
{
    *os << c.id;
}

// IntTable already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TableGrowth : public IntTable, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(TableGrowth, ByOneRow)
{
    const GrowthCase &c = GetParam();
    make(c.initial);
    std::vector<int> expected;
    for (int i = 0; i < c.appends; ++i) {
        append({i * 7});
        expected.push_back(i * 7);
    }
    EXPECT_EQ(t->capacity, c.capacity);
    EXPECT_EQ(tbl_Rows(t), static_cast<unsigned int>(c.appends));
    EXPECT_EQ(keys(), expected);
    EXPECT_TRUE(destroyed.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TableGrowth, ::testing::ValuesIn(kGrowthCases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST_F(IntTable, CreateSetsFields)
{
    make(3);
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->capacity, 3);
    EXPECT_EQ(t->rowSize, static_cast<int>(sizeof(Row)));
    EXPECT_EQ(t->isStatic, 0);
}

TEST(TableCreate, RefusesWhatCannotBeHad)
{
    Table *t = reinterpret_cast<Table *>(0x1);
    EXPECT_EQ(tbl_Create(&t, INT_MAX, 1 << 20, nullptr, nullptr), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Create(&t, -1, 4, nullptr, nullptr), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Create(&t, 1, 0, nullptr, nullptr), TBLRC_NOMEM);
    EXPECT_EQ(t, reinterpret_cast<Table *>(0x1));
}

TEST_F(IntTable, GetEntryOutsideRowsGivesNone)
{
    make(4);
    append({1, 2});
    for (int index : {2, -1, 3, 100, INT_MIN, INT_MAX})
        EXPECT_EQ(tbl_GetEntry(t, index), nullptr) << index;
    EXPECT_NE(tbl_GetEntry(t, 1), nullptr);
}

TEST_F(IntTable, ReplaceDestroysOldRowOnce)
{
    make(4);
    append({1, 2, 3});
    Row row = rowOf(20);
    ASSERT_EQ(tbl_SetEntry(t, 1, &row), 0);
    EXPECT_EQ(destroyed, std::vector<int>{2});
    EXPECT_EQ(keys(), (std::vector<int>{1, 20, 3}));
}

TEST_F(IntTable, ReplaceOutsideRowsRefused)
{
    make(4);
    append({1, 2});
    Row row = rowOf(9);
    for (int index : {2, 3, -2, INT_MIN}) {
        EXPECT_EQ(tbl_SetEntry(t, index, &row), TBLRC_BADINDEX) << index;
    }
    EXPECT_EQ(keys(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(destroyed.empty());
}

TEST_F(IntTable, AppendOfOwnRowSurvivesGrowth)
{
    make(1);
    append({5});
    ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, tbl_GetEntry(t, 0)), 0);
    ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, tbl_GetEntry(t, 1)), 0);
    EXPECT_EQ(keys(), (std::vector<int>{5, 5, 5}));
}

TEST_F(IntTable, ReInitEmptiesAndResizes)
{
    make(4);
    append({1, 2, 3, 4, 5});
    ASSERT_EQ(tbl_ReInit(t, 0), 0);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(tbl_Rows(t), 0u);
    EXPECT_EQ(t->capacity, 1);
    ASSERT_EQ(tbl_ReInit(t, 10), 0);
    EXPECT_EQ(t->capacity, 10);
    append({7});
    EXPECT_EQ(keys(), std::vector<int>{7});
}

TEST(TableReInit, FailureLeavesEmptyWithOldCapacity)
{
    constexpr int kBigRow = 1 << 20;  // INT_MAX such rows exceed every address space
    destroyed.clear();
    Table *t = nullptr;
    ASSERT_EQ(tbl_Create(&t, 2, kBigRow, nullptr, recordDestroy), 0);
    std::vector<char> row(kBigRow, 0);
    ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, row.data()), 0);
    EXPECT_EQ(tbl_ReInit(t, INT_MAX), TBLRC_NOMEM);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(tbl_Rows(t), 0u);
    EXPECT_EQ(t->capacity, 2);
    ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, row.data()), 0);
    tbl_Destroy(t);
}

TEST_F(IntTable, SwapRows)
{
    make(4);
    append({1, 2, 3});
    ASSERT_EQ(tbl_Swap(t, 0, 2), 0);
    EXPECT_EQ(keys(), (std::vector<int>{3, 2, 1}));
    ASSERT_EQ(tbl_Swap(t, 1, 1), 0);
    EXPECT_EQ(keys(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(t->capacity, 4);
}

TEST_F(IntTable, SwapInFullTableGrowsForScratch)
{
    make(3);
    append({1, 2, 3});
    ASSERT_EQ(tbl_Swap(t, 1, 1), 0);
    EXPECT_EQ(keys(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(t->capacity, 4);
    EXPECT_EQ(tbl_Rows(t), 3u);
    ASSERT_EQ(tbl_Swap(t, 2, 0), 0);
    EXPECT_EQ(keys(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(t->capacity, 4);
}

TEST_F(IntTable, SwapOutsideRowsRefused)
{
    make(3);
    append({1, 2});
    for (auto [a, b] : {std::pair{0, 2}, std::pair{-1, 0}, std::pair{1, 5}})
        EXPECT_EQ(tbl_Swap(t, a, b), TBLRC_BADINDEX) << a << "," << b;
    EXPECT_EQ(keys(), (std::vector<int>{1, 2}));
    EXPECT_EQ(t->capacity, 3);
}

TEST_F(IntTable, SortAndFind)
{
    make(2);
    append({30, -5, 12, INT_MIN, INT_MAX, 0});
    tbl_Sort(t);
    EXPECT_EQ(keys(), (std::vector<int>{INT_MIN, -5, 0, 12, 30, INT_MAX}));
    for (int key : {INT_MIN, -5, 0, 12, 30, INT_MAX}) {
        Row *found = static_cast<Row *>(tbl_Find(t, &key));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->key, key);
    }
    int absent = 13;
    EXPECT_EQ(tbl_Find(t, &absent), nullptr);
}

TEST_F(IntTable, FindInEmptyTable)
{
    make(1);
    int key = 1;
    EXPECT_EQ(tbl_Find(t, &key), nullptr);
    EXPECT_EQ(tbl_Scan(t, &key, tbl_IntCompare), nullptr);
}

int nameCompare(const void *key, const void *row)
{
    return strcmp(static_cast<const char *>(key), static_cast<const Row *>(row)->name);
}

TEST_F(IntTable, ScanFindsFirstInIndexOrder)
{
    make(4);
    const char *names[] = {"b", "a", "c", "a"};
    for (int i = 0; i < 4; ++i) {
        Row row = rowOf(i, names[i]);
        ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, &row), 0);
    }
    Row *found = static_cast<Row *>(tbl_Scan(t, "a", nameCompare));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, 1);
    EXPECT_EQ(tbl_Scan(t, "z", nameCompare), nullptr);
}

void *evenKeys(void *row, void *arg)
{
    ++*static_cast<int *>(arg);
    return static_cast<Row *>(row)->key % 2 == 0 ? row : nullptr;
}

TEST_F(IntTable, SelectWalksSelectedRowsOnce)
{
    make(8);
    append({1, 2, 3, 4, 5, 6, 7});
    unsigned int pos = 0;
    int calls = 0;
    std::vector<std::pair<int, unsigned int>> hits;  // key, position after the hit
    while (void *row = tbl_Select(t, &pos, &calls, evenKeys))
        hits.push_back({static_cast<Row *>(row)->key, pos});
    EXPECT_EQ(hits, (std::vector<std::pair<int, unsigned int>>{{2, 2}, {4, 4}, {6, 6}}));
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(tbl_Select(t, &pos, &calls, evenKeys), nullptr);
    EXPECT_EQ(pos, 7u);
}

TEST_F(IntTable, SelectWithoutPositionStartsOver)
{
    make(4);
    append({1, 2, 4});
    int calls = 0;
    for (int i = 0; i < 3; ++i) {
        Row *row = static_cast<Row *>(tbl_Select(t, nullptr, &calls, evenKeys));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->key, 2);
    }
}

void *constantResult(void *, void *arg)
{
    return arg;
}

TEST_F(IntTable, SelectGivesFilterResultOrRow)
{
    make(4);
    append({1, 2});
    int marker = 0;
    unsigned int pos = 0;
    EXPECT_EQ(tbl_Select(t, &pos, &marker, constantResult), &marker);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(tbl_Select(t, &pos, nullptr, nullptr), tbl_GetEntry(t, 1));
    EXPECT_EQ(pos, 2u);
}

TEST(TableIntCompare, AllPairsOrdered)
{
    const int values[] = {INT_MIN, -1, 0, 1, INT_MAX};
    for (int a : values)
        for (int b : values) {
            int result = tbl_IntCompare(&a, &b);
            EXPECT_EQ(result < 0, a < b) << a << " " << b;
            EXPECT_EQ(result == 0, a == b) << a << " " << b;
            EXPECT_EQ(result > 0, a > b) << a << " " << b;
        }
}

TEST(TableDefaultCompare, SortsLeadingTextByBytes)
{
    struct Path {
        char text[16];
        int id;
    };
    Table *t = nullptr;
    ASSERT_EQ(tbl_Create(&t, 2, sizeof(Path), nullptr, nullptr), 0);
    const char *texts[] = {"/b", "/a/c", "/a", "/B", "", "/a/b"};
    for (int i = 0; i < 6; ++i) {
        Path p{};
        snprintf(p.text, sizeof p.text, "%s", texts[i]);
        p.id = i;
        ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, &p), 0);
    }
    tbl_Sort(t);
    std::vector<std::string> sorted;
    for (unsigned int i = 0; i < tbl_Rows(t); ++i)
        sorted.push_back(static_cast<Path *>(tbl_GetEntry(t, static_cast<int>(i)))->text);
    EXPECT_EQ(sorted, (std::vector<std::string>{"", "/B", "/a", "/a/b", "/a/c", "/b"}));
    Path *found = static_cast<Path *>(tbl_Find(t, "/a/b"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 5);
    tbl_Destroy(t);
}

TEST_F(IntTable, StaticRowsBelongToCaller)
{
    make(2);
    append({1, 2});
    Row callerRows[3] = {rowOf(10), rowOf(30), rowOf(20)};
    tbl_SetStatic(t, callerRows, 3);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));  // the dropped owned rows
    EXPECT_EQ(t->isStatic, 1);
    EXPECT_EQ(keys(), (std::vector<int>{10, 30, 20}));
    tbl_Sort(t);
    EXPECT_EQ(callerRows[1].key, 20);
    Row row = rowOf(99);
    EXPECT_EQ(tbl_SetEntry(t, 0, &row), 0);
    EXPECT_EQ(callerRows[0].key, 99);
    // No storage of its own: growth is refused instead of touching the caller's array.
    EXPECT_EQ(tbl_SetEntry(t, TBL_APPEND, &row), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Swap(t, 0, 1), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Rows(t), 3u);
    destroyed.clear();
    tbl_Destroy(t);
    t = nullptr;
    EXPECT_EQ(destroyed, (std::vector<int>{99, 20, 30}));
    EXPECT_EQ(callerRows[2].key, 30);  // the caller's array is still there to read
}

TEST_F(IntTable, StaticRowsNeverGrowIntoCallerMemory)
{
    make(4);
    Row callerRows[1] = {rowOf(1)};
    tbl_SetStatic(t, callerRows, 1);
    Row row = rowOf(2);
    EXPECT_EQ(tbl_SetEntry(t, TBL_APPEND, &row), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Swap(t, 0, 0), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Rows(t), 1u);
    EXPECT_EQ(callerRows[0].key, 1);
    EXPECT_EQ(tbl_ReInit(t, 4), TBLRC_NOMEM);
    EXPECT_EQ(tbl_Rows(t), 0u);
}

TEST_F(IntTable, DestroyPassesEveryRow)
{
    make(2);
    append({4, 5, 6});
    destroyed.clear();
    EXPECT_EQ(tbl_Destroy(t), 0);
    t = nullptr;
    EXPECT_EQ(destroyed, (std::vector<int>{4, 5, 6}));
}

TEST(TableNoDestroy, RowsNeedNoDestructor)
{
    Table *t = nullptr;
    ASSERT_EQ(tbl_Create(&t, 1, sizeof(int), tbl_IntCompare, nullptr), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(tbl_SetEntry(t, TBL_APPEND, &i), 0);
    int value = 8;
    EXPECT_EQ(tbl_SetEntry(t, 0, &value), 0);
    EXPECT_EQ(tbl_ReInit(t, 2), 0);
    EXPECT_EQ(tbl_Destroy(t), 0);
}

}  // namespace
