// Message layer: server replies received in pieces into a buffer that still holds a request,
// then read out with the readers that the client library uses. Every item read must be the
// item at its place among the complete items that arrived (as many as the header's param
// allows), and the sequential readers must reach every one of them.
//
// Setup byte: the data-area size (low 3 bits index kBufferSizes).
#include "check.h"
#include "reply_stream.h"

#include "dms_net.h"
#include "log.h"

#include <arpa/inet.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::require;

constexpr int kBufferSizes[] = {NET_DEFAULT_BUFFER_SIZE, 0, 1, 16, 100, 512, 4096, 16384};
constexpr int kReadSizes[] = {1, 2, 5, 20, 256, 20000};
// Default plan: what the mailer reads with.
constexpr int kDefaultReadSize = 256;
constexpr size_t kMaxReplies = 16;

enum class Reader { Str, Long, Next, Skip, Row, Col };
constexpr int kReaderCount = 6;

bool sequential(Reader reader)
{
    return reader != Reader::Row && reader != Reader::Col;
}

// Every complete NUL-terminated text after the header of the bytes that arrived.
std::vector<std::string> itemsOf(const std::string &bytes)
{
    std::vector<std::string> items;
    size_t pos = NET_HEADER_SIZE;
    while (pos < bytes.size()) {
        const size_t nul = bytes.find('\0', pos);
        if (nul == std::string::npos)
            break;
        items.push_back(bytes.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return items;
}

int32_t wireWord(const std::string &bytes, int index)
{
    uint32_t big = 0;
    std::memcpy(&big, bytes.data() + 4 * index, sizeof big);
    return static_cast<int32_t>(ntohl(big));
}

void checkHeader(const NetConnection &conn, const std::string &bytes, int rc)
{
    if (bytes.size() < NET_HEADER_SIZE)
        return;
    const NetMessage &m = *conn.msg;
    const int32_t words[] = {m.fn, m.no, m.len, m.param, m.err, m.rows, m.cols};
    for (int i = 0; i < 7; ++i)
        require(words[i] == wireWord(bytes, i), "the header is the wire's, converted once");
    if (rc == 0) {
        require(static_cast<size_t>(m.len) == bytes.size(), "a reply is exactly len bytes");
        require(m.len <= NET_HEADER_SIZE + conn.bufferSize, "a reply fits the buffer");
    }
}

struct Reading {
    NetConnection &conn;
    std::vector<std::string> items;
    int readable;  // items that param lets the readers hand out
};

void checkText(const Reading &r, const char *text, int max)
{
    const std::string &item = r.items[static_cast<size_t>(r.conn.itemIndex - 1)];
    const size_t length = std::min(item.size(), static_cast<size_t>(max - 1));
    require(std::strlen(text) == length && std::memcmp(text, item.data(), length) == 0,
            "an item read is the item that arrived at its place, cut to the buffer");
}

void checkPointer(const Reading &r, const char *text)
{
    const std::string &item = r.items[static_cast<size_t>(r.conn.itemIndex - 1)];
    const char *data = reinterpret_cast<const char *>(r.conn.msg) + NET_HEADER_SIZE;
    require(text >= data && text + item.size() < data + r.conn.dataEnd,
            "net_NextStr points into the bytes that arrived");
    require(item == text, "net_NextStr points at the item at its place");
}

void checkNumber(const Reading &r, int32_t value)
{
    const std::string &item = r.items[static_cast<size_t>(r.conn.itemIndex - 1)];
    const long number = std::strtol(item.c_str(), nullptr, 10);
    require(value == std::clamp<long>(number, INT32_MIN, INT32_MAX), "net_GetLong's number");
}

int callReader(Reading &r, Reader reader, char *dest, int max, char **text, int32_t *value)
{
    switch (reader) {
    case Reader::Str:
        return net_GetStr(&r.conn, dest, max);
    case Reader::Long:
        return net_GetLong(&r.conn, value);
    case Reader::Next:
        return net_NextStr(&r.conn, text);
    case Reader::Skip:
        return net_SkipStr(&r.conn);
    case Reader::Row:
        return net_GetNextRow(&r.conn, dest, max);
    case Reader::Col:
        return net_GetNextCol(&r.conn, dest, max);
    }
    return NET_NO_MORE_ITEMS;
}

// One read; gives whether it handed out an item.
bool readOnce(Reading &r, Reader reader, int max)
{
    const int before = r.conn.itemIndex;
    const auto dest = std::make_unique<char[]>(static_cast<size_t>(max));
    char *text = nullptr;
    int32_t value = 0;
    const int rc = callReader(r, reader, dest.get(), max, &text, &value);
    if (rc != 0) {
        require(rc == NET_NO_MORE_ITEMS, "a reader fails only for want of items");
        if (sequential(reader)) {
            require(before >= r.readable, "a sequential reader stops only after the last item");
            require(r.conn.itemIndex == before, "a failed sequential read consumes nothing");
        }
        return false;
    }
    const int after = r.conn.itemIndex;
    require(after > before && after <= r.readable, "a read consumes items that arrived");
    require(!sequential(reader) || after == before + 1, "a sequential read takes one item");
    if (reader == Reader::Next)
        checkPointer(r, text);
    else if (reader == Reader::Long)
        checkNumber(r, value);
    else if (reader != Reader::Skip)
        checkText(r, dest.get(), max);
    return true;
}

void readReply(NetConnection &conn, const std::string &bytes, fuzz::Prng *plan)
{
    Reading r{conn, itemsOf(bytes), 0};
    const int32_t param = conn.msg->param;
    r.readable = static_cast<int>(std::min<int64_t>(std::max(param, 0), r.items.size()));
    if (plan != nullptr) {
        for (int step = 0; step < 3 * (r.readable + 4); ++step) {
            const auto reader = static_cast<Reader>(plan->below(kReaderCount));
            readOnce(r, reader, kReadSizes[plan->below(std::size(kReadSizes))]);
        }
    }
    while (readOnce(r, Reader::Str, kDefaultReadSize)) {
    }
    require(conn.itemIndex == r.readable, "the sequential readers reach every item");
    require(conn.offset <= conn.dataEnd, "reading stays within the bytes that arrived");
}

// What the buffer holds before a reply comes in: the client's request, full of stale items.
void putStaleRequest(NetConnection &conn)
{
    net_SetFn(&conn, -102);
    const std::string stale(99, 'Z');
    while (net_PutStr(&conn, stale.c_str()) == 0) {
    }
    net_PutStr(&conn, "Z");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DMSLog_DebugOn("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::ServerScript script = fuzz::parseScript(data, size);
    fuzz::Prng planChoices(script.plan);
    fuzz::Prng *plan = script.plan != 0 ? &planChoices : nullptr;
    NetConnection conn{};
    require(net_alloc(&conn, kBufferSizes[script.setup % std::size(kBufferSizes)]) == 0,
            "the buffer is allocated");
    fuzz::serveScript(script, fuzz::Turn::ByTarget);
    for (size_t k = 0; k < kMaxReplies && fuzz::repliesLeft() > 0; ++k) {
        putStaleRequest(conn);
        fuzz::nextReply();
        const int rc = net_RecvMsg(&conn);
        require(rc == 0 || rc == NET_ERR_EOF || rc == NET_ERR_TOO_LONG,
                "a receive ends in a reply, an end of file or a reply too long");
        const std::string &bytes = fuzz::delivered();
        checkHeader(conn, bytes, rc);
        require(rc != 0 || net_GetStatus(&conn) == conn.msg->err, "net_GetStatus gives err");
        readReply(conn, bytes, plan);
        net_PrintMessage(&conn, "fuzz");
    }
    fuzz::stopServing();
    net_free(&conn);
    return 0;
}
