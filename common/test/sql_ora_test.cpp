// Database access layer on real SQLite files: descriptor growth, buffer sizes and reuse, NULL
// and dates, queries and non-queries, execute-immediate, transactions, failures of each client
// step, the statement limit, and the trace lines.
#include "sql_ora.h"

#include "dmstest.h"
#include "log.h"
#include "sql_client.h"
#include "sql_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using dmstest::TempDir;

// Eleven columns of different declared types, so that a query can name 10 or 11 of them.
constexpr const char *kSchema =
    "CREATE TABLE wide (c0 NUMBER(10), c1 VARCHAR2(100), c2 VARCHAR2(20), c3 CHAR(5),"
    " c4 NUMBER(10,2), c5 NUMBER(5,-2), c6 NUMBER, c7 FLOAT, c8 NUMBER(38), c9 DATE,"
    " c10 VARCHAR2(2000), c11 ROWID, c12 INTEGER);"
    "INSERT INTO wide VALUES (1, 'a', 'b', 'c', 2.5, 300, 7, 8, 9, 20000229130509,"
    " 'long', 'AAAB', 12);"
    "INSERT INTO wide VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL);"
    "CREATE TABLE stamp (id NUMBER(10), at DATE);"
    "INSERT INTO stamp VALUES (1, 20000229130509);"
    "INSERT INTO stamp VALUES (2, '19990101000000');"
    "INSERT INTO stamp VALUES (3, '1999-01-01');"
    "CREATE TABLE log (id NUMBER(10), text VARCHAR2(40));";

// Exactly as many columns as the descriptor has entries after sql_Init. Adding one more column to
// this list is how the tests force it to grow.
const std::string kTen = "c0, c1, c2, c3, c4, c5, c6, c7, c8, c9";

// Each test gets its own database and trace file and a layer that is already connected. The layer
// and the client below it keep their state outside this object, so what a test arms or opens has
// to be undone in TearDown.
class SqlLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = dir_ / "dms.db";
        trace_ = dir_ / "trace";
        // The trace file is chosen before sql_Init, so that whatever the layer logs from then on
        // goes to this test's directory.
        DMSLogFileName(trace_.c_str());
        sqltest::makeDatabase(db_, kSchema);
        ASSERT_EQ(sql_Init(db_.c_str()), 0) << sql_ErrMessage();
    }
    void TearDown() override
    {
        // Both kinds of armed failure, the layer's allocations and the client's steps, are cleared
        // before sql_DeInit, which has to work to end the connection and free the buffers.
        sql_TestFailAllocation(0);
        for (int op = 0; op < static_cast<int>(SqlcOp::Count); ++op)
            sqlc_TestFail(static_cast<SqlcOp>(op), 0, 0);
        sql_DeInit();
    }

    // Runs query and sets it up for fetching; its column count.
    int query(const std::string &sql)
    {
        // Starting at -1 shows that the call wrote both counts. A query reports 0 rows at this
        // point, since none has been fetched yet.
        int rows = -1, cols = -1;
        // These are expectations and not assertions because an assertion returns without a value,
        // which a function with a result does not allow.
        EXPECT_EQ(sql_ExecSql(&rows, &cols, "%s", sql.c_str()), 0)
            << sql << ": " << sql_ErrMessage();
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(sql_Open(), 0);
        return cols;
    }
    // Every row of the current query, each column as sql_ColumnValue gives it.
    std::vector<std::vector<std::string>> rows(int cols)
    {
        std::vector<std::vector<std::string>> all;
        // The loop ends on any result but 0, be it the end of the rows or an error. Callers
        // therefore check the number of rows they get.
        while (sql_Fetch() == 0) {
            all.emplace_back();
            for (int i = 0; i < cols; ++i)
                all.back().push_back(sql_ColumnValue(i));
        }
        return all;
    }
    // Trace texts (after "| ") written since the mark.
    std::vector<std::string> traceSince(size_t mark)
    {
        const std::vector<std::string> bodies = dmstest::traceBodies(trace_);
        // The mark is a count of lines used as an index, which takes one body for each trace line.
        // Limiting it to the size keeps the range valid when fewer bodies than lines are found.
        return {bodies.begin() + static_cast<std::ptrdiff_t>(std::min(mark, bodies.size())),
                bodies.end()};
    }
    size_t traceMark() { return dmstest::readLines(trace_).size(); }

    TempDir dir_;
    std::string db_, trace_;
};

