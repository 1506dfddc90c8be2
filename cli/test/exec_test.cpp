// Statements, result reading and error hand-out on a logged-on session, against a scripted
// peer that answers the logon and then plays a list of replies, one per request.
#include <csignal>
#include <deque>

#include "client_fixture.h"

namespace {

// Checks the exact bytes the client sends and how it treats good, broken and unexpected replies,
// using a scripted peer in place of a server. A test passes its replies to start, which logs on;
// after that each request, be it a statement, a fetch or an answer to a file-server request, takes
// the next reply from replies_. When the list is empty the peer closes the connection. Tests then
// read the results with get and compare the peer's record of requests and the trace.
constexpr int kOk = -203;
constexpr int kError = -204;
constexpr int kFsRequest = -206;

// The items hold what the caller reads; rows and cols describe only this batch. Note that status
// comes last here but second in encodeMessage.
std::string ok(const std::vector<std::string> &items, int32_t rows = 0, int32_t cols = 0,
               int32_t status = 0)
{
    return encodeMessage(kOk, status, items, rows, cols);
}

// A closed connection instead of a reply.
const PeerAction kClose{"", true};

class CliExec : public ClientTest {
protected:
    // Starts the peer with the replies to the requests after the logon, logs on, and leaves
    // the session id in id_.
    void start(std::vector<PeerAction> replies)
    {
        // Filled before the peer exists, because the peer's handler takes its replies from here.
        replies_.assign(replies.begin(), replies.end());
        peer_ = std::make_unique<ScriptedPeer>([this](int, int index, const WireMessage &) {
            // Request 0 is the logon and gets an empty data reply, so the first scripted reply
            // belongs to the first statement.
            if (index == 0)
                return PeerAction{ok({}), false};
            if (replies_.empty())
                return kClose;
            PeerAction next = replies_.front();
            replies_.pop_front();
            return next;
        });
        // The port is known only once the peer is there, and the ini file has to be in place
        // before DMSInit.
        writeIniFor(*peer_);
        ASSERT_EQ(DMSInit(), 0);
        ASSERT_EQ(DMSConnect(&id_, "user", "pw"), 0);
    }

    // The requests after the logon.
    std::vector<WireMessage> sent()
    {
        // Leaves out the logon, message -101, so index 0 is the first statement.
        std::vector<WireMessage> out;
        for (const auto &r : peer_->requests())
            if (r.second.fn != -101)
                out.push_back(r.second);
        return out;
    }

    int get(int mode, std::string &item, int size = 256)
    {
        std::vector<char> buffer(static_cast<size_t>(size), '#');
        const int r = DMSGetData(&id_, mode, buffer.data(), size);
        item = r == 0 ? std::string(buffer.data()) : std::string("<none>");
        return r;
    }

    // Set by DMSConnect in start; the tests expect session 1 in the trace.
    int32_t id_ = 0;
    std::deque<PeerAction> replies_;
    // Declared last and so destroyed first, while replies_, which its handler uses, still exists.
    std::unique_ptr<ScriptedPeer> peer_;
};

// 1399 characters and the terminator make 1400 bytes. The longer statement is refused before
// anything is sent, so the peer sees one request.
TEST_F(CliExec, StatementOf1399CharactersFitsAnd1400DoNot)
{
    start({{ok({}), false}});
    const std::string fits(1399, 'q');
    EXPECT_EQ(DMSExec(&id_, fits.c_str()), 0);
    EXPECT_EQ(DMSExec(&id_, (fits + "q").c_str()), DMS_ERR_TOO_LONG);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, encodeMessage(-102, 0, {fits}));
    EXPECT_TRUE(inOrder(trace(), {"DMSExec entered - session id 1", "DMSExec exited 0",
                                  "DMSExec entered - session id 1", "DMSExec exited -1015"}));
    // An error found by the client itself has level 1, additional info 0 and the text of the ini
    // file's ERROR1015.
    const ErrorReport e = getError(id_);
    EXPECT_EQ(e.code, DMS_ERR_TOO_LONG);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.addInfo, 0);
    EXPECT_EQ(e.text, "Statement too long");
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
}

struct FsCase {
    const char *name;
    std::vector<PeerAction> replies;
    int result;
    int answers;     // -104 messages the client sent
    bool dataAfter;  // DMSGetData then reads "r1"
};

