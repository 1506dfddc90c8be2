// Routing: fs_client's exchange and diagnostics against a scripted peer, fs_request's checks,
// stamp and busy guard, fs_copy's size, the handler's checks and forwards, fs_get_path. The
// peer speaks the records' wire form on its own (big-endian items), apart from the library's
// filters.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dmstest.h"
#include "fsclient.h"

namespace {

using Bytes = std::string;

constexpr int kWaitMs = 10000;

Bytes be32(int32_t value)
{
    const uint32_t v = htonl(static_cast<uint32_t>(value));
    return Bytes(reinterpret_cast<const char *>(&v), 4);
}

Bytes response(int stat, int size)
{
    return be32(stat) + be32(size);
}

Bytes packet(int seq, int count, const Bytes &data)
{
    return be32(seq) + be32(count) + be32(static_cast<int32_t>(data.size())) + data +
           Bytes((4 - data.size() % 4) % 4, '\0');
}

// What the peer saw of a received Request.
struct SeenRequest {
    int req = 0;
    int owner_uid = 0;
    Bytes request_from, authentication, service, fs_from, obj_from, fs_to, obj_to;
    long datetime = 0;
    int compress = 0, type_from = 0, type_to = 0;
};

// One end of a TCP connection with time limits on every wait.
class Wire {
public:
    explicit Wire(int fd) : fd_(fd) {}
    bool readExact(char *to, size_t n)
    {
        while (n > 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) != 1)
                return false;
            const ssize_t got = recv(fd_, to, n, 0);
            if (got <= 0)
                return false;
            to += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    bool int32(int32_t &value)
    {
        uint32_t v = 0;
        if (!readExact(reinterpret_cast<char *>(&v), 4))
            return false;
        value = static_cast<int32_t>(ntohl(v));
        return true;
    }
    bool opaque(Bytes &text)
    {
        int32_t n = 0;
        if (!int32(n) || n < 0 || n > 65536)
            return false;
        Bytes padded(static_cast<size_t>(n) + (4 - n % 4) % 4, '\0');
        if (!readExact(padded.data(), padded.size()))
            return false;
        text = padded.substr(0, static_cast<size_t>(n));
        return true;
    }
    bool request(SeenRequest &r)
    {
        int32_t v[7] = {};
        return int32(v[0]) && int32(v[1]) && opaque(r.request_from) && int32(v[2]) &&
               opaque(r.authentication) && int32(v[3]) && opaque(r.service) && opaque(r.fs_from) &&
               int32(v[4]) && opaque(r.obj_from) && opaque(r.fs_to) && int32(v[5]) &&
               opaque(r.obj_to) &&
               (r.req = v[0], r.owner_uid = v[1], r.datetime = v[2], r.compress = v[3],
                r.type_from = v[4], r.type_to = v[5], true);
    }
    // Reads one whole transfer; the data of its packets joined.
    bool transfer(Bytes &data)
    {
        int32_t seq = 0, count = 1;
        for (int expected = 1; expected <= count; ++expected) {
            Bytes block;
            if (!int32(seq) || !int32(count) || !opaque(block) || seq != expected)
                return false;
            data += block;
        }
        return true;
    }
    void send(const Bytes &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    int fd_;
};

// A listening TCP socket on a free port at address; *bound is where it listens.
int listenOn(const char *address, sockaddr_in *bound)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    *bound = sockaddr_in{};
    bound->sin_family = AF_INET;
    inet_pton(AF_INET, address, &bound->sin_addr);
    socklen_t len = sizeof *bound;
    bind(listener, reinterpret_cast<sockaddr *>(bound), sizeof *bound);
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr *>(bound), &len);
    return listener;
}

// A peer at an address of 127.0.0.0/8 that takes one connection for each of its scripts, in
// turn, reads the connection's Request and runs the script on it.
class Peer {
public:
    using Script = std::function<void(Wire &, const SeenRequest &)>;

    explicit Peer(Script script, const char *address = "127.0.0.1")
        : Peer(std::vector<Script>{std::move(script)}, address)
    {
    }
    Peer(std::vector<Script> scripts, const char *address) : scripts_(std::move(scripts))
    {
        sockaddr_in a{};
        listener_ = listenOn(address, &a);
        port_ = std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        seen();
        close(listener_);
    }
    const char *port() const { return port_.c_str(); }
    // Waits for the scripts to end; the Requests that they saw, in turn.
    const std::vector<SeenRequest> &requests()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return seen_;
    }
    // Waits for the scripts to end; the first Request seen.
    const SeenRequest &seen()
    {
        static const SeenRequest none;
        return requests().empty() ? none : seen_.front();
    }
    bool connected() const { return connected_; }