TEST_F(SqlLayer, TenItemsFitElevenGrowTheDescriptorAndALaterThreeKeepIt)
{
    // Nothing may fail here. The armed failure would hit a second describe, so success proves that
    // ten items fit the first descriptor and are described once.
    sqlc_TestFail(SqlcOp::Describe, 2, -4242);  // ten items are described once
    EXPECT_EQ(query("SELECT " + kTen + " FROM wide WHERE c0 = 1"), 10);
    // Has to be disarmed before the next query, whose first describe would be the second one
    // counted and would fail.
    sqlc_TestFail(SqlcOp::Describe, 0, 0);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(9), "20000229130509");
    EXPECT_STREQ(sql_ColumnValue(10), "");

    EXPECT_EQ(query("SELECT " + kTen + ", c10 FROM wide WHERE c0 = 1"), 11);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "1");
    EXPECT_STREQ(sql_ColumnValue(10), "long");

    // The descriptor keeps its eleven entries while three are in use. The columns are named in
    // reverse, so the values also show that an entry takes its new item and not the old one.
    EXPECT_EQ(query("SELECT c2, c1, c0 FROM wide WHERE c0 = 1"), 3);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(2), "1");
    EXPECT_STREQ(sql_ColumnValue(3), "") << "outside the current columns";

    // Eleven entries with their buffers exist: the same 11-item query needs no memory at all.
    sqlc_TestFail(SqlcOp::AllocDescriptor, 1, 0);
    sql_TestFailAllocation(1);
    EXPECT_EQ(query("SELECT " + kTen + ", c10 FROM wide WHERE c0 = 1"), 11);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(10), "long");
}

TEST_F(SqlLayer, SmallerBufferNeedIsServedByTheBufferThere)
{
    query("SELECT c1 FROM wide");  // VARCHAR2(100): a 101-byte buffer
    // With the first allocation set to fail, the next query can succeed only by using the 101
    // bytes already there for the 21 it needs.
    sql_TestFailAllocation(1);
    query("SELECT c2 FROM wide WHERE c0 = 1");  // VARCHAR2(20): no allocation
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "b");
}

// A new query has no current row until its first fetch: the buffers it shares with the query
// before, reused or grown, must not hand out that query's last row.
TEST_F(SqlLayer, NewQueryShowsNoRowBeforeItsFirstFetch)
{
    const char *const queries[] = {
        "SELECT c2 FROM wide WHERE c0 = 1",   // same buffer, reused
        "SELECT c10 FROM wide WHERE c0 = 1",  // buffer grown from 101 to 256 bytes
    };
    for (const char *next : queries) {
        // Puts a known row into the shared buffer first. Without it, an empty value after the next
        // query would prove nothing.
        query("SELECT c1 FROM wide WHERE c0 = 1");
        ASSERT_EQ(sql_Fetch(), 0);
        ASSERT_STREQ(sql_ColumnValue(0), "a");
        query(next);
        EXPECT_STREQ(sql_ColumnValue(0), "") << next;
        ASSERT_EQ(sql_Fetch(), 0);
        // Makes sure that the empty value before was due to the missing fetch, and not to a column
        // that holds nothing.
        EXPECT_STRNE(sql_ColumnValue(0), "") << next;
    }
}

struct LengthCase {
    const char *column;
    size_t delivered;  // characters of a long value that arrive: the buffer length less 1
};

void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.column;
}

class SqlLayerBufferLength : public SqlLayer, public ::testing::WithParamInterface<LengthCase> {};

// A text of 300 letters stays text in every column, so what arrives shows the buffer length.
TEST_P(SqlLayerBufferLength, LongValueArrivesCutToTheBuffer)
{
    const LengthCase &c = GetParam();
    const std::string text(300, 'q');
    int rows = 0;
    // The row is addressed by SQLite's own rowid because c0 is itself one of the columns
    // overwritten with letters, after which c0 = 1 would find nothing.
    ASSERT_EQ(sql_ExecImmediateSql(&rows, nullptr, "UPDATE wide SET %s = '%s' WHERE rowid = 1",
                                   c.column, text.c_str()),
              0)
        << sql_ErrMessage();
    ASSERT_EQ(rows, 1);
    ASSERT_EQ(query(std::string("SELECT ") + c.column + " FROM wide WHERE rowid = 1"), 1);
    ASSERT_EQ(sql_Fetch(), 0) << sql_ErrMessage();
    EXPECT_EQ(std::string(sql_ColumnValue(0)), text.substr(0, c.delivered));
}

