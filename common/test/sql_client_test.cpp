// SQL client over SQLite: connect, describe of declared types, delivery of values and dates,
// statement limits, rows processed, and the transaction rules.
#include "sql_client.h"

#include "dmstest.h"
#include "sql_testing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dmstest::TempDir;

// A descriptor with one value buffer and indicator per entry, each buffer followed by guard
// bytes that no fetch may touch.
class Fetcher {
public:
    // These bytes lie behind the size that deliverAs reports. A fetch that writes a terminator or
    // a value too far changes at least one of them, unless it happens to write the guard byte
    // itself.
    static constexpr size_t kGuard = 8;
    static constexpr char kGuardByte = '#';

    // The descriptor keeps raw pointers into buffers_ and indicators_, so neither vector may be
    // resized after construction. Indicators start at 7, a value the tests never expect, which
    // lets a written 0 or -1 be told from an untouched one.
    Fetcher(int entries, uint32_t bufferSize)
        : d_(sqlc_AllocDescriptor(entries, 30, 30)), size_(bufferSize),
          buffers_(static_cast<size_t>(entries), std::string(bufferSize + kGuard, kGuardByte)),
          indicators_(static_cast<size_t>(entries), 7)
    {
        for (int i = 0; i < entries; ++i) {
            d_->values[i] = buffers_[static_cast<size_t>(i)].data();
            d_->indicators[i] = &indicators_[static_cast<size_t>(i)];
        }
    }
    ~Fetcher() { sqlc_FreeDescriptor(d_); }
    // A copy would free the same descriptor twice and its pointers would still lead into the
    // buffers of the first object.
    Fetcher(const Fetcher &) = delete;
    Fetcher &operator=(const Fetcher &) = delete;

    SqlcDescriptor *d() { return d_; }
    // Asks for every entry in form type with the whole buffer.
    void deliverAs(uint16_t type)
    {
        // The entry count is raised to the full capacity here. Tests that describe set entries
        // themselves instead, since a describe compares it with the number of items.
        d_->entries = d_->capacity;
        for (int i = 0; i < d_->capacity; ++i) {
            d_->types[i] = type;
            d_->lengths[i] = size_;
        }
    }
    // Reads up to the first zero byte. A buffer that no fetch has written gives back all its
    // filler characters, guards included, so it cannot pass for an empty value.
    std::string text(int i) const { return buffers_[static_cast<size_t>(i)].c_str(); }
    const unsigned char *bytes(int i) const
    {
        return reinterpret_cast<const unsigned char *>(buffers_[static_cast<size_t>(i)].data());
    }
    int16_t indicator(int i) const { return indicators_[static_cast<size_t>(i)]; }
    bool guardsIntact() const
    {
        // The search starts at size_, the first guard position. With a size of 6 it looks at
        // positions 6 to 13 and leaves the delivered value itself alone.
        for (const std::string &b : buffers_)
            if (b.find_first_not_of(kGuardByte, size_) != std::string::npos)
                return false;
        return true;
    }

private:
    SqlcDescriptor *d_;
    uint32_t size_;
    std::vector<std::string> buffers_;
    std::vector<int16_t> indicators_;
};

// Gives each test a fresh database file and an open connection. The client is used through free
// functions without a handle, so its state outlives a fixture object and has to be put back in
// TearDown.
class SqlClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = dir_ / "dms.db";
        // The three rows cover a stamp written as a number, a stamp written as text, and NULL in
        // both nullable positions. Many tests count on exactly three rows with the ids 1 to 3.
        sqltest::makeDatabase(db_, "CREATE TABLE t (id NUMBER(10), name VARCHAR2(20), made DATE);"
                                   "INSERT INTO t VALUES (1, 'one', 20000229130509);"
                                   "INSERT INTO t VALUES (2, 'two', '19990101000000');"
                                   "INSERT INTO t VALUES (3, NULL, NULL);");
        // A fatal failure here makes the test framework skip the test body, while TearDown still
        // runs.
        ASSERT_EQ(sqlc_Connect(db_.c_str()), SQLC_OK) << sqlc_Status()->message;
    }
    void TearDown() override
    {
        // Failures armed with sqlc_TestFail would otherwise reach into the next test. They are
        // cleared before the release below, so that an armed failure cannot hit the release
        // itself.
        for (int op = 0; op < static_cast<int>(SqlcOp::Count); ++op)
            sqlc_TestFail(static_cast<SqlcOp>(op), 0, 0);
        sqlc_CommitRelease();
    }
    int prepare(const std::string &text)
    {
        return sqlc_Prepare(text.c_str(), static_cast<int>(text.size()));
    }
    int exec(const std::string &text)
    {
        return sqlc_ExecImmediate(text.c_str(), static_cast<int>(text.size()));
    }
    int code() const { return sqlc_Status()->code; }

    TempDir dir_;
    std::string db_;
};