void PrintTo(const FsCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliFileServerRequest : public CliExec, public ::testing::WithParamInterface<FsCase> {};

// Expects the statement plus one -104 message per refused request: fs_copy_twice gives 1 + 2 = 3
// requests.
TEST_P(CliFileServerRequest, IsRefusedOrLeftUnanswered)
{
    const FsCase &c = GetParam();
    start(c.replies);
    EXPECT_EQ(DMSExec(&id_, "List User(MailAddress)"), c.result);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), static_cast<size_t>(1 + c.answers));
    for (int i = 1; i <= c.answers; ++i)
        EXPECT_EQ(requests[static_cast<size_t>(i)].raw,
                  encodeMessage(-104, 0, {"-1014", "0", "0"}));
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), c.dataAfter ? 0 : DMS_NO_MORE_DATA);
    if (c.dataAfter) {
        EXPECT_EQ(item, "r1");
    }
}

// The status of the last data reply becomes the result of DMSExec, yet its items stay readable:
// fs_copy_twice returns -4711 and still reads "r1". Where the exchange breaks after the answer,
// that answer is counted although the statement fails.
const FsCase kFsCases[] = {
    {"fs_copy_refused",
     {{encodeMessage(kFsRequest, 0, {"fs_copy"}), false}, {ok({"r1"}, 0, 0, 0), false}},
     0,
     1,
     true},
    {"fs_copy_twice",
     {{encodeMessage(kFsRequest, 0, {"fs_copy"}), false},
      {encodeMessage(kFsRequest, 0, {"fs_copy"}), false},
      {ok({"r1"}, 0, 0, -4711), false}},
     -4711,
     2,
     true},
    {"other_action", {{encodeMessage(kFsRequest, 0, {"fs_move"}), false}}, DMS_ERR_COMMS, 0, false},
    {"no_action", {{emptyReply(kFsRequest), false}}, DMS_ERR_COMMS, 0, false},
    {"answer_exchange_fails",
     {{encodeMessage(kFsRequest, 0, {"fs_copy"}), false}, kClose},
     DMS_ERR_COMMS,
     1,
     false},
    {"cut_reply_after_answer",
     {{encodeMessage(kFsRequest, 0, {"fs_copy"}), false}, {ok({"r1", "r2"}).substr(0, 31), true}},
     DMS_ERR_COMMS,
     1,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliFileServerRequest, ::testing::ValuesIn(kFsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The items of an error reply are level, additional info and text. Handing the error out clears
// it, so the second call gives zeros and the text of ERROR0.
TEST_F(CliExec, ServerErrorIsHandedOutOnceWithItsItems)
{
    start({{encodeMessage(kError, -4711, {"2", "17", "No such class"}), false}});
    EXPECT_EQ(DMSExec(&id_, "List Nothing(x)"), -4711);
    ErrorReport e = getError(id_);
    EXPECT_EQ(e.code, -4711);
    EXPECT_EQ(e.level, 2);
    EXPECT_EQ(e.addInfo, 17);
    EXPECT_EQ(e.text, "No such class");
    e = getError(id_);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(e.addInfo, 0);
    EXPECT_EQ(e.text, "No error");
}

// Code -1500 has its text in the ini file, which wins over the server's; level and additional info
// become 1 and 0 instead of the 3 and 17 sent. Compare -4711 above, where the server's items are
// kept.
TEST_F(CliExec, ClientCodeInAnErrorReplyTakesTheClientText)
{
    start({{encodeMessage(kError, -1500, {"3", "17", "server text"}), false}});
    EXPECT_EQ(DMSExec(&id_, "x"), -1500);
    const ErrorReport e = getError(id_);
    EXPECT_EQ(e.code, -1500);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.addInfo, 0);
    EXPECT_EQ(e.text, "Client code 1500");
}

// A data reply has a status but no error items. DMSGetError therefore sets only the code and
// leaves level, info and text as the caller had them, here 55 and "untouched".
TEST_F(CliExec, ServerStatusInADataReplyLeavesTheCallersValues)
{
    start({{ok({"a"}, 0, 0, -4711), false}});
    EXPECT_EQ(DMSExec(&id_, "x"), -4711);
    const ErrorReport e = getError(id_, 55);
    EXPECT_EQ(e.code, -4711);
    EXPECT_EQ(e.level, 55);
    EXPECT_EQ(e.addInfo, 55);
    EXPECT_EQ(e.text, "untouched");
}

TEST_F(CliExec, ErrorReplyGivesNoData)
{
    start({{encodeMessage(kError, -4711, {"2", "17", "No such class"}), false}});
    EXPECT_EQ(DMSExec(&id_, "x"), -4711);
    std::string item;
    // After an error reply the lack of data is reported before the mode is looked at, so even the
    // unknown modes -100 and 0 give DMS_NO_MORE_DATA, and no fetch is sent.
    for (int mode : {DMS_NEXT_ITEM, DMS_NEXT_ROW, DMS_NEXT_COL, -100, 0})
        EXPECT_EQ(get(mode, item), DMS_NO_MORE_DATA) << "mode " << mode;
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CliExec, NextItemReadsAcrossBatches)
{
    // Only the first batch begins with the total counts, "2" and "2"; its own size is 1 row of 2
    // columns. The empty third reply marks the end of the data.
    start({{ok({"2", "2", "a1", "b1"}, 1, 2), false},
           {ok({"a2", "b2"}, 1, 2), false},
           {ok({}), false}});
    ASSERT_EQ(DMSExec(&id_, "List T(a,b)"), 0);
    std::vector<std::string> items;
    std::string item;
    int r = 0;
    while ((r = get(DMS_NEXT_ITEM, item)) == 0)
        items.push_back(item);
    EXPECT_EQ(r, DMS_NO_MORE_DATA);
    EXPECT_EQ(items, (std::vector<std::string>{"2", "2", "a1", "b1", "a2", "b2"}));
    // One statement and two fetches. A fetch is a -103 message without items, and the second one
    // is needed to learn that nothing is left.
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].raw, emptyReply(-103));
    EXPECT_EQ(requests[2].raw, emptyReply(-103));
    EXPECT_EQ(countLines(trace(), "server fetch"), 2);
    EXPECT_TRUE(inOrder(trace(), {"DMSGetData entered", "server fetch", "server fetch"}));
}