// A text column gets its declared length plus a terminator, up to 256 bytes. A NUMBER gets its
// precision plus 2, so 10 gives 12 and 38 gives 40. A positive scale adds nothing, but a negative
// one adds its places: NUMBER(5,-2) gives 5 + 2 + 2 = 9. Without a precision it is 42.
INSTANTIATE_TEST_SUITE_P(Types, SqlLayerBufferLength,
                         ::testing::Values(LengthCase{"c1", 100},   // VARCHAR2(100): 101
                                           LengthCase{"c2", 20},    // VARCHAR2(20): 21
                                           LengthCase{"c3", 5},     // CHAR(5): 6
                                           LengthCase{"c10", 255},  // VARCHAR2(2000): cap 256
                                           LengthCase{"c0", 11},    // NUMBER(10): 12
                                           LengthCase{"c4", 11},    // NUMBER(10,2): 12
                                           LengthCase{"c5", 8},     // NUMBER(5,-2): 9
                                           LengthCase{"c6", 41},    // NUMBER: 42
                                           LengthCase{"c7", 41},    // FLOAT: 42
                                           LengthCase{"c8", 39},    // NUMBER(38): 40
                                           LengthCase{"c12", 39},   // INTEGER: 40
                                           LengthCase{"c11", 18}),  // ROWID: 19
                         [](const auto &info) { return std::string(info.param.column); });

TEST_F(SqlLayer, LengthZeroAndExpressionsGetTheFullBuffer)
{
    const std::string text(300, 'z');
    ASSERT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "UPDATE wide SET c1 = '%s'", text.c_str()), 0);
    // Neither item is a bare column, so both are described with length 0. Such an item gets the
    // largest buffer, 256 bytes, and 255 letters arrive although c1 itself would get 101.
    query("SELECT max(c1), c1 || '' FROM wide");
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_EQ(std::string(sql_ColumnValue(0)), text.substr(0, 255));
    EXPECT_EQ(std::string(sql_ColumnValue(1)), text.substr(0, 255));
}

TEST_F(SqlLayer, NullInEveryTypeIsTheEmptyText)
{
    // The condition picks the second row, where c0 is 2 and all other columns are NULL. The row
    // also puts a DATE through the NULL path, where there is no date to turn into a stamp.
    int cols = query(
        "SELECT c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12 FROM wide WHERE c0 IS NULL"
        " OR c1 IS NULL");
    ASSERT_EQ(cols, 13);
    auto all = rows(cols);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0][0], "2");
    for (int i = 1; i < cols; ++i)
        EXPECT_EQ(all[0][static_cast<size_t>(i)], "") << "column " << i;
}

TEST_F(SqlLayer, ValuesOfEachType)
{
    // c9 travels as a seven-byte date and is turned back into a stamp, while max(c9) has no
    // declared type and travels as text. Both must read the same to the caller.
    auto all = rows(query("SELECT c0, c1, c3, c4, c5, c9, c12, max(c9) FROM wide WHERE c0 = 1"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (std::vector<std::string>{"1", "a", "c", "2.5", "300", "20000229130509", "12",
                                                "20000229130509"}));
}

TEST_F(SqlLayer, DatesBecomeStampsAndAMalformedOneFailsTheFetch)
{
    query("SELECT at FROM stamp ORDER BY id");
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "20000229130509");
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "19990101000000");
    // The third row holds '1999-01-01', which is no stamp. The fetch fails as a whole instead of
    // giving an empty or partial value, and the two rows before it are not affected.
    EXPECT_EQ(sql_Fetch(), SQLRC_FETCH);
    EXPECT_EQ(sql_Sqlcode(), SQLC_EBADDATE);
    EXPECT_STREQ(sql_ErrMessage(), "column 1 holds no date stamp YYYYMMDDHHMMSS");
}

