// Start, end, logon and logoff of the client library against a scripted peer.
#include <sys/resource.h>
#include <sys/wait.h>

#include "client_fixture.h"
#include "util.h"

namespace {

constexpr const char *kUser = "dmsuser";
constexpr const char *kPassword = "s3cr3t-pw";
// Longest wait for a logon on a port that no test owns.
constexpr unsigned kFixedPortLimitSeconds = 10;

// The status travels in the header and becomes the error code; the second item becomes the
// additional number and the third the error text.
std::string refusal(int32_t status, const std::string &addInfo, const std::string &text)
{
    return encodeMessage(-204, status, {"3", addInfo, text});
}

PeerAction refuseWith4711(int, int, const WireMessage &)
{
    return {refusal(-4711, "12", "Logon refused: bad password"), false};
}

// Sessions with a peer that accepts every logon, named by the "DMSClient" ini file.
class CliSession : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        writeIniFor(peer);
    }

    // Constructed before SetUp runs, so its port is known when the ini file is written.
    ScriptedPeer peer{acceptAll};
};

// Start-up settings, and logons where the ini file names another peer or none.
using CliSettings = ClientTest;

// Logons that the peer refuses.
using CliRefusedLogon = ClientTest;

TEST_F(CliSession, LogonSendsItemsAndNfsMountTable)
{
    // Three of the seven lines count: the srv1, srv3 and srv2 ones. The ext4 and tmpfs lines have
    // other types, nfsd is not taken for nfs, and a device without a colon names no server.
    writeMounts("srv1:/export/home /home nfs rw 0 0\n"
                "srv3:/vol /mnt/v4 nfs4 rw 0 0\n"
                "/dev/sda1 / ext4 rw 0 0\n"
                "tmpfs /tmp tmpfs rw 0 0\n"
                "nodevice /mnt/nocolon nfs rw 0 0\n"
                "srv2: /mnt/e nfs rw 0 0\n"
                "srv5:/x /mnt/other nfsd rw 0 0\n");
    ASSERT_EQ(DMSInit(), 0);
    // A value that is no valid id, so the check for 1 proves that the logon wrote it.
    int32_t id = -7;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    EXPECT_EQ(id, 1);

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Seven leading items are followed by three rows of mount point, server host and server path,
    // 16 items in all. An empty server path, as in "srv2:", is still sent as an item, or the
    // columns would shift.
    const std::string expected = encodeMessage(
        -101, 0,
        {kUser, kPassword, getHostName(), "UNIX", "Never", "127.0.0.1", "1400", "/home", "srv1",
         "/export/home", "/mnt/v4", "srv3", "/vol", "/mnt/e", "srv2", ""},
        3, 3);
    // Comparing the raw bytes covers the header words too, among them the length, the item count
    // and the numbers of rows and columns.
    EXPECT_EQ(requests[0].second.raw, expected);

    EXPECT_TRUE(
        inOrder(trace(), {"DMSConnect", "DMSConnectHost", "Session Id - Stored 1, and lCount 1",
                          "getting NFS mount info", "Session Id - Stored 1, and lCount 1",
                          "DMSConnectHost Exiting", "DMSConnect exiting"}));
    // The password goes over the wire but must not appear in the trace file.
    EXPECT_EQ(dmstest::readFile(traceFile()).find(kPassword), std::string::npos);
}

TEST_F(CliSession, LogonWithoutNfsMountsSendsAnEmptyTable)
{
    writeMounts("/dev/sda1 / ext4 rw 0 0\n");
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    // The last two arguments replace the defaults: "Always" is sent where "Never" would be, and
    // "althost" in place of the connected host.
    ASSERT_EQ(
        DMSConnectHost(&id, "u", "p", "127.0.0.1", peer.portText().c_str(), "Always", "althost"),
        0);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // With no rows the table still announces its three columns.
    EXPECT_EQ(requests[0].second.raw,
              encodeMessage(-101, 0, {"u", "p", getHostName(), "UNIX", "Always", "althost", "1400"},
                            0, 3));
}