private:
    void serve()
    {
        for (const Script &script : scripts_) {
            if (!serveOne(script))
                return;
        }
    }
    bool serveOne(const Script &script)
    {
        pollfd p{listener_, POLLIN, 0};
        for (int waited = 0; waited < kWaitMs && !stop_; waited += 50) {
            if (poll(&p, 1, 50) == 1)
                break;
        }
        if (p.revents == 0)
            return false;
        const int fd = accept(listener_, nullptr, nullptr);
        connected_ = true;
        Wire wire(fd);
        SeenRequest seen;
        if (wire.request(seen))
            script(wire, seen);
        seen_.push_back(seen);
        close(fd);
        return true;
    }

    std::vector<Script> scripts_;
    int listener_ = -1;
    std::string port_;
    std::thread thread_;
    std::vector<SeenRequest> seen_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
};

// The tests' trace goes to a file of their own, removed at the end.
class OwnTrace : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_.emplace("fsroute-trace");
        path_ = *dir_ / "dbg";
        fs_TestSetLogPath(path_.c_str());
    }
    void TearDown() override
    {
        fs_TestSetLogPath(nullptr);
        dir_.reset();
    }

private:
    std::optional<dmstest::TempDir> dir_;
    std::string path_;
};

[[maybe_unused]] ::testing::Environment *const gOwnTrace =
    ::testing::AddGlobalTestEnvironment(new OwnTrace);

// A request from "someone" of a plain file; its texts stay the caller's.
Request requestOf(int code, const char *service, const char *fs_from, const char *obj_from,
                  const char *fs_to, int type_to, const char *obj_to)
{
    static char name[] = "someone";
    static char empty[] = "";
    Request r{};
    r.req = static_cast<Request_code>(code);
    r.owner_uid = -1;
    r.request_from = name;
    r.authentication = empty;
    r.service = const_cast<char *>(service);
    r.fs_from = const_cast<char *>(fs_from);
    r.type_from = FSOBJFILE;
    r.obj_from = const_cast<char *>(obj_from);
    r.fs_to = const_cast<char *>(fs_to);
    r.type_to = type_to;
    r.obj_to = const_cast<char *>(obj_to);
    return r;
}

Request exchangeRequest(const char *port, int code, int type_to)
{
    return requestOf(code, port, "127.0.0.1", "obj", "127.0.0.1", type_to, "obj");
}

const Bytes kFile = Bytes(8192, 'a') + Bytes(1808, 'b');  // two packets

// The local file of an exchange.
enum class Local {
    None,      // no local path is given
    Existing,  // an existing file: kFile, or empty when it receives
    Missing,   // a path where no file is
};

struct ClientCase {
    const char *id = "";
    int code = 0;  // request code
    Local local = Local::None;
    bool local_empty = false;  // the local file starts empty (it receives)
    Peer::Script script{};
    int diagnostic = 0;  // fs_client's result
    int stat = FSOK;
    int size = 0;
    Bytes local_after{};    // "-" when the local file must be gone
    Bytes peer_received{};  // what the peer received as a file
};

Bytes gReceived;
// The local file of the exchange under way.
std::string gLocal;

// A server that sends kFile, then the final Response unless told not to.
Peer::Script sending(bool final)
{
    return [final](Wire &w, const SeenRequest &) {
        w.send(response(FSRECVFROMME, 0) + packet(1, 2, kFile.substr(0, 8192)) +
               packet(2, 2, kFile.substr(8192)));
        if (final)
            w.send(response(FSOK, static_cast<int>(kFile.size())));
    };
}

// A server whose first Response is final, with status stat.
Peer::Script answering(int stat)
{
    return [stat](Wire &w, const SeenRequest &) { w.send(response(stat, -1)); };
}