TEST_F(SqlLayer, DateComparesWithAStamp)
{
    // A DATE column has numeric affinity in SQLite, so the quoted stamp is compared as a number.
    // Row 1 is later, row 2 matches, and the malformed row 3 stays a text, which SQLite sorts
    // after every number.
    auto all = rows(query("SELECT id FROM stamp WHERE at < '20000101000000' ORDER BY id"));
    EXPECT_EQ(all, (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(SqlLayer, QueryWithoutRows)
{
    query("SELECT c0 FROM wide WHERE c0 = 99");
    EXPECT_EQ(sql_Fetch(), SQLRC_NOMOREROWS);
    EXPECT_EQ(sql_Sqlcode(), 1403);
    EXPECT_EQ(sql_Fetch(), SQLRC_NOMOREROWS);
}

TEST_F(SqlLayer, NonQueryRunsInTheOpenStep)
{
    int rows = -1, cols = -1;
    // A statement without columns is carried out inside sql_ExecSql, so the row count is known on
    // return. The sql_Open below then has nothing to set up and still reports success.
    ASSERT_EQ(sql_ExecSql(&rows, &cols, "UPDATE wide SET c1 = %s", "'x'"), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(sql_Open(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "");
    // There is no cursor to fetch from. That is an error, not the end of the rows, so a caller can
    // tell it from an empty result.
    EXPECT_EQ(sql_Fetch(), SQLRC_FETCH);
    ASSERT_EQ(sql_Commit(), 0);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM wide WHERE c1 = 'x'"), "2");
}

TEST_F(SqlLayer, NullCountPointersAreNotWritten)
{
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT c0 FROM wide"), 0);
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "DELETE FROM log"), 0);
    EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "DELETE FROM log"), 0);
}

TEST_F(SqlLayer, ExecImmediateReportsNoColumnsAndLeavesTheQueryFetchable)
{
    query("SELECT c0 FROM wide ORDER BY c0");
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "1");
    int rows = -1, cols = -1;
    // Runs beside the open query. Neither the current row nor the position may change, which the
    // value below and the next fetch check in turn.
    ASSERT_EQ(sql_ExecImmediateSql(&rows, &cols, "INSERT INTO log VALUES (%d, %s)", 1, "'x'"), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 0);
    EXPECT_STREQ(sql_ColumnValue(0), "1") << "the current row stays";
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "2");
    EXPECT_EQ(sql_Fetch(), SQLRC_NOMOREROWS);
}

TEST_F(SqlLayer, FailedExecImmediateWritesNoCounts)
{
    int rows = -1, cols = -1;
    // The unknown table makes the statement fail. The code is SQLRC_OPEN, the one for a statement
    // that could not be run, and the callers' counts keep their -1.
    EXPECT_EQ(sql_ExecImmediateSql(&rows, &cols, "INSERT INTO nowhere VALUES (1)"), SQLRC_OPEN);
    EXPECT_EQ(rows, -1);
    EXPECT_EQ(cols, -1);
    EXPECT_LT(sql_Sqlcode(), 0);
    EXPECT_STRNE(sql_ErrMessage(), "");
}

TEST_F(SqlLayer, ColumnIndexOutsideTheColumnsIsEmpty)
{
    query("SELECT c1, c2 FROM wide WHERE c0 = 1");
    ASSERT_EQ(sql_Fetch(), 0);
    // Index 2 lies just past the two columns but inside the descriptor, 10 is the first past its
    // initial entries, and -1 is below the range. All of them give an empty text, not a null
    // pointer.
    for (int index : {-1, 2, 10, 11, 1000})
        EXPECT_STREQ(sql_ColumnValue(index), "") << index;
    EXPECT_STREQ(sql_ColumnValue(1), "b");
}

TEST_F(SqlLayer, ReadOnlyTransactionRefusesWrites)
{
    // The argument 0 asks for a read-only transaction. It has to come before any statement of the
    // transaction.
    ASSERT_EQ(sql_BeginTransaction(0), 0);
    EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "INSERT INTO log VALUES (1, 'x')"),
              SQLRC_OPEN);
    EXPECT_EQ(sql_Sqlcode(), SQLC_EREADONLY);
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "DELETE FROM wide"), SQLRC_OPEN);
    EXPECT_EQ(query("SELECT c0 FROM wide"), 1);
    EXPECT_EQ(rows(1).size(), 2u);
    // The rollback ends the read-only state as well, which is why the same INSERT is accepted
    // right after it.
    ASSERT_EQ(sql_Rollback(), 0);
    EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "INSERT INTO log VALUES (1, 'x')"), 0);
    ASSERT_EQ(sql_Commit(), 0);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM log"), "1");
}

TEST_F(SqlLayer, ReadOnlyTransactionOnlyFirst)
{
    // Even a query begins a transaction, so the read-only request that follows comes too late
    // until the rollback.
    query("SELECT c0 FROM wide");
    EXPECT_EQ(sql_BeginTransaction(0), SQLRC_SETTRANS);
    ASSERT_EQ(sql_Rollback(), 0);
    EXPECT_EQ(sql_BeginTransaction(0), 0);
}

TEST_F(SqlLayer, TwoReadOnlyRunsAsTheRetentionRunDoesThem)
{
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(sql_BeginTransaction(0), 0) << run;
        ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT c0, c9 FROM wide ORDER BY c0"), 0);
        ASSERT_EQ(sql_Open(), 0);
        EXPECT_EQ(rows(2).size(), 2u);
        // Asking again after rows has already met the end must give the same answer and not start
        // the query a second time.
        EXPECT_EQ(sql_Fetch(), SQLRC_NOMOREROWS);
        // Without this rollback the second pass would fail at sql_BeginTransaction, because its
        // transaction would no longer be fresh.
        ASSERT_EQ(sql_Rollback(), 0);
    }
}