TEST_F(CliSession, LongUserNameIsSentWhole)
{
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    const std::string user(20, 'u');
    ASSERT_EQ(DMSConnect(&id, user.c_str(), kPassword), 0);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_GE(requests[0].second.items.size(), 1u);
    EXPECT_EQ(requests[0].second.items[0], user);
}

// One ini setting and its effect. setTo and dataArea differ only where the traced value is 0,
// which stands for the default data area of 1400 bytes.
struct BufferCase {
    const char *name;
    const char *line;  // "BufferLength=..." line, or nullptr for none
    int setTo;         // the value traced in "BufferLength set to %d"
    int dataArea;      // the connection's data area, sent as item 7
    bool outOfRange;   // "BufferLength <512 or >16384" traced
    bool needsFirstStart;
};

void PrintTo(const BufferCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliBufferLength : public ClientTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(CliBufferLength, SetsTheDataAreaOfEveryConnection)
{
    const BufferCase &c = GetParam();
    // Cases without a usable number expect the 0 of a process that has not been started before, so
    // they are skipped after an earlier start.
    if (c.needsFirstStart && !firstInProcess())
        GTEST_SKIP() << "needs a process of its own";
    ScriptedPeer peer(acceptAll);
    writeIniFor(peer, c.line != nullptr ? std::string(c.line) + "\n" : "");
    ASSERT_EQ(DMSInit(), 0);
    const auto lines = trace();
    EXPECT_TRUE(
        inOrder(lines, {"BufferLength set to " + std::to_string(c.setTo), "MaxSendSize set to 0"}));
    EXPECT_EQ(countLines(lines, "BufferLength <512 or >16384"), c.outOfRange ? 1 : 0);

    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_GE(requests[0].second.items.size(), 7u);
    EXPECT_EQ(requests[0].second.items[6], std::to_string(c.dataArea));

    // A statement with its NUL fills the data area exactly; one character more does not fit.
    const std::string fits(static_cast<size_t>(c.dataArea - 1), 's');
    EXPECT_EQ(DMSExec(&id, fits.c_str()), 0);
    EXPECT_EQ(DMSExec(&id, (fits + "s").c_str()), DMS_ERR_TOO_LONG);
    requests = peer.requests();
    // The logon and one statement. The overlong statement was refused in the client and did not
    // reach the peer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].second.items, std::vector<std::string>{fits});
}

// The range is 512 to 16384 with both ends included. Values outside it, including negative ones
// and one too large for an int, are traced as out of range and replaced by 1400. Zero is no error:
// it is traced as 0, yet the connection gets 1400 bytes. A line that is absent or holds no number
// behaves like zero, without the warning.
const BufferCase kBufferCases[] = {
    {"below_range", "BufferLength=511", 1400, 1400, true, false},
    {"lowest", "BufferLength=512", 512, 512, false, false},
    {"highest", "BufferLength=16384", 16384, 16384, false, false},
    {"above_range", "BufferLength=16385", 1400, 1400, true, false},
    {"negative", "BufferLength=-1", 1400, 1400, true, false},
    {"beyond_int", "BufferLength=99999999999", 1400, 1400, true, false},
    {"zero", "BufferLength=0", 0, 1400, false, false},
    {"missing", nullptr, 0, 1400, false, true},
    {"not_a_number", "BufferLength=x12", 0, 1400, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliBufferLength, ::testing::ValuesIn(kBufferCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliSettings, FirstStartOfTheProcessTracesSettings)
{
    if (!firstInProcess())
        GTEST_SKIP() << "needs a process of its own";
    writeIni("DMSHost=127.0.0.1\nDMSService=4711\n");
    ASSERT_EQ(DMSInit(), 0);
    EXPECT_TRUE(inOrder(trace(), {"DMSInit", "Couldn't get MaximumConnections from ini file",
                                  "MaximumConnections set to 5", "BufferLength set to 0",
                                  "MaxSendSize set to 0", "DMSHost set to \"127.0.0.1\"",
                                  "DMSInit exiting"}));
    EXPECT_EQ(countLines(trace(), "Warning: Couldn't get DMSService from ini file"), 0);
    // Ends the only start, so the next DMSInit goes through the settings again.
    DMSDeInit();
    ASSERT_EQ(DMSInit(), 0);
    const auto lines = trace();
    // Both starts trace the value 5, but only the first one traces that the ini file gave none.
    EXPECT_EQ(countLines(lines, "Couldn't get MaximumConnections from ini file"), 1);
    EXPECT_EQ(countLines(lines, "MaximumConnections set to 5"), 2);
}

TEST_F(CliSettings, LaterStartsDoNotReadTheSettings)
{
    writeIni("DMSHost=127.0.0.1\n");
    ASSERT_EQ(DMSInit(), 0);
    // The library is already started, so this call returns 0 and traces its entry and exit without
    // going through the settings again.
    ASSERT_EQ(DMSInit(), 0);
    EXPECT_EQ(countLines(trace(), "MaximumConnections set to 5"), 1);
    EXPECT_EQ(countLines(trace(), "DMSInit exiting"), 2);
}

TEST_F(CliSettings, MissingDefaultsAreTracedAndUsed)
{
    writeIni("");
    ASSERT_EQ(DMSInit(), 0);
    EXPECT_TRUE(inOrder(trace(), {"Warning: Couldn't get DMSService from ini file",
                                  "Warning: Couldn't get DMSHost from ini file",
                                  "DMSHost set to \"localhost\""}));
    int32_t id = 0;
    // The default service is a fixed port, where anything may listen and never answer: the
    // library has no time-out of its own, so the alarm bounds the logon.
    alarm(kFixedPortLimitSeconds);
    // The result is left unchecked, because it depends on what listens on the port; only the
    // service number in the trace matters.
    DMSConnectHost(&id, kUser, kPassword, "127.0.0.1", nullptr, nullptr, nullptr);
    // Cancels the alarm, which would otherwise end the test process during a later test.
    alarm(0);
    EXPECT_TRUE(inOrder(trace(), {"looking for service 3513"}));
}

TEST_F(CliSettings, DefaultHostIsUsedForAnEmptyHost)
{
    ScriptedPeer peer(acceptAll);
    // No DMSHost line, so the host falls back to localhost, while the service leads to the peer.
    writeIni("DMSService=" + peer.portText() + "\n");
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    // Empty strings act like omitted arguments: the host and service come from the settings, the
    // sixth argument becomes "Never", and the last one becomes the host in use.
    ASSERT_EQ(DMSConnectHost(&id, kUser, kPassword, "", "", "", ""), 0);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_GE(requests[0].second.items.size(), 6u);
    EXPECT_EQ(requests[0].second.items[4], "Never");
    EXPECT_EQ(requests[0].second.items[5], "localhost");
}

TEST_F(CliSettings, EmptyServiceFailsTheLogon)
{
    // A key with an empty value counts as present, so there is no warning and the default service
    // 3513 does not step in. The logon then fails on the empty service name.
    writeIni("DMSHost=127.0.0.1\nDMSService=\n");
    ASSERT_EQ(DMSInit(), 0);
    EXPECT_EQ(countLines(trace(), "Warning: Couldn't get DMSService from ini file"), 0);
    // Starts at 3 to show that a failed logon sets the id to 0.
    int32_t id = 3;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), DMS_ERR_SERVICE);
    EXPECT_EQ(id, 0);
    const ErrorReport e = getError(0);
    EXPECT_EQ(e.code, DMS_ERR_SERVICE);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.addInfo, 0);
    EXPECT_EQ(e.text, "Unknown service");
}

