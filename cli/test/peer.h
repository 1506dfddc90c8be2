// Scripted document-server peer for the client library's tests: listens on 127.0.0.1 with a
// port of the system's choice, serves each accepted connection in a thread of its own, and
// answers every complete request with what the test's handler gives. It encodes and decodes
// messages itself (big-endian header of seven words, NUL-terminated items), apart from the
// message layer under test. Every receive has a time limit; a connection idle for
// kPeerIdleSeconds is closed, so a client waiting for a reply gets an end of file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dmstest.h"

constexpr int kPeerIdleSeconds = 10;

struct WireMessage {
    int32_t fn = 0, no = 0, len = 0, param = 0, err = 0, rows = 0, cols = 0;
    std::vector<std::string> items;
    std::string raw;  // the bytes as they travelled
};

// The bytes of a message: header (len and param computed) and items.
std::string encodeMessage(int32_t fn, int32_t err, const std::vector<std::string> &items,
                          int32_t rows = 0, int32_t cols = 0);

// Bytes of a reply with no items.
std::string emptyReply(int32_t fn, int32_t err = 0);

// What the peer does with one request: send bytes (possibly none), then close or not.
struct PeerAction {
    std::string bytes;
    bool close = false;
};

class ScriptedPeer {
public:
    // connection: 0 for the first accepted connection, 1 for the next, and so on;
    // index: the number of requests received on that connection before this one.
    using Handler =
        std::function<PeerAction(int connection, int index, const WireMessage &request)>;

    explicit ScriptedPeer(Handler handler);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

    // Requests received so far, with their connection numbers, in arrival order.
    std::vector<std::pair<int, WireMessage>> requests();
    // Connections that have ended (closed by the client or the peer).
    int closedConnections();
    // Waits up to timeoutMs until `count` connections have ended; gives whether they did.
    bool waitClosed(int count, int timeoutMs = 5000);

private:
    void acceptLoop();
    void serve(int fd, int connection);

    Handler handler_;
    dmstest::LoopbackPort listener_;
    int port_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::mutex handlerMutex_;  // handlers run one at a time
    std::vector<std::pair<int, WireMessage>> requests_;
    std::vector<int> openFds_;
    int closed_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// A handler that accepts every logon and answers every other request with an empty -203.
PeerAction acceptAll(int connection, int index, const WireMessage &request);
