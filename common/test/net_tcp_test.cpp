// Message layer over real TCP connections to a peer on 127.0.0.1: connecting, the exact wire
// bytes of requests, and replies that arrive in pieces, too long, short or oversized.
#include "net_testing.h"

#include <csignal>
#include <functional>
#include <netdb.h>
#include <sys/wait.h>

namespace {

using namespace nettest;

// Gives each test its own trace, peer and connection. TearDown runs before the members are
// destroyed, so the connection is closed while the peer and the trace still exist.
class NetTcpTest : public ::testing::Test {
protected:
    // Sending to a peer that has closed its end can raise SIGPIPE, which by default kills the
    // whole test program. With the signal ignored, send fails with EPIPE instead.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override
    {
        // The buffer pointer tells whether there is anything to close. A successful
        // net_CloseConnection sets msg to null but leaves the old number in socketFd, so a test on
        // socketFd would close twice.
        if (conn.msg != nullptr)
            net_CloseConnection(&conn);
    }
    int connectTo(const std::string &host, const std::string &service)
    {
        // Timeouts are set only after success. After a failed call socketFd can still be 0, which
        // is standard input and not a socket.
        const int rc = net_RemoteInit(&conn, host.c_str(), service.c_str());
        if (rc == 0)
            setTimeouts(conn.socketFd);
        return rc;
    }
    bool hasLine(const std::string &plain) const { return trace.count(plain) > 0; }

    TraceFile trace;
    Peer peer;
    // The braces zero the struct, and TearDown relies on msg being null in a test that never
    // connects.
    NetConnection conn{};
};

// ---- connecting -------------------------------------------------------------------------

struct HostCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its suite.
    const char *id;
    const char *host;
    const char *found;
};