std::vector<ClientCase> clientCases()
{
    auto finalAfterReceiving = [](int stat) {
        return [stat](Wire &w, const SeenRequest &) {
            w.send(response(FSSENDTOME, 0));
            gReceived.clear();
            if (w.transfer(gReceived))
                w.send(response(stat, 77));
        };
    };
    return {
        {.id = "final status passes through",
         .code = FSOPCOPY,
         .script = [](Wire &w, const SeenRequest &) { w.send(response(FSENOFILE, -1)); },
         .stat = FSENOFILE,
         .size = -1},
        {.id = "no response",
         .code = FSOPCOPY,
         .script = [](Wire &, const SeenRequest &) {},
         .diagnostic = -3,
         .stat = FSENETWORK},
        {.id = "receives the file",
         .code = FSOPCOPY,
         .local = Local::Existing,
         .local_empty = true,
         .script = sending(true),
         .stat = FSOK,
         .size = 10000,
         .local_after = kFile},
        {.id = "no final response after receiving",
         .code = FSOPCOPY,
         .local = Local::Existing,
         .local_empty = true,
         .script = sending(false),
         .diagnostic = -7,
         .stat = FSENETWORK,
         .size = -1,
         .local_after = kFile},
        {.id = "sends the file",
         .code = FSOPCOPY,
         .local = Local::Existing,
         .script = finalAfterReceiving(FSOK),
         .stat = FSOK,
         .size = 10000,
         .local_after = kFile,
         .peer_received = kFile},
        {.id = "move removes the sent source",
         .code = FSOPMOVE,
         .local = Local::Existing,
         .script = finalAfterReceiving(FSOK),
         .stat = FSOK,
         .size = 10000,
         .local_after = "-",
         .peer_received = kFile},
        {.id = "move whose source someone removed meanwhile",
         .code = FSOPMOVE,
         .local = Local::Existing,
         .script =
             [](Wire &w, const SeenRequest &) {
                 w.send(response(FSSENDTOME, 0));
                 gReceived.clear();
                 if (w.transfer(gReceived) && unlink(gLocal.c_str()) == 0)
                     w.send(response(FSOK, 77));
             },
         .stat = FSOK,
         .size = 10000,
         .local_after = "-",
         .peer_received = kFile},
        {.id = "move keeps the source on a failure",
         .code = FSOPMOVE,
         .local = Local::Existing,
         .script = finalAfterReceiving(FSEWRITE),
         .stat = FSEWRITE,
         .size = 10000,
         .local_after = kFile,
         .peer_received = kFile},
        {.id = "move keeps the source without a final response",
         .code = FSOPMOVE,
         .local = Local::Existing,
         .script =
             [](Wire &w, const SeenRequest &) {
                 w.send(response(FSSENDTOME, 0));
                 gReceived.clear();
                 w.transfer(gReceived);
             },
         .diagnostic = -7,
         .stat = FSENETWORK,
         .size = 10000,
         .local_after = kFile,
         .peer_received = kFile},
        {.id = "failed receive gives its own status",
         .code = FSOPCOPY,
         .local = Local::Missing,
         .script = sending(true),
         .stat = FSEWRITE,
         .size = -1,
         .local_after = "-"},
        {.id = "local file to send is missing",
         .code = FSOPCOPY,
         .local = Local::Missing,
         .script = finalAfterReceiving(FSOK),
         .diagnostic = -4,
         .stat = FSENETWORK,
         .size = -1,
         .local_after = "-"},
        {.id = "asked to send with no local file",
         .code = FSOPCOPY,
         .script = finalAfterReceiving(FSOK),
         .diagnostic = -4,
         .stat = FSENETWORK,
         .size = -1},
        {.id = "asked to receive with no local file",
         .code = FSOPCOPY,
         .script = sending(true),
         .diagnostic = -6,
         .stat = FSENETWORK,
         .size = -1},
    };
}

// A private folder for each test.
class FolderTest : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir_ / name; }
    dmstest::TempDir dir_{"fsroute"};
};

using ClientExchange = FolderTest;

TEST_F(ClientExchange, DiagnosticsStatusAndFiles)
{
    for (const ClientCase &c : clientCases()) {
        SCOPED_TRACE(c.id);
        const std::string local = path("local");
        gLocal = local;
        unlink(local.c_str());
        if (c.local == Local::Existing)
            dmstest::writeFile(local, c.local_empty ? "" : kFile);
        gReceived.clear();
        Peer peer(c.script);
        Request req = exchangeRequest(peer.port(), c.code, FSOBJFILE);
        Response res{};
        const int diagnostic = fs_client(
            &req, &res, "127.0.0.1", c.local == Local::None ? nullptr : local.c_str(), "me.here");
        peer.seen();
        EXPECT_EQ(diagnostic, c.diagnostic);
        EXPECT_EQ(static_cast<int>(res.stat), c.stat);
        EXPECT_EQ(res.file_size, c.size);
        EXPECT_EQ(peer.seen().request_from, "me.here");
        if (c.local != Local::None) {
            if (c.local_after == "-")
                EXPECT_NE(access(local.c_str(), F_OK), 0);
            else
                EXPECT_EQ(dmstest::readFile(local), c.local_after);
        }
        EXPECT_EQ(gReceived, c.peer_received);
    }
}

