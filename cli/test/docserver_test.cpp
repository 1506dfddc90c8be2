// End to end: the client library against the stand-in document server of the test bed, on
// a sample database in a private folder.
#include <csignal>
#include <ctime>
#include <sqlite3.h>
#include <sys/wait.h>

#include "client_fixture.h"

namespace {

// Runs the client library against a Python document server started as a child process, with a
// freshly built SQLite database for each test. The fixture creates the database first; a test then
// calls startAndLogOn, sends a statement with DMSExec and reads the result through get or one of
// the helpers built on it. The server picks its port and reports it in a file, so the client's ini
// file can only be written once the server is up. The session id in id_ and the process id in
// server_ tie these steps together.
constexpr int kStartSeconds = 10;
constexpr int kExtraUsers = 200;

std::string docserverScript()
{
    return std::string(DMS_TESTBED_DIR) + "/docserver/docserver.py";
}
std::string workflowScript()
{
    return std::string(DMS_TESTBED_DIR) + "/sampledb/mkworkflow.py";
}

// Returns the child's process id, or -1 when fork fails. A program that can't be started is not
// seen here: the child then ends with status 127.
pid_t spawn(const std::vector<std::string> &argv)
{
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        // execvp returns only on failure. _exit then ends the child at once, so it neither runs on
        // into the tests nor flushes output buffers copied from the parent.
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

// Gives "user1000" for 0 and "user1199" for 199; with the same number of digits throughout, text
// order equals number order.
std::string userName(int i)
{
    return "user" + std::to_string(1000 + i);
}

class CliDocServer : public ClientTest {
protected:
    // The script has to finish before addUsers, which inserts into the "User" table it creates. A
    // failed assertion here keeps the test body from running, but TearDown still runs.
    void SetUp() override
    {
        ClientTest::SetUp();
        const int status = dmstest::waitChild(spawn({DMS_PYTHON, workflowScript(), db_}), 30);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mkworkflow failed";
        addUsers();
    }

    // Ends the client's sessions while the server is still there, then stops the server. The check
    // on server_ matters: kill with -1 would signal every process this user may signal.
    void TearDown() override
    {
        ClientTest::TearDown();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            dmstest::waitChild(server_, 10);
        }
    }

    // Sends all inserts as one transaction, so SQLite commits once instead of 200 times. The
    // generated names hold no quotes and need no escaping.
    void addUsers()
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        std::string sql = "BEGIN;";
        for (int i = 0; i < kExtraUsers; ++i)
            sql += "INSERT INTO \"User\" VALUES ('" + userName(i) + "', 'x', '" + userName(i) +
                   "@example.com');";
        sql += "COMMIT;";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Starts the server with the options, writes the client's ini file and logs on.
    void startAndLogOn(const std::vector<std::string> &options, const std::string &iniLines = "",
                       const char *user = "DMS", const char *password = "dms-pw", int expected = 0)
    {
        std::vector<std::string> argv = {
            DMS_PYTHON, docserverScript(), "--port-file", portFile_, "--idle-timeout",
            "20",       "--log",           log_,          db_};
        argv.insert(argv.end(), options.begin(), options.end());
        server_ = spawn(argv);
        // Catches only a failed fork; a server that can't start shows up below as a port that
        // never arrives.
        ASSERT_GT(server_, 0);
        std::string port;
        // 10 * 100 = 1000 tries with a pause of 10 ms each, so about ten seconds at most.
        for (int i = 0; i < kStartSeconds * 100 && port.empty(); ++i) {
            port = dmstest::readFile(portFile_);
            if (port.empty())
                usleep(10000);
        }
        ASSERT_FALSE(port.empty()) << "the document server did not start";
        // Cuts trailing newlines: in "5000\n" the last other character is at 3, so erasing starts
        // at 4. With newlines only, npos + 1 wraps to 0 and the whole text goes.
        port.erase(port.find_last_not_of("\n") + 1);
        writeIni("DMSHost=127.0.0.1\nDMSService=" + port + "\n" + iniLines);
        ASSERT_EQ(DMSInit(), 0);
        // A refused logon passes its code as expected. A failed assertion leaves only this helper,
        // not the calling test.
        ASSERT_EQ(DMSConnect(&id_, user, password), expected);
    }

    // On any non-zero result item becomes empty, so callers must look at the result to tell an
    // empty cell from the end.
    int get(int mode, std::string &item)
    {
        char buffer[256];
        const int r = DMSGetData(&id_, mode, buffer, sizeof buffer);
        item = r == 0 ? buffer : "";
        return r;
    }

    // Stops at the first non-zero result, whether end of data or error. The first two items are
    // the row count and the column count.
    std::vector<std::string> allItems()
    {
        std::vector<std::string> items;
        std::string item;
        while (get(DMS_NEXT_ITEM, item) == 0)
            items.push_back(item);
        return items;
    }

    // Every row, read by rows and columns.
    std::vector<std::vector<std::string>> allRows()
    {
        std::vector<std::vector<std::string>> rows;
        std::string item;
        // The first DMS_NEXT_ROW passes over the two counts and gives the first cell of a row; the
        // inner loop collects the rest until the row ends.
        while (get(DMS_NEXT_ROW, item) == 0) {
            rows.push_back({item});
            while (get(DMS_NEXT_COL, item) == 0)
                rows.back().push_back(item);
        }
        return rows;
    }

    // Must stay ahead of the paths below, since members are initialised in the order of
    // declaration.
    dmstest::TempDir work_;
    std::string db_ = work_ / "dms.db";
    std::string portFile_ = work_ / "port";
    std::string log_ = work_ / "server.log";
    // -1 means that no server was started, which TearDown relies on.
    pid_t server_ = -1;
    int32_t id_ = 0;
};

struct LookupCase {
    const char *name;
    const char *statement;
    std::vector<std::string> items;
};

// GoogleTest finds this by argument type and shows the case's name in place of the raw bytes.
void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliDocServerLookup : public CliDocServer, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(CliDocServerLookup, GivesCountsThenCells)
{
    const LookupCase &c = GetParam();
    startAndLogOn({});
    ASSERT_EQ(DMSExec(&id_, c.statement), 0);
    EXPECT_EQ(allItems(), c.items);
}

// Expected items are rows, columns, then cells. A search without a match still gives its column
// count: "0", "1". A quote inside a name is written twice.
const LookupCase kLookups[] = {
    {"mail_address",
     "List User(MailAddress) where UserName = 'bob'",
     {"1", "1", "bob@example.com"}},
    {"quoted_name",
     "List User(MailAddress) where UserName = 'O''Neil'",
     {"1", "1", "oneil@example.com"}},
    {"no_such_user", "List User(MailAddress) where UserName = 'nobody'", {"0", "1"}},
    {"two_columns",
     "List WorkflowInstance(UserName,NfyTaskOvd) where WflowInstId = 100",
     {"1", "2", "alice", "Y"}},
};

// Test names may hold only letters, digits and underscores, and must differ within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, CliDocServerLookup, ::testing::ValuesIn(kLookups),
                         [](const auto &info) { return std::string(info.param.name); });