TEST_F(SqlLayer, StatementTextLimit)
{
    // Fills "SELECT 1" up to exactly SQL_STATEMENT_MAX characters. The first call below is at the
    // limit and the second, with one more space, is past it.
    const std::string pad(SQL_STATEMENT_MAX - std::string("SELECT 1").size(), ' ');
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT 1%s", pad.c_str()), 0);
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT 1%s ", pad.c_str()), SQLRC_PREPARE);
    EXPECT_EQ(sql_Sqlcode(), SQLC_ETOOLONG);
    const std::string where(SQL_STATEMENT_MAX, ' ');
    // The danger is in the cut: "DELETE FROM wide" followed by fewer blanks is still a complete
    // statement and would empty the table. The text must be refused, not shortened and run.
    EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "DELETE FROM wide%s", where.c_str()),
              SQLRC_OPEN);
    EXPECT_EQ(sql_Sqlcode(), SQLC_ETOOLONG);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM wide"), "2")
        << "a cut statement must not run";
}

TEST_F(SqlLayer, FailedStatementYieldsNoRows)
{
    query("SELECT c0 FROM wide");
    // The failed prepare replaces the query before it. A fetch afterwards must not go on
    // delivering rows of that earlier query.
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT c0 FROM nowhere"), SQLRC_PREPARE);
    EXPECT_EQ(sql_Open(), 0);
    EXPECT_EQ(sql_Fetch(), SQLRC_FETCH);
    EXPECT_STREQ(sql_ColumnValue(0), "");
}

// Each client step forced to fail gives the operation's code, and the status stays readable.
struct StepCase {
    const char *name;
    SqlcOp op;
    // Which call of the step fails, counted from the moment it is armed. Only the second describe
    // needs a value other than 1.
    int nth;
    int expected;
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

class SqlLayerFailedStep : public SqlLayer, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SqlLayerFailedStep, GivesTheOperationsCode)
{
    const StepCase &c = GetParam();
    // Armed after SetUp, so the calls made by sql_Init do not count.
    sqlc_TestFail(c.op, c.nth, -4242);
    int result = 0;
    switch (c.op) {
    case SqlcOp::Prepare:
    case SqlcOp::Open:
    case SqlcOp::Describe:
        // Names eleven columns, one more than the descriptor holds. This is what makes sql_ExecSql
        // describe twice and lets the failure of the second describe be reached.
        result = sql_ExecSql(nullptr, nullptr, "SELECT %s, c10 FROM wide", kTen.c_str());
        break;
    case SqlcOp::Fetch:
        query("SELECT c0 FROM wide");
        result = sql_Fetch();
        break;
    case SqlcOp::Close:
        result = sql_Close();
        break;
    case SqlcOp::SetReadOnly:
        result = sql_BeginTransaction(0);
        break;
    case SqlcOp::Commit:
        result = sql_Commit();
        break;
    case SqlcOp::Rollback:
        result = sql_Rollback();
        break;
    case SqlcOp::ExecImmediate:
        result = sql_ExecImmediateSql(nullptr, nullptr, "DELETE FROM log");
        break;
    default:
        FAIL() << "no case for " << c.name;
    }
    EXPECT_EQ(result, c.expected);
    // The layer gives its own code for the operation, while the client's code and message stay
    // available beside it. Both levels are checked because callers may report either.
    EXPECT_EQ(sql_Sqlcode(), -4242);
    EXPECT_STREQ(sql_ErrMessage(), "injected failure");
}