TEST(ClientExchangeNoServer, CannotConnect)
{
    Request req = exchangeRequest("1", FSOPCOPY, FSOBJFILE);
    Response res{};
    EXPECT_EQ(fs_client(&req, &res, "127.0.0.1", nullptr, "me"), -1);
    EXPECT_EQ(static_cast<int>(res.stat), FSECONNECT);
}

struct RefusedCase {
    const char *id;
    int code;
    const char *service, *fs_from;
    int type_from;
    const char *fs_to;
    int type_to;
};

const RefusedCase kRefused[] = {
    {"empty source host", FSOPEXISTS, "P", "", FSOBJFILE, "", 0},
    {"missing source host", FSOPEXISTS, "P", nullptr, FSOBJFILE, "", 0},
    {"empty service", FSOPEXISTS, "", "127.0.0.1", FSOBJFILE, "", 0},
    {"source type 0", FSOPDELETE, "P", "127.0.0.1", 0, "", 0},
    {"source type 4", FSOPDELETE, "P", "127.0.0.1", 4, "", 0},
    {"copy without target host", FSOPCOPY, "P", "127.0.0.1", FSOBJFILE, "", FSOBJFILE},
    {"copy to the cookie list", FSOPCOPY, "P", "127.0.0.1", FSOBJFILE, "127.0.0.1",
     FSOBJCOOKIELIST},
    {"move to type 0", FSOPMOVE, "P", "127.0.0.1", FSOBJCOOKIE, "127.0.0.1", 0},
};

TEST(RequestChecks, RefusedBeforeAnythingIsSent)
{
    for (const RefusedCase &c : kRefused) {
        SCOPED_TRACE(c.id);
        Peer peer([](Wire &w, const SeenRequest &) { w.send(response(FSOK, 0)); });
        const char *service = std::strcmp(c.service, "P") == 0 ? peer.port() : c.service;
        static char obj[] = "x";
        Request req{};
        req.req = static_cast<Request_code>(c.code);
        req.service = const_cast<char *>(service);
        req.fs_from = const_cast<char *>(c.fs_from);
        req.type_from = c.type_from;
        req.obj_from = obj;
        req.fs_to = const_cast<char *>(c.fs_to);
        req.type_to = c.type_to;
        req.obj_to = obj;
        Response res{};
        EXPECT_EQ(fs_request(&req, &res), FSEPARAM);
        EXPECT_EQ(static_cast<int>(res.stat), FSEPARAM);
        peer.seen();
        EXPECT_FALSE(peer.connected());
    }
}

TEST(RequestStamp, SenderTimeAndDigest)
{
    Peer peer([](Wire &w, const SeenRequest &) { w.send(response(FSENOFILE, -1)); });
    EXPECT_EQ(fs_exists(peer.port(), "127.0.0.1", FSOBJCOOKIE, "ABC"), FSENOFILE);
    const SeenRequest &seen = peer.seen();
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(seen.req, FSOPEXISTS);
    EXPECT_EQ(seen.owner_uid, -1);
    EXPECT_EQ(seen.request_from, host);
    EXPECT_LE(std::labs(seen.datetime - static_cast<long>(std::time(nullptr))), 5);
    EXPECT_EQ(seen.compress, 0);
    EXPECT_EQ(seen.service, peer.port());
    EXPECT_EQ(seen.fs_from, "127.0.0.1");
    EXPECT_EQ(seen.type_from, FSOBJCOOKIE);
    EXPECT_EQ(seen.obj_from, "ABC");
    EXPECT_EQ(seen.fs_to, "");
    EXPECT_EQ(seen.type_to, 0);
    EXPECT_EQ(seen.obj_to, "");
    // The digest that the server recomputes from the fields matches.
    Request back{};
    back.req = static_cast<Request_code>(seen.req);
    back.fs_from = const_cast<char *>(seen.fs_from.c_str());
    back.type_from = seen.type_from;
    back.obj_from = const_cast<char *>(seen.obj_from.c_str());
    back.fs_to = const_cast<char *>(seen.fs_to.c_str());
    back.type_to = seen.type_to;
    back.obj_to = const_cast<char *>(seen.obj_to.c_str());
    back.authentication = const_cast<char *>(seen.authentication.c_str());
    EXPECT_EQ(fs_check_authentication(&back), 0);
}

