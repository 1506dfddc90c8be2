// Message layer without a network: building, chunked sending, receiving in pieces, reading,
// malformed replies and the trace dump, with send and recv replaced by scripts.
#include "net_testing.h"

#include <deque>

namespace {

using namespace nettest;

// recv hands out the script's steps in turn: bytes (as many as asked for at most), or an
// errno that fails one call; an empty script is the peer's end of file.
struct RecvStep {
    std::string bytes;
    // When this is not 0 the step fails and its bytes are ignored. A step with neither error nor
    // bytes would return 0 and look like end of file.
    int error = 0;
};
// The layer takes plain function pointers, which carry no state, so the scripts and their records
// are globals. SetUp resets them all, as they would otherwise pass from one test to the next.
std::deque<RecvStep> gRecvScript;
int gRecvCalls = 0;
const char *gBufferEnd = nullptr;
bool gRecvPastBuffer = false;

ssize_t scriptedRecv(int, void *into, size_t length, int)
{
    ++gRecvCalls;
    // Checks the room asked for, not the bytes handed out. A call that offers too much room is
    // caught even when the script has only a few bytes to give. With gBufferEnd null nothing is
    // checked.
    if (gBufferEnd != nullptr && static_cast<char *>(into) + length > gBufferEnd)
        gRecvPastBuffer = true;
    if (gRecvScript.empty())
        return 0;
    RecvStep &step = gRecvScript.front();
    if (step.error != 0) {
        errno = step.error;
        gRecvScript.pop_front();
        return -1;
    }
    // Bytes beyond the length asked for stay in the step for the next call, as they would in a
    // socket. The step is dropped once it is empty, after which the reference to it may not be
    // used.
    const size_t n = std::min(length, step.bytes.size());
    std::memcpy(into, step.bytes.data(), n);
    step.bytes.erase(0, n);
    if (step.bytes.empty())
        gRecvScript.pop_front();
    return static_cast<ssize_t>(n);
}

// send records each offer and takes at most the call's cap (the last cap repeats): a cap of
// 0 returns 0, kCapBrokenPipe and kCapInterrupted fail with EPIPE and EINTR.
constexpr int kCapBrokenPipe = -1;
constexpr int kCapInterrupted = -2;
std::vector<int> gSendOffers;
std::vector<int> gSendCaps;
std::string gSent;

ssize_t scriptedSend(int, const void *bytes, size_t length, int)
{
    // The number of offers so far is the index of this call, so it has to be taken before the new
    // offer is recorded.
    const size_t call = gSendOffers.size();
    gSendOffers.push_back(static_cast<int>(length));
    // With caps {10, 0} call 0 takes up to 10 bytes, and call 1 and all later ones take 0. The
    // test for an empty list gives unlimited sends and also keeps size() - 1 from wrapping round.
    const int cap = gSendCaps.empty() ? INT_MAX : gSendCaps[std::min(call, gSendCaps.size() - 1)];
    if (cap < 0) {
        errno = cap == kCapInterrupted ? EINTR : EPIPE;
        return -1;
    }
    // Negative caps have returned by now, so the cast cannot turn one into a huge size.
    const size_t n = std::min(length, static_cast<size_t>(cap));
    // Only the bytes taken are kept, so gSent is what a peer would have received, while
    // gSendOffers shows what the layer tried to send.
    gSent.append(static_cast<const char *>(bytes), n);
    return static_cast<ssize_t>(n);
}

// The end is exclusive: slice(s, 10, 30) gives 20 bytes. Without an end it runs to the end of s.
// An end before the start would wrap to a huge count and also give everything that is left.
std::string slice(const std::string &s, size_t from, size_t to = std::string::npos)
{
    return s.substr(from, to == std::string::npos ? to : to - from);
}

class NetMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gRecvScript.clear();
        gRecvCalls = 0;
        gBufferEnd = nullptr;
        gRecvPastBuffer = false;
        gSendOffers.clear();
        gSendCaps.clear();
        gSent.clear();
        // The replacement takes no connection, so it holds for all of them. TearDown has to undo
        // it or later tests would go on talking to the scripts.
        net_TestSetIo(scriptedSend, scriptedRecv);
        ASSERT_EQ(net_alloc(&conn, NET_DEFAULT_BUFFER_SIZE), 0);
    }
    void TearDown() override
    {
        // Frees the buffer without net_CloseConnection, because no socket was opened here and
        // socketFd is normally 0, which is standard input. Some tests have freed the buffer
        // already, so net_free must cope with a null msg.
        net_free(&conn);
        net_TestSetIo(nullptr, nullptr);
    }
    int receive(std::vector<RecvStep> script)
    {
        gRecvScript.assign(script.begin(), script.end());
        // Worked out anew for each receive, since net_SetBufferSize and net_alloc can replace the
        // buffer. bufferSize leaves out the header, so the default end lies 28 + 1400 = 1428 bytes
        // after msg.
        gBufferEnd = reinterpret_cast<const char *>(conn.msg) + NET_HEADER_SIZE + conn.bufferSize;
        return net_RecvMsg(&conn);
    }
    int receive(const Wire &reply) { return receive({{encode(reply)}}); }
    // Leaves bytes in the data area that no reply must ever show.
    void fillWithStaleItems()
    {
        net_SetFn(&conn, -102);
        // With its NUL each item takes 100 bytes, so 14 of them fill the default area of 1400 to
        // the last byte. The 15th put is refused, which ends the loop.
        const std::string stale(99, 'Z');
        while (net_PutStr(&conn, stale.c_str()) == 0) {
        }
    }
    // Gives the raw bytes, NULs included, and does not check n, which must not exceed the buffer
    // size.
    std::string dataBytes(int n) const
    {
        return std::string(reinterpret_cast<const char *>(conn.msg) + NET_HEADER_SIZE,
                           static_cast<size_t>(n));
    }

    TraceFile trace;
    NetConnection conn{};
};