// Each added row carries 8 + 20 = 28 characters, together 5600. At 512 bytes a batch that takes at
// least 11 batches, the first of which comes with the statement's reply, hence 10 or more fetches.
TEST_F(CliDocServer, ManyRowsArriveInBatchesOfTheAnnouncedSize)
{
    startAndLogOn({}, "BufferLength=512\n");
    ASSERT_EQ(DMSExec(&id_, "List User(UserName,MailAddress)"), 0);
    const auto items = allItems();
    ASSERT_EQ(items.size(), static_cast<size_t>(2 + 2 * (4 + kExtraUsers)));
    EXPECT_EQ(items[0], std::to_string(4 + kExtraUsers));
    EXPECT_EQ(items[1], "2");
    EXPECT_EQ(items[2], "alice");
    EXPECT_EQ(items[3], "alice@example.com");
    // Two counts and the script's four rows of two cells fill items 0 to 9, so added user i has
    // its name at 10 + 2 * i and its address one further.
    for (size_t i = 0; i < static_cast<size_t>(kExtraUsers); ++i) {
        EXPECT_EQ(items[10 + 2 * i], userName(static_cast<int>(i)));
        EXPECT_EQ(items[11 + 2 * i], userName(static_cast<int>(i)) + "@example.com");
    }
    EXPECT_GE(countLines(trace(), "server fetch"), 10);
}