TEST(SqlClientConnect, MissingFileFailsAndCreatesNothing)
{
    TempDir dir;
    const std::string path = dir / "absent.db";
    EXPECT_NE(sqlc_Connect(path.c_str()), SQLC_OK);
    // A failed connect must leave a message to read, even though there is no connection it could
    // belong to.
    EXPECT_STRNE(sqlc_Status()->message, "");
    EXPECT_FALSE(dmstest::exists(path));
    EXPECT_NE(sqlc_CommitRelease(), SQLC_OK) << "no connection may be left";
}

TEST(SqlClientConnect, FileThatIsNoDatabaseFails)
{
    TempDir dir;
    const std::string path = dir / "text.db";
    dmstest::writeFile(path, "this is not a database file, only some text that is long enough\n");
    // SQLite opens a file without reading it, so opening alone would succeed here. The test asks
    // the connect itself to notice the wrong content, not the first statement after it.
    EXPECT_NE(sqlc_Connect(path.c_str()), SQLC_OK);
    EXPECT_NE(sqlc_CommitRelease(), SQLC_OK);
}

TEST(SqlClientConnect, ReservedNamesAreOrdinaryPathsAndMakeNoDatabase)
{
    TempDir dir;
    // The names below are relative. Working inside the empty directory means that a file created
    // by mistake shows up in the is_empty check.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // To SQLite these names mean a database in memory, a temporary database, and a URI that
    // creates its file. Here each must be taken as a plain path to a file that does not exist.
    for (const char *name : {":memory:", "", "file:x.db?mode=rwc"}) {
        EXPECT_NE(sqlc_Connect(name), SQLC_OK) << name;
        // Should a connect succeed after all, this ends it, so that the next name is not refused
        // merely for being a second connection.
        sqlc_CommitRelease();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Leaves the directory before dir removes it, so later tests do not run in a working directory
    // that is gone.
    ASSERT_EQ(chdir("/"), 0);
}

// Another process that holds the exclusive lock of a database file, as a writer does while it
// commits: from construction until holdMs have passed or the object goes.
class LockHolder {
public:
    // Returns after the child has answered, so the lock is already held when locked() is true. If
    // a pipe or the fork fails, locked_ stays false and the test stops at its assertion.
    LockHolder(const std::string &path, int holdMs)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        // The child opens its own SQLite connection after the fork, because a connection must not
        // be carried across one.
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child has to drop its copy of the write end. While that stayed open, the
            // parent's close would not end the pipe and the child would wait out the whole of
            // holdMs.
            close(release[1]);
            // _exit keeps the child from running the exit handlers and flushing the output buffers
            // it inherited from the test program.
            _exit(holdLock(path, holdMs, ready[1], release[0]));
        }
        // With the parent's copy of the write end closed, a child that dies without answering
        // makes the read below return 0 instead of blocking for ever.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char answer = 0;
        locked_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'L';
        close(ready[0]);
    }
    ~LockHolder()
    {
        // Closing comes before waiting. It wakes the child at once, whereas waiting first would
        // last until holdMs had run out. The wait also collects the child, so no zombie process
        // stays.
        if (release_ >= 0)
            close(release_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool locked() const { return locked_; }

private:
    // The child: takes the lock, says 'L' (or 'F' when it could not), and lets go after holdMs
    // or as soon as the parent closes its end of the release pipe.
    static int holdLock(const std::string &path, int holdMs, int readyFd, int releaseFd)
    {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        const char answer = ok ? 'L' : 'F';
        // If the answer cannot be delivered, nobody is waiting for the lock, so the hold is
        // skipped and the child ends with status 1.
        if (write(readyFd, &answer, 1) != 1)
            ok = false;
        if (ok) {
            pollfd release = {releaseFd, POLLIN, 0};
            // Nothing is ever written to the release pipe. The poll returns either on the timeout
            // or because the other end was closed.
            poll(&release, 1, holdMs);
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return ok ? 0 : 1;
    }

    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

struct LockCase {
    const char *name;
    int holdMs;
    int code;           // of the connect
    long minMs, maxMs;  // how long the connect may take
};

// The test framework calls this to print a parameter. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const LockCase &c, std::ostream *os)
{
    *os << c.name;
}

class SqlClientLocked : public ::testing::TestWithParam<LockCase> {};

TEST_P(SqlClientLocked, ConnectWaitsForTheLockUpToTheLimit)
{
    const LockCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "dms.db";
    sqltest::makeDatabase(path, "CREATE TABLE t (id NUMBER(10))");
    // Declared after dir and therefore destroyed before it: the child has let go of the file and
    // ended by the time the directory is removed.
    LockHolder holder(path, c.holdMs);
    ASSERT_TRUE(holder.locked());
    // The clock starts after the child has reported its lock, so part of the hold may already be
    // over. That is why a hold of 1500 ms is paired with a lower bound of 1400 ms.
    auto start = std::chrono::steady_clock::now();
    int code = sqlc_Connect(path.c_str());
    long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    // The expected code of the long hold is -SQLITE_BUSY: SQLite's own result codes come back
    // negated, which sets them apart from SQLC_NOTFOUND, the positive 1403.
    EXPECT_EQ(code, c.code) << sqlc_Status()->message;
    EXPECT_GE(tookMs, c.minMs);
    EXPECT_LE(tookMs, c.maxMs);
    sqlc_CommitRelease();
}

// A commit's lock lasts a moment: the connect outwaits it. One held longer fails the connect
// with SQLite's "busy" after about the limit, well before the lock ends.
INSTANTIATE_TEST_SUITE_P(
    Locks, SqlClientLocked,
    ::testing::Values(LockCase{"released_within_the_limit", 1500, SQLC_OK, 1400,
                               SQLC_BUSY_TIMEOUT_MS - 1000},
                      LockCase{"held_past_the_limit", SQLC_BUSY_TIMEOUT_MS + 5000, -SQLITE_BUSY,
                               SQLC_BUSY_TIMEOUT_MS - 100, SQLC_BUSY_TIMEOUT_MS + 3000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SqlClient, SecondConnectIsRefused)
{
    // The client holds one connection at a time, and SetUp has already made it. The refusal uses
    // the same code as a call without a connection, so the code alone does not tell the two apart.
    EXPECT_EQ(sqlc_Connect(db_.c_str()), SQLC_ENOTCONNECTED);
}

struct DeclaredCase {
    const char *declared;
    uint16_t type;
    uint32_t length;  // for NUMBER: checked through precision and scale instead
    int precision, scale;
};

void PrintTo(const DeclaredCase &c, std::ostream *os)
{
    *os << c.declared;
}

// Joins the connected fixture with the parameter, so each declared type is tried in a database of
// its own and the table name d can be used again.
class SqlClientDescribe : public SqlClient, public ::testing::WithParamInterface<DeclaredCase> {};

TEST_P(SqlClientDescribe, TypeAndLength)
{
    const DeclaredCase &c = GetParam();
    SCOPED_TRACE(c.declared);
    ASSERT_EQ(exec(std::string("CREATE TABLE d (c ") + c.declared + ")"), SQLC_OK)
        << sqlc_Status()->message;
    ASSERT_EQ(prepare("SELECT c FROM d"), SQLC_OK);
    // The buffer size has no influence here: the statement is described but never opened or
    // fetched.
    Fetcher f(1, 8);
    f.d()->entries = 1;
    ASSERT_EQ(sqlc_Describe(f.d()), SQLC_OK);
    EXPECT_EQ(f.d()->found, 1);
    uint16_t type = f.d()->types[0];
    // The flag for NULL shares the word with the type code. It must be tested before
    // sqlc_ClearNull, which removes it in place from the local copy.
    EXPECT_TRUE(type & SQLC_NULL_PERMITTED);
    sqlc_ClearNull(&type);
    EXPECT_EQ(type, c.type);
    if (c.type == SQLC_TYPE_NUMBER) {
        int precision = -1, scale = -1;
        // For a NUMBER the length word holds precision and scale packed together, so comparing it
        // with a plain length would be meaningless. Starting both results at -1 shows that the
        // split wrote them.
        sqlc_SplitPrecision(f.d()->lengths[0], &precision, &scale);
        EXPECT_EQ(precision, c.precision);
        EXPECT_EQ(scale, c.scale);
    } else {
        EXPECT_EQ(f.d()->lengths[0], c.length);
    }
    EXPECT_STREQ(f.d()->itemNames, "c");
}

// Blanks and letter case in the declaration do not matter. CHAR without a size counts as 1,
// INTEGER as precision 38, and NUMBER or FLOAT without digits as 0 and 0. A length of 0 stands for
// no known limit, as with TEXT, ROWID or no type at all.
INSTANTIATE_TEST_SUITE_P(
    Types, SqlClientDescribe,
    ::testing::Values(DeclaredCase{"VARCHAR2(20)", SQLC_TYPE_VARCHAR2, 20, 0, 0},
                      DeclaredCase{"varchar(7)", SQLC_TYPE_VARCHAR2, 7, 0, 0},
                      DeclaredCase{"VARCHAR2 ( 2000 )", SQLC_TYPE_VARCHAR2, 2000, 0, 0},
                      DeclaredCase{"CHAR(3)", SQLC_TYPE_CHAR, 3, 0, 0},
                      DeclaredCase{"CHAR", SQLC_TYPE_CHAR, 1, 0, 0},
                      DeclaredCase{"NUMBER(10)", SQLC_TYPE_NUMBER, 0, 10, 0},
                      DeclaredCase{"NUMBER(10,2)", SQLC_TYPE_NUMBER, 0, 10, 2},
                      DeclaredCase{"NUMBER(5,-2)", SQLC_TYPE_NUMBER, 0, 5, -2},
                      DeclaredCase{"NUMBER", SQLC_TYPE_NUMBER, 0, 0, 0},
                      DeclaredCase{"FLOAT", SQLC_TYPE_NUMBER, 0, 0, 0},
                      DeclaredCase{"INTEGER", SQLC_TYPE_NUMBER, 0, 38, 0},
                      DeclaredCase{"DATE", SQLC_TYPE_DATE, 7, 0, 0},
                      DeclaredCase{"ROWID", SQLC_TYPE_ROWID, 0, 0, 0},
                      DeclaredCase{"TEXT", SQLC_TYPE_VARCHAR2, 0, 0, 0},
                      DeclaredCase{"", SQLC_TYPE_VARCHAR2, 0, 0, 0}));

TEST_F(SqlClient, ExpressionIsVarchar2OfLengthZeroAndMoreItemsThanEntriesAreNegated)
{
    ASSERT_EQ(prepare("SELECT max(made), id, name FROM t"), SQLC_OK);
    Fetcher f(2, 8);
    f.d()->entries = 2;
    ASSERT_EQ(sqlc_Describe(f.d()), SQLC_OK);
    // Three items meet two entries, so the count comes back as -3. The sign tells the caller to
    // allocate three entries and describe again, while the first two entries are filled in all the
    // same.
    EXPECT_EQ(f.d()->found, -3);
    // max(made) is computed, so SQLite reports no declared type for it, although made is a DATE
    // column.
    EXPECT_EQ(f.d()->types[0] & ~SQLC_NULL_PERMITTED, SQLC_TYPE_VARCHAR2);
    EXPECT_EQ(f.d()->lengths[0], 0u);
    EXPECT_EQ(f.d()->types[1] & ~SQLC_NULL_PERMITTED, SQLC_TYPE_NUMBER);
}

TEST_F(SqlClient, NonQueryDescribesNoItems)
{
    ASSERT_EQ(prepare("UPDATE t SET id = id"), SQLC_OK);
    Fetcher f(2, 8);
    f.d()->entries = 2;
    ASSERT_EQ(sqlc_Describe(f.d()), SQLC_OK);
    EXPECT_EQ(f.d()->found, 0);
}

TEST_F(SqlClient, FetchDeliversTextNullAndEndsWith1403Repeatedly)
{
    ASSERT_EQ(prepare("SELECT id, name, made FROM t ORDER BY id"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    Fetcher f(3, 32);
    f.deliverAs(SQLC_TYPE_STRING);
    // The empty texts in the third row are placeholders. For NULL the indicator of -1 is checked
    // and the buffer is not.
    const char *expected[3][3] = {
        {"1", "one", "20000229130509"}, {"2", "two", "19990101000000"}, {"3", "", ""}};
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(sqlc_Fetch(f.d()), SQLC_OK) << sqlc_Status()->message;
        // For a query the count grows with each fetched row, not once at the open.
        EXPECT_EQ(sqlc_Status()->rowsProcessed, row + 1);
        for (int col = 0; col < 3; ++col) {
            bool isNull = row == 2 && col > 0;
            EXPECT_EQ(f.indicator(col), isNull ? -1 : 0) << row << "," << col;
            if (!isNull) {
                EXPECT_EQ(f.text(col), expected[row][col]) << row << "," << col;
            }
        }
    }
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_NOTFOUND);
    // Stepping a finished SQLite statement runs it again from the start, so the client has to
    // remember the end by itself.
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_NOTFOUND) << "the query must not start again";
}

TEST_F(SqlClient, LongValuesAreCutToTheEntryLength)
{
    // SQLite does not enforce the 20 of VARCHAR2(20), so a value of 300 letters really is stored
    // and can reach the fetch.
    ASSERT_EQ(exec("INSERT INTO t VALUES (-1234567890123, '" + std::string(300, 'v') + "', NULL)"),
              SQLC_OK);
    ASSERT_EQ(prepare("SELECT id, name FROM t WHERE id < 0"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    // The length of 6 includes the terminator. Five characters arrive, so -1234567890123 becomes
    // "-1234", and the cut is neither an error nor rounded.
    Fetcher f(2, 6);
    f.deliverAs(SQLC_TYPE_STRING);
    ASSERT_EQ(sqlc_Fetch(f.d()), SQLC_OK);
    EXPECT_EQ(f.text(0), "-1234");
    EXPECT_EQ(f.text(1), "vvvvv");
    EXPECT_TRUE(f.guardsIntact());
}

struct DateCase {
    const char *stored;  // SQL literal stored into the DATE column
    bool valid;
    unsigned char bytes[7];
};

void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << c.stored;
}

class SqlClientDate : public SqlClient, public ::testing::WithParamInterface<DateCase> {};

TEST_P(SqlClientDate, SevenBytesOrFailedFetch)
{
    const DateCase &c = GetParam();
    SCOPED_TRACE(c.stored);
    // The literal goes into the statement as it stands, so a case decides for itself whether a
    // number, a text or a blob is stored.
    ASSERT_EQ(exec(std::string("INSERT INTO t VALUES (9, 'd', ") + c.stored + ")"), SQLC_OK);
    ASSERT_EQ(prepare("SELECT made FROM t WHERE id = 9"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    // The buffer is exactly as long as the date. A terminator added after the seven bytes would
    // land in the guards.
    Fetcher f(1, SQLC_DATE_LEN);
    f.deliverAs(SQLC_TYPE_DATE);
    int status = sqlc_Fetch(f.d());
    if (c.valid) {
        ASSERT_EQ(status, SQLC_OK) << sqlc_Status()->message;
        EXPECT_EQ(std::vector<unsigned char>(f.bytes(0), f.bytes(0) + 7),
                  std::vector<unsigned char>(c.bytes, c.bytes + 7));
    } else {
        EXPECT_EQ(status, SQLC_EBADDATE);
        EXPECT_STREQ(sqlc_Status()->message, "column 1 holds no date stamp YYYYMMDDHHMMSS");
    }
    EXPECT_TRUE(f.guardsIntact());
}

// Century and year are stored plus 100, hour, minute and second plus 1, month and day unchanged:
// 20000229130509 gives 120, 100, 2, 29, 14, 6, 10. The eleven digits 10101000000 are year 1 with
// its leading zeros lost, hence 100 and 101. The 29th of February fails for 1900, which was no
// leap year.
INSTANTIATE_TEST_SUITE_P(
    Stamps, SqlClientDate,
    ::testing::Values(DateCase{"20000229130509", true, {120, 100, 2, 29, 14, 6, 10}},
                      DateCase{"'19990101000000'", true, {119, 199, 1, 1, 1, 1, 1}},
                      DateCase{"99991231235959", true, {199, 199, 12, 31, 24, 60, 60}},
                      DateCase{"10101000000", true, {100, 101, 1, 1, 1, 1, 1}},
                      DateCase{"'2000-02-29 13:05:09'", false, {}},
                      DateCase{"20000230000000", false, {}}, DateCase{"19000229000000", false, {}},
                      DateCase{"19991301000000", false, {}}, DateCase{"19990101240000", false, {}},
                      DateCase{"19990101006000", false, {}}, DateCase{"123", false, {}},
                      DateCase{"-20000229130509", false, {}},
                      DateCase{"200002291305091", false, {}},
                      DateCase{"20000229130509.5", false, {}},
                      DateCase{"x'3230303030323239313330353039'", false, {}}));

TEST_F(SqlClient, DateEntryShorterThanSevenBytesFailsTheFetch)
{
    ASSERT_EQ(prepare("SELECT made FROM t WHERE id = 1"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    // Texts are cut to fit, but six of seven date bytes would be a different date, so a short
    // entry has to fail the fetch and write nothing past it.
    Fetcher f(1, SQLC_DATE_LEN - 1);
    f.deliverAs(SQLC_TYPE_DATE);
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_EBADDATE);
    EXPECT_TRUE(f.guardsIntact());
}

TEST_F(SqlClient, StatementTextLimits)
{
    // "SELECT 1" has 8 characters, so the padding brings the text to exactly SQLC_TEXT_MAX, the
    // longest that is accepted.
    std::string longest = "SELECT 1" + std::string(SQLC_TEXT_MAX - 8, ' ');
    EXPECT_EQ(prepare(longest), SQLC_OK);
    // The length passed is far greater than the literal, so it has to be refused before any of the
    // text is read.
    EXPECT_EQ(sqlc_Prepare("SELECT 1", SQLC_TEXT_MAX + 1), SQLC_ETOOLONG);
    EXPECT_STREQ(sqlc_Status()->message, "statement text longer than 4095 characters");
    EXPECT_EQ(sqlc_Open(), SQLC_ENOSTATEMENT) << "a refused prepare leaves no statement";
    EXPECT_EQ(sqlc_ExecImmediate("SELECT 1", SQLC_TEXT_MAX + 1), SQLC_ETOOLONG);
    EXPECT_EQ(sqlc_Prepare("SELECT 1", -1), SQLC_ENOSTATEMENT);
    EXPECT_EQ(prepare("  "), SQLC_ENOSTATEMENT);
    EXPECT_EQ(prepare("SELECT 1; DELETE FROM t"), SQLC_EMULTIPLE);
    EXPECT_EQ(exec("DELETE FROM t WHERE id = 1; DELETE FROM t"), SQLC_EMULTIPLE);
    // Text after the first statement is refused when it holds another statement. A comment does
    // not count as one.
    EXPECT_EQ(prepare("SELECT 1; -- trailing comment"), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "3");
}

TEST_F(SqlClient, MessageIsCutToSeventyCharacters)
{
    // The unknown table name alone has 100 characters, so SQLite's message that quotes it must
    // exceed the limit.
    EXPECT_NE(prepare("SELECT * FROM " + std::string(100, 'n')), SQLC_OK);
    EXPECT_EQ(sqlc_Status()->messageLength, SQLC_MESSAGE_MAX);
    EXPECT_EQ(std::strlen(sqlc_Status()->message), static_cast<size_t>(SQLC_MESSAGE_MAX));
}

TEST_F(SqlClient, RowsProcessedByNonQueries)
{
    // The order matters, since SQLite keeps its change count across statements that change no
    // rows. CREATE TABLE after the one-row INSERT must report 0 and not that earlier 1.
    struct {
        const char *sql;
        long rows;
    } cases[] = {
        {"UPDATE t SET name = 'x' WHERE id < 3", 2},
        {"INSERT INTO t VALUES (4, 'four', NULL)", 1},
        {"CREATE TABLE other (a NUMBER)", 0},
        {"DELETE FROM t WHERE id = 99", 0},
        {"SELECT * FROM t", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(exec(c.sql), SQLC_OK) << c.sql << ": " << sqlc_Status()->message;
        EXPECT_EQ(sqlc_Status()->rowsProcessed, c.rows) << c.sql;
    }
    ASSERT_EQ(prepare("DELETE FROM t WHERE id <= 2"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    // A prepared statement that is no query does its work in sqlc_Open. The ids 1 and 2 are still
    // there after the cases above, hence two rows.
    EXPECT_EQ(sqlc_Status()->rowsProcessed, 2);
}

TEST_F(SqlClient, ExecImmediateLeavesTheOpenCursor)
{
    ASSERT_EQ(prepare("SELECT id FROM t ORDER BY id"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    Fetcher f(1, 8);
    f.deliverAs(SQLC_TYPE_STRING);
    ASSERT_EQ(sqlc_Fetch(f.d()), SQLC_OK);
    // Changes the schema while the cursor stands on its first row. The next fetch must go on with
    // the second row, neither failing nor starting over.
    ASSERT_EQ(exec("CREATE TABLE other (a NUMBER)"), SQLC_OK);
    ASSERT_EQ(sqlc_Fetch(f.d()), SQLC_OK);
    EXPECT_EQ(f.text(0), "2");
}

TEST_F(SqlClient, ReadOnlyTransactionRefusesWritesUntilItEnds)
{
    ASSERT_EQ(sqlc_SetReadOnly(), SQLC_OK);
    EXPECT_EQ(exec("INSERT INTO t VALUES (5, 'five', NULL)"), SQLC_EREADONLY);
    // Preparing a write is allowed in a read-only transaction. The refusal comes when the
    // statement would run, at the open.
    ASSERT_EQ(prepare("DELETE FROM t"), SQLC_OK);
    EXPECT_EQ(sqlc_Open(), SQLC_EREADONLY);
    EXPECT_EQ(exec("CREATE TABLE other (a NUMBER)"), SQLC_EREADONLY);
    EXPECT_EQ(exec("SELECT * FROM t"), SQLC_OK);
    EXPECT_EQ(sqlc_SetReadOnly(), SQLC_ENOTFIRST);
    ASSERT_EQ(sqlc_Rollback(), SQLC_OK);
    EXPECT_EQ(exec("INSERT INTO t VALUES (5, 'five', NULL)"), SQLC_OK);
    ASSERT_EQ(sqlc_Commit(), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "4");
}

TEST_F(SqlClient, SetReadOnlyOnlyFirstInATransaction)
{
    struct {
        const char *first;  // statement run before, or null
        const char *end;    // "commit", "rollback" or null between the two
        int expected;
    } cases[] = {
        {nullptr, nullptr, SQLC_OK},
        {"SELECT 1", nullptr, SQLC_ENOTFIRST},
        {"SELECT 1", "commit", SQLC_OK},
        {"UPDATE t SET id = id", "rollback", SQLC_OK},
    };
    for (const auto &c : cases) {
        if (c.first) {
            ASSERT_EQ(exec(c.first), SQLC_OK);
        }
        if (c.end) {
            ASSERT_EQ(std::string(c.end) == "commit" ? sqlc_Commit() : sqlc_Rollback(), SQLC_OK);
        }
        EXPECT_EQ(sqlc_SetReadOnly(), c.expected)
            << (c.first ? c.first : "-") << " " << (c.end ? c.end : "-");
        // Ends the transaction of this case, read-only or not, so that the next one begins with
        // nothing run before it.
        ASSERT_EQ(sqlc_Rollback(), SQLC_OK);
    }
}

TEST_F(SqlClient, CommitKeepsAndRollbackDiscardsAndBothCloseTheCursor)
{
    ASSERT_EQ(exec("DELETE FROM t WHERE id = 1"), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "3")
        << "nothing is committed on its own";
    ASSERT_EQ(sqlc_Commit(), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "2");
    ASSERT_EQ(exec("DELETE FROM t"), SQLC_OK);
    ASSERT_EQ(sqlc_Rollback(), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "2");

    Fetcher f(1, 8);
    f.deliverAs(SQLC_TYPE_STRING);
    ASSERT_EQ(prepare("SELECT id FROM t"), SQLC_OK);
    ASSERT_EQ(sqlc_Open(), SQLC_OK);
    ASSERT_EQ(sqlc_Commit(), SQLC_OK);
    // The end of the transaction takes the cursor away but not the prepared statement, so the
    // fetch reports a missing cursor and a new open works without another prepare.
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_ENOTOPEN);
    ASSERT_EQ(sqlc_Open(), SQLC_OK) << "the statement stays prepared";
    ASSERT_EQ(sqlc_Rollback(), SQLC_OK);
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_ENOTOPEN);
}

TEST_F(SqlClient, CommitReleaseCommitsAndEnds)
{
    ASSERT_EQ(exec("DELETE FROM t WHERE id = 3"), SQLC_OK);
    ASSERT_EQ(sqlc_CommitRelease(), SQLC_OK);
    EXPECT_EQ(sqltest::queryOne(db_, "SELECT count(*) FROM t"), "2");
    EXPECT_EQ(exec("SELECT 1"), SQLC_ENOTCONNECTED);
    ASSERT_EQ(sqlc_Connect(db_.c_str()), SQLC_OK);
}

TEST_F(SqlClient, OperationsWithoutWhatTheyNeedFail)
{
    Fetcher f(1, 8);
    f.deliverAs(SQLC_TYPE_STRING);
    EXPECT_EQ(sqlc_Open(), SQLC_ENOSTATEMENT);
    EXPECT_EQ(sqlc_Describe(f.d()), SQLC_ENOSTATEMENT);
    EXPECT_EQ(sqlc_Fetch(f.d()), SQLC_ENOTOPEN);
    // No cursor is open here either, yet the missing descriptor is what gets reported, so that
    // check comes first.
    EXPECT_EQ(sqlc_Fetch(nullptr), SQLC_ENODESCRIPTOR);
    EXPECT_EQ(sqlc_Describe(nullptr), SQLC_ENODESCRIPTOR);
    ASSERT_EQ(sqlc_CommitRelease(), SQLC_OK);
    EXPECT_EQ(sqlc_SetDateFormat(), SQLC_ENOTCONNECTED);
    EXPECT_EQ(prepare("SELECT 1"), SQLC_ENOTCONNECTED);
    EXPECT_EQ(sqlc_Commit(), SQLC_ENOTCONNECTED);
    EXPECT_EQ(sqlc_SetReadOnly(), SQLC_ENOTCONNECTED);
    // After the release the client can connect again, and TearDown finds the connection it expects
    // to end.
    ASSERT_EQ(sqlc_Connect(db_.c_str()), SQLC_OK);
}

TEST_F(SqlClient, InjectedFailureHitsTheNthCallOnly)
{
    sqlc_TestFail(SqlcOp::Commit, 2, -77);
    EXPECT_EQ(sqlc_Commit(), SQLC_OK);
    EXPECT_EQ(sqlc_Commit(), -77);
    EXPECT_STREQ(sqlc_Status()->message, "injected failure");
    // The armed failure is used up by the call it hits, so the third commit works without being
    // disarmed.
    EXPECT_EQ(sqlc_Commit(), SQLC_OK);
    // This operation returns a pointer and has no code to give, so the failure shows as null and
    // the code passed does not matter.
    sqlc_TestFail(SqlcOp::AllocDescriptor, 1, 0);
    EXPECT_EQ(sqlc_AllocDescriptor(3, 30, 30), nullptr);
}

}  // namespace