// ---- building ---------------------------------------------------------------------------

struct PutCase {
    const char *id;
    // Size of the data area alone. The 28 header bytes come on top of it.
    int bufferSize;
    std::vector<std::string> before;
    size_t length;  // of the text put last, made of 'x'
    int rc;
};

void PrintTo(const PutCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetPutTest : public NetMessageTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(NetPutTest, FitsOrChangesNothing)
{
    const PutCase &c = GetParam();
    ASSERT_EQ(net_SetBufferSize(&conn, c.bufferSize), 0);
    net_SetFn(&conn, -102);
    for (const std::string &item : c.before)
        ASSERT_EQ(net_PutStr(&conn, item.c_str()), 0);
    const int offset = conn.offset;
    const int param = conn.msg->param;
    // The whole area is copied, including the part not yet used, so a put that writes some of its
    // text before it is refused is noticed as well.
    const std::string image = dataBytes(c.bufferSize);

    // The text needs length + 1 bytes for its NUL. In an area of 16, 15 characters fit and 16 do
    // not. After "abc" 12 bytes are left, so 11 fit and 12 do not.
    EXPECT_EQ(net_PutStr(&conn, std::string(c.length, 'x').c_str()), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(conn.offset, offset + static_cast<int>(c.length) + 1);
        EXPECT_EQ(conn.msg->param, param + 1);
    } else {
        EXPECT_EQ(conn.offset, offset);
        EXPECT_EQ(conn.msg->param, param);
        EXPECT_EQ(dataBytes(c.bufferSize), image);
    }
}

// An empty item still costs one byte. After 14 characters and a NUL one byte is left and it fits;
// after 15 and a NUL the area is full and it is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, NetPutTest,
    ::testing::Values(
        PutCase{"nul_on_last_byte", 16, {}, 15, 0},
        PutCase{"one_char_more", 16, {}, 16, NET_ERR_FULL},
        PutCase{"after_item_nul_on_last_byte", 16, {"abc"}, 11, 0},
        PutCase{"after_item_one_char_more", 16, {"abc"}, 12, NET_ERR_FULL},
        PutCase{"empty_item_on_last_byte", 16, {std::string(14, 'a')}, 0, 0},
        PutCase{"empty_item_in_full_area", 16, {std::string(15, 'a')}, 0, NET_ERR_FULL},
        PutCase{"default_area_filled", NET_DEFAULT_BUFFER_SIZE, {}, NET_DEFAULT_BUFFER_SIZE - 1, 0},
        PutCase{"default_area_overfilled",
                NET_DEFAULT_BUFFER_SIZE,
                {},
                NET_DEFAULT_BUFFER_SIZE,
                NET_ERR_FULL}),
    [](const auto &info) { return std::string(info.param.id); });

