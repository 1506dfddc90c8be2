#include "fsclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The block buffer of a transfer.
constexpr size_t TRANSFER_BLOCK = FS_PKT_MAX;

// The status codes that have a text of their own.
struct StatusText {
    int code;
    const char *text;
};
constexpr StatusText STATUS_TEXTS[] = {
    {FSOK, "OK"},
    {FSENOFILE, "File doesnt exist"},
    {FSEEXISTS, "File exists"},
    {FSEWRITE, "Cannot write to file"},
    {FSEDELETE, "Cannot delete file"},
    {FSENOAUTH, "No authentication"},
    {FSEOUTOFDATE, "Request out of date"},
    {FSENETWORK, "Network error"},
    {FSECONNECT, "Cannot connect to file server"},
    {FSERESOURCE, "System resource error"},
    {FSECONFIG, "System config"},
    {FSEPARAM, "Invalid parameters"},
    {FSEBUSY, "The File Server is busy"},
    {FSEINTERNAL, "Internal error"},
};
constexpr const char *UNKNOWN_TEXT = "Unknown error";

// Closes a descriptor when its owner goes out of scope.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads up to size bytes, repeating interrupted and short reads until the file ends.
ssize_t read_block(int fd, char *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool write_block(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int send_packet(XdrObj *obj, Data_packet *pkt)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), pkt, XDROBJ_SEND);
}

int recv_packet(XdrObj *obj, Data_packet *pkt)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), pkt, XDROBJ_RECV);
}

// Sends the open file of the given size in its counted packets.
int send_packets(XdrObj *obj, int fd, long size, char *block)
{
    const int count = static_cast<int>((size - 1) / static_cast<long>(TRANSFER_BLOCK) + 1);
    for (int seq = 1; seq <= count; ++seq) {
        const ssize_t got = read_block(fd, block, TRANSFER_BLOCK);
        fs_log("pkt %d sz %d\n", seq, static_cast<int>(got));
        if (got < 0 || (got < static_cast<ssize_t>(TRANSFER_BLOCK) && seq < count))
            return FSENETWORK;
        Data_packet pkt{seq, count, {static_cast<u_int>(got), block}};
        if (send_packet(obj, &pkt) != 0)
            return FSENETWORK;
    }
    return FSOK;
}

int send_open_file(XdrObj *obj, int fd, long *size, char *block)
{
    const long fileSize = fs_file_size(fd);
    if (size != nullptr)
        *size = fileSize;
    // Sizes and packet numbers are 32-bit on the wire: such a file is refused whole.
    if (fileSize < 0 || fileSize > FS_FILE_MAX) {
        fs_log("cannot send file of size %ld\n", fileSize);
        return FSENOFILE;
    }
    return send_packets(obj, fd, fileSize, block);
}

// Stores or drops one received block; result is the transfer's result so far.
void store_block(int fd, const Data_packet &pkt, int *result)
{
    fs_log("pkt %d sz %d\n", pkt.pkt_seq, static_cast<int>(pkt.pkt_data.pkt_data_len));
    if (*result != FSOK) {
        fs_log("...throwing it away...\n");
        return;
    }
    if (!write_block(fd, pkt.pkt_data.pkt_data_val, pkt.pkt_data.pkt_data_len)) {
        fs_log("error %d writing file\n", errno);
        *result = FSEWRITE;
    }
}

// Receives packets up to the transfer's count; a failed or out-of-sequence packet stops at once.
int receive_packets(XdrObj *obj, int fd, int result)
{
    char block[TRANSFER_BLOCK];
    // Wider than the 32-bit packet numbers, so counting past the last one cannot overflow.
    long expected = 1;
    Data_packet pkt{};
    do {
        pkt = Data_packet{0, 0, {0, block}};
        if (recv_packet(obj, &pkt) != 0) {
            fs_log("error %d receiving packet\n", errno);
            return FSENETWORK;
        }
        if (pkt.pkt_seq != expected) {
            fs_log("sequence error, received %d expecting %ld\n", pkt.pkt_seq, expected);
            return FSENETWORK;
        }
        store_block(fd, pkt, &result);
        ++expected;
    } while (expected <= pkt.pkt_count);
    return result;
}

int finish_received_file(OpenFile &file, int owner, int result)
{
    if (!file.ok())
        return result;
    if (result == FSOK && owner >= 0 &&
        ::fchown(file.get(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)
        result = FSERESOURCE;
    // Data that a failed close did not store is a failed write.
    if (!file.close() && result == FSOK) {
        fs_log("error %d writing file\n", errno);
        result = FSEWRITE;
    }
    return result;
}

}  // namespace

int fs_send_req(XdrObj *obj, Request *req)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Request), req, XDROBJ_SEND);
}

int fs_recv_req(XdrObj *obj, Request *req)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Request), req, XDROBJ_RECV);
}

int fs_send_res(XdrObj *obj, Response *res)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Response), res, XDROBJ_SEND);
}

int fs_recv_res(XdrObj *obj, Response *res)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Response), res, XDROBJ_RECV);
}

int fs_filesend(XdrObj *obj, const char *path, long *size)
{
    fs_log(">fs_filesend: ->%s<-\n", path);
    int result;
    std::unique_ptr<char[]> block(new (std::nothrow) char[TRANSFER_BLOCK]);
    if (!block) {
        fs_log("out of memory\n");
        result = FSERESOURCE;
    } else {
        OpenFile file(::open(path, O_RDONLY));
        result = file.ok() ? send_open_file(obj, file.get(), size, block.get()) : FSENOFILE;
    }
    fs_log("<fs_filesend: return=%d\n", result);
    return result;
}

int fs_filerecv(XdrObj *obj, const char *path, int owner)
{
    fs_log(">fs_filerecv: ->%s<-\n", path);
    int result = FSOK;
    OpenFile file(::open(path, O_WRONLY));
    if (!file.ok()) {
        fs_log("error %d opening file\n", errno);
        result = FSEWRITE;
    }
    result = receive_packets(obj, file.get(), result);
    result = finish_received_file(file, owner, result);
    if (result != FSOK)
        ::unlink(path);
    fs_log("<fs_filerecv: return=%d\n", result);
    return result;
}

const char *fs_error_str(int code)
{
    for (const StatusText &entry : STATUS_TEXTS) {
        if (entry.code == code)
            return entry.text;
    }
    return UNKNOWN_TEXT;
}

// Request routing