TEST(RequestBusy, NestedCallRefusedThenNextServed)
{
    int nested = 0;
    {
        Peer peer([&nested](Wire &w, const SeenRequest &) {
            // The client's fs_request is still waiting for this answer.
            nested = fs_exists("1", "127.0.0.1", FSOBJFILE, "/x");
            w.send(response(FSENOFILE, -1));
        });
        EXPECT_EQ(fs_exists(peer.port(), "127.0.0.1", FSOBJFILE, "/x"), FSENOFILE);
    }
    EXPECT_EQ(nested, FSEBUSY);
    Peer next([](Wire &w, const SeenRequest &) { w.send(response(FSOK, -1)); });
    EXPECT_EQ(fs_exists(next.port(), "127.0.0.1", FSOBJFILE, "/x"), FSOK);
}

TEST(CopySize, StoredOnSuccessOnly)
{
    const struct {
        int stat;
        long expected;
    } cases[] = {{FSOK, 4242}, {FSEEXISTS, -5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stat);
        Peer peer([&c](Wire &w, const SeenRequest &) { w.send(response(c.stat, 4242)); });
        long size = -5;
        EXPECT_EQ(
            fs_copy(peer.port(), "127.0.0.1", FSOBJFILE, "/a", "127.0.0.1", FSOBJFILE, "/b", &size),
            c.stat);
        EXPECT_EQ(size, c.expected);
    }
}

struct HandleCase {
    const char *id;
    int code;
    long age;  // seconds before now
    bool good_digest;
    int preset;  // the Response's status when the handler is called
    int expected;
};

const HandleCase kHandle[] = {
    {"code 5 keeps the status", 5, 0, true, -999, -999},
    {"code 0 keeps the status", 0, 0, true, 7, 7},
    {"an hour old", 5, 3600, true, 7, FSEOUTOFDATE},
    {"an hour ahead", 5, -3600, true, 7, FSEOUTOFDATE},
    {"wrong digest", 5, 0, false, 7, FSENOAUTH},
    {"time is checked before the digest", 5, 3600, false, 7, FSEOUTOFDATE},
};

TEST(HandleRequest, ChecksComeFirstAndUnknownCodesDoNothing)
{
    unsetenv("FILESERVER");
    for (const HandleCase &c : kHandle) {
        SCOPED_TRACE(c.id);
        static char empty[] = "";
        static char host[] = "elsewhere";
        static char obj[] = "/no/such/file";
        Request req{};
        req.req = static_cast<Request_code>(c.code);
        req.request_from = host;
        req.service = empty;
        req.fs_from = host;
        req.type_from = FSOBJFILE;
        req.obj_from = obj;
        req.fs_to = empty;
        req.obj_to = empty;
        char digest[FS_AUTH_SIZE] = "";
        ASSERT_EQ(fs_create_authentication(&req, digest), 0);
        if (!c.good_digest)
            digest[2] = digest[2] == 'a' ? 'b' : 'a';
        req.authentication = digest;
        fs_get_datetime(&req.datetime);
        req.datetime -= c.age;
        Response res{};
        res.stat = static_cast<Status_code>(c.preset);
        res.file_size = 5;
        EXPECT_EQ(fs_handle_request(&req, &res, nullptr), c.expected);
        EXPECT_EQ(static_cast<int>(res.stat), c.expected);
        EXPECT_EQ(res.file_size, 5);
    }
}

