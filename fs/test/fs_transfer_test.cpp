/*
 * Runs the file server's client library over real sockets, pipes and files, with the other side of
 * each exchange played by the test itself or by a forked child. The plain transfer tests put a
 * child or prepared bytes on one end of a socket pair and run fs_filesend or fs_filerecv on the
 * other, then compare status, file content and trace. Later tests hand a signed copy request to
 * fs_handle_request and check what is left in the target's folder, also when the partial name is
 * swapped under it. Order matters around a fork: the parent closes its copy of the child's socket,
 * so that the end of the child shows as the end of the stream. Time limits on sockets and alarms
 * in children turn a hang into a failure.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "fs_store_testing.h"
#include "fs_testing.h"
#include "fsclient.h"

namespace {

using dmstest::TempDir;
using fstest::Trace;

// Sockets give up after this many seconds and a Peer child is killed after twice as many, so a
// stuck socket call first returns an error that the test can report as a status.
constexpr int kTimeLimitS = 10;

// A blocked read or write on fd then fails with EAGAIN instead of waiting for good. The limits
// belong to the socket, not to the descriptor, so a forked child that uses the same socket has
// them too.
void limitTime(int fd)
{
    timeval limit{kTimeLimitS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Each 8192-byte block differs from the one before. Since 8192 * 13 is a multiple of 256, the
// first term alone would repeat exactly from block to block; i / 8192 shifts it, so byte 0 is 0
// and byte 8192 is 1. Blocks lost, doubled or swapped in a transfer thus show in the comparison.
std::string pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 13 + i / 8192) & 0xFF);
    return data;
}

// Runs fn in a child process with its own trace file; gives its exit status (fn's result
// plus 100), or -1 when it did not end normally.
class Peer {
public:
    // The fork happens in the constructor, so fn sees the test's variables as they are at that
    // moment, and later changes on either side stay invisible to the other. The separate trace
    // file keeps the child's lines out of the counts that a test makes on its own trace.
    Peer(const TempDir &dir, const std::function<int()> &fn) : trace_(dir / "peer-dbg")
    {
        pid_ = fork();
        if (pid_ == 0) {
            // An alarm's default action kills the child, which wait() then reports as -1000.
            alarm(kTimeLimitS * 2);
            fs_TestSetLogPath(trace_.c_str());
            // An exit status keeps 8 bits, so the offset lets negative results through: -30 leaves
            // as 70 and comes back as -30. Results from -100 to 155 survive. _exit runs no
            // destructors, so the child's copy of the TempDir does not remove the folder the
            // parent still uses.
            _exit(fn() + 100);
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { wait(); }
    // May be called more than once: the first call reaps the child and keeps the result, later
    // ones return it, and the destructor's call then does nothing. After a failed fork pid_ is -1
    // and the result stays -1000, which no exit status can give.
    int wait()
    {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) - 100 : -1000;
            pid_ = -1;
        }
        return status_;
    }

private:
    std::string trace_;
    pid_t pid_ = -1;
    int status_ = -1000;
};

// Two connected sockets with time limits, each owned by a connection object once asked.
class SocketPair : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        limitTime(fds_[0]);
        limitTime(fds_[1]);
    }
    void TearDown() override
    {
        // Without a connection object this passes null, which xdrobj_end answers with -1. A test
        // that ends the object itself must set local_ to null first, or it would be ended twice
        // here.
        xdrobj_end(local_);
        for (int fd : fds_) {
            if (fd >= 0)
                close(fd);
        }
    }
    // The connection object of this side; it owns fds_[0] from now on.
    XdrObj *local()
    {
        // Made on first use, so that a test can fork its peer before this side has any stream.
        // fds_[0] becomes -1 because the object closes the socket; TearDown would otherwise close
        // a descriptor number that may already belong to something else.
        if (local_ == nullptr) {
            local_ = xdrobj_init(nullptr, nullptr, fds_[0]);
            fds_[0] = -1;
        }
        return local_;
    }
    int remoteFd() const { return fds_[1]; }
    // After a fork this drops the parent's copy only and the child keeps the connection. Without a
    // fork it really closes the peer's end. As long as the parent held a copy, a receiver would
    // wait for its time limit instead of seeing the end of the stream.
    void closeRemote()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }
    // Writes raw bytes as the peer.
    void peerWrites(const std::string &bytes)
    {
        // Nobody reads while this writes, so the bytes must fit in the socket's buffer; the
        // packets used here are at most a little over two blocks.
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Sends the file from a child process on the peer's socket; the child also checks the
    // size that fs_filesend stored.
    int sendFromPeer(Peer **peer, const std::string &path, long expectedSize)
    {
        const int fd = fds_[1];
        *peer = new Peer(dir_, [fd, path, expectedSize] {
            XdrObj *obj = xdrobj_init(nullptr, nullptr, fd);
            long size = -2;
            const int result = fs_filesend(obj, path.c_str(), &size);
            xdrobj_end(obj);
            return size == expectedSize ? result : -99;
        });
        closeRemote();
        return 0;
    }

    // dir_ stands before trace_ because members are built in this order and the trace file lies in
    // that folder; the folder is also removed last.
    TempDir dir_;
    Trace trace_{dir_};
    int fds_[2] = {-1, -1};
    XdrObj *local_ = nullptr;
};

// Builds a packet by hand in XDR form, independent of the library's encoder: three 4-byte
// big-endian integers (sequence number, packet count, data length), then the data filled up with
// zero bytes to a multiple of 4. "abc" gives 12 + 3 + 1 = 16 bytes.
std::string packetBytes(int seq, int count, const std::string &data)
{
    auto item = [](uint32_t value) {
        const uint32_t net = htonl(value);
        return std::string(reinterpret_cast<const char *>(&net), 4);
    };
    // The outer remainder turns a pad of 4 into 0 when the length is already a multiple of 4, as
    // for 8192 bytes.
    const size_t pad = (4 - data.size() % 4) % 4;
    return item(static_cast<uint32_t>(seq)) + item(static_cast<uint32_t>(count)) +
           item(static_cast<uint32_t>(data.size())) + data + std::string(pad, '\0');
}

// --- transfer --------------------------------------------------------------------------------

class TransferSizes : public SocketPair, public testing::WithParamInterface<size_t> {};

TEST_P(TransferSizes, ArrivesWholeInCountedPackets)
{
    const size_t size = GetParam();
    const std::string data = pattern(size);
    const std::string src = dir_ / "src";
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(src, data);
    // The target exists before the receive, because fs_filerecv opens a file that is there and
    // does not create one; UnwritableTargetDrainsEveryPacket shows the other case.
    dmstest::writeFile(dst, "");
    Peer *peer = nullptr;
    sendFromPeer(&peer, src, static_cast<long>(size));
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSOK);
    EXPECT_EQ(peer->wait(), FSOK);
    delete peer;
    EXPECT_EQ(dmstest::readFile(dst), data);
    // Full blocks plus a rest, rounded up: 8192 bytes make 1 packet, 8193 make 2, and 20000 make
    // 3, the last with 20000 - 16384 = 3616 bytes. An empty file still travels as one packet of
    // size 0, so the receiver learns that the transfer is complete.
    const int packets = size == 0 ? 1 : static_cast<int>((size - 1) / 8192 + 1);
    EXPECT_EQ(trace_.count("pkt "), packets);
    const size_t last = size == 0 ? 0 : size - (packets - 1) * 8192;
    EXPECT_EQ(trace_.count("pkt " + std::to_string(packets) + " sz " + std::to_string(last)), 1);
    EXPECT_EQ(trace_.lines().back(), "<fs_filerecv: return=0");
}

// The sizes stand on both sides of the packet limit: nothing, one byte, exactly one block, one
// byte more, and several blocks with a rest.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizes, testing::Values(0, 1, 8192, 8193, 20000));

TEST_F(SocketPair, TraceOfAOnePacketReceive)
{
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    peerWrites(packetBytes(1, 1, "abc"));
    XdrObj *obj = local();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(fs_filerecv(obj, dst.c_str(), -1), FSOK);
    EXPECT_EQ(trace_.lines(), (std::vector<std::string>{
                                  ">fs_filerecv: ->" + dst + "<-",
                                  "    >xdrobj_xdr",
                                  "        receiving",
                                  "    <xdrobj_xdr (0)",
                                  "    pkt 1 sz 3",
                                  "<fs_filerecv: return=0",
                              }));
}

TEST_F(SocketPair, ReceivedFileGetsTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    peerWrites(packetBytes(1, 1, "abc"));
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), 4321), FSOK);
    struct stat info;
    ASSERT_EQ(stat(dst.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
}

// The child gives up root, creates the target as its own file and asks for owner 0. An ordinary
// user may not give a file away, so the change of owner fails after the data has arrived whole,
// and the target must go all the same.
TEST_F(SocketPair, FailedOwnerChangeRemovesTheTarget)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to receive as an unprivileged user";
    // The unprivileged child must be able to create and remove files in this folder, since
    // removing a file needs write permission on the folder.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    const std::string dst = dir_ / "dst";
    peerWrites(packetBytes(1, 1, "abc"));
    const int fd = fds_[0];
    Peer receiver(dir_, [fd, dst] {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return -99;
        dmstest::writeFile(dst, "");
        XdrObj *obj = xdrobj_init(nullptr, nullptr, fd);
        const int result = fs_filerecv(obj, dst.c_str(), 0);
        xdrobj_end(obj);
        return result;
    });
    EXPECT_EQ(receiver.wait(), FSERESOURCE);
    EXPECT_FALSE(dmstest::exists(dst));
}

TEST_F(SocketPair, SequenceErrorRemovesTheTarget)
{
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    peerWrites(packetBytes(2, 2, "abc"));
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSENETWORK);
    EXPECT_EQ(trace_.count("sequence error, received 2 expecting 1"), 1);
    EXPECT_FALSE(dmstest::exists(dst));
}

TEST_F(SocketPair, LaterPacketOutOfSequence)
{
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    // The first packet is valid and full, so data has already arrived when the second skips number
    // 2. This checks that the target is removed even after a good start.
    peerWrites(packetBytes(1, 3, std::string(8192, 'a')) + packetBytes(3, 3, "c"));
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSENETWORK);
    EXPECT_EQ(trace_.count("sequence error, received 3 expecting 2"), 1);
    EXPECT_FALSE(dmstest::exists(dst));
}

TEST_F(SocketPair, OversizedPacketFailsToDecode)
{
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    // One byte over the packet limit of 8192, so decoding itself fails and the sequence check is
    // not reached. The caller sees the same FSENETWORK as for a broken connection.
    peerWrites(packetBytes(1, 1, std::string(8193, 'x')));
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSENETWORK);
    EXPECT_EQ(trace_.count("error "), 1);
    EXPECT_EQ(trace_.count(" receiving packet"), 1);
    EXPECT_FALSE(dmstest::exists(dst));
}

TEST_F(SocketPair, PeerEndsInsideTheTransfer)
{
    const std::string dst = dir_ / "dst";
    dmstest::writeFile(dst, "");
    // The packet announces a second one that does not come, so the end of the stream falls inside
    // the transfer.
    peerWrites(packetBytes(1, 2, std::string(8192, 'a')));
    closeRemote();
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSENETWORK);
    EXPECT_FALSE(dmstest::exists(dst));
}

// A receiver that cannot open its target still reads the 3 packets of the 20000 bytes and discards
// them. If it stopped early, the rest of the file would be taken for the next record on the
// connection. Error 2 is ENOENT.
TEST_F(SocketPair, UnwritableTargetDrainsEveryPacket)
{
    const std::string src = dir_ / "src";
    const std::string dst = dir_ / "no-such-file";
    dmstest::writeFile(src, pattern(20000));
    const int fd = remoteFd();
    Peer peer(dir_, [fd, src] {
        XdrObj *obj = xdrobj_init(nullptr, nullptr, fd);
        long size = 0;
        int result = fs_filesend(obj, src.c_str(), &size);
        Response final{FSEWRITE, -1};
        if (result == 0)
            result = fs_send_res(obj, &final);
        xdrobj_end(obj);
        return result;
    });
    closeRemote();
    EXPECT_EQ(fs_filerecv(local(), dst.c_str(), -1), FSEWRITE);
    EXPECT_EQ(trace_.count("error 2 opening file"), 1);
    EXPECT_EQ(trace_.count("...throwing it away..."), 3);
    EXPECT_FALSE(dmstest::exists(dst));
    // The connection is still in step: the record after the transfer arrives whole.
    Response after{FSOK, 0};
    EXPECT_EQ(fs_recv_res(local(), &after), 0);
    EXPECT_EQ(after.stat, FSEWRITE);
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(SocketPair, MissingSourceSendsNothing)
{
    long size = 5;
    EXPECT_EQ(fs_filesend(local(), (dir_ / "none").c_str(), &size), FSENOFILE);
    EXPECT_EQ(size, 5);
    char byte;
    // EAGAIN means that the connection is open and empty. A result of 0 would mean a closed
    // connection, and 1 a byte that was sent although the source is missing.
    EXPECT_EQ(recv(remoteFd(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketPair, FileOfTwoGibibytesIsRefusedBeforeTheFirstPacket)
{
    const std::string src = dir_ / "huge";
    dmstest::writeFile(src, "");
    // 2147483648 is one more than a signed 32-bit integer holds. truncate makes a sparse file, so
    // the size costs no disk space. The size is still stored for the caller, although the send is
    // refused before any packet.
    ASSERT_EQ(truncate(src.c_str(), 2147483648L), 0);
    long size = 0;
    EXPECT_EQ(fs_filesend(local(), src.c_str(), &size), FSENOFILE);
    EXPECT_EQ(size, 2147483648L);
    EXPECT_EQ(trace_.count("pkt "), 0);
    char byte;
    EXPECT_EQ(recv(remoteFd(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketPair, LargestFileSizeIsCountedInPackets)
{
    // 2147483647 bytes travel as 262144 packets. The peer checks the first packet's head and
    // ends, so the send stops with a network error instead of running through the sparse file.
    const std::string src = dir_ / "largest";
    dmstest::writeFile(src, "");
    ASSERT_EQ(truncate(src.c_str(), 2147483647L), 0);
    const int fd = remoteFd();
    Peer peer(dir_, [fd] {
        char head[12];
        // Sequence number 1, count 0x00040000 = 262144 and length 0x2000 = 8192. The count comes
        // from 2147483646 / 8192 + 1. The length 12 is given because the text contains zero bytes,
        // at the first of which a plain C string would end.
        const std::string expected("\0\0\0\1\0\4\0\0\0\0\x20\0", 12);
        return recv(fd, head, sizeof head, MSG_WAITALL) == 12 &&
                       std::string(head, sizeof head) == expected
                   ? 0
                   : -1;
    });
    closeRemote();
    // With the default action a write to a closed connection kills the process, so the test goes
    // on only if the library itself keeps the signal away. Setting it here makes this hold even
    // when the test was started with SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_DFL);
    long size = 0;
    EXPECT_EQ(fs_filesend(local(), src.c_str(), &size), FSENETWORK);
    EXPECT_EQ(size, 2147483647L);
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(SocketPair, SendToAClosedPeerFailsAndTheProcessLives)
{
    std::signal(SIGPIPE, SIG_DFL);
    XdrObj *obj = local();
    ASSERT_NE(obj, nullptr);
    // No child holds a copy here, so the peer is gone before the first write. Errno 32 in the
    // trace is EPIPE, and a later record on the same object fails with -2 as well.
    closeRemote();
    const std::string src = dir_ / "src";
    dmstest::writeFile(src, pattern(20000));
    long size = 0;
    EXPECT_EQ(fs_filesend(obj, src.c_str(), &size), FSENETWORK);
    Response res{FSOK, 0};
    EXPECT_EQ(fs_send_res(obj, &res), -2);
    EXPECT_GE(trace_.count("send errno 32 nw 0"), 1);
}

// --- records on a connection -----------------------------------------------------------------

TEST_F(SocketPair, RecordsBothWays)
{
    // XDR has no form for a null string, so the unused text fields are empty strings. The casts
    // are needed because the record's fields are plain char pointers; sending reads them only.
    Request req{};
    req.req = FSOPEXISTS;
    req.request_from = const_cast<char *>("here");
    req.authentication = const_cast<char *>("");
    req.service = const_cast<char *>("7000");
    req.fs_from = const_cast<char *>("there");
    req.type_from = FSOBJFILE;
    req.obj_from = const_cast<char *>("/a/b");
    req.fs_to = const_cast<char *>("");
    req.obj_to = const_cast<char *>("");
    req.datetime = 1800000000;
    const int fd = remoteFd();
    Peer peer(dir_, [fd] {
        XdrObj *obj = xdrobj_init(nullptr, nullptr, fd);
        // Starts zeroed because XDR decoding allocates the memory for a string whose pointer is
        // null; xdr_free below releases it, and on a failed receive it finds null for what was not
        // decoded.
        Request got{};
        int result = fs_recv_req(obj, &got);
        Response res{FSENOFILE, -1};
        if (result == 0 && std::strcmp(got.obj_from, "/a/b") == 0 && got.datetime == 1800000000)
            result = fs_send_res(obj, &res);
        else
            result = -50;
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Request), reinterpret_cast<char *>(&got));
        xdrobj_end(obj);
        return result;
    });
    closeRemote();
    EXPECT_EQ(fs_send_req(local(), &req), 0);
    Response res{FSOK, 0};
    EXPECT_EQ(fs_recv_res(local(), &res), 0);
    EXPECT_EQ(res.stat, FSENOFILE);
    EXPECT_EQ(res.file_size, -1);
    EXPECT_EQ(peer.wait(), 0);
    Response none{FSOK, 0};
    // The peer has ended, so the stream is at its end: a record that does not come gives -2, not
    // an empty Response.
    EXPECT_EQ(fs_recv_res(local(), &none), -2);
    EXPECT_EQ(trace_.count("recv errno "), 1);
}

TEST_F(SocketPair, EndingTheObjectClosesTheSocket)
{
    XdrObj *obj = local();
    ASSERT_NE(obj, nullptr);
    // The descriptor numbers are taken while the streams exist, since xdrobj_end releases the
    // object. Afterwards fcntl must fail on both, and the peer reads 0, which shows that no other
    // copy of the socket stayed open.
    const int in = fileno(obj->inStream);
    const int out = fileno(obj->outStream);
    EXPECT_EQ(obj->hostName, nullptr);
    EXPECT_EQ(xdrobj_end(obj), 0);
    // Keeps TearDown from ending the same object again.
    local_ = nullptr;
    EXPECT_EQ(fcntl(in, F_GETFD), -1);
    EXPECT_EQ(fcntl(out, F_GETFD), -1);
    EXPECT_EQ(trace_.count("closing"), 0);
    char byte;
    EXPECT_EQ(recv(remoteFd(), &byte, 1, 0), 0);
}

// On a socket that keeps message bounds, every write shows as one message: each record, a
// full packet included, must leave in one write at its flush.
TEST(XdrObj, EachRecordLeavesInOneWrite)
{
    TempDir dir;
    Trace trace(dir);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    limitTime(fds[1]);
    XdrObj *obj = xdrobj_init(nullptr, nullptr, fds[0]);
    ASSERT_NE(obj, nullptr);
    const std::string block = pattern(8192);
    Data_packet pkt{1, 1, {8192, const_cast<char *>(block.data())}};
    EXPECT_EQ(xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), &pkt, XDROBJ_SEND), 0);
    Response res{FSENOFILE, -1};
    EXPECT_EQ(fs_send_res(obj, &res), 0);
    // Larger than any record here: this kind of socket cuts a message that does not fit the buffer
    // and drops the rest. The first message must be 12 + 8192 = 8204 bytes, the second the 8 bytes
    // of a Response with its two integers.
    std::string message(65536, '\0');
    const std::string expected = packetBytes(1, 1, block);
    ASSERT_EQ(recv(fds[1], message.data(), message.size(), 0),
              static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(message.compare(0, expected.size(), expected), 0);
    EXPECT_EQ(recv(fds[1], message.data(), message.size(), 0), 8);
    EXPECT_EQ(xdrobj_end(obj), 0);
    close(fds[1]);
}

TEST(XdrObj, NoObject)
{
    TempDir dir;
    Trace trace(dir);
    Response res{FSOK, 0};
    EXPECT_EQ(xdrobj_xdr(nullptr, reinterpret_cast<xdrproc_t>(xdr_Response), &res, 0), -1);
    EXPECT_EQ(fs_send_res(nullptr, &res), -1);
    EXPECT_EQ(xdrobj_end(nullptr), -1);
    // fs_send_res passes its null object on to xdrobj_xdr and so leaves the same three lines as
    // the direct call, while xdrobj_end leaves none. Hence exactly two copies are expected.
    const std::vector<std::string> oneCall = {">xdrobj_xdr", "<null pointer", "<xdrobj_xdr (-1)"};
    std::vector<std::string> expected = oneCall;
    expected.insert(expected.end(), oneCall.begin(), oneCall.end());
    EXPECT_EQ(trace.lines(), expected);
}

TEST(XdrObj, StandardInputAndOutput)
{
    TempDir dir;
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // With -1 as the socket the object uses descriptors 0 and 1, which the child first replaces by
    // the pipes. The child adds 1 to the size it received, so the answer cannot be a mere echo.
    Peer peer(dir, [&] {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        XdrObj *obj = xdrobj_init(nullptr, nullptr, -1);
        Response res{FSOK, 0};
        int result = obj != nullptr && obj->socketFd == -1 ? fs_recv_res(obj, &res) : -50;
        res.file_size += 1;
        if (result == 0)
            result = fs_send_res(obj, &res);
        xdrobj_end(obj);
        // Standard output is still open after the object has ended.
        return result == 0 && std::fputs("end", stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : -60;
    });
    close(toChild[0]);
    close(fromChild[1]);
    // A Response in XDR form: status -40 as FFFFFFD8, then size 0x29 = 41. The answer must hold
    // 0x2A = 42.
    const std::string request("\xFF\xFF\xFF\xD8\0\0\0\x29", 8);
    ASSERT_EQ(write(toChild[1], request.data(), request.size()), 8);
    close(toChild[1]);
    EXPECT_EQ(peer.wait(), 0);
    char answer[16];
    // The child has ended, and its 11 bytes fit in the pipe, so one read gets the whole answer.
    const ssize_t got = read(fromChild[0], answer, sizeof answer);
    close(fromChild[0]);
    // "end" stands as a literal of its own because a hex escape takes every hex digit that
    // follows: "\x2Aend" would swallow the "e".
    EXPECT_EQ(std::string(answer, got > 0 ? static_cast<size_t>(got) : 0),
              std::string("\xFF\xFF\xFF\xD8\0\0\0\x2A"
                          "end",
                          11));
}

// --- connect ---------------------------------------------------------------------------------

// A loopback port that listens once told to, and hands out its connections with time limits.
class Listener {
public:
    void listenNow() { socket_.listen(4); }
    int acceptOne()
    {
        const int fd = accept(socket_.fd(), nullptr, nullptr);
        limitTime(fd);
        return fd;
    }
    int port() const { return socket_.port(); }

private:
    dmstest::LoopbackPort socket_;
};

// Plays the source's server of a forwarded copy on listener's next connection: takes the
// Request, answers that it sends the file, sends "abc" in one packet, runs between (whose
// result, when not 0, fails the exchange) and sends the final Response with status final.
// Result 0 when every record went.
int serveAbcAsSource(Listener &listener, Status_code final, const std::function<int()> &between)
{
    // Result carries the first failure, after which no further record is sent, but the request's
    // strings and the connection are released in either case. between runs when the packet is out
    // and the final status is not, so the receiver may hold the data but cannot yet know whether
    // the copy succeeded.
    XdrObj *obj = xdrobj_init(nullptr, nullptr, listener.acceptOne());
    Request got{};
    int result = fs_recv_req(obj, &got);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Request), reinterpret_cast<char *>(&got));
    Response interim{FSRECVFROMME, 0};
    char data[] = "abc";
    Data_packet pkt{1, 1, {3, data}};
    if (result == 0)
        result = fs_send_res(obj, &interim);
    if (result == 0)
        result = xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), &pkt, XDROBJ_SEND);
    if (result == 0)
        result = between();
    Response last{final, 3};
    if (result == 0)
        result = fs_send_res(obj, &last);
    xdrobj_end(obj);
    return result;
}

TEST(HostConnect, ConnectsByPortNumberCutToSixteenBits)
{
    TempDir dir;
    Trace trace(dir);
    Listener listener;
    listener.listenNow();
    // The library reads the leading digits and keeps the low 16 bits. With port 40000 the text is
    // "105536tail", and 105536 - 65536 gives 40000 again.
    const std::string service = std::to_string(65536 + listener.port()) + "tail";
    XdrObj *obj = xdrobj_init("127.0.0.1", service.c_str(), 0);
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(obj->hostName, "127.0.0.1");
    limitTime(obj->socketFd);
    const int peer = listener.acceptOne();
    Response res{FSEBUSY, 3};
    EXPECT_EQ(fs_send_res(obj, &res), 0);
    char bytes[8];
    EXPECT_EQ(recv(peer, bytes, sizeof bytes, MSG_WAITALL), 8);
    // Status -80 is FFFFFFB0 in 32 bits, followed by the size 3.
    EXPECT_EQ(std::string(bytes, 8), std::string("\xFF\xFF\xFF\xB0\0\0\0\3", 8));
    EXPECT_EQ(xdrobj_end(obj), 0);
    EXPECT_EQ(recv(peer, bytes, 1, 0), 0);
    close(peer);
    EXPECT_EQ(trace.count("port number " + std::to_string(listener.port())), 1);
    EXPECT_EQ(trace.count("closing"), 0);
}

TEST(HostConnect, ServiceWithoutAPort)
{
    TempDir dir;
    Trace trace(dir);
    // An unknown name, a zero, a number whose low 16 bits are zero, and an empty text: none gives
    // a port. Each is tried twice, directly and through xdrobj_init, hence 8 lines for the port
    // but 4 for the failed connection.
    for (const char *service : {"no-such-service-here", "0", "65536", ""}) {
        XdrObj obj{};
        obj.socketFd = -1;
        EXPECT_EQ(fs_host_connect("127.0.0.1", service, &obj), -1) << service;
        EXPECT_EQ(xdrobj_init("127.0.0.1", service, 0), nullptr);
    }
    EXPECT_EQ(trace.count("failed to get port number errno"), 8);
    EXPECT_EQ(trace.count("fs_host_connect failed errno"), 4);
}

TEST(HostConnect, NobodyListening)
{
    TempDir dir;
    Trace trace(dir);
    int port;
    {
        // The inner block releases the port again, so its number is valid but nobody listens
        // there. Errno 111 is ECONNREFUSED on Linux.
        Listener unused;
        port = unused.port();
    }
    XdrObj obj{};
    EXPECT_EQ(fs_host_connect("127.0.0.1", std::to_string(port).c_str(), &obj), -4);
    EXPECT_EQ(trace.count("connect failed errno 111"), 1);
}

// --- receiving a target ----------------------------------------------------------------------

// A copy to a file of this host that the request handler serves, the file arriving under a
// partial name in the target's folder.
class ReceiveTarget : public SocketPair {
protected:
    void SetUp() override
    {
        SocketPair::SetUp();
        ASSERT_EQ(mkdir(store_.c_str(), 0755), 0);
        unsetenv("FILESERVER");
    }
    // A stamped copy request from fs_from, sent by request_from, to the target on this host.
    Request request(const char *fs_from, const char *request_from, const std::string &service)
    {
        service_ = service;
        me_ = get_host_name();
        Request req{};
        req.req = FSOPCOPY;
        req.owner_uid = -1;
        req.request_from = const_cast<char *>(request_from);
        req.service = service_.data();
        req.fs_from = const_cast<char *>(fs_from);
        req.type_from = FSOBJFILE;
        req.obj_from = const_cast<char *>("/source");
        req.fs_to = me_.data();
        req.type_to = FSOBJFILE;
        req.obj_to = target_.data();
        fs_get_datetime(&req.datetime);
        EXPECT_EQ(fs_create_authentication(&req, digest_), 0);
        req.authentication = digest_;
        return req;
    }

    // A folder apart from dir_, where the trace files lie, so that a test can demand that it holds
    // nothing but the target.
    const std::string store_ = dir_ / "store";
    std::string target_ = store_ + "/target";
    std::string service_;
    std::string me_;
    char digest_[FS_AUTH_SIZE] = "";
};

// What the target's folder holds after a receive: the target with its text, or nothing.
void expectFolder(const std::string &folder, const char *text)
{
    if (text == nullptr) {
        EXPECT_EQ(fstest::listFolder(folder), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(fstest::listFolder(folder), std::vector<std::string>{"target"});
    EXPECT_EQ(dmstest::readFile(folder + "/target"), text);
}

struct ReceiveCase {
    const char *id;
    std::string packets;  // what the sender sends after the interim status
    bool appears;         // another file takes the target's name during the transfer
    int stat;
    const char *target;  // what the target holds afterwards; nullptr for nothing
};

std::ostream &operator<<(std::ostream &out, const ReceiveCase &c)
{
    return out << c.id;
}

// In the case where the target appears meanwhile the transfer itself succeeds, yet the other file
// must keep its name and text: storing does not replace it.
const ReceiveCase kReceives[] = {
    {"whole file", packetBytes(1, 1, "abc"), false, FSOK, "abc"},
    {"target appeared meanwhile", packetBytes(1, 1, "abc"), true, FSEEXISTS, "other"},
    {"sequence error", packetBytes(2, 2, "abc"), false, FSENETWORK, nullptr},
    {"sender ends early", packetBytes(1, 2, std::string(8192, 'a')), false, FSENETWORK, nullptr},
    {"packet longer than a block", packetBytes(1, 1, std::string(8193, 'a')), false, FSENETWORK,
     nullptr},
};

class ReceiveFromRequester : public ReceiveTarget,
                             public testing::WithParamInterface<ReceiveCase> {};

// The requester holds the source and sends the file on the request's own connection.
TEST_P(ReceiveFromRequester, NeverShowsAPartFile)
{
    const ReceiveCase &c = GetParam();
    // The source's host equals the requester, which makes the handler ask for the file on the
    // connection the request came by, instead of calling another server.
    Request req = request("source.host", "source.host", "1");
    const int fd = remoteFd();
    const std::string target = target_;
    Peer sender(dir_, [fd, target, &c] {
        char interim[8];
        // A Response is 8 bytes, and its status is a big-endian integer, so a small positive code
        // stands in the fourth byte.
        if (recv(fd, interim, sizeof interim, MSG_WAITALL) != 8 || interim[3] != FSSENDTOME)
            return -1;
        if (dmstest::exists(target))
            return -2;
        if (c.appears)
            dmstest::writeFile(target, "other");
        const ssize_t sent = write(fd, c.packets.data(), c.packets.size());
        return sent == static_cast<ssize_t>(c.packets.size()) ? 0 : -3;
    });
    closeRemote();
    Response res{};
    EXPECT_EQ(fs_handle_request(&req, &res, local()), c.stat);
    EXPECT_EQ(sender.wait(), 0);
    expectFolder(store_, c.target);
    EXPECT_EQ(trace_.count(">fs_filerecv: ->" + store_ + "/" + FS_PARTIAL_PREFIX), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveFromRequester, testing::ValuesIn(kReceives));

struct ForwardedCase {
    const char *id;
    bool appears;  // another file takes the target's name during the transfer
    int final;     // the source's server's final status
    int stat;
    const char *target;  // what the target holds afterwards; nullptr for nothing
};

std::ostream &operator<<(std::ostream &out, const ForwardedCase &c)
{
    return out << c.id;
}

// In the last case the data arrives whole, but the source's server ends with a failure. The
// handler must pass that status on and keep nothing.
const ForwardedCase kForwarded[] = {
    {"whole file", false, FSOK, FSOK, "abc"},
    {"target appeared meanwhile", true, FSOK, FSEEXISTS, "other"},
    {"source's server fails at the end", false, FSERESOURCE, FSERESOURCE, nullptr},
};

class ReceiveFromSourcesServer : public ReceiveTarget,
                                 public testing::WithParamInterface<ForwardedCase> {};

// This server asks the source's server for the file and receives it on that connection.
TEST_P(ReceiveFromSourcesServer, NeverShowsAPartFile)
{
    const ForwardedCase &c = GetParam();
    Listener listener;
    listener.listenNow();
    // The source's host differs from the requester, so the handler connects to it, using the
    // request's service as the port; here that is the test's own listener.
    Request req = request("127.0.0.1", "client.host", std::to_string(listener.port()));
    const std::string target = target_;
    Peer source(dir_, [&listener, target, &c] {
        return serveAbcAsSource(listener, static_cast<Status_code>(c.final), [&] {
            // The handler has created no file under the target's name yet.
            const int shown = dmstest::exists(target) ? -2 : 0;
            if (c.appears)
                dmstest::writeFile(target, "other");
            return shown;
        });
    });
    Response res{};
    EXPECT_EQ(fs_handle_request(&req, &res, local()), c.stat);
    EXPECT_EQ(source.wait(), 0);
    expectFolder(store_, c.target);
    EXPECT_EQ(trace_.count(">fs_filerecv: ->" + store_ + "/" + FS_PARTIAL_PREFIX), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveFromSourcesServer, testing::ValuesIn(kForwarded));

// --- received targets under attack -----------------------------------------------------------

enum class Route { FromRequester, FromSourcesServer };

struct AttackCase {
    const char *id;
    Route route;
    storetest::Swap swap;
    bool named;  // partial files keep a name on disk
};

std::ostream &operator<<(std::ostream &out, const AttackCase &c)
{
    return out << c.id;
}

using storetest::Swap;
// The swap succeeds in spoiling the copy only where the partial file has a name on disk. A
// nameless file has none to take away, so those cases still expect the stored text.
const AttackCase kAttacks[] = {
    {"CASE 5, no attack", Route::FromRequester, Swap::None, false},
    {"CASE 5, link to a root-only file", Route::FromRequester, Swap::LinkToVictim, false},
    {"CASE 5, link, named partial", Route::FromRequester, Swap::LinkToVictim, true},
    {"CASE 5, FIFO", Route::FromRequester, Swap::Fifo, false},
    {"CASE 5, FIFO, named partial", Route::FromRequester, Swap::Fifo, true},
    {"CASE 5, another file, named partial", Route::FromRequester, Swap::OwnFile, true},
    {"CASE 5, renamed away, named partial", Route::FromRequester, Swap::RenameAway, true},
    {"CASE 2, no attack", Route::FromSourcesServer, Swap::None, true},
    {"CASE 2, link to a root-only file", Route::FromSourcesServer, Swap::LinkToVictim, false},
    {"CASE 2, link, named partial", Route::FromSourcesServer, Swap::LinkToVictim, true},
    {"CASE 2, FIFO, named partial", Route::FromSourcesServer, Swap::Fifo, true},
    {"CASE 2, another file", Route::FromSourcesServer, Swap::OwnFile, false},
    {"CASE 2, renamed away, named partial", Route::FromSourcesServer, Swap::RenameAway, true},
};

// A copy of "abc" to this host's target, on either route that receives it; another user of
// the target's folder swaps the partial name the moment it appears.
class ReceivedTargetUnderAttack : public ReceiveTarget,
                                  public testing::WithParamInterface<AttackCase> {
protected:
    // Serves the request with the sender in a child process; gives the handler's status.
    int serve(Route route)
    {
        if (route == Route::FromRequester)
            return serveFromRequester();
        return serveFromSourcesServer();
    }

private:
    int serveFromRequester()
    {
        Request req = request("source.host", "source.host", "1");
        const int fd = remoteFd();
        Peer sender(dir_, [fd] {
            char interim[8];
            if (recv(fd, interim, sizeof interim, MSG_WAITALL) != 8 || interim[3] != FSSENDTOME)
                return -1;
            const std::string packets = packetBytes(1, 1, "abc");
            return write(fd, packets.data(), packets.size()) == static_cast<ssize_t>(packets.size())
                       ? 0
                       : -3;
        });
        closeRemote();
        Response res{};
        const int status = fs_handle_request(&req, &res, local());
        EXPECT_EQ(sender.wait(), 0);
        return status;
    }
    int serveFromSourcesServer()
    {
        Listener listener;
        listener.listenNow();
        Request req = request("127.0.0.1", "client.host", std::to_string(listener.port()));
        Peer source(dir_,
                    [&listener] { return serveAbcAsSource(listener, FSOK, [] { return 0; }); });
        Response res{};
        const int status = fs_handle_request(&req, &res, local());
        EXPECT_EQ(source.wait(), 0);
        return status;
    }
};

// The bytes reach only the file that was made for the target, and that file takes the
// target's name: nothing goes through a link, nothing waits on a FIFO, and no client hears
// 0 for a target that is not the stored file.
TEST_P(ReceivedTargetUnderAttack, StoresTheReceivedFileOnly)
{
    const AttackCase &c = GetParam();
    const storetest::Victim victim(dir_ / "root-only");
    // A receive that waits for good ends the test here.
    alarm(kTimeLimitS * 2);
    int status = -1000;
    {
        // The block ends the forced fallback and the swapping before the checks, so these see the
        // library's normal behaviour again.
        const storetest::PartialNames names(c.named);
        const storetest::Watch attacker(c.swap, FsEvent::PartialMade, victim.path);
        status = serve(c.route);
    }
    alarm(0);
    // A partial name taken away leaves a file that cannot be named: a write failure.
    const bool taken = c.named && c.swap != Swap::None;
    EXPECT_EQ(status, taken ? FSEWRITE : FSOK);
    if (taken)
        EXPECT_FALSE(dmstest::exists(target_));
    else
        EXPECT_TRUE(storetest::storedFile(target_, "abc"));
    EXPECT_TRUE(victim.untouched());
    EXPECT_EQ(trace_.count(">fs_filerecv: ->" + store_ + "/" + FS_PARTIAL_PREFIX), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceivedTargetUnderAttack, testing::ValuesIn(kAttacks));

const AttackCase kUnattacked[] = {
    {"CASE 5", Route::FromRequester, Swap::None, false},
    {"CASE 5, named partial", Route::FromRequester, Swap::None, true},
    {"CASE 2", Route::FromSourcesServer, Swap::None, false},
    {"CASE 2, named partial", Route::FromSourcesServer, Swap::None, true},
};

class ReceivedTargetFlushes : public ReceivedTargetUnderAttack {};

// The received file is flushed before it takes its name, and the folder after, before the
// handler gives its final status.
TEST_P(ReceivedTargetFlushes, FileThenNameThenFolder)
{
    const AttackCase &c = GetParam();
    const storetest::PartialNames names(c.named);
    const storetest::Watch watch;
    ASSERT_EQ(serve(c.route), FSOK);
    // Empty when no partial file was reported; the comparison below then fails. It covers the
    // whole list, so an extra, missing or misplaced step fails too.
    const std::string partial = watch.pathOf(FsEvent::PartialMade);
    EXPECT_EQ(watch.steps(), (std::vector<storetest::Step>{{FsEvent::PartialMade, partial},
                                                           {FsEvent::FileSynced, partial},
                                                           {FsEvent::Named, target_},
                                                           {FsEvent::FolderSynced, target_}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceivedTargetFlushes, testing::ValuesIn(kUnattacked));

// A target named like a partial file would be a stored file that no lookup sees: refused.
TEST_F(ReceiveTarget, TargetNamedLikeAPartialFileIsRefused)
{
    // Must come before request(), which stores a pointer to this string's text. Nobody sends a
    // file here: the refusal has to come without one, and the folder stays empty.
    target_ = store_ + "/" + FS_PARTIAL_PREFIX + "1-1";
    Request req = request("source.host", "source.host", "1");
    Response res{};
    EXPECT_EQ(fs_handle_request(&req, &res, local()), FSEWRITE);
    EXPECT_EQ(fstest::listFolder(store_), std::vector<std::string>{});
}

// --- status texts ----------------------------------------------------------------------------

struct TextCase {
    int code;
    const char *text;
};

// The texts are compared exactly as they stand. The codes with "Unknown error" include positive
// ones and neighbours of known codes, such as -14 next to -13, so that a lookup by range or sign
// would show.
const TextCase kTexts[] = {
    {0, "OK"},
    {-10, "File doesnt exist"},
    {-11, "File exists"},
    {-12, "Cannot write to file"},
    {-13, "Cannot delete file"},
    {-20, "No authentication"},
    {-21, "Request out of date"},
    {-30, "Network error"},
    {-40, "Cannot connect to file server"},
    {-50, "System resource error"},
    {-60, "System config"},
    {-70, "Invalid parameters"},
    {-80, "The File Server is busy"},
    {-999, "Internal error"},
    {10, "Unknown error"},
    {20, "Unknown error"},
    {-1, "Unknown error"},
    {1, "Unknown error"},
    {-14, "Unknown error"},
};

TEST(ErrorStr, TextOfEveryCode)
{
    for (const TextCase &c : kTexts)
        EXPECT_STREQ(fs_error_str(c.code), c.text) << c.code;
}

}  // namespace