TEST_F(CliSettings, ClosedPortFailsWithConnect)
{
    // listen is not called on this port, so the connection attempt is refused.
    const dmstest::LoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    writeIni("DMSHost=127.0.0.1\nDMSService=" + std::to_string(closed.port()) + "\n");
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), DMS_ERR_CONNECT);
    EXPECT_EQ(id, 0);
    // The trace keeps the message layer's own code, -14, while the caller gets DMS_ERR_CONNECT.
    EXPECT_TRUE(inOrder(trace(), {"net_RemoteInit error -14"}));
    EXPECT_EQ(getError(0).code, DMS_ERR_CONNECT);
}

// The connection failures that the message layer reports before any byte is sent, and the
// client code each one becomes. Each logon runs in a child, where the failure can be forced.
enum class Forced { NoDescriptorLeft, HostsFromFilesOnly };

// One forced failure: forced says how the child brings it about, and mapped is the code that both
// DMSConnectHost and the recorded error must show.
struct ConnectFailureCase {
    const char *name;
    const char *host;
    Forced forced;
    int mapped;
    const char *traceLine;  // nullptr where the trace file cannot be opened either
};

void PrintTo(const ConnectFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Differs from the results 0 to 3 of logonFailsInChild, so the parent can tell a skipped case from
// a failed one.
constexpr int kChildSkipped = 77;

// Every descriptor from the lowest free one on is refused: a new socket cannot be made.
bool useUpDescriptors(rlimit &before)
{
    // dup returns the lowest free number. If that is 7, descriptors 0 to 6 are all in use, and a
    // limit of 7 allows no number above 6, so the next socket call fails. Only the soft limit is
    // lowered, which lets the child raise it again.
    const int lowestFree = dup(0);
    if (lowestFree < 0 || getrlimit(RLIMIT_NOFILE, &before) != 0)
        return false;
    close(lowestFree);
    rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    return setrlimit(RLIMIT_NOFILE, &none) == 0;
}

// Child: 0 when the logon failed with the mapped code, cleared the id and recorded the code.
int logonFailsInChild(const ConnectFailureCase &c, const std::string &folder)
{
    // If the logon hangs, SIGALRM ends the child and the parent's WIFEXITED check fails, so
    // waitpid needs no time limit of its own.
    alarm(kFixedPortLimitSeconds);
    if (c.forced == Forced::HostsFromFilesOnly && !dmstest::resolveFromFilesOnly(folder))
        return kChildSkipped;
    // Has to come before the descriptors are used up, since reading the ini file takes one.
    if (DMSInit() != 0)
        return 1;
    rlimit before{};
    if (c.forced == Forced::NoDescriptorLeft && !useUpDescriptors(before))
        return kChildSkipped;
    int32_t id = 4;
    const int result = DMSConnectHost(&id, kUser, kPassword, c.host, "3513", nullptr, nullptr);
    // Restored before the result is examined, so that the calls after it can open files again.
    if (c.forced == Forced::NoDescriptorLeft)
        setrlimit(RLIMIT_NOFILE, &before);
    if (result != c.mapped || id != 0)
        return 2;
    return getError(0).code == c.mapped ? 0 : 3;
}

class CliConnectFailure : public ClientTest,
                          public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(CliConnectFailure, IsMappedToTheClientCode)
{
    const ConnectFailureCase &c = GetParam();
    writeIni("");
    const dmstest::TempDir work;
    // The changed limit or name resolution ends with the child and does not reach other tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(logonFailsInChild(c, work.path()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kChildSkipped)
        GTEST_SKIP() << "the failure cannot be forced here (no private mount namespace, or no "
                        "descriptor limit)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.traceLine != nullptr) {
        // The child writes its trace under its own process id, which is why child is passed here.
        EXPECT_TRUE(inOrder(traceTexts(traceFile(), child), {c.traceLine}));
    }
}