// The first and second describe share one result code, so a caller cannot tell them apart by it. A
// failed execute-immediate is reported with the code of the open step.
INSTANTIATE_TEST_SUITE_P(
    Steps, SqlLayerFailedStep,
    ::testing::Values(StepCase{"prepare", SqlcOp::Prepare, 1, SQLRC_PREPARE},
                      StepCase{"open", SqlcOp::Open, 1, SQLRC_OPEN},
                      StepCase{"describe", SqlcOp::Describe, 1, SQLRC_DESCRIBE},
                      StepCase{"redescribe", SqlcOp::Describe, 2, SQLRC_DESCRIBE},
                      StepCase{"fetch", SqlcOp::Fetch, 1, SQLRC_FETCH},
                      StepCase{"close", SqlcOp::Close, 1, SQLRC_CLOSE},
                      StepCase{"settrans", SqlcOp::SetReadOnly, 1, SQLRC_SETTRANS},
                      StepCase{"commit", SqlcOp::Commit, 1, SQLRC_COMMIT},
                      StepCase{"rollback", SqlcOp::Rollback, 1, SQLRC_ROLLBACK},
                      StepCase{"immediate", SqlcOp::ExecImmediate, 1, SQLRC_OPEN}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SqlLayer, FailedRedescribeLeavesTheLayerUsable)
{
    sqlc_TestFail(SqlcOp::Describe, 2, -4242);
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT %s, c10 FROM wide", kTen.c_str()),
              SQLRC_DESCRIBE);
    // The statement was opened before the second describe failed, so the layer still has a cursor
    // but no columns. Fetching then succeeds without delivering anything, and values read as
    // empty.
    EXPECT_EQ(sql_Open(), 0);
    EXPECT_EQ(sql_Fetch(), 0) << "the cursor is open, but nothing is set up to fetch into";
    EXPECT_STREQ(sql_ColumnValue(0), "");
    EXPECT_EQ(query("SELECT " + kTen + ", c10 FROM wide WHERE c0 = 1"), 11);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(10), "long");
}

TEST_F(SqlLayer, FailedDescriptorGrowthLeavesNoneAndTheNextQueryStartsAfresh)
{
    // Counts from here, so it hits the larger descriptor that the eleven items need and not the
    // one made in sql_Init.
    sqlc_TestFail(SqlcOp::AllocDescriptor, 1, 0);
    EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT %s, c10 FROM wide", kTen.c_str()), SQLRC_NOMEM);
    // The old descriptor is already gone when the new one cannot be had. Open, fetch and value
    // access must each cope with having none.
    EXPECT_EQ(sql_Open(), SQLRC_NOMEM);
    EXPECT_EQ(sql_Fetch(), SQLRC_FETCH);
    EXPECT_STREQ(sql_ColumnValue(0), "");
    // The armed failure has been used up, so this query can allocate a descriptor again without a
    // new sql_Init.
    EXPECT_EQ(query("SELECT " + kTen + ", c10 FROM wide WHERE c0 = 1"), 11);
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(10), "long");
}

TEST_F(SqlLayer, FailedBufferGrowthFetchesOnlyTheEntriesBefore)
{
    int cols = 0;
    ASSERT_EQ(sql_ExecSql(nullptr, &cols, "SELECT c1, c2, c9 FROM wide WHERE c0 = 1"), 0);
    // Armed between the two calls because the value buffers are allocated in sql_Open. Counting
    // from there, the first item gets its buffer, the second fails, and the third is not reached.
    sql_TestFailAllocation(2);  // the buffer of the second item
    EXPECT_EQ(sql_Open(), SQLRC_NOMEM);
    // The fetch is limited to the entries that were set up, so it still works and delivers the
    // first column. The other two read as empty.
    ASSERT_EQ(sql_Fetch(), 0);
    EXPECT_STREQ(sql_ColumnValue(0), "a");
    EXPECT_STREQ(sql_ColumnValue(1), "");
    EXPECT_STREQ(sql_ColumnValue(2), "");
}

TEST_F(SqlLayer, TraceOfOneQuery)
{
    // Taken after SetUp, so whatever the fixture caused to be logged does not appear in the
    // comparison.
    size_t mark = traceMark();
    int rows = 0, cols = 0;
    ASSERT_EQ(sql_ExecSql(&rows, &cols, "SELECT c0 FROM wide WHERE c0 = %d", 1), 0);
    ASSERT_EQ(sql_Open(), 0);
    ASSERT_EQ(sql_Fetch(), 0);
    // Called for its absence from the trace: the expected lines contain nothing for reading a
    // value.
    sql_ColumnValue(0);
    ASSERT_EQ(sql_Fetch(), SQLRC_NOMOREROWS);
    ASSERT_EQ(sql_Close(), 0);
    ASSERT_EQ(sql_Rollback(), 0);
    EXPECT_EQ(traceSince(mark), (std::vector<std::string>{
                                    "{ sql_vExecSql \"SELECT c0 FROM wide WHERE c0 = 1\"",
                                    "} sql_vExecSql returning 0",
                                    "{ sql_Open",
                                    "} sql_Open returning 0",
                                    "{ sql_Fetch",
                                    "  sql_Fetch sqlcode = 0",
                                    "} sql_Fetch returning 0",
                                    "{ sql_Fetch",
                                    "  sql_Fetch sqlcode = 1403",
                                    "} sql_Fetch returning -19",
                                    "{ sql_Close",
                                    "} sql_Close returning 0",
                                    "{ sql_Rollback",
                                    "} sql_Rollback returning 0 - sqlcode = 0",
                                }));
}

