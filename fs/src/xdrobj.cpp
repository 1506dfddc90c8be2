#include "xdrobj.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fs_util.h"

namespace {

constexpr int kPortMask = 0xFFFF;

// Limit of each wait on a connected socket, in seconds; 0 for none.
int idleLimitSeconds = 0;

// Applies the idle limit to a new socket; the send limit also bounds its connect.
void limitWaits(int fd)
{
    if (idleLimitSeconds <= 0)
        return;
    const timeval idle{idleLimitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
}

// Stream buffers of a socket object: a whole encoded packet (two ints, the length and the
// block) leaves in one write at its flush, and the receiver reads several packets per read.
constexpr size_t kOutBuffer = 16384;
constexpr size_t kInBuffer = 65536;
static_assert(kOutBuffer >= 3 * 4 + FS_PKT_MAX);

// The object and its stream buffers in one allocation, so that freeing the object frees them.
struct BufferedXdrObj {
    XdrObj obj;
    char inBuffer[kInBuffer];
    char outBuffer[kOutBuffer];
};
static_assert(offsetof(BufferedXdrObj, obj) == 0);

// A record filter called through its own type. xdrproc_t, the XDR library's type of a filter,
// names no record, and a call through a pointer of another type is undefined.
using RecordCall = bool (*)(XDR *, void *);

template <typename Record, bool_t (*Filter)(XDR *, Record *)>
bool callFilter(XDR *xdrs, void *record)
{
    return Filter(xdrs, static_cast<Record *>(record)) != 0;
}

struct KnownFilter {
    xdrproc_t filter;
    RecordCall call;
};

const KnownFilter kKnownFilters[] = {
    {reinterpret_cast<xdrproc_t>(xdr_Request), callFilter<Request, xdr_Request>},
    {reinterpret_cast<xdrproc_t>(xdr_Response), callFilter<Response, xdr_Response>},
    {reinterpret_cast<xdrproc_t>(xdr_Data_packet), callFilter<Data_packet, xdr_Data_packet>},
    {reinterpret_cast<xdrproc_t>(xdr_Request_code), callFilter<Request_code, xdr_Request_code>},
    {reinterpret_cast<xdrproc_t>(xdr_Status_code), callFilter<Status_code, xdr_Status_code>},
};

// Runs filter on record when it is one of the library's record filters; any other fails.
bool runFilter(xdrproc_t filter, XDR *xdrs, void *record)
{
    for (const KnownFilter &known : kKnownFilters) {
        if (known.filter == filter)
            return known.call(xdrs, record);
    }
    return false;
}

// A send to a peer that has closed must fail as a send, not end the process; a handler that
// the process installed itself is left in place.
void keepBrokenPipeFromKilling()
{
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

// Opens both streams of a socket object. Each stream gets a descriptor of its own (the output
// stream a duplicate), so that closing the two streams closes each descriptor exactly once.
bool openSocketStreams(XdrObj *obj)
{
    obj->inStream = fdopen(obj->socketFd, "rb");
    if (obj->inStream != nullptr) {
        const int outFd = dup(obj->socketFd);
        obj->outStream = outFd >= 0 ? fdopen(outFd, "wb") : nullptr;
        if (obj->outStream != nullptr) {
            auto *buffered = reinterpret_cast<BufferedXdrObj *>(obj);
            setvbuf(obj->inStream, buffered->inBuffer, _IOFBF, sizeof buffered->inBuffer);
            setvbuf(obj->outStream, buffered->outBuffer, _IOFBF, sizeof buffered->outBuffer);
            return true;
        }
        if (outFd >= 0)
            close(outFd);
    }
    fs_log("error opening input stream errno %ld, netwareerrno %ld\n", static_cast<long>(errno),
           0L);
    if (obj->inStream != nullptr)
        std::fclose(obj->inStream);
    else if (obj->hostName != nullptr)
        close(obj->socketFd);
    return false;
}

bool connectObject(XdrObj *obj, const char *host, const char *service)
{
    if (fs_host_connect(host, service, obj) != 0) {
        fs_log("fs_host_connect failed errno %ld\n", static_cast<long>(errno));
        return false;
    }
    obj->hostName = strdup(host);
    if (obj->hostName == nullptr) {
        fs_log("malloc failed errno %ld\n", static_cast<long>(errno));
        close(obj->socketFd);
        return false;
    }
    return true;
}

}  // namespace

int fs_service_port(const char *service, bool *listed)
{
    const servent *entry = getservbyname(service, "tcp");
    if (listed != nullptr)
        *listed = entry != nullptr;
    if (entry != nullptr)
        return ntohs(static_cast<uint16_t>(entry->s_port));
    int port = 0;
    for (const char *c = service; *c >= '0' && *c <= '9'; ++c)
        port = (port * 10 + (*c - '0')) & kPortMask;
    return port;
}

int fs_host_connect(const char *host, const char *service, XdrObj *obj)
{
    bool listed = false;
    const int port = fs_service_port(service, &listed);
    if (!listed)
        fs_log("getservbyname failed errno %ld\n", static_cast<long>(errno));
    if (port == 0) {
        fs_log("failed to get port number errno %ld\n", static_cast<long>(errno));
        return -1;
    }
    fs_log("port number %d\n", port);
    const hostent *entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        fs_log("gethostbyname failed errno %ld\n", static_cast<long>(errno));
        return -2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    obj->socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (obj->socketFd < 0) {
        fs_log("socket() failed errno %ld\n", static_cast<long>(errno));
        return -3;
    }
    limitWaits(obj->socketFd);
    if (connect(obj->socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        fs_log("connect failed errno %ld\n", static_cast<long>(errno));
        close(obj->socketFd);
        obj->socketFd = -1;
        return -4;
    }
    return 0;
}

void xdrobj_set_idle_limit(int seconds)
{
    idleLimitSeconds = seconds;
}

XdrObj *xdrobj_init(const char *host, const char *service, int socket)
{
    auto *obj = static_cast<XdrObj *>(std::calloc(1, sizeof(BufferedXdrObj)));
    if (obj == nullptr) {
        fs_log("malloc failed errno %ld\n", static_cast<long>(errno));
        return nullptr;
    }
    keepBrokenPipeFromKilling();
    if (host == nullptr && socket < 0) {
        obj->socketFd = -1;
        obj->inStream = stdin;
        obj->outStream = stdout;
    } else {
        obj->socketFd = socket;
        if (host == nullptr)
            limitWaits(socket);
        if ((host != nullptr && !connectObject(obj, host, service)) || !openSocketStreams(obj)) {
            std::free(obj->hostName);
            std::free(obj);
            return nullptr;
        }
    }
    xdrstdio_create(&obj->xdrIn, obj->inStream, XDR_DECODE);
    xdrstdio_create(&obj->xdrOut, obj->outStream, XDR_ENCODE);
    return obj;
}

int xdrobj_xdr(XdrObj *obj, xdrproc_t filter, void *record, int direction)
{
    fs_log(">xdrobj_xdr\n");
    if (obj == nullptr) {
        fs_log("<null pointer\n");
        fs_log("<xdrobj_xdr (%d)\n", -1);
        return -1;
    }
    bool ok;
    if (direction == XDROBJ_SEND) {
        ok = runFilter(filter, &obj->xdrOut, record);
        // A record that does not leave the buffer is a failed send, reported with this record.
        ok = std::fflush(obj->outStream) == 0 && ok;
        if (!ok)
            fs_log("send errno %d nw %d\n", errno, 0);
    } else {
        fs_log("receiving\n");
        ok = runFilter(filter, &obj->xdrIn, record);
        if (!ok)
            fs_log("recv errno %d nw %d\n", errno, 0);
    }
    const int result = ok ? 0 : -2;
    fs_log("<xdrobj_xdr (%d)\n", result);
    return result;
}

int xdrobj_end(XdrObj *obj)
{
    if (obj == nullptr)
        return -1;
    xdr_destroy(&obj->xdrOut);
    xdr_destroy(&obj->xdrIn);
    if (obj->socketFd >= 0) {
        // Closing the streams closes the socket and its duplicate.
        if (std::fclose(obj->inStream) != 0)
            fs_log("Error %d closing input stream\n", errno);
        if (std::fclose(obj->outStream) != 0)
            fs_log("Error %d closing output stream\n", errno);
    }
    std::free(obj->hostName);
    std::free(obj);
    return 0;
}