// The .invalid domain is reserved and has no hosts. Resolving from files only also keeps the
// lookup from going out to a name server.
const ConnectFailureCase kConnectFailures[] = {
    {"socket_cannot_be_created", "127.0.0.1", Forced::NoDescriptorLeft, DMS_ERR_SOCKET, nullptr},
    {"host_unknown", "no-such-host.invalid", Forced::HostsFromFilesOnly, DMS_ERR_HOST,
     "net_RemoteInit error -11"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliConnectFailure, ::testing::ValuesIn(kConnectFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliSession, FiveSessionsAndNoSixth)
{
    ASSERT_EQ(DMSInit(), 0);
    // The sixth element is for the logon that finds no free slot.
    int32_t ids[6] = {};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(DMSConnect(&ids[i], kUser, kPassword), 0);
        // Ids count from 1, so with the default of five connections they run from 1 to 5.
        EXPECT_EQ(ids[i], i + 1);
    }
    ids[5] = 9;
    // Fails for want of a slot and sets the id, 9 before the call, to 0.
    EXPECT_EQ(DMSConnect(&ids[5], kUser, kPassword), DMS_ERR_NO_SESSION);
    EXPECT_EQ(ids[5], 0);
    EXPECT_TRUE(
        inOrder(trace(), {"no available DMS Connections", "Session Id - Stored 0, and lCount 6",
                          "DMSConnectHost Exiting"}));
    EXPECT_EQ(getError(0).code, DMS_ERR_NO_SESSION);
    // The highest id works for every call, not only at logon.
    EXPECT_EQ(DMSExec(&ids[4], "x"), 0);
    EXPECT_EQ(DMSDisconnect(&ids[4]), 0);
    EXPECT_EQ(ids[4], 0);
    // A freed slot is the next one taken.
    ASSERT_EQ(DMSDisconnect(&ids[2]), 0);
    int32_t again = 0;
    ASSERT_EQ(DMSConnect(&again, kUser, kPassword), 0);
    // Slots 5 and 3 are both free by now, and 5 was freed first, yet the new session gets 3: the
    // lowest free slot is taken.
    EXPECT_EQ(again, 3);
}

TEST_F(CliSession, DeInitLogsOffRemainingSessionsInOrder)
{
    ASSERT_EQ(DMSInit(), 0);
    int32_t ids[3] = {};
    for (int32_t &id : ids)
        ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    // Session 2 logs off by itself, so DMSDeInit has only 1 and 3 left to end.
    ASSERT_EQ(DMSDisconnect(&ids[1]), 0);
    ASSERT_EQ(DMSDeInit(), 0);
    // Each remaining session goes through the ordinary DMSDisconnect, between a line with its id
    // and the completion line. The session table is freed only after the last of them. The blank
    // at the end of "DMSDisconnect " belongs to the traced text.
    const std::vector<std::string> forced = {"DMSDeInit",
                                             "DMSDeInit - Library De-initialised",
                                             "DMSDeInit - Connection not disconnected - Id 1",
                                             "DMSDisconnect ",
                                             "DMSDisconnect - normal exit",
                                             "FORCED DISCONNECTION COMPLETE",
                                             "DMSDeInit - Connection not disconnected - Id 3",
                                             "DMSDisconnect ",
                                             "DMSDisconnect - normal exit",
                                             "FORCED DISCONNECTION COMPLETE",
                                             "DMSDeInit - Session Details freed",
                                             "DMSDeInit exit"};
    EXPECT_TRUE(inOrder(trace(), forced));
    EXPECT_EQ(countLines(trace(), "DMSDeInit - Connection not disconnected - Id 2"), 0);
    // Logoff sends nothing: the peer saw three logons, then three closed connections.
    EXPECT_TRUE(peer.waitClosed(3));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto &r : requests)
        EXPECT_EQ(r.second.fn, -101);
    // DMSDeInit takes no id variables and cannot clear them, so ids[0] still holds 1. With the
    // table gone, that id is refused as a bad session.
    EXPECT_EQ(DMSExec(&ids[0], "x"), DMS_ERR_BAD_SESSION);
}