TEST_F(SqlLayer, TraceOfTransactionsAndExecImmediate)
{
    size_t mark = traceMark();
    // With 1 no read-only request is made, so the trace has no status line for it. It also leaves
    // the transaction fresh, since the read-only call right after it succeeds.
    ASSERT_EQ(sql_BeginTransaction(1), 0);
    ASSERT_EQ(sql_BeginTransaction(0), 0);
    ASSERT_EQ(sql_Commit(), 0);
    EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "DELETE FROM %s", "nowhere"), SQLRC_OPEN);
    // Read before the comparison because the code for an unknown table comes from SQLite and is
    // built into the expected line.
    int code = sql_Sqlcode();
    EXPECT_EQ(traceSince(mark), (std::vector<std::string>{
                                    "{ sql_BeginTransaction",
                                    "} sql_BeginTransaction returning 0",
                                    "{ sql_BeginTransaction",
                                    "  set transaction status 0",
                                    "} sql_BeginTransaction returning 0",
                                    "{ sql_Commit",
                                    "} sql_Commit returning 0 - sqlcode = 0",
                                    "{ sql_vExecImmediateSql \"DELETE FROM nowhere\"",
                                    "  sql_ExecImmediateSql error " + std::to_string(code),
                                    "} sql_vExecImmediateSql returning -16",
                                }));
}

TEST_F(SqlLayer, TraceOfFailedSteps)
{
    struct {
        SqlcOp op;
        int nth;
        std::vector<std::string> lines;
    } cases[] = {
        {SqlcOp::Prepare,
         1,
         {"  sql_ExecSql error -4242 on prepare", "} sql_vExecSql returning -15"}},
        {SqlcOp::Open, 1, {"  sql_ExecSql error -4242 on open", "} sql_vExecSql returning -16"}},
        // The describe lines close a level of their own before the closing line.
        {SqlcOp::Describe,
         1,
         {"} sql_ExecSql error -4242 on describe", "} sql_vExecSql returning -17"}},
        {SqlcOp::Describe,
         2,
         {"} sql_ExecSql returning -4242 on redescribe", "} sql_vExecSql returning -17"}},
    };
    for (auto &c : cases) {
        sqlc_TestFail(c.op, c.nth, -4242);
        size_t mark = traceMark();
        // Twelve columns against ten entries, so every case can reach the second describe. The
        // cases for the earlier steps stop before it.
        sql_ExecSql(nullptr, nullptr, "SELECT %s, c10, c11 FROM wide", kTen.c_str());
        // The opening line is the same for all cases, so the table holds just the lines that
        // differ and this one is put in front.
        c.lines.insert(c.lines.begin(),
                       "{ sql_vExecSql \"SELECT " + kTen + ", c10, c11 FROM wide\"");
        EXPECT_EQ(traceSince(mark), c.lines);
        sql_DeInit();  // the next case starts with a descriptor of 10 entries again
        ASSERT_EQ(sql_Init(db_.c_str()), 0);
    }
}

TEST_F(SqlLayer, TraceOffWritesNothing)
{
    DMSLog_DebugOff();
    // Taken with the trace already off, so that even a late line from the query would count as
    // new.
    size_t mark = traceMark();
    query("SELECT c0 FROM wide");
    rows(1);
    // The switch outlives the test, so it is set back before the check and before TearDown.
    DMSLog_DebugOn();
    EXPECT_EQ(traceSince(mark).size(), 0u);
}

// Stands outside the SqlLayer fixture, whose SetUp would already have connected to an existing
// file.
TEST(SqlLayerInit, MissingFileGivesConnectAndCreatesNothing)
{
    TempDir dir;
    DMSLogFileName((dir / "trace").c_str());
    const std::string path = dir / "absent.db";
    EXPECT_EQ(sql_Init(path.c_str()), SQLRC_CONNECT);
    EXPECT_NE(sql_Sqlcode(), 0);
    EXPECT_FALSE(dmstest::exists(path));
    EXPECT_EQ(sql_DeInit(), SQLRC_COMMIT) << "there is no connection to commit";
    EXPECT_FALSE(dmstest::exists(dir / "trace")) << "sql_Init writes no trace line";
}

// A case arms either one client step or one allocation of the layer. SqlcOp::Count and 0 mark the
// kind that is not used.
struct InitCase {
    const char *name;
    SqlcOp clientOp;      // Count: none
    int layerAllocation;  // 0: none
    int expected;
};

