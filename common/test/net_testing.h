// Helpers for the message-layer tests: wire images of messages, a private trace file, and a
// loopback TCP peer that answers one request with bytes sent in pieces.
#pragma once

#include "dms_net.h"
#include "dmstest.h"
#include "log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nettest {

// Every socket operation of a test gives up after this long.
constexpr int kIoTimeoutSeconds = 5;

// A message as it travels: big-endian header words, then the items with their NULs, then raw
// bytes. len and param are computed unless given.
struct Wire {
    int32_t fn = 0;
    int32_t no = 0;
    std::optional<int32_t> len{};
    std::optional<int32_t> param{};
    int32_t err = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<std::string> items{};
    std::string tail{};
};

inline void appendWord(std::string &out, int32_t word)
{
    const uint32_t big = htonl(static_cast<uint32_t>(word));
    out.append(reinterpret_cast<const char *>(&big), sizeof big);
}

inline std::string encode(const Wire &w)
{
    std::string data;
    for (const std::string &item : w.items)
        data.append(item).push_back('\0');
    data += w.tail;
    std::string out;
    appendWord(out, w.fn);
    appendWord(out, w.no);
    appendWord(out, w.len.value_or(static_cast<int32_t>(NET_HEADER_SIZE + data.size())));
    appendWord(out, w.param.value_or(static_cast<int32_t>(w.items.size())));
    appendWord(out, w.err);
    appendWord(out, w.rows);
    appendWord(out, w.cols);
    return out + data;
}

// Header word number index (0 fn ... 6 cols) of a wire image.
inline int32_t wordAt(const std::string &bytes, int index)
{
    uint32_t big = 0;
    std::memcpy(&big, bytes.data() + 4 * index, sizeof big);
    return static_cast<int32_t>(ntohl(big));
}

inline std::string hexdump(const std::string &bytes)
{
    std::ostringstream out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(bytes[i]));
        out << cell << ((i + 1) % 16 == 0 ? "\n" : " ");
    }
    return out.str();
}

// The trace goes to a file of its own while the object lives.
class TraceFile {
public:
    TraceFile() { DMSLog_DebugOn(path_.c_str()); }
    ~TraceFile() { DMSLog_DebugOff(); }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // The text of every line after its number column, indentation and marks included.
    std::vector<std::string> lines() const { return dmstest::traceBodies(path_); }
    // Lines with their leading blanks and "{ " / "} " marks removed.
    std::vector<std::string> plainLines() const
    {
        std::vector<std::string> texts;
        for (std::string text : lines()) {
            text.erase(0, text.find_first_not_of(' '));
            if (text.rfind("{ ", 0) == 0 || text.rfind("} ", 0) == 0)
                text.erase(0, 2);
            texts.push_back(text);
        }
        return texts;
    }
    int count(const std::string &plain) const
    {
        int n = 0;
        for (const std::string &text : plainLines())
            n += text == plain;
        return n;
    }
    void clear() const { dmstest::writeFile(path_, ""); }

private:
    dmstest::TempDir dir_{"net_trace"};
    std::string path_ = dir_ / "trace";
};

inline void setTimeouts(int fd)
{
    const timeval limit{kIoTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// What the peer does on its one connection.
struct PeerScript {
    bool readRequest = true;            // read one whole request first
    bool echo = false;                  // answer with the request's own bytes
    std::vector<std::string> pieces{};  // else answer with these, one send each
};

// Listens on 127.0.0.1 at a port of the system's choosing and serves one connection.
class Peer {
public:
    Peer()
    {
        if (!listener_.listen(1))
            ADD_FAILURE() << "peer cannot listen, errno " << errno;
    }
    ~Peer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int port() const { return listener_.port(); }
    std::string service() const { return std::to_string(listener_.port()); }

    void start(PeerScript script)
    {
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }
    // Waits for the peer to finish and gives the bytes of the request it read.
    std::string request()
    {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    void serve(const PeerScript &script)
    {
        pollfd waiting{listener_.fd(), POLLIN, 0};
        if (poll(&waiting, 1, kIoTimeoutSeconds * 1000) != 1)
            return;
        const int fd = accept(listener_.fd(), nullptr, nullptr);
        if (fd < 0)
            return;
        setTimeouts(fd);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (script.readRequest)
            readRequest(fd);
        if (script.echo)
            send(fd, request_.data(), request_.size(), MSG_NOSIGNAL);
        for (const std::string &piece : script.pieces) {
            send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (script.pieces.size() > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    }
    bool readExactly(int fd, size_t n)
    {
        while (n > 0) {
            char bytes[4096];
            const ssize_t r = recv(fd, bytes, std::min(n, sizeof bytes), 0);
            if (r <= 0)
                return false;
            request_.append(bytes, static_cast<size_t>(r));
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    void readRequest(int fd)
    {
        if (!readExactly(fd, NET_HEADER_SIZE))
            return;
        const int32_t len = wordAt(request_, 2);
        if (len > NET_HEADER_SIZE && len < (1 << 20))
            readExactly(fd, static_cast<size_t>(len - NET_HEADER_SIZE));
    }

    dmstest::LoopbackPort listener_;
    std::thread thread_;
    std::string request_;
};

// Number of descriptors this process has open.
inline int openDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

}  // namespace nettest