TEST_F(CliSession, DeInitOfANestedStartKeepsTheTable)
{
    ASSERT_EQ(DMSInit(), 0);
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    // The inner end already logs off every session, although one start is still open; only the
    // table survives.
    ASSERT_EQ(DMSDeInit(), 0);
    EXPECT_EQ(countLines(trace(), "DMSDeInit - Connection not disconnected - Id 1"), 1);
    EXPECT_EQ(countLines(trace(), "DMSDeInit - Session Details freed"), 0);
    // Slot 1 still exists but is empty, so the error is DMS_ERR_NOT_CONNECTED. After the last
    // DMSDeInit the same call would give DMS_ERR_BAD_SESSION.
    EXPECT_EQ(DMSExec(&id, "x"), DMS_ERR_NOT_CONNECTED);
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(DMSDeInit(), 0);
    EXPECT_EQ(countLines(trace(), "DMSDeInit - Session Details freed"), 1);
}

TEST_F(CliSession, ExtraDeInitDoesNotBlockTheNextStart)
{
    ASSERT_EQ(DMSInit(), 0);
    ASSERT_EQ(DMSDeInit(), 0);
    // One end more than there were starts. It returns 0 and must not leave a debt that the next
    // DMSInit would merely pay off.
    ASSERT_EQ(DMSDeInit(), 0);
    ASSERT_EQ(DMSInit(), 0);
    // Two settings lines show that the second DMSInit was treated as a first start again.
    EXPECT_EQ(countLines(trace(), "MaximumConnections set to 5"), 2);
    int32_t id = 0;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    EXPECT_EQ(id, 1);
}