void PrintTo(const InitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SqlLayerFailedInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(SqlLayerFailedInit, GivesItsCodeAndDeInitCleansUp)
{
    const InitCase &c = GetParam();
    TempDir dir;
    DMSLogFileName((dir / "trace").c_str());
    const std::string path = dir / "dms.db";
    sqltest::makeDatabase(path, kSchema);
    if (c.clientOp != SqlcOp::Count)
        sqlc_TestFail(c.clientOp, 1, -4242);
    sql_TestFailAllocation(c.layerAllocation);
    EXPECT_EQ(sql_Init(path.c_str()), c.expected);
    // Disarms the step that was armed. Count is not a step, so for the cases without one the call
    // is pointed at Connect, where nothing was armed.
    sqlc_TestFail(c.clientOp == SqlcOp::Count ? SqlcOp::Connect : c.clientOp, 0, 0);
    sql_TestFailAllocation(0);
    EXPECT_EQ(sql_DeInit(), 0) << "the connection stays open after a failure past the connect";
    // A second connect without a release would be refused, so this success proves that sql_DeInit
    // really ended the half-made session.
    ASSERT_EQ(sql_Init(path.c_str()), 0);
    EXPECT_EQ(sql_DeInit(), 0);
}

// The numbers follow the order of the layer's own allocations in sql_Init. The first, one in the
// middle and a late one are tried, so the clean-up meets different amounts of finished work.
INSTANTIATE_TEST_SUITE_P(
    Steps, SqlLayerFailedInit,
    ::testing::Values(InitCase{"dateformat", SqlcOp::SetDateFormat, 0, SQLRC_CONNECT},
                      InitCase{"descriptor", SqlcOp::AllocDescriptor, 0, SQLRC_NOMEM},
                      InitCase{"lengthtable", SqlcOp::Count, 1, SQLRC_NOMEM},
                      InitCase{"indicator", SqlcOp::Count, 5, SQLRC_NOMEM},
                      InitCase{"statement", SqlcOp::Count, 12, SQLRC_NOMEM}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SqlLayerDeInit, FailedCommitStillEndsTheConnectionAndFreesTheBuffers)
{
    TempDir dir;
    DMSLogFileName((dir / "trace").c_str());
    const std::string path = dir / "dms.db";
    sqltest::makeDatabase(path, kSchema);
    ASSERT_EQ(sql_Init(path.c_str()), 0);
    ASSERT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "INSERT INTO log VALUES (1, 'kept')"), 0);
    sqlc_TestFail(SqlcOp::CommitRelease, 1, -4242);
    EXPECT_EQ(sql_DeInit(), SQLRC_COMMIT);
    // The commit did not take place, so ending the connection discards the inserted row.
    EXPECT_EQ(sqltest::queryOne(path, "SELECT count(*) FROM log"), "0");
    // Works only if the failed sql_DeInit gave up the connection all the same, since the client
    // refuses a second one.
    ASSERT_EQ(sql_Init(path.c_str()), 0);
    ASSERT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "INSERT INTO log VALUES (1, 'kept')"), 0);
    EXPECT_EQ(sql_DeInit(), 0);
    EXPECT_EQ(sqltest::queryOne(path, "SELECT count(*) FROM log"), "1")
        << "the closing commit keeps the work";
}

// Run under the sanitizer build, this shows that nothing of the descriptor, its indicators
// and buffers, or the statement buffer outlives sql_DeInit.
TEST(SqlLayerDeInit, RepeatedSessionsWithGrowingDescriptorsLeaveNothingBehind)
{
    TempDir dir;
    DMSLogFileName((dir / "trace").c_str());
    // Keeps the three sessions from writing a trace line for every call. It is turned on again at
    // the end because the setting is shared with other tests.
    DMSLog_DebugOff();
    const std::string path = dir / "dms.db";
    sqltest::makeDatabase(path, kSchema);
    for (int session = 0; session < 3; ++session) {
        ASSERT_EQ(sql_Init(path.c_str()), 0);
        ASSERT_EQ(
            sql_ExecSql(nullptr, nullptr,
                        "SELECT c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12 FROM wide"),
            0);
        ASSERT_EQ(sql_Open(), 0);
        // The result is not looked at. Fetching to the end just makes sure that the buffers have
        // been used before they are freed.
        while (sql_Fetch() == 0) {
        }
        ASSERT_EQ(sql_DeInit(), 0);
    }
    DMSLog_DebugOn();
}

}  // namespace