TEST_F(CliExec, RowsAndColumns)
{
    start({{ok({"3", "3", "a1", "b1", "c1", "a2", "b2", "c2"}, 2, 3), false},
           {ok({"a3", "b3", "c3"}, 1, 3), false},
           {ok({}), false}});
    ASSERT_EQ(DMSExec(&id_, "List T(a,b,c)"), 0);
    struct Step {
        int mode;
        int result;
        const char *item;
    };
    // The first row step skips the counts. Asking for a column past the end repeats DMS_END_OF_ROW
    // and doesn't move on. The step from "a2" to "a3" drops the unread b2 and c2 and fetches the
    // second batch.
    const Step steps[] = {
        {DMS_NEXT_ROW, 0, "a1"},
        {DMS_NEXT_COL, 0, "b1"},
        {DMS_NEXT_COL, 0, "c1"},
        {DMS_NEXT_COL, DMS_END_OF_ROW, "<none>"},
        {DMS_NEXT_COL, DMS_END_OF_ROW, "<none>"},
        {DMS_NEXT_ROW, 0, "a2"},
        {DMS_NEXT_ROW, 0, "a3"},
        {DMS_NEXT_COL, 0, "b3"},
        {DMS_NEXT_COL, 0, "c3"},
        {DMS_NEXT_COL, DMS_END_OF_ROW, "<none>"},
        {DMS_NEXT_ROW, DMS_NO_MORE_DATA, "<none>"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        std::string item;
        EXPECT_EQ(get(steps[i].mode, item), steps[i].result) << "step " << i;
        EXPECT_EQ(item, steps[i].item) << "step " << i;
    }
    EXPECT_EQ(sent().size(), 3u);
}

// With data at hand an unknown mode gives DMS_BAD_MODE, unlike after an error reply, and uses up
// no item: "a" is still the next one.
TEST_F(CliExec, UnknownModesAfterADataReply)
{
    start({{ok({"a"}), false}});
    ASSERT_EQ(DMSExec(&id_, "x"), 0);
    std::string item;
    EXPECT_EQ(get(-100, item), DMS_BAD_MODE);
    EXPECT_EQ(getError(id_).code, DMS_BAD_MODE);
    EXPECT_EQ(get(0, item), DMS_BAD_MODE);
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), 0);
    EXPECT_EQ(item, "a");
}

// A buffer of 5 takes four characters and the terminator. The rest of a cut item is lost: the next
// read gives "next", cut to nothing by a size of 1, and the one after that "z".
TEST_F(CliExec, ItemIsCutToTheCallersBuffer)
{
    start({{ok({"abcdefgh", "next", "z"}), false}});
    ASSERT_EQ(DMSExec(&id_, "x"), 0);
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item, 5), 0);
    EXPECT_EQ(item, "abcd");
    EXPECT_EQ(get(DMS_NEXT_ITEM, item, 1), 0);
    EXPECT_EQ(item, "");
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), 0);
    EXPECT_EQ(item, "z");
}

// The reply is what the peer plays for the fetch, not for the statement.
struct FetchFailure {
    const char *name;
    PeerAction reply;
    const char *traceLine;
};

void PrintTo(const FetchFailure &c, std::ostream *os)
{
    *os << c.name;
}

class CliFailedFetch : public CliExec, public ::testing::WithParamInterface<FetchFailure> {};