TEST_F(CliSession, OperationsAfterTheLastDeInit)
{
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    ASSERT_EQ(DMSDeInit(), 0);
    // The number was a valid id until the table was freed. Every call that takes an id must now
    // refuse it.
    int32_t stale = 1;
    EXPECT_EQ(DMSExec(&stale, "x"), DMS_ERR_BAD_SESSION);
    char buf[8];
    EXPECT_EQ(DMSGetData(&stale, DMS_NEXT_ITEM, buf, sizeof buf), DMS_ERR_BAD_SESSION);
    EXPECT_EQ(DMSDisconnect(&stale), DMS_ERR_BAD_SESSION);
    // A logon reports that no session is available, as there are no slots to search, and it still
    // clears the id.
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), DMS_ERR_NO_SESSION);
    EXPECT_EQ(id, 0);
}

TEST_F(CliSession, DisconnectTwice)
{
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    EXPECT_EQ(DMSDisconnect(&id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(peer.waitClosed(1));
    // The first call set id to 0, so the second fails on the id itself and traces "Invalid session
    // 0".
    EXPECT_EQ(DMSDisconnect(&id), DMS_ERR_BAD_SESSION);
    EXPECT_TRUE(inOrder(trace(), {"DMSDisconnect ", "DMSDisconnect - normal exit", "DMSDisconnect ",
                                  "Invalid session 0"}));
    // An id within the table whose slot is unused gives a different error, and the failed call
    // leaves the variable at 2.
    int32_t freeSlot = 2;
    EXPECT_EQ(DMSDisconnect(&freeSlot), DMS_ERR_NOT_CONNECTED);
    EXPECT_EQ(freeSlot, 2);
    EXPECT_TRUE(inOrder(trace(), {"Session never connected 2"}));
    EXPECT_EQ(getError(0).code, DMS_ERR_NOT_CONNECTED);
}

TEST_F(CliSession, SuccessfulDisconnectClearsTheRecordedError)
{
    ASSERT_EQ(DMSInit(), 0);
    // Lies just above the five slots, so the range check refuses it and records an error.
    int32_t bad = 6;
    EXPECT_EQ(DMSDisconnect(&bad), DMS_ERR_BAD_SESSION);
    EXPECT_TRUE(inOrder(trace(), {"Invalid session 6"}));
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    ASSERT_EQ(DMSDisconnect(&id), 0);
    // The error recorded for id 6 must be gone by now, or it would be taken for a result of the
    // successful calls.
    EXPECT_EQ(getError(0).code, 0);
}

TEST_F(CliSession, UserLockAndUnlock)
{
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    EXPECT_EQ(DMSUserLock(&id), 0);
    EXPECT_EQ(DMSUserUnLock(&id), 0);
    EXPECT_TRUE(inOrder(
        trace(), {"DMSUserLock", "DMSUserLock exited", "DMSUserUnLock", "DMSUserUnLock exit"}));
    // The two ids reach both refusals: 0 is outside the table, and 4 is a slot that was not used.
    int32_t bad = 0, unused = 4;
    EXPECT_EQ(DMSUserLock(&bad), DMS_ERR_BAD_SESSION);
    EXPECT_EQ(DMSUserUnLock(&unused), DMS_ERR_NOT_CONNECTED);
}

TEST_F(CliRefusedLogon, RefusedLogonIsRecordedForGetError)
{
    ScriptedPeer peer(refuseWith4711);
    writeIniFor(peer);
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    // The peer's status is passed to the caller unchanged, not replaced by a client code.
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), -4711);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(peer.waitClosed(1));

    ErrorReport e = getError(0);
    EXPECT_EQ(e.code, -4711);
    EXPECT_EQ(e.addInfo, 12);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.text, "Logon refused: bad password");
    // Reading the error also clears it, so the second call finds code 0 and the text "No error".
    e = getError(0);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.addInfo, 0);
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(e.text, "No error");
    EXPECT_TRUE(inOrder(trace(), {"DMSGetError entered", "DMSGetError entered"}));
}