TEST_F(NetMessageTest, PutLongWritesSignedDecimalItems)
{
    // INT32_MIN is listed because its positive counterpart does not fit in 32 bits, so a
    // conversion that simply changes the sign would overflow.
    const struct {
        int32_t value;
        std::string text;
    } cases[] = {{0, "0"}, {-45, "-45"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
    net_SetFn(&conn, -102);
    std::string expected;
    for (const auto &c : cases) {
        ASSERT_EQ(net_PutLong(&conn, c.value), 0) << c.text;
        expected += c.text + '\0';
    }
    EXPECT_EQ(conn.msg->param, 4);
    EXPECT_EQ(dataBytes(conn.offset), expected);

    // "-45" needs 4 bytes and is refused in an area of 3, while "45" needs exactly 3. The second
    // put fits only because the refused one used up nothing.
    ASSERT_EQ(net_SetBufferSize(&conn, 3), 0);
    net_SetFn(&conn, -102);
    EXPECT_EQ(net_PutLong(&conn, -45), NET_ERR_FULL);
    EXPECT_EQ(net_PutLong(&conn, 45), 0);
}

TEST_F(NetMessageTest, PutDataAppendsPackedItemsWithinTheArea)
{
    // The length is given because the text holds NULs; built from the literal alone, the string
    // would end after "ab".
    const std::string packed("ab\0cd\0", 6);
    const struct {
        int bufferSize;
        int length;
        int rc;
    } cases[] = {{8, 6, 0}, {6, 6, 0}, {5, 6, NET_ERR_FULL}, {8, -1, NET_ERR_FULL}};
    for (const auto &c : cases) {
        // Only labels the case in a failure message. 8 and 6 give 806, and 8 and -1 give 799, so
        // the four labels differ.
        SCOPED_TRACE(c.bufferSize * 100 + c.length);
        ASSERT_EQ(net_SetBufferSize(&conn, c.bufferSize), 0);
        net_SetFn(&conn, -102);
        EXPECT_EQ(net_PutData(&conn, packed.data(), c.length, 2), c.rc);
        EXPECT_EQ(conn.offset, c.rc == 0 ? c.length : 0);
        EXPECT_EQ(conn.msg->param, c.rc == 0 ? 2 : 0);
    }
    EXPECT_EQ(trace.count("net_PutData - too long"), 2);
}

TEST_F(NetMessageTest, WithoutBufferNothingIsWritten)
{
    // With msg null each call has its own mild answer: net_SetFn and net_GetStatus give 0, puts
    // say full, reads say no more items, and sending and receiving fail before they reach the
    // scripts.
    net_free(&conn);
    char text[8] = "keep";
    EXPECT_EQ(net_SetFn(&conn, -102), 0);
    EXPECT_EQ(net_PutStr(&conn, "a"), NET_ERR_FULL);
    EXPECT_EQ(net_PutData(&conn, "a", 2, 1), NET_ERR_FULL);
    EXPECT_EQ(net_SendMsg(&conn), NET_ERR_SEND);
    EXPECT_EQ(net_RecvMsg(&conn), NET_ERR_RECV);
    EXPECT_EQ(net_GetStr(&conn, text, sizeof text), NET_NO_MORE_ITEMS);
    EXPECT_EQ(net_GetNextRow(&conn, text, sizeof text), NET_NO_MORE_ITEMS);
    EXPECT_EQ(net_GetNextCol(&conn, text, sizeof text), NET_NO_MORE_ITEMS);
    EXPECT_EQ(net_GetStatus(&conn), 0);
    EXPECT_STREQ(text, "keep");
    EXPECT_TRUE(gSendOffers.empty());
    EXPECT_EQ(gRecvCalls, 0);
}

TEST_F(NetMessageTest, AllocReplacesTheBufferOrLeavesNone)
{
    EXPECT_EQ(net_SetBufferSize(&conn, 512), 0);
    EXPECT_EQ(net_GetBufferSize(&conn), 512);
    net_SetFn(&conn, -102);
    EXPECT_EQ(net_PutStr(&conn, std::string(511, 'a').c_str()), 0);

    // A refused size still costs the old buffer: msg is null and bufferSize 0 afterwards, so the
    // connection needs a new net_alloc before it can carry a message.
    EXPECT_EQ(net_alloc(&conn, -1), NET_ERR_NOMEM);
    EXPECT_EQ(conn.msg, nullptr);
    EXPECT_EQ(conn.bufferSize, 0);

    // An area of 0 is allowed and leaves just the header, so messages without items work but even
    // an empty string, with its NUL, does not fit.
    EXPECT_EQ(net_alloc(&conn, 0), 0);
    net_SetFn(&conn, -102);
    EXPECT_EQ(net_PutStr(&conn, ""), NET_ERR_FULL);

    ASSERT_EQ(net_alloc(&conn, 64), 0);
    EXPECT_EQ(net_free(&conn), 0);
    EXPECT_EQ(conn.msg, nullptr);
    // net_free leaves the size as it was, unlike the failed net_alloc above. Only msg tells
    // whether there is a buffer.
    EXPECT_EQ(conn.bufferSize, 64);
}

TEST_F(NetMessageTest, FailedCloseKeepsTheBuffer)
{
    // Duplicating a descriptor and closing the copy gives a number known not to be open, so the
    // close inside net_CloseConnection must fail.
    const int closed = dup(STDERR_FILENO);
    ASSERT_GE(closed, 0);
    close(closed);
    conn.socketFd = closed;
    EXPECT_EQ(net_CloseConnection(&conn), NET_ERR_CLOSE);
    // When the close fails the buffer is not freed either. It still belongs to the connection, and
    // TearDown frees it.
    EXPECT_NE(conn.msg, nullptr);
    EXPECT_EQ(conn.bufferSize, NET_DEFAULT_BUFFER_SIZE);
}

// ---- sending ----------------------------------------------------------------------------

struct SendCase {
    const char *id;
    int maxSendSize;
    std::vector<int> caps;
    // The length passed to each send call in turn, whether or not the call took all of it.
    std::vector<int> offers;
    int rc;
};

void PrintTo(const SendCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetSendTest : public NetMessageTest, public ::testing::WithParamInterface<SendCase> {};

// A message of 64 bytes: the header and one item of 35 characters.
TEST_P(NetSendTest, SendsInChunksAndGoesOnAfterPartialSends)
{
    const SendCase &c = GetParam();
    const std::string item(35, 'q');
    net_SetMaxSendSize(&conn, c.maxSendSize);
    gSendCaps = c.caps;
    net_SetFn(&conn, -102);
    ASSERT_EQ(net_PutStr(&conn, item.c_str()), 0);

    EXPECT_EQ(net_SendMsg(&conn), c.rc);
    EXPECT_EQ(gSendOffers, c.offers);
    const std::string wire = encode(Wire{.fn = -102, .items = {item}});
    ASSERT_EQ(wire.size(), 64u);
    // After a failure part of the message may be out already. Those bytes must still be the true
    // start of the message, so they are compared with a prefix of the same length.
    const std::string expectedSent = c.rc == 0 ? wire : wire.substr(0, gSent.size());
    EXPECT_EQ(gSent, expectedSent) << hexdump(gSent);
    EXPECT_EQ(conn.msg->fn, -102);
    // net_SendMsg fills in len, here 28 + 35 + 1. After sending, and after a failed send too, the
    // header must read in host byte order again.
    EXPECT_EQ(conn.msg->len, 64);
    EXPECT_EQ(conn.msg->param, 1);
}

// Each offer is the smaller of the chunk size and what is left. Taken 7 at a time, eight offers of
// 10 move 56 bytes, then 8 are offered, 7 go, and 1 is left for the last call. A send that returns
// 0 counts as an error, as trying again might go on for ever.
INSTANTIATE_TEST_SUITE_P(
    Chunks, NetSendTest,
    ::testing::Values(
        SendCase{"chunks_of_10", 10, {}, {10, 10, 10, 10, 10, 10, 4}, 0},
        SendCase{
            "chunks_of_10_taken_7_at_a_time", 10, {7}, {10, 10, 10, 10, 10, 10, 10, 10, 8, 1}, 0},
        SendCase{"whole_message", 0, {}, {64}, 0},
        SendCase{"whole_message_taken_20_at_a_time", 0, {20}, {64, 44, 24, 4}, 0},
        SendCase{"chunk_larger_than_message", 100, {}, {64}, 0},
        SendCase{"send_returns_0", 10, {10, 0}, {10, 10}, NET_ERR_SEND},
        SendCase{"send_fails", 0, {kCapBrokenPipe}, {64}, NET_ERR_SEND},
        SendCase{
            "interrupted_send_is_not_retried", 10, {10, kCapInterrupted}, {10, 10}, NET_ERR_SEND}),
    [](const auto &info) { return std::string(info.param.id); });

TEST_F(NetMessageTest, FailedSendIsTracedAndReceivesNothing)
{
    gSendCaps = {kCapBrokenPipe};
    net_SetFn(&conn, -102);
    EXPECT_EQ(net_PerformCommand(&conn), NET_ERR_SEND);
    // After a failed send no reply is awaited, since a peer that did not get the whole request
    // might never answer.
    EXPECT_EQ(gRecvCalls, 0);
    EXPECT_EQ(trace.count("send failed.  errno 32"), 1);
    EXPECT_EQ(trace.count(" net_SendMsg (-31)"), 1);
}

TEST_F(NetMessageTest, PerformCommandSendsThenReceivesTheReply)
{
    net_SetFn(&conn, -103);
    // Set by hand instead of through receive(), because net_PerformCommand has to do the sending
    // and receiving itself. It returns 0 although the reply carries 5 in err: the call's result
    // and the peer's status are separate.
    gRecvScript = {{encode(Wire{.fn = -203, .err = 5, .items = {"x"}})}};
    gBufferEnd = reinterpret_cast<const char *>(conn.msg) + NET_HEADER_SIZE + conn.bufferSize;
    EXPECT_EQ(net_PerformCommand(&conn), 0);
    EXPECT_EQ(gSent, encode(Wire{.fn = -103}));
    EXPECT_EQ(conn.msg->fn, -203);
    EXPECT_EQ(net_GetStatus(&conn), 5);
    char text[8];
    EXPECT_EQ(net_GetStr(&conn, text, sizeof text), 0);
    EXPECT_STREQ(text, "x");
}

// ---- receiving --------------------------------------------------------------------------

const std::string kReply = encode(Wire{.fn = -203, .no = 3, .err = 7, .items = {"one", "two"}});

struct RecvCase {
    const char *id;
    int bufferSize;
    std::vector<RecvStep> script;
    int rc;
};

void PrintTo(const RecvCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetRecvTest : public NetMessageTest, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(NetRecvTest, EndsWithinTheBuffer)
{
    const RecvCase &c = GetParam();
    ASSERT_EQ(net_SetBufferSize(&conn, c.bufferSize), 0);
    EXPECT_EQ(receive(c.script), c.rc);
    // The flag is checked for failing cases too, so a refused reply must not have asked for room
    // beyond the buffer either.
    EXPECT_FALSE(gRecvPastBuffer);
    if (c.rc == 0) {
        char text[8];
        EXPECT_EQ(net_GetStr(&conn, text, sizeof text), 0);
        EXPECT_STREQ(text, "one");
    }
}

// A header of 28 bytes with no data, whatever length it announces.
std::string header(int32_t len)
{
    return encode(Wire{.fn = -203, .len = len});
}

// EINTR is the one error that is retried here; ECONNRESET ends the receive. In the len_27 case in
// pieces, the first 27 bytes already match the announced length although the header is incomplete.
// An area of 16 refuses 45 bytes, 28 + 17, while "one" and "two" with their NULs fill an area of 8
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, NetRecvTest,
    ::testing::Values(
        RecvCase{"whole", 1400, {{kReply}}, 0},
        RecvCase{"interrupted_first", 1400, {{"", EINTR}, {kReply}}, 0},
        RecvCase{"interrupted_midway",
                 1400,
                 {{slice(kReply, 0, 10)}, {"", EINTR}, {slice(kReply, 10)}},
                 0},
        RecvCase{"reset_midway", 1400, {{slice(kReply, 0, 10)}, {"", ECONNRESET}}, NET_ERR_RECV},
        RecvCase{"eof_at_once", 1400, {}, NET_ERR_EOF},
        RecvCase{"eof_after_20", 1400, {{slice(kReply, 0, 20)}}, NET_ERR_EOF},
        RecvCase{"eof_after_30_of_36", 1400, {{slice(kReply, 0, 30)}}, NET_ERR_EOF},
        RecvCase{"len_40_and_more_bytes",
                 1400,
                 {{encode(Wire{.fn = -203, .items = {"abcdefghijk"}}) + "more"}},
                 NET_ERR_TOO_LONG},
        RecvCase{"len_1", 1400, {{header(1)}}, NET_ERR_TOO_LONG},
        RecvCase{"len_27", 1400, {{header(27)}}, NET_ERR_TOO_LONG},
        RecvCase{"len_27_header_in_pieces",
                 1400,
                 {{slice(header(27), 0, 27)}, {slice(header(27), 27)}},
                 NET_ERR_TOO_LONG},
        RecvCase{"len_0", 1400, {{header(0)}}, NET_ERR_TOO_LONG},
        RecvCase{"len_negative", 1400, {{header(-5) + "abc"}}, NET_ERR_TOO_LONG},
        RecvCase{"len_most_negative", 1400, {{header(INT32_MIN)}}, NET_ERR_TOO_LONG},
        RecvCase{"len_above_buffer", 16, {{header(45) + std::string(17, 'a')}}, NET_ERR_TOO_LONG},
        RecvCase{"len_far_above_buffer",
                 1400,
                 {{header(INT32_MAX) + std::string(4000, 'a')}},
                 NET_ERR_TOO_LONG},
        RecvCase{"len_fills_buffer", 8, {{encode(Wire{.fn = -203, .items = {"one", "two"}})}}, 0}),
    [](const auto &info) { return std::string(info.param.id); });

TEST_F(NetMessageTest, ReplyCutAnywhereArrivesWholeWithItsHeaderConvertedOnce)
{
    std::vector<std::vector<RecvStep>> scripts;
    // The reply has 36 bytes, so the cuts run from 1 to 35 and fall inside each header field,
    // between header and data, and inside the items.
    for (size_t cut = 1; cut < kReply.size(); ++cut)
        scripts.push_back({{slice(kReply, 0, cut)}, {slice(kReply, cut)}});
    std::vector<RecvStep> bytewise;
    for (char byte : kReply)
        bytewise.push_back({std::string(1, byte)});
    scripts.push_back(bytewise);

    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(i));
        trace.clear();
        // The connection is used again for each script, so a receive must not depend on where the
        // one before it stopped.
        ASSERT_EQ(receive(scripts[i]), 0);
        const NetMessage &m = *conn.msg;
        EXPECT_EQ(m.fn, -203);
        EXPECT_EQ(m.no, 3);
        EXPECT_EQ(m.len, 36);
        EXPECT_EQ(m.param, 2);
        EXPECT_EQ(m.err, 7);
        EXPECT_EQ(m.rows, 0);
        EXPECT_EQ(m.cols, 0);
        // On a little-endian machine a second conversion would swap the header words back. That is
        // why the fields above and this count are checked for each cut.
        EXPECT_EQ(trace.count("total msg len is 36"), 1);
        EXPECT_EQ(trace.count("that's the lot"), 1);
        char text[8];
        EXPECT_EQ(net_SkipStr(&conn), 0);
        EXPECT_EQ(net_GetStr(&conn, text, sizeof text), 0);
        EXPECT_STREQ(text, "two");
    }
    EXPECT_FALSE(gRecvPastBuffer);
}

TEST_F(NetMessageTest, ReceiveTracesItsSteps)
{
    // Drops the lines that net_alloc wrote in SetUp, as the full trace is compared below.
    trace.clear();
    EXPECT_EQ(receive({{slice(kReply, 0, 30)}, {"", EINTR}, {slice(kReply, 30)}}), 0);
    // The room asked for is what the buffer has left, 1428 and then 1428 - 30 = 1398, not the 6
    // bytes the message still lacks. This is how surplus bytes after a message come to light. An
    // interrupted call leaves the total at 30.
    const std::vector<std::string> expected = {"net_RecvMsg",
                                               "Total so far 0",
                                               "maxRecvLen 1428",
                                               "return from recv() 30",
                                               "received 30 bytes",
                                               "total msg len is 36",
                                               "going round for more",
                                               "Total so far 30",
                                               "maxRecvLen 1398",
                                               "return from recv() -1",
                                               "interrupted",
                                               "Total so far 30",
                                               "maxRecvLen 1398",
                                               "return from recv() 6",
                                               "received 6 bytes",
                                               "that's the lot",
                                               "Recevied...",
                                               "fn=-203 no=3 len 36 param 2 err 7 rows 0 cols 0",
                                               "\"one\"",
                                               "\"two\"",
                                               "len 36",
                                               "net_RecvMsg (0)"};
    EXPECT_EQ(trace.plainLines(), expected);
}

TEST_F(NetMessageTest, NewMessageClearsTheReply)
{
    ASSERT_EQ(
        receive(Wire{
            .fn = -203, .no = 9, .err = -4100, .rows = 1, .cols = 1, .items = {"a", "b", "c"}}),
        0);
    char text[8];
    ASSERT_EQ(net_GetNextCol(&conn, text, sizeof text), 0);
    ASSERT_EQ(net_GetNextCol(&conn, text, sizeof text), 0);
    // 3 items less 1 * 1 cells leave 2 leading items. Reading both by column reaches the end of
    // that part and sets the flag, which the new message has to clear together with the header and
    // the position.
    ASSERT_EQ(conn.endOfRow, 1);

    EXPECT_EQ(net_SetFn(&conn, -103), 0);
    const NetMessage &m = *conn.msg;
    EXPECT_EQ(std::vector<int32_t>({m.fn, m.no, m.len, m.param, m.err, m.rows, m.cols}),
              std::vector<int32_t>({-103, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(conn.offset, 0);
    EXPECT_EQ(conn.itemIndex, 0);
    EXPECT_EQ(conn.endOfRow, 0);
    EXPECT_EQ(net_GetStr(&conn, text, sizeof text), NET_NO_MORE_ITEMS);
}

// ---- reading ----------------------------------------------------------------------------

enum class Op { Str, Next, Skip, Row, Col };

struct Step {
    Op op;
    int rc;
    const char *text = "";
    // Passed as the size of the destination, so it must stay within the 64 bytes that runStep
    // provides.
    int max = 32;
};

struct ReadCase {
    const char *id;
    Wire reply;
    std::vector<Step> steps;
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetReadTest : public NetMessageTest, public ::testing::WithParamInterface<ReadCase> {};

int runStep(NetConnection *conn, const Step &step, std::string &got)
{
    // A marker text: a call that fails must leave the destination as it was, and the test looks
    // for this word to prove it.
    char text[64] = "untouched";
    char *inside = nullptr;
    int rc = 0;
    switch (step.op) {
    case Op::Str:
        rc = net_GetStr(conn, text, step.max);
        break;
    case Op::Next:
        rc = net_NextStr(conn, &inside);
        break;
    case Op::Skip:
        rc = net_SkipStr(conn);
        break;
    case Op::Row:
        rc = net_GetNextRow(conn, text, step.max);
        break;
    case Op::Col:
        rc = net_GetNextCol(conn, text, step.max);
        break;
    }
    // Next gives a pointer instead of a copy. It may still be null after a failure, and a
    // std::string must not be built from null. For Skip the marker text comes back, as nothing is
    // read out.
    got = step.op == Op::Next ? (inside != nullptr ? inside : "") : text;
    return rc;
}

// Every reply is received into a buffer that still holds a request full of 'Z' items, so a
// reader that looked past the reply's bytes would show them.
TEST_P(NetReadTest, ReadsItemsRowsAndColumns)
{
    const ReadCase &c = GetParam();
    // Has to come before the receive, which overwrites only as much of the old items as the reply
    // is long.
    fillWithStaleItems();
    ASSERT_EQ(receive(c.reply), 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        std::string got;
        const int rc = runStep(&conn, step, got);
        EXPECT_EQ(rc, step.rc) << "step " << i;
        if (rc == 0 && step.op != Op::Skip) {
            EXPECT_EQ(got, step.text) << "step " << i;
        }
        if (rc != 0 && step.op != Op::Skip && step.op != Op::Next) {
            EXPECT_EQ(got, "untouched") << "step " << i;
        }
        // Checked whatever the step returned. None of the expected texts contains a capital Z, so
        // one can only come from the old request.
        EXPECT_EQ(got.find('Z'), std::string::npos) << "step " << i;
    }
}

constexpr int kNone = NET_NO_MORE_ITEMS;

// Leading items = items - rows * cols. With 8 - 6 = 2 the first Row passes L1 and L2 and gives a1.
// With none, the reader already stands in the first row, so Row moves on to b1. Leading items read
// by Col up to its end mark make the next Row give a1; read by Str they do not, and a row is
// passed. A copy cut to 5 bytes holds "abcd" and still uses up the item.
INSTANTIATE_TEST_SUITE_P(
    Rules, NetReadTest,
    ::testing::Values(
        ReadCase{
            "leading_2_table_2x3",
            Wire{.rows = 2, .cols = 3, .items = {"L1", "L2", "a1", "a2", "a3", "b1", "b2", "b3"}},
            {{Op::Row, 0, "a1"},
             {Op::Col, 0, "a2"},
             {Op::Col, 0, "a3"},
             {Op::Col, kNone},
             {Op::Row, 0, "b1"},
             {Op::Col, 0, "b2"},
             {Op::Col, 0, "b3"},
             {Op::Col, kNone},
             {Op::Row, kNone}}},
        ReadCase{"no_leading_first_row_read_passes_a_row",
                 Wire{.rows = 2, .cols = 2, .items = {"a1", "a2", "b1", "b2"}},
                 {{Op::Row, 0, "b1"}, {Op::Col, 0, "b2"}, {Op::Col, kNone}, {Op::Row, kNone}}},
        ReadCase{"one_column_row_after_row_passes_a_row",
                 Wire{.rows = 4, .cols = 1, .items = {"r1", "r2", "r3", "r4"}},
                 {{Op::Row, 0, "r2"}, {Op::Row, 0, "r4"}, {Op::Row, kNone}}},
        ReadCase{"leading_read_by_columns_then_rows",
                 Wire{.rows = 2, .cols = 2, .items = {"L1", "L2", "a1", "a2", "b1", "b2"}},
                 {{Op::Col, 0, "L1"},
                  {Op::Col, 0, "L2"},
                  {Op::Col, kNone},
                  {Op::Row, 0, "a1"},
                  {Op::Col, 0, "a2"},
                  {Op::Col, kNone},
                  {Op::Row, 0, "b1"},
                  {Op::Col, 0, "b2"},
                  {Op::Row, kNone},
                  {Op::Col, kNone}}},
        ReadCase{"row_after_leading_read_by_str_passes_a_row",
                 Wire{.rows = 2, .cols = 2, .items = {"L", "a1", "a2", "b1", "b2"}},
                 {{Op::Str, 0, "L"}, {Op::Row, 0, "b1"}, {Op::Str, 0, "b2"}, {Op::Row, kNone}}},
        ReadCase{
            "eight_cells_in_three_columns",
            Wire{.rows = 2, .cols = 3, .items = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}},
            {{Op::Row, 0, "c3"}, {Op::Col, 0, "c4"}, {Op::Col, 0, "c5"}, {Op::Col, kNone}}},
        ReadCase{"no_table_columns_in_order",
                 Wire{.items = {"x", "y", "z"}},
                 {{Op::Col, 0, "x"}, {Op::Col, 0, "y"}, {Op::Col, 0, "z"}, {Op::Col, kNone}}},
        ReadCase{"no_table_row_consumes_the_rest",
                 Wire{.items = {"x", "y", "z"}},
                 {{Op::Str, 0, "x"}, {Op::Row, kNone}, {Op::Str, kNone}}},
        ReadCase{"cut_copy_still_consumes_the_item",
                 Wire{.items = {"abcdefgh", "next", "abc", "last"}},
                 {{Op::Str, 0, "abcd", 5},
                  {Op::Str, 0, "next"},
                  {Op::Str, 0, "", 1},
                  {Op::Str, 0, "last"},
                  {Op::Str, kNone}}},
        ReadCase{"skip_and_point_inside",
                 Wire{.items = {"a", "b", ""}},
                 {{Op::Skip, 0},
                  {Op::Next, 0, "b"},
                  {Op::Next, 0, ""},
                  {Op::Next, kNone},
                  {Op::Skip, kNone}}},
        ReadCase{"empty_reply", Wire{}, {{Op::Str, kNone}, {Op::Row, kNone}, {Op::Col, kNone}}}),
    [](const auto &info) { return std::string(info.param.id); });

// Reading is limited both by the item count and by the bytes that arrived, and text without its
// NUL is not given out. A table that cannot be right makes Row and Col fail without using up
// items, so Str still gives "a". 65536 * 65536 is 2^32, which is 0 in 32 bits, and two negative
// sizes have a positive product, so neither may pass as a valid cell count.
INSTANTIATE_TEST_SUITE_P(
    Malformed, NetReadTest,
    ::testing::Values(
        ReadCase{"param_counts_more_items_than_arrived",
                 Wire{.param = 5, .items = {"a", "b"}},
                 {{Op::Str, 0, "a"},
                  {Op::Str, 0, "b"},
                  {Op::Str, kNone},
                  {Op::Next, kNone},
                  {Op::Skip, kNone},
                  {Op::Row, kNone},
                  {Op::Col, kNone}}},
        ReadCase{"param_counts_more_cells_than_arrived",
                 Wire{.param = 6, .rows = 2, .cols = 3, .items = {"a1", "a2", "a3", "b1"}},
                 {{Op::Row, 0, "b1"}, {Op::Col, kNone}, {Op::Row, kNone}}},
        ReadCase{"last_item_without_nul",
                 Wire{.param = 2, .items = {"ab"}, .tail = "cd"},
                 {{Op::Str, 0, "ab"}, {Op::Str, kNone}, {Op::Col, kNone}, {Op::Next, kNone}}},
        ReadCase{"only_item_without_nul",
                 Wire{.param = 1, .tail = "abc"},
                 {{Op::Col, kNone}, {Op::Row, kNone}, {Op::Str, kNone}}},
        ReadCase{"more_cells_than_param",
                 Wire{.rows = 2, .cols = 3, .items = {"a", "b", "c"}},
                 {{Op::Row, kNone}, {Op::Col, kNone}, {Op::Str, 0, "a"}}},
        ReadCase{"negative_rows",
                 Wire{.rows = -1, .cols = 3, .items = {"a", "b", "c"}},
                 {{Op::Row, kNone}, {Op::Col, kNone}, {Op::Str, 0, "a"}}},
        ReadCase{"negative_cols",
                 Wire{.rows = 1, .cols = -3, .items = {"a", "b", "c"}},
                 {{Op::Row, kNone}, {Op::Col, kNone}, {Op::Str, 0, "a"}}},
        ReadCase{"cells_beyond_int_range",
                 Wire{.rows = 65536, .cols = 65536, .items = {"a"}},
                 {{Op::Row, kNone}, {Op::Col, kNone}, {Op::Str, 0, "a"}}},
        ReadCase{"most_negative_rows_and_cols",
                 Wire{.rows = INT32_MIN, .cols = INT32_MIN, .items = {"a"}},
                 {{Op::Row, kNone}, {Op::Col, kNone}, {Op::Str, 0, "a"}}},
        ReadCase{"negative_param",
                 Wire{.param = -1, .items = {"a"}},
                 {{Op::Str, kNone}, {Op::Row, kNone}, {Op::Col, kNone}, {Op::Skip, kNone}}}),
    [](const auto &info) { return std::string(info.param.id); });

// Reads every item of the reply in the buffer, by rows and columns and then one by one, and
// gives what was read; stops at the first -61 of each pass.
std::string drainReply(NetConnection *conn)
{
    std::string seen;
    char text[64];
    // Each item takes at least its NUL, so an area of 1400 bytes holds no more than 1400 items.
    // The limit ends the loops even if a reader failed to report the end.
    const int reads = NET_DEFAULT_BUFFER_SIZE;
    for (int i = 0; i < reads && net_GetNextRow(conn, text, sizeof text) == 0; ++i) {
        seen += text;
        for (int j = 0; j < reads && net_GetNextCol(conn, text, sizeof text) == 0; ++j)
            seen += text;
    }
    // Needed because Row and Col use up nothing when the table sizes are impossible; the items are
    // then read only by this pass.
    for (int i = 0; i < reads && net_GetStr(conn, text, sizeof text) == 0; ++i)
        seen += text;
    return seen;
}

TEST_F(NetMessageTest, ReplyWithAnyByteChangedIsReadWithinItsBytes)
{
    const std::string reply = encode(
        Wire{.fn = -203, .rows = 2, .cols = 2, .items = {"L1", "L2", "a1", "a2", "b1", "b2"}});
    for (size_t at = 0; at < reply.size(); ++at) {
        // The values lie at the edges of a signed and an unsigned byte. With 28 + 6 * 3 = 46 bytes
        // in the reply this makes 230 trials.
        for (const unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            std::string changed = reply;
            changed[at] = static_cast<char>(value);
            SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
            fillWithStaleItems();
            const int rc = receive({{changed}});
            // A changed length explains the two errors. With 127 in its low byte in place of 46
            // the receive waits for bytes that do not come and meets end of file; with 1 more has
            // arrived than announced.
            ASSERT_TRUE(rc == 0 || rc == NET_ERR_TOO_LONG || rc == NET_ERR_EOF) << rc;
            EXPECT_FALSE(gRecvPastBuffer);
            if (rc == 0) {
                EXPECT_EQ(drainReply(&conn).find('Z'), std::string::npos);
            }
        }
    }
}

// Blanks and a sign may come first, reading stops at the first character that is not a digit, and
// values out of range are held at the 32-bit limits. An item without digits gives 0 and success,
// so it looks the same as a real 0.
TEST_F(NetMessageTest, GetLongReadsLeadingDecimalNumber)
{
    const struct {
        const char *item;
        int32_t value;
    } cases[] = {{"123", 123},
                 {" -45x", -45},
                 {"+7", 7},
                 {"abc", 0},
                 {"", 0},
                 {"2147483647", INT32_MAX},
                 {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}};
    Wire reply{.fn = -203};
    for (const auto &c : cases)
        reply.items.push_back(c.item);
    ASSERT_EQ(receive(reply), 0);
    for (const auto &c : cases) {
        // A value none of the items has, so it shows whether the call wrote a result. At the end
        // of the items it must still be there.
        int32_t value = 12345;
        EXPECT_EQ(net_GetLong(&conn, &value), 0) << c.item;
        EXPECT_EQ(value, c.value) << c.item;
    }
    int32_t value = 12345;
    EXPECT_EQ(net_GetLong(&conn, &value), NET_NO_MORE_ITEMS);
    EXPECT_EQ(value, 12345);
}

TEST_F(NetMessageTest, NextStrPointsIntoTheBuffer)
{
    ASSERT_EQ(receive(Wire{.items = {"alpha"}}), 0);
    char *text = nullptr;
    ASSERT_EQ(net_NextStr(&conn, &text), 0);
    const char *data = reinterpret_cast<const char *>(conn.msg) + NET_HEADER_SIZE;
    // The pointer leads into the message itself, so the text lasts only until the buffer is filled
    // again or freed.
    EXPECT_EQ(text, data);
    EXPECT_STREQ(text, "alpha");
}

// ---- trace dump -------------------------------------------------------------------------

std::vector<std::string> numberedItems(int n)
{
    std::vector<std::string> items;
    for (int i = 0; i < n; ++i)
        items.push_back("item" + std::to_string(i));
    return items;
}

struct DumpCase {
    const char *id;
    int fn;
    std::vector<std::string> items;
    std::vector<std::string> shown;  // item lines expected after the header line
};

void PrintTo(const DumpCase &c, std::ostream *out)
{
    *out << c.id;
}

class NetDumpTest : public NetMessageTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(NetDumpTest, ShowsHeaderAndFirstItems)
{
    const DumpCase &c = GetParam();
    net_SetFn(&conn, c.fn);
    for (const std::string &item : c.items)
        ASSERT_EQ(net_PutStr(&conn, item.c_str()), 0);
    // Drops what the calls so far have traced, so that only the dump is compared.
    trace.clear();
    net_PrintMessage(&conn, "Title");
    // These lines are compared with their indent. len is still 0 because putting items raises only
    // param; the length is filled in on sending.
    std::vector<std::string> expected = {
        "Title", "  fn=" + std::to_string(c.fn) + " no=0 len 0 param " +
                     std::to_string(c.items.size()) + " err 0 rows 0 cols 0"};
    for (const std::string &line : c.shown)
        expected.push_back(line);
    EXPECT_EQ(trace.lines(), expected);
}

// Takes the items by value, so the caller's list stays unchanged while each one gets the indent
// and quotes of a dump line.
std::vector<std::string> quoted(std::vector<std::string> items)
{
    for (std::string &item : items)
        item = "  \"" + item + "\"";
    return items;
}

std::vector<std::string> withMore(std::vector<std::string> lines)
{
    lines.push_back(" ... MORE ...");
    return lines;
}

// 15 items are shown in full; the 16th is replaced by the marker line. For -101 and -106 the
// second item becomes four stars whatever its length, and for -102 it is shown as it is. A logon
// with one item has nothing to hide.
INSTANTIATE_TEST_SUITE_P(
    Lines, NetDumpTest,
    ::testing::Values(
        DumpCase{"no_items", -102, {}, {}},
        DumpCase{"fifteen_items", -102, numberedItems(15), quoted(numberedItems(15))},
        DumpCase{"sixteen_items", -102, numberedItems(16), withMore(quoted(numberedItems(15)))},
        DumpCase{"logon_hides_password",
                 -101,
                 {"dms", "s3cret%s", "host", "UNIX"},
                 quoted({"dms", "****", "host", "UNIX"})},
        DumpCase{"relogon_hides_password",
                 -106,
                 {"dms", "s3cret", "host"},
                 quoted({"dms", "****", "host"})},
        DumpCase{"logon_without_password", -101, {"dms"}, quoted({"dms"})},
        DumpCase{"exec_shows_second_item", -102, {"stmt", "s3cret"}, quoted({"stmt", "s3cret"})}),
    [](const auto &info) { return std::string(info.param.id); });

TEST_F(NetMessageTest, SentLogonNeverShowsThePassword)
{
    net_SetFn(&conn, -101);
    for (const char *item : {"dms", "s3cret", "host", "UNIX"})
        ASSERT_EQ(net_PutStr(&conn, item), 0);
    ASSERT_EQ(net_SendMsg(&conn), 0);
    const std::vector<std::string> lines = trace.plainLines();
    // Searches the whole trace and not just the dump, so a password written by any other step of
    // putting or sending is found too.
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    const auto title = std::find(lines.begin(), lines.end(), "About to send...");
    ASSERT_NE(title, lines.end());
    // Makes sure that the title, header and first two items are there before they are reached by
    // index. The length in the header is 28 + 4 + 7 + 5 + 5 = 49.
    ASSERT_GE(lines.end() - title, 4);
    EXPECT_EQ(title[1], "fn=-101 no=0 len 49 param 4 err 0 rows 0 cols 0");
    EXPECT_EQ(title[3], "\"****\"");
}

TEST_F(NetMessageTest, DumpOfMalformedReplyStopsAtTheDataEnd)
{
    fillWithStaleItems();
    // The length is 28 + 2 + 2 + 1 = 33. The count claims 20 items, but the dump may show only the
    // two that end in a NUL. The marker line then stands for the rest, and neither the loose "c"
    // nor an old item appears.
    ASSERT_EQ(receive(Wire{.fn = -203, .param = 20, .items = {"a", "b"}, .tail = "c"}), 0);
    const std::vector<std::string> lines = trace.plainLines();
    const auto title = std::find(lines.begin(), lines.end(), "Recevied...");
    ASSERT_NE(title, lines.end());
    const std::vector<std::string> dump(title, std::min(title + 6, lines.end()));
    EXPECT_EQ(dump, std::vector<std::string>({"Recevied...",
                                              "fn=-203 no=0 len 33 param 20 err 0 rows 0 cols 0",
                                              "\"a\"", "\"b\"", "... MORE ...", "len 33"}));
}

}  // namespace