// The first batch holds a single row, so the second row step has to fetch and meets the failing
// reply. Afterwards the session id is still accepted: the error can be read, and a further read
// reports no data.
TEST_P(CliFailedFetch, GivesCommsAndLeavesTheSessionUsable)
{
    const FetchFailure &c = GetParam();
    start({{ok({"1", "1", "a"}, 1, 1), false}, c.reply});
    ASSERT_EQ(DMSExec(&id_, "x"), 0);
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ROW, item), 0);
    EXPECT_EQ(get(DMS_NEXT_ROW, item), DMS_ERR_COMMS);
    EXPECT_TRUE(inOrder(trace(), {"server fetch", c.traceLine}));
    EXPECT_EQ(getError(id_).code, DMS_ERR_COMMS);
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
}

// A closed connection and a reply cut after 31 bytes end in the same network error. An error reply
// is complete but not valid for a fetch, so its -4711 isn't passed on and the caller gets
// DMS_ERR_COMMS.
const FetchFailure kFetchFailures[] = {
    {"closed", kClose, "net_PerformCommand error -42"},
    {"cut", {ok({"b", "c"}).substr(0, 31), true}, "net_PerformCommand error -42"},
    {"wrong_type",
     {encodeMessage(kError, -4711, {"2", "0", "t"}), false},
     "invalid message type -204 returned"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliFailedFetch, ::testing::ValuesIn(kFetchFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// Items that arrived before the cut must not reach the caller, nor may old buffer contents. The
// read afterwards sends no fetch, so the statement stays the only request.
TEST_F(CliExec, ReplyCutShortIsNoResult)
{
    start({{ok({"secret-looking", "stale"}).substr(0, 34), true}});
    EXPECT_EQ(DMSExec(&id_, "a statement whose bytes stay in the buffer"), DMS_ERR_COMMS);
    EXPECT_TRUE(inOrder(trace(), {"net_PerformCommand error -42", "DMSExec exited -1003"}));
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CliExec, ReplyOfAnInvalidType)
{
    // -299 is none of the reply types the client accepts for a statement. The message itself is
    // complete, so the connection stays usable.
    start({{emptyReply(-299), false}, {ok({"b"}), false}});
    EXPECT_EQ(DMSExec(&id_, "x"), DMS_ERR_COMMS);
    EXPECT_TRUE(inOrder(trace(), {"invalid message type -299 returned"}));
    std::string item;
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), DMS_NO_MORE_DATA);
    // The next statement starts afresh on the same connection.
    EXPECT_EQ(DMSExec(&id_, "y"), 0);
    EXPECT_EQ(get(DMS_NEXT_ITEM, item), 0);
    EXPECT_EQ(item, "b");
}

TEST_F(CliExec, ServerGoneBeforeTheStatement)
{
    start({});
    struct sigaction pipe {};
    // With no new action given, sigaction only reports the current one. Were SIGPIPE not ignored,
    // a write to the closed connection could kill the process instead of returning an error.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
    // The peer closes the connection when it gets the first statement; the second one is sent
    // on a connection closed at the far end.
    EXPECT_EQ(DMSExec(&id_, "first"), DMS_ERR_COMMS);
    // Without this wait the second statement could be sent before the peer has closed, and the
    // test would not cover a connection already gone.
    ASSERT_TRUE(peer_->waitClosed(1));
    EXPECT_EQ(DMSExec(&id_, "second"), DMS_ERR_COMMS);
    EXPECT_EQ(countLines(trace(), "DMSExec exited -1003"), 2);
}

TEST_F(CliExec, SessionChecksOfExecAndGetData)
{
    start({});
    // 6 is not a valid session id, while 2 is valid but was never logged on, as the only session
    // is 1. The two get different codes.
    int32_t outside = 6, freeSlot = 2;
    std::string item;
    char buffer[4];
    EXPECT_EQ(DMSExec(&outside, "x"), DMS_ERR_BAD_SESSION);
    EXPECT_EQ(DMSExec(&freeSlot, "x"), DMS_ERR_NOT_CONNECTED);
    EXPECT_EQ(DMSGetData(&outside, DMS_NEXT_ITEM, buffer, sizeof buffer), DMS_ERR_BAD_SESSION);
    EXPECT_EQ(DMSGetData(&freeSlot, DMS_NEXT_ITEM, buffer, sizeof buffer), DMS_ERR_NOT_CONNECTED);
    EXPECT_TRUE(inOrder(trace(), {"Invalid session 6", "Session never connected 2",
                                  "Invalid session 6", "Never connected 2"}));
    // The error is kept for a session that was never connected too, and is cleared once handed
    // out.
    EXPECT_EQ(getError(freeSlot).code, DMS_ERR_NOT_CONNECTED);
    EXPECT_EQ(getError(freeSlot).code, 0);
}

}  // namespace