// A reply and its outcome. slotTaken tells whether the session exists afterwards: then the id is
// 1, otherwise it is 0 and the connection must be closed.
struct ReplyCase {
    const char *name;
    std::string reply;
    int result;
    const char *traceLine;  // nullptr: none expected
    bool slotTaken;
    bool closeAfter = false;  // the peer closes the connection after its reply
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliLogonReply : public ClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CliLogonReply, DecidesTheLogon)
{
    const ReplyCase &c = GetParam();
    // Capturing c by reference is fine, since the parameter outlives the peer, which is destroyed
    // at the end of the test body.
    ScriptedPeer peer([&c](int, int, const WireMessage &) {
        return PeerAction{c.reply, c.closeAfter};
    });
    writeIniFor(peer);
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), c.result);
    EXPECT_EQ(id, c.slotTaken ? 1 : 0);
    if (c.traceLine != nullptr) {
        EXPECT_TRUE(inOrder(trace(), {c.traceLine}));
    }
    if (!c.slotTaken) {
        EXPECT_TRUE(peer.waitClosed(1));
    }
}

// The type decides first: -203 accepts the logon even with status -5. A -204 is a refusal only if
// its status is not 0, and it needs no items. Any other type, here -206, counts as a communication
// error. In cut_reply the header announces 35 bytes (28 and 7 for "abcdef" with its NUL) but only
// 30 are sent; the peer must then close, or the client would wait for the other five.
const ReplyCase kReplyCases[] = {
    {"ok_with_status", encodeMessage(-203, -5, {"ignored"}), 0, nullptr, true},
    {"refusal_with_status_0", refusal(0, "3", "fine"), 0, nullptr, true},
    {"refusal", refusal(-4711, "12", "no"), -4711, nullptr, false},
    {"refusal_without_items", emptyReply(-204, -4800), -4800, nullptr, false},
    {"fs_request", encodeMessage(-206, 0, {"fs_copy"}), DMS_ERR_COMMS,
     "invalid message type -206 returned", false},
    {"cut_reply", encodeMessage(-203, 0, {"abcdef"}).substr(0, 30), DMS_ERR_COMMS,
     "net_PerformCommand error -42", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliLogonReply, ::testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliRefusedLogon, RefusalTextIsCutTo79Characters)
{
    const std::string text(100, 't');
    // text is declared before the peer, so it is still alive whenever the handler uses it.
    ScriptedPeer peer([&text](int, int, const WireMessage &) {
        return PeerAction{refusal(-4711, "99999999999999999999", text), false};
    });
    writeIniFor(peer);
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), -4711);
    const ErrorReport e = getError(0);
    EXPECT_EQ(e.text, std::string(79, 't'));
    // Read cut to 19 digits, the number is then far above the 32-bit range.
    EXPECT_EQ(e.addInfo, INT32_MAX);
}

