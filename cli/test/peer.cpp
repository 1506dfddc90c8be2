/*
 * Plays the server's side of the exchange: one thread accepts connections, and each connection
 * gets a thread that reads a request, records it, asks the handler for an action and sends the
 * resulting bytes. That loop ends on a failed read or send, or when the action asks for a close.
 * One mutex guards the stop flag, the records, the open descriptors and the count of ended
 * connections; a second one covers only handler calls, so a slow handler does not block readers of
 * the records.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Seven words of four bytes each.
constexpr int kHeaderSize = 28;
constexpr int32_t kMaxMessage = 1 << 20;

void putWord(std::string &out, int32_t value)
{
    const uint32_t be = htonl(static_cast<uint32_t>(value));
    out.append(reinterpret_cast<const char *>(&be), 4);
}

int32_t getWord(const std::string &in, size_t at)
{
    uint32_t be = 0;
    in.copy(reinterpret_cast<char *>(&be), 4, at);
    return static_cast<int32_t>(ntohl(be));
}

// Reads exactly n bytes, waiting at most kPeerIdleSeconds for each piece.
bool readExact(int fd, std::string &out, size_t n)
{
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerIdleSeconds * 1000) <= 0)
            return false;
        char buf[4096];
        // Asks for at most the n bytes still wanted, so the start of a following message stays in
        // the socket.
        const ssize_t r = recv(fd, buf, n < sizeof buf ? n : sizeof buf, 0);
        if (r <= 0)
            return false;
        out.append(buf, static_cast<size_t>(r));
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool readMessage(int fd, WireMessage &msg)
{
    if (!readExact(fd, msg.raw, kHeaderSize))
        return false;
    msg.fn = getWord(msg.raw, 0);
    msg.no = getWord(msg.raw, 4);
    msg.len = getWord(msg.raw, 8);
    msg.param = getWord(msg.raw, 12);
    msg.err = getWord(msg.raw, 16);
    msg.rows = getWord(msg.raw, 20);
    msg.cols = getWord(msg.raw, 24);
    // Must come before the subtraction below: a length under 28 would turn into a huge size_t.
    if (msg.len < kHeaderSize || msg.len > kMaxMessage)
        return false;
    if (!readExact(fd, msg.raw, static_cast<size_t>(msg.len - kHeaderSize)))
        return false;
    // Splits the data at each NUL. Bytes after the last NUL form no item but remain in raw.
    size_t at = kHeaderSize;
    while (at < msg.raw.size()) {
        const size_t nul = msg.raw.find('\0', at);
        if (nul == std::string::npos)
            break;
        msg.items.push_back(msg.raw.substr(at, nul - at));
        at = nul + 1;
    }
    return true;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed connection fail instead of raising SIGPIPE, which
        // would end the test process.
        const ssize_t r = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

std::string encodeMessage(int32_t fn, int32_t err, const std::vector<std::string> &items,
                          int32_t rows, int32_t cols)
{
    std::string data;
    for (const std::string &item : items)
        data.append(item).push_back('\0');
    std::string out;
    putWord(out, fn);
    putWord(out, 0);
    // The length includes the header: the single item "abcdef" takes 7 bytes with its NUL, so the
    // word is 35.
    putWord(out, static_cast<int32_t>(kHeaderSize + data.size()));
    putWord(out, static_cast<int32_t>(items.size()));
    putWord(out, err);
    putWord(out, rows);
    putWord(out, cols);
    return out + data;
}

std::string emptyReply(int32_t fn, int32_t err)
{
    return encodeMessage(fn, err, {});
}

PeerAction acceptAll(int, int, const WireMessage &)
{
    return {emptyReply(-203), false};
}

ScriptedPeer::ScriptedPeer(Handler handler) : handler_(std::move(handler))
{
    if (!listener_.listen(16))
        return;  // port_ stays 0: the test's connect fails visibly
    port_ = listener_.port();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedPeer::~ScriptedPeer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Wakes the threads blocked in a read. The descriptors are only shut down, as serve closes
        // its own, and the lock is released before the joins because serve needs it to finish.
        for (int fd : openFds_)
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
    }
    // Joined first, since acceptLoop adds to threads_.
    if (acceptThread_.joinable())
        acceptThread_.join();
    for (std::thread &t : threads_)
        t.join();
}

void ScriptedPeer::acceptLoop()
{
    int connection = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
        }
        pollfd p{listener_.fd(), POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(listener_.fd(), nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Entered before the thread starts, so serve finds its entry when it clears it.
        openFds_.push_back(fd);
        threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
        ++connection;
    }
}

void ScriptedPeer::serve(int fd, int connection)
{
    for (int index = 0;; ++index) {
        WireMessage request;
        if (!readMessage(fd, request))
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the reply is sent, so a client that has its reply can count on
            // finding the request here.
            requests_.emplace_back(connection, request);
        }
        PeerAction action;
        {
            std::lock_guard<std::mutex> lock(handlerMutex_);
            action = handler_(connection, index, request);
        }
        if (!sendAll(fd, action.bytes) || action.close)
            break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock before the close; otherwise the destructor could shut down a
    // descriptor number that the system has since given to another socket.
    for (int &open : openFds_)
        if (open == fd)
            open = -1;
    close(fd);
    ++closed_;
}

std::vector<std::pair<int, WireMessage>> ScriptedPeer::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int ScriptedPeer::closedConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

bool ScriptedPeer::waitClosed(int count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (closedConnections() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
