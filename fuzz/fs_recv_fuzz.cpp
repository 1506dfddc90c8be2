// File-server receive path on a connection object over a socketpair, whose other end holds
// the input and then its end of file. Either side of an exchange that carries a file to us:
//   server (setup bit 0 clear): fs_recv_req into a cleared Request, then, as for a requester
//     that sends its file, fs_filerecv; xdr_free releases the Request either way.
//   client (bit 0 set): fs_recv_res; after a 20 (FSRECVFROMME) fs_filerecv and the final
//     fs_recv_res, as fs_client does.
// The file goes into a fresh mkdtemp folder, removed after each input: it exists before the
// transfer unless bit 1 is set, and bit 2 asks for an owner change to this process's own user.
// The outcome is checked against the packets as the input holds them: the file's bytes after
// a complete transfer, no file after a failed one.
//
// Input: the setup byte, then the bytes the peer sends.
#include "check.h"

#include "fsclient.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fuzz::require;

constexpr uint8_t kClientBit = 0x01;
constexpr uint8_t kNoFileBit = 0x02;
constexpr uint8_t kOwnerBit = 0x04;
constexpr size_t kResponseBytes = 8;

// What fs_filerecv must make of the packets at the start of bytes.
struct Expected {
    int status;
    std::string content;
};

size_t padded(size_t n)
{
    return (n + 3) / 4 * 4;
}

struct WireReader {
    std::string_view bytes;
    bool word(uint32_t *value)
    {
        if (bytes.size() < 4)
            return false;
        std::memcpy(value, bytes.data(), 4);
        *value = ntohl(*value);
        bytes.remove_prefix(4);
        return true;
    }
};

// The packets read as the transfer reads them: numbered from 1, up to the count of the
// last one, each at most FS_PKT_MAX bytes.
Expected expectedTransfer(std::string_view bytes, bool fileThere)
{
    WireReader in{bytes};
    std::string content;
    long expected = 1;
    uint32_t count = 0;
    do {
        uint32_t seq = 0;
        uint32_t length = 0;
        if (!in.word(&seq) || !in.word(&count) || !in.word(&length) || length > FS_PKT_MAX ||
            in.bytes.size() < padded(length) || static_cast<int32_t>(seq) != expected)
            return {FSENETWORK, {}};
        content.append(in.bytes.data(), length);
        in.bytes.remove_prefix(padded(length));
        ++expected;
    } while (expected <= static_cast<int32_t>(count));
    return fileThere ? Expected{FSOK, content} : Expected{FSEWRITE, {}};
}

// Bytes of the Request at the start of wire: its 13 items, the strings with their padding.
size_t requestSize(std::string_view wire)
{
    constexpr bool kIsText[] = {false, false, true, false, true,  false, true,
                                true,  false, true, true,  false, true};
    WireReader in{wire};
    for (bool text : kIsText) {
        uint32_t value = 0;
        require(in.word(&value), "a decoded Request is in the input");
        if (!text)
            continue;
        require(in.bytes.size() >= padded(value), "a decoded text is in the input");
        in.bytes.remove_prefix(padded(value));
    }
    return wire.size() - in.bytes.size();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Transfer {
    XdrObj *obj;
    std::string path;
    bool fileThere;
    int owner;
};

void receiveFile(const Transfer &t, std::string_view packets)
{
    const int status = fs_filerecv(t.obj, t.path.c_str(), t.owner);
    const Expected expected = expectedTransfer(packets, t.fileThere);
    require(status == expected.status, "fs_filerecv's status is the packets' outcome");
    if (status == FSOK)
        require(fuzz::readFile(t.path) == expected.content, "the file holds the packets' bytes");
    else
        require(!exists(t.path), "a failed transfer leaves no file");
}

void serverSide(const Transfer &t, std::string_view wire)
{
    Request req{};
    if (fs_recv_req(t.obj, &req) == 0)
        receiveFile(t, wire.substr(requestSize(wire)));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Request), reinterpret_cast<char *>(&req));
}

void clientSide(const Transfer &t, std::string_view wire)
{
    Response res{};
    if (fs_recv_res(t.obj, &res) != 0 || res.stat != FSRECVFROMME)
        return;
    receiveFile(t, wire.substr(kResponseBytes));
    Response finalRes{};
    fs_recv_res(t.obj, &finalRes);
}

// The peer's bytes wait in the socket, followed by its end of file.
int connectionHolding(std::string_view wire, int *peer)
{
    int fds[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    const int size = static_cast<int>(wire.size() + 4096);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    require(send(fds[1], wire.data(), wire.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(wire.size()),
            "the input fits the socket");
    shutdown(fds[1], SHUT_WR);
    *peer = fds[1];
    return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fs_TestSetLogPath("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t setup = data[0];
    const std::string_view wire(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string dir = fuzz::makeTempFolder("fs_recv");
    Transfer t{nullptr, dir + "/target", (setup & kNoFileBit) == 0,
               (setup & kOwnerBit) != 0 ? static_cast<int>(getuid()) : -1};
    if (t.fileThere)
        close(open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));

    int peer = -1;
    t.obj = xdrobj_init(nullptr, nullptr, connectionHolding(wire, &peer));
    require(t.obj != nullptr, "connection object on the socket");
    if ((setup & kClientBit) != 0)
        clientSide(t, wire);
    else
        serverSide(t, wire);
    xdrobj_end(t.obj);
    close(peer);
    unlink(t.path.c_str());
    require(rmdir(dir.c_str()) == 0, "the transfer leaves nothing else in the folder");
    return 0;
}