// GoogleTest finds this by the type of its argument, so it must stay in the same namespace as
// HostCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const HostCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetConnectTest : public NetTcpTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(NetConnectTest, ConnectsAndSetsUpTheDefaultBuffer)
{
    const HostCase &c = GetParam();
    peer.start({.readRequest = false});
    ASSERT_EQ(connectTo(c.host, peer.service()), 0);
    EXPECT_GT(conn.socketFd, 0);
    EXPECT_STREQ(conn.hostName, c.host);
    EXPECT_EQ(conn.bufferSize, NET_DEFAULT_BUFFER_SIZE);
    EXPECT_EQ(conn.maxSendSize, 0);
    ASSERT_NE(conn.msg, nullptr);
    const std::string port = peer.service();
    // The whole trace is compared in order, so a trace line added to or dropped from the connect
    // path fails this test. The port appears twice: first as asked for, then in brackets as used.
    const std::vector<std::string> expected = {"net_RemoteInit",
                                               std::string("looking for host ") + c.host,
                                               c.found,
                                               "looking for service " + port,
                                               "ignoring services file - port " + port + " (" +
                                                   port + ")",
                                               "connected to server OK",
                                               "net_alloc size 1400",
                                               "net_alloc (0)",
                                               "net_RemoteInit 0"};
    EXPECT_EQ(trace.plainLines(), expected);

    // The number is kept because F_GETFD gives -1 once the descriptor is closed, which proves that
    // the socket itself was closed and not just the buffer freed.
    const int fd = conn.socketFd;
    EXPECT_EQ(net_CloseConnection(&conn), 0);
    EXPECT_EQ(conn.msg, nullptr);
    EXPECT_EQ(conn.socketFd, fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, NetConnectTest,
                         ::testing::Values(HostCase{"dotted_address", "127.0.0.1",
                                                    "found by address"},
                                           HostCase{"host_name", "localhost", "found by name"}),
                         [](const auto &info) { return std::string(info.param.id); });

TEST_F(NetTcpTest, ServiceNumberIsTakenModulo65536)
{
    // All three numbers reduce to the peer's own port. With port 5000 they would be 70536, 136072
    // and -60536, and the connect succeeds only if each comes back to 5000.
    for (const long shift : {65536L, 2 * 65536L, -65536L}) {
        SCOPED_TRACE(shift);
        Peer target;
        target.start({.readRequest = false});
        const long number = target.port() + shift;
        ASSERT_EQ(connectTo("127.0.0.1", std::to_string(number)), 0);
        EXPECT_TRUE(hasLine("ignoring services file - port " + std::to_string(number) + " (" +
                            target.service() + ")"));
        // The same conn serves all rounds, so each one has to give back its socket and buffer
        // before the next connect fills it again.
        EXPECT_EQ(net_CloseConnection(&conn), 0);
    }
}

TEST_F(NetTcpTest, Service70000MeansPort4464)
{
    // 70000 - 65536 = 4464. Whether something listens there depends on the machine, so both
    // outcomes of the connect are accepted and the port is checked in the trace.
    const int rc = connectTo("127.0.0.1", "70000");
    EXPECT_TRUE(rc == 0 || rc == NET_ERR_CONNECT) << rc;
    EXPECT_TRUE(hasLine("ignoring services file - port 70000 (4464)"));
}

TEST_F(NetTcpTest, ServiceFoundInTheServicesDatabase)
{
    if (getservbyname("ssh", "tcp") == nullptr)
        GTEST_SKIP() << "no services database entry for ssh";
    const int rc = connectTo("127.0.0.1", "ssh");
    EXPECT_TRUE(rc == 0 || rc == NET_ERR_CONNECT) << rc;
    EXPECT_TRUE(hasLine("found port number 22 (22) for service ssh protocol tcp"));
}

TEST_F(NetTcpTest, UnusableServiceLeavesNoSocketAndNoBuffer)
{
    const int before = openDescriptors();
    // 65536 and -65536 look like usable numbers but reduce to port 0, so they go the same way as
    // "0" and the names: on to the services lookup, which fails.
    for (const char *service : {"0", "65536", "-65536", "", "abc", "no-such-dms-service"}) {
        SCOPED_TRACE(service);
        trace.clear();
        EXPECT_EQ(connectTo("127.0.0.1", service), NET_ERR_SERVICE);
        EXPECT_EQ(conn.msg, nullptr);
        EXPECT_EQ(conn.socketFd, 0);
        EXPECT_EQ(openDescriptors(), before);
        const std::vector<std::string> lines = trace.plainLines();
        // Keeps the index size() - 2 below from wrapping round when the trace is too short.
        ASSERT_GE(lines.size(), 2u);
        // rfind with start 0 matches only at the front, so this tests the prefix. The errno after
        // it is left open, because getservbyname does not promise one for an unknown name.
        EXPECT_EQ(lines[lines.size() - 2].rfind("getservbyname failed errno ", 0), 0u);
        EXPECT_EQ(lines.back(), "net_RemoteInit -12");
    }
}

TEST_F(NetTcpTest, RefusedConnectLeavesNoSocketAndNoBuffer)
{
    const dmstest::LoopbackPort unlistened;
    ASSERT_NE(unlistened.port(), 0);
    // Counted after the port object is made, so a descriptor that object may hold is in both
    // counts and only one left behind by the connect shows.
    const int before = openDescriptors();

    EXPECT_EQ(connectTo("127.0.0.1", std::to_string(unlistened.port())), NET_ERR_CONNECT);
    EXPECT_EQ(conn.msg, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(hasLine("connect failed errno " + std::to_string(ECONNREFUSED)));
    EXPECT_TRUE(hasLine("net_RemoteInit -14"));
}

// The resolver may only read files here.
int lookUpUnknownHostInPrivateNamespace(const std::string &dir)
{
    // A lookup that hangs is ended by SIGALRM. The parent then finds WIFEXITED false and fails,
    // rather than waiting for ever.
    alarm(10);
    if (!dmstest::resolveFromFilesOnly(dir))
        return 77;
    NetConnection conn{};
    // The .invalid domain is reserved and never resolves. The host is looked up before the
    // service, so the port given here plays no part in the result.
    const int rc = net_RemoteInit(&conn, "no-such-host.invalid", "3513");
    return rc == NET_ERR_HOST && conn.msg == nullptr ? 0 : 1;
}

TEST_F(NetTcpTest, UnknownHostGivesHostError)
{
    const dmstest::TempDir dir("net_resolver");
    // The lookup runs in a child so that its private namespace does not stay with the tests that
    // follow. The child leaves by _exit, which skips destructors and GoogleTest's own ending, so
    // the directory and the trace remain for the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(lookUpUnknownHostInPrivateNamespace(dir.path()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // 77 means the child could not shut itself off and looked nothing up, so it is sorted out
    // before 0 (right result) and 1 (wrong result) are told apart.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP()
            << "a private mount namespace is refused here, so the lookup could leave the machine";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(trace.count("found by name"), 0);
    EXPECT_EQ(trace.count("net_RemoteInit -11"), 1);
}

// ---- wire format ------------------------------------------------------------------------

struct WireCase {
    const char *id;
    std::function<void(NetConnection *)> build;
    Wire expected;
    // An empty string means that no row is to be found: the test then expects NET_NO_MORE_ITEMS.
    const char *firstCell;  // what net_GetNextRow finds first in the echoed message
};

void PrintTo(const WireCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetWireTest : public NetTcpTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(NetWireTest, RequestBytesAreExactAndReadBackFromTheEcho)
{
    const WireCase &c = GetParam();
    // The echo makes the request its own reply, so one case checks the encoding on the wire and
    // the decoding of the same bytes.
    peer.start({.echo = true});
    ASSERT_EQ(connectTo("127.0.0.1", peer.service()), 0);
    c.build(&conn);
    ASSERT_EQ(net_PerformCommand(&conn), 0);

    const std::string expected = encode(c.expected);
    const std::string sent = peer.request();
    EXPECT_EQ(sent, expected) << "sent:\n" << hexdump(sent) << "expected:\n" << hexdump(expected);
    const NetMessage &m = *conn.msg;
    // The header is seven 32-bit words, 28 bytes. The array must list the fields in wire order, as
    // each is compared with the word at the same position.
    for (int word = 0; word < 7; ++word) {
        const int32_t got[] = {m.fn, m.no, m.len, m.param, m.err, m.rows, m.cols};
        EXPECT_EQ(got[word], wordAt(expected, word)) << "word " << word;
    }
    // Starts empty so that a read which finds no row, and leaves the buffer alone, still compares
    // equal to an empty firstCell.
    char cell[32] = "";
    EXPECT_EQ(net_GetNextRow(&conn, cell, sizeof cell), *c.firstCell ? 0 : NET_NO_MORE_ITEMS);
    EXPECT_STREQ(cell, c.firstCell);
}

// ASSERT_EQ needs a void function and returns only from this one: after a failed put the caller
// carries on, with the failure recorded.
void putAll(NetConnection *conn, std::initializer_list<const char *> items)
{
    for (const char *item : items)
        ASSERT_EQ(net_PutStr(conn, item), 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, NetWireTest,
                         ::testing::Values(WireCase{"empty_request_is_28_bytes",
                                                    [](NetConnection *conn) {
                                                        net_SetFn(conn, -102);
                                                    },
                                                    Wire{.fn = -102}, ""},
                                           WireCase{"leading_7_and_table_2x3",
                                                    [](NetConnection *conn) {
                                                        net_SetFn(conn, -101);
                                                        putAll(conn, {"l1", "l2", "l3", "l4", "l5",
                                                                      "l6", "l7"});
                                                        // Only the column count is given. The row count
                                                        // follows from the items put afterwards: 6 cells / 3
                                                        // columns = 2 rows, with the 7 earlier items counted
                                                        // as leading.
                                                        net_StartTbl(conn, 3);
                                                        putAll(conn, {"t11", "t12", "t13", "t21",
                                                                      "t22", "t23"});
                                                    },
                                                    Wire{.fn = -101,
                                                         .rows = 2,
                                                         .cols = 3,
                                                         .items = {"l1", "l2", "l3", "l4", "l5",
                                                                   "l6", "l7", "t11", "t12", "t13",
                                                                   "t21", "t22", "t23"}},
                                                    "t11"},
                                           WireCase{"eight_cells_in_three_columns_make_two_rows",
                                                    [](NetConnection *conn) {
                                                        net_SetFn(conn, -102);
                                                        // 8 / 3 gives 2 full rows. The reader counts the
                                                        // table from the end, 8 - 2 * 3 = 2 leading items,
                                                        // so the first row starts at c3 and not at c1.
                                                        net_StartTbl(conn, 3);
                                                        putAll(conn, {"c1", "c2", "c3", "c4", "c5",
                                                                      "c6", "c7", "c8"});
                                                    },
                                                    Wire{
                                                        .fn = -102,
                                                        .rows = 2,
                                                        .cols = 3,
                                                        .items = {"c1", "c2", "c3",
                                                                  "c4", "c5", "c6", "c7", "c8"}},
                                                    "c3"},
                                           WireCase{"numbers_as_decimal_text",
                                                    [](NetConnection *conn) {
                                                        net_SetFn(conn, -104);
                                                        net_PutLong(conn, -1014);
                                                        net_PutLong(conn, 0);
                                                        net_PutLong(conn, 1400);
                                                    },
                                                    Wire{.fn = -104,
                                                         .items = {"-1014", "0", "1400"}},
                                                    ""}),
                         [](const auto &info) { return std::string(info.param.id); });

// ---- replies from the peer --------------------------------------------------------------

const std::string kTableReply =
    encode(Wire{.fn = -203, .rows = 2, .cols = 2, .items = {"2", "2", "a", "b", "c", "d"}});

// The last piece may be shorter: 40 bytes in threes make 13 pieces of 3 and one of 1. A pieceSize
// of 0 would never end.
std::vector<std::string> cutInto(const std::string &bytes, size_t pieceSize)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += pieceSize)
        pieces.push_back(bytes.substr(at, pieceSize));
    return pieces;
}

struct PieceCase {
    const char *id;
    std::vector<std::string> pieces;
};

void PrintTo(const PieceCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetPiecesTest : public NetTcpTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(NetPiecesTest, ReplyInPiecesArrivesWhole)
{
    peer.start({.pieces = GetParam().pieces});
    ASSERT_EQ(connectTo("127.0.0.1", peer.service()), 0);
    net_SetFn(&conn, -103);
    ASSERT_EQ(net_PerformCommand(&conn), 0);
    // The size is 28 + 6 items of 2 bytes = 40. A count of 1 shows that the header was decoded
    // once, however many pieces it came in.
    EXPECT_EQ(trace.count("total msg len is " + std::to_string(kTableReply.size())), 1);
    EXPECT_EQ(conn.msg->fn, -203);
    EXPECT_EQ(conn.msg->param, 6);
    std::string cells;
    char text[8];
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(net_GetStr(&conn, text, sizeof text), 0);
        cells += text;
    }
    EXPECT_EQ(cells, "22abcd");
}

// The cuts at 27 and 28 lie on either side of the header's end. TCP keeps no boundaries between
// writes, so pieces may still be joined before they are read.
INSTANTIATE_TEST_SUITE_P(
    Arrival, NetPiecesTest,
    ::testing::Values(
        PieceCase{"one_byte_at_a_time", cutInto(kTableReply, 1)},
        PieceCase{"three_bytes_at_a_time", cutInto(kTableReply, 3)},
        PieceCase{"header_short_of_one_byte", {kTableReply.substr(0, 27), kTableReply.substr(27)}},
        PieceCase{"header_then_data", {kTableReply.substr(0, 28), kTableReply.substr(28)}},
        PieceCase{"all_at_once", {kTableReply}}),
    [](const auto &info) { return std::string(info.param.id); });

struct BadReplyCase {
    const char *id;
    std::string bytes;
    int rc;
};

void PrintTo(const BadReplyCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetBadReplyTest : public NetTcpTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(NetBadReplyTest, EndsWithNegativeCodeAndKeepsTheConnection)
{
    const BadReplyCase &c = GetParam();
    peer.start({.pieces = {c.bytes}});
    ASSERT_EQ(connectTo("127.0.0.1", peer.service()), 0);
    net_SetFn(&conn, -103);
    EXPECT_EQ(net_PerformCommand(&conn), c.rc);
    // A failed command leaves the descriptor open, and closing it stays the caller's task.
    EXPECT_NE(fcntl(conn.socketFd, F_GETFD), -1);
    EXPECT_EQ(net_CloseConnection(&conn), 0);
}

// The header and the data are set separately, so they can disagree. announcing(40, 12) is
// consistent, 28 + 12, while announcing(40, 5) ends 7 bytes early.
std::string announcing(int32_t len, size_t dataBytes)
{
    return encode(Wire{.fn = -203, .len = len, .param = 1}) + std::string(dataBytes, 'a');
}

// A length below the 28 header bytes is refused with the same code as one that is too large. The
// last case announces 1429 bytes where the buffer holds 28 + 1400, one too many.
INSTANTIATE_TEST_SUITE_P(
    Faults, NetBadReplyTest,
    ::testing::Values(
        BadReplyCase{"longer_than_announced", announcing(40, 12) + "more", NET_ERR_TOO_LONG},
        BadReplyCase{"closed_after_20_bytes", announcing(40, 0).substr(0, 20), NET_ERR_EOF},
        BadReplyCase{"closed_before_the_data_end", announcing(40, 5), NET_ERR_EOF},
        BadReplyCase{"announces_less_than_a_header", announcing(20, 0), NET_ERR_TOO_LONG},
        BadReplyCase{"announces_zero", announcing(0, 10), NET_ERR_TOO_LONG},
        BadReplyCase{"announces_negative", announcing(-1, 10), NET_ERR_TOO_LONG},
        BadReplyCase{
            "announces_more_than_the_buffer",
            announcing(NET_HEADER_SIZE + NET_DEFAULT_BUFFER_SIZE + 1, NET_DEFAULT_BUFFER_SIZE + 1),
            NET_ERR_TOO_LONG}),
    [](const auto &info) { return std::string(info.param.id); });

}  // namespace