// The handler's end of a TCP connection that reached it at address.
class Arrival {
public:
    explicit Arrival(const char *address)
    {
        sockaddr_in a{};
        const int listener = listenOn(address, &a);
        requester_ = socket(AF_INET, SOCK_STREAM, 0);
        connect(requester_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        peer_ = xdrobj_init(nullptr, nullptr, accept(listener, nullptr, nullptr));
        close(listener);
    }
    Arrival(const Arrival &) = delete;
    Arrival &operator=(const Arrival &) = delete;
    ~Arrival()
    {
        xdrobj_end(peer_);
        close(requester_);
    }
    XdrObj *peer() const { return peer_; }

private:
    int requester_ = -1;
    XdrObj *peer_ = nullptr;
};

template <typename... Scripts>
std::vector<Peer::Script> inTurn(Scripts... scripts)
{
    return {scripts...};
}

template <typename... Codes>
std::vector<int> codes(Codes... request_codes)
{
    return {static_cast<int>(request_codes)...};
}

// Stands for this host's name in a case.
constexpr const char *kHere = "HERE";

// A request that the handler serves by the other server of an end, played by a peer on its
// own address of 127.0.0.0/8. The request's source object is the file "source" of the test's
// folder, its target "target" there; exists and delete name no target.
struct ServeCase {
    const char *id;
    int code;
    const char *fs_from, *fs_to;
    const char *arrival;                      // address at which the request reached the handler
    const char *other;                        // address of the other server
    std::vector<Peer::Script> other_scripts;  // its answers, one per connection
    int stat;
    std::vector<int> other_saw;  // codes of the requests that it received, in turn
    Bytes target_after;          // "-" when no target may be there
};

std::vector<ServeCase> serveCases()
{
    return {
        {"exists naming this server by its address", FSOPEXISTS, "127.0.0.1", "", "127.0.0.1",
         "127.0.0.1", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"delete naming this server localhost", FSOPDELETE, "localhost", "", "127.0.0.1",
         "127.0.0.1", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"exists naming the unspecified address", FSOPEXISTS, "0.0.0.0", "", "127.0.0.2",
         "127.0.0.1", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"copy to this server as localhost (CASE 4)", FSOPCOPY, kHere, "localhost", "127.0.0.1",
         "127.0.0.1", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"copy from this server by its address (CASE 2)", FSOPCOPY, "127.0.0.1", kHere, "127.0.0.1",
         "127.0.0.1", inTurn(sending(true)), FSECONNECT, codes(), "-"},
        {"copy between two other names of it (CASE 1)", FSOPCOPY, "localhost", "127.0.0.1",
         "127.0.0.1", "127.0.0.1", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"copy from its address to another server (CASE 1)", FSOPCOPY, "127.0.0.2", "127.0.0.3",
         "127.0.0.2", "127.0.0.3", inTurn(answering(FSOK)), FSECONNECT, codes(), "-"},
        {"exists forwarded to the server named", FSOPEXISTS, "127.0.0.1", "", "127.0.0.2",
         "127.0.0.1", inTurn(answering(FSENOFILE)), FSENOFILE, codes(FSOPEXISTS), "-"},
        {"copy forwarded by a server holding neither end", FSOPCOPY, "127.0.0.3", "127.0.0.1",
         "127.0.0.2", "127.0.0.1", inTurn(answering(FSOK)), FSOK, codes(FSOPCOPY), "-"},
        {"copy stored here asks for no removal", FSOPCOPY, "127.0.0.1", kHere, "127.0.0.2",
         "127.0.0.1", inTurn(sending(true), answering(FSOK)), FSOK, codes(FSOPCOPY), kFile},
        {"move stored here, source removed", FSOPMOVE, "127.0.0.1", kHere, "127.0.0.2", "127.0.0.1",
         inTurn(sending(true), answering(FSOK)), FSOK, codes(FSOPMOVE, FSOPDELETE), kFile},
        {"move stored here, source not removed", FSOPMOVE, "127.0.0.1", kHere, "127.0.0.2",
         "127.0.0.1", inTurn(sending(true), answering(FSEDELETE)), FSEDELETE,
         codes(FSOPMOVE, FSOPDELETE), kFile},
        {"move stored here, source gone already", FSOPMOVE, "127.0.0.1", kHere, "127.0.0.2",
         "127.0.0.1", inTurn(sending(true), answering(FSENOFILE)), FSOK,
         codes(FSOPMOVE, FSOPDELETE), kFile},
    };
}

using HandlerRouting = FolderTest;

TEST_F(HandlerRouting, ForwardsWhatCannotComeBackAndFinishesMoves)
{
    unsetenv("FILESERVER");
    const std::string here = get_host_name();
    const std::string source = path("source");
    const std::string target = path("target");
    for (const ServeCase &c : serveCases()) {
        SCOPED_TRACE(c.id);
        dmstest::writeFile(source, kFile);
        unlink(target.c_str());
        Peer other(c.other_scripts, c.other);
        auto host = [&here](const char *name) {
            return std::strcmp(name, kHere) == 0 ? here : std::string(name);
        };
        const std::string from = host(c.fs_from), to = host(c.fs_to);
        const std::string obj_to = to.empty() ? "" : target;
        Request req = requestOf(c.code, other.port(), from.c_str(), source.c_str(), to.c_str(),
                                to.empty() ? 0 : FSOBJFILE, obj_to.c_str());
        char digest[FS_AUTH_SIZE] = "";
        ASSERT_EQ(fs_create_authentication(&req, digest), 0);
        req.authentication = digest;
        fs_get_datetime(&req.datetime);
        Arrival arrival(c.arrival);
        Response res{};
        EXPECT_EQ(fs_handle_request(&req, &res, arrival.peer()), c.stat);
        std::vector<int> saw;
        for (const SeenRequest &seen : other.requests()) {
            saw.push_back(seen.req);
            EXPECT_EQ(seen.obj_from, source);
        }
        EXPECT_EQ(saw, c.other_saw);
        EXPECT_EQ(dmstest::readFile(source), kFile);
        if (c.target_after == "-")
            EXPECT_NE(access(target.c_str(), F_OK), 0);
        else
            EXPECT_EQ(dmstest::readFile(target), c.target_after);
    }
}

// A copy within this host whose source is what the case makes at path.
struct SourceCase {
    const char *id;
    std::function<void(const std::string &)> make;
    bool unprivileged;  // served by an ordinary user, who may not read what root may
    int stat;
};

// The source check: only a regular file that can be read is a source; what is there but
// cannot be read, or cannot be told, is a resource error, not a missing file.
using SourceCheck = FolderTest;

TEST_F(SourceCheck, OfALocalCopy)
{
    unsetenv("FILESERVER");
    auto regular = [](const std::string &p) { dmstest::writeFile(p, "data"); };
    const SourceCase cases[] = {
        {"regular file", regular, false, FSOK},
        {"nothing", [](const std::string &) {}, false, FSENOFILE},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false,
         FSENOFILE},
        {"device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
         false, FSENOFILE},
        {"folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false,
         FSENOFILE},
        {"link to itself",
         [](const std::string &p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); }, false,
         FSERESOURCE},
        {"no read permission",
         [&](const std::string &p) {
             regular(p);
             ASSERT_EQ(chmod(p.c_str(), 0), 0);
         },
         true, FSERESOURCE},
    };
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    const std::string here = get_host_name();
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.id);
        const std::string source = path(c.id);
        const std::string target = source + ".copy";
        c.make(source);
        Request req = requestOf(FSOPCOPY, "1", here.c_str(), source.c_str(), here.c_str(),
                                FSOBJFILE, target.c_str());
        char digest[FS_AUTH_SIZE] = "";
        ASSERT_EQ(fs_create_authentication(&req, digest), 0);
        req.authentication = digest;
        fs_get_datetime(&req.datetime);
        auto serve = [&req] {
            Response res{};
            return fs_handle_request(&req, &res, nullptr);
        };
        int stat = INT_MIN;
        if (!c.unprivileged || geteuid() != 0) {
            stat = serve();
        } else {
            const pid_t child = fork();
            if (child == 0)
                _exit(setgid(65534) == 0 && setuid(65534) == 0 ? -serve() : 255);
            int status = 0;
            waitpid(child, &status, 0);
            stat = WIFEXITED(status) ? -WEXITSTATUS(status) : INT_MIN;
        }
        EXPECT_EQ(stat, c.stat);
        EXPECT_EQ(access(target.c_str(), F_OK) == 0, c.stat == FSOK);
    }
}

TEST(GetPath, ObjectsThatNameNoPath)
{
    unsetenv("FILESERVER");
    const struct {
        int type;
        const char *obj;
        const char *path;
    } cases[] = {
        {FSOBJFILE, "/some/file", "/some/file"},
        {FSOBJFILE, "", nullptr},
        {FSOBJFILE, nullptr, nullptr},
        {FSOBJCOOKIE, "", nullptr},
        {FSOBJCOOKIE, "ABC", nullptr},  // no file roots configured
        {0, "/some/file", nullptr},
        {4, "/some/file", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const char *path = fs_get_path(c.type, c.obj);
        if (c.path == nullptr)
            EXPECT_EQ(path, nullptr);
        else
            EXPECT_STREQ(path, c.path);
    }
}

}  // namespace