TEST_F(CliSession, UnreadableMountTableFailsTheLogon)
{
    // Replaces the path of the fixture's table by one where no file exists.
    mnt_TestSetTablePath((mountsFile() + ".absent").c_str());
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), DMS_ERR_COMMS);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(inOrder(trace(), {"getting NFS mount info", "failed to get mount info"}));
    EXPECT_TRUE(peer.waitClosed(1));
    // The connection was opened before the table was read, so the peer sees it end without having
    // received a request.
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(getError(0).code, DMS_ERR_COMMS);
}

TEST_F(CliSession, MountTableThatDoesNotFitIsNotSent)
{
    writeIniFor(peer, "BufferLength=512\n");
    std::string table;
    // Rows 0 to 9 take 25 bytes each with their NULs and rows 10 to 39 take 27, 1060 bytes in all,
    // which is more than twice the data area.
    for (int i = 0; i < 40; ++i)
        table +=
            "server:/export/" + std::to_string(i) + " /mnt/n" + std::to_string(i) + " nfs rw 0 0\n";
    writeMounts(table);
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    EXPECT_EQ(DMSConnect(&id, kUser, kPassword), DMS_ERR_COMMS);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(inOrder(trace(), {"getting NFS mount info", "failed to get mount info"}));
    EXPECT_TRUE(peer.waitClosed(1));
    // The logon is given up as a whole; no shortened table is sent.
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CliSession, MountTableFillingTheDataAreaExactlyIsSent)
{
    writeIniFor(peer, "BufferLength=512\n");
    // Counts the bytes taken by everything except the server path. The host name differs between
    // machines, so the path's length has to be computed at run time.
    size_t used = 0;
    const std::string items[] = {kUser,   kPassword,   getHostName(), "UNIX",
                                 "Never", "127.0.0.1", "512"};
    for (const std::string &item : items)
        used += item.size() + 1;
    // One row (mount point, server host, server path) whose last NUL lands on the last byte.
    used += std::string("/m").size() + 1 + std::string("h").size() + 1;
    // The 2 stands for the leading slash and the closing NUL, so the path with its NUL takes
    // exactly the 512 - used bytes that are left.
    const std::string path = "/" + std::string(512 - used - 2, 'p');
    writeMounts("h:" + path + " /m nfs rw 0 0\n");
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    ASSERT_EQ(DMSConnect(&id, kUser, kPassword), 0);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The full data area and the 28 bytes of the header.
    EXPECT_EQ(requests[0].second.len, 512 + 28);
    EXPECT_EQ(requests[0].second.rows, 1);
    // Seven leading items and one row of three, which puts the server path at index 9.
    ASSERT_EQ(requests[0].second.items.size(), 10u);
    EXPECT_EQ(requests[0].second.items[9], path);
}

TEST_F(CliSession, LeadingItemsThatDoNotFitAreNotSent)
{
    writeIniFor(peer, "BufferLength=512\n");
    ASSERT_EQ(DMSInit(), 0);
    int32_t id = 0;
    // Larger than the whole data area of 512 bytes, so already the first item cannot be stored.
    const std::string user(600, 'u');
    EXPECT_EQ(DMSConnect(&id, user.c_str(), kPassword), DMS_ERR_COMMS);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(inOrder(trace(), {"net_PutStr error -51"}));
    // The logon stops at the item that does not fit, before the mount table is looked at.
    EXPECT_EQ(countLines(trace(), "getting NFS mount info"), 0);
    EXPECT_TRUE(peer.waitClosed(1));
    EXPECT_TRUE(peer.requests().empty());
}

TEST(CliVersion, IsFourOneZero)
{
    // Filled beforehand so that the comparison can succeed only if the call writes the text and
    // its NUL.
    char buffer[DMS_VERSION_SIZE] = "xxxxx";
    EXPECT_EQ(DMSGetVersion(buffer), 0);
    EXPECT_STREQ(buffer, "4.1.0");
}

}  // namespace