TEST_F(CliDocServer, RowsAndColumnsOfOneBatch)
{
    startAndLogOn({});
    ASSERT_EQ(DMSExec(&id_, "List WorkflowInstance(WflowInstId,UserName,NfyTaskOvd)"), 0);
    EXPECT_EQ(allRows(), (std::vector<std::vector<std::string>>{{"100", "alice", "Y"},
                                                                {"101", "carol", "N"}}));
}

TEST_F(CliDocServer, DateStatement)
{
    startAndLogOn({});
    ASSERT_EQ(DMSExec(&id_, "hack unix x ='date +%Y%m%d'"), 0);
    char today[16];
    const time_t now = time(nullptr);
    strftime(today, sizeof today, "%Y%m%d", localtime(&now));
    EXPECT_EQ(allItems(), (std::vector<std::string>{"1", "1", today}));
}

TEST_F(CliDocServer, RefusedLogon)
{
    startAndLogOn({"--refuse-logon", "-4711"}, "", "DMS", "dms-pw", -4711);
    // The failed logon leaves the id at 0, and its error is read under that id. Reading it clears
    // it, so the second call gives 0.
    EXPECT_EQ(id_, 0);
    const ErrorReport e = getError(id_);
    EXPECT_EQ(e.code, -4711);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.addInfo, 12);
    EXPECT_EQ(e.text, "Logon refused by server");
    EXPECT_EQ(getError(id_).code, 0);
}

TEST_F(CliDocServer, WrongPasswordIsNeverTraced)
{
    startAndLogOn({"--account", "DMS:right-pw"}, "", "DMS", "wrong-pw", -4020);
    EXPECT_EQ(getError(0).text, "Invalid user name or password");
    EXPECT_EQ(dmstest::readFile(traceFile()).find("wrong-pw"), std::string::npos);
}

TEST_F(CliDocServer, StatementErrors)
{
    startAndLogOn({"--fail", "Bogus=-4050"});
    EXPECT_EQ(DMSExec(&id_, "List User(Bogus)"), -4050);
    ErrorReport e = getError(id_);
    EXPECT_EQ(e.code, -4050);
    EXPECT_EQ(e.level, 2);
    EXPECT_EQ(e.addInfo, 17);
    EXPECT_EQ(e.text, "Statement refused by server");
    EXPECT_EQ(DMSExec(&id_, "Frobnicate everything"), -4001);
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
    // The read wrote its result into the status word.
    EXPECT_EQ(getError(id_).code, DMS_NO_MORE_DATA);
}

TEST_F(CliDocServer, FsCopyRequestIsRefused)
{
    // The client turns the copy request down with a -104 message, and the statement still delivers
    // its data afterwards.
    startAndLogOn({"--fs-request", "fs_copy"});
    ASSERT_EQ(DMSExec(&id_, "List User(MailAddress) where UserName = 'bob'"), 0);
    EXPECT_EQ(allItems(), (std::vector<std::string>{"1", "1", "bob@example.com"}));
    const std::string log = dmstest::readFile(log_);
    EXPECT_NE(log.find("\"fn\": -104"), std::string::npos) << log;
    EXPECT_NE(log.find("\"items\": [\"-1014\", \"0\", \"0\"]"), std::string::npos) << log;
}

// For an action other than fs_copy the client sends no -104 message; the statement fails with a
// communication error and leaves no data.
TEST_F(CliDocServer, OtherFileServerRequestIsLeftUnanswered)
{
    startAndLogOn({"--fs-request", "fs_move"});
    EXPECT_EQ(DMSExec(&id_, "List User(MailAddress)"), DMS_ERR_COMMS);
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
    EXPECT_EQ(dmstest::readFile(log_).find("\"fn\": -104"), std::string::npos);
}

TEST_F(CliDocServer, ConnectionClosedMidReply)
{
    startAndLogOn({"--close-on", "Crash"});
    EXPECT_EQ(DMSExec(&id_, "List User(Crash)"), DMS_ERR_COMMS);
    EXPECT_TRUE(inOrder(trace(), {"net_PerformCommand error -42", "DMSExec exited -1003"}));
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
    EXPECT_EQ(getError(id_).code, DMS_NO_MORE_DATA);
}

}  // namespace
