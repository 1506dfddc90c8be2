#include "fsclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ctext.h"
#include "fdio.h"

namespace {

// The block buffer of a transfer.
constexpr size_t kTransferBlock = FS_PKT_MAX;

// The status codes that have a text of their own.
struct StatusText {
    int code;
    const char *text;
};
constexpr StatusText kStatusTexts[] = {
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
constexpr const char *kUnknownText = "Unknown error";

int sendPacket(XdrObj *obj, Data_packet *pkt)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), pkt, XDROBJ_SEND);
}

int recvPacket(XdrObj *obj, Data_packet *pkt)
{
    return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Data_packet), pkt, XDROBJ_RECV);
}

// Sends the open file of the given size in its counted packets.
int sendPackets(XdrObj *obj, int fd, long size, char *block)
{
    const int count = static_cast<int>((size - 1) / static_cast<long>(kTransferBlock) + 1);
    for (int seq = 1; seq <= count; ++seq) {
        const ssize_t got = fdio::readFull(fd, block, kTransferBlock);
        fs_log("pkt %d sz %d\n", seq, static_cast<int>(got));
        if (got < 0 || (got < static_cast<ssize_t>(kTransferBlock) && seq < count))
            return FSENETWORK;
        Data_packet pkt{seq, count, {static_cast<u_int>(got), block}};
        if (sendPacket(obj, &pkt) != 0)
            return FSENETWORK;
    }
    return FSOK;
}

int sendOpenFile(XdrObj *obj, int fd, long *size, char *block)
{
    const long fileSize = fs_file_size(fd);
    if (size != nullptr)
        *size = fileSize;
    // Sizes and packet numbers are 32-bit on the wire: such a file is refused whole.
    if (fileSize < 0 || fileSize > FS_FILE_MAX) {
        fs_log("cannot send file of size %ld\n", fileSize);
        return FSENOFILE;
    }
    return sendPackets(obj, fd, fileSize, block);
}

// Stores or drops one received block; result is the transfer's result so far.
void storeBlock(int fd, const Data_packet &pkt, int *result)
{
    fs_log("pkt %d sz %d\n", pkt.pkt_seq, static_cast<int>(pkt.pkt_data.pkt_data_len));
    if (*result != FSOK) {
        fs_log("...throwing it away...\n");
        return;
    }
    if (!fdio::writeAll(fd, pkt.pkt_data.pkt_data_val, pkt.pkt_data.pkt_data_len)) {
        fs_log("error %d writing file\n", errno);
        *result = FSEWRITE;
    }
}

// Receives packets up to the transfer's count; a failed or out-of-sequence packet stops at once.
int receivePackets(XdrObj *obj, int fd, int result)
{
    char block[kTransferBlock];
    // Wider than the 32-bit packet numbers, so counting past the last one cannot overflow.
    long expected = 1;
    Data_packet pkt{};
    do {
        pkt = Data_packet{0, 0, {0, block}};
        if (recvPacket(obj, &pkt) != 0) {
            fs_log("error %d receiving packet\n", errno);
            return FSENETWORK;
        }
        if (pkt.pkt_seq != expected) {
            fs_log("sequence error, received %d expecting %ld\n", pkt.pkt_seq, expected);
            return FSENETWORK;
        }
        storeBlock(fd, pkt, &result);
        ++expected;
    } while (expected <= pkt.pkt_count);
    return result;
}

// Gives the received file its owner; a file that this call opened is closed (data that a
// failed close did not store is a failed write).
int finishReceivedFile(int fd, fdio::Fd &opened, int owner, int result)
{
    if (fd < 0)
        return result;
    if (result == FSOK && owner >= 0 &&
        ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)
        result = FSERESOURCE;
    if (opened.ok() && !opened.close() && result == FSOK) {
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
    std::unique_ptr<char[]> block(new (std::nothrow) char[kTransferBlock]);
    if (!block) {
        fs_log("out of memory\n");
        result = FSERESOURCE;
    } else {
        // Only a regular file is a stored file; a FIFO or a device is never waited for.
        fdio::Fd file(fdio::openToRead(path));
        result = file.ok() && fdio::isRegularFile(file.get())
                     ? sendOpenFile(obj, file.get(), size, block.get())
                     : FSENOFILE;
    }
    fs_log("<fs_filesend: return=%d\n", result);
    return result;
}

int fs_filerecv(XdrObj *obj, const char *path, int owner)
{
    fs_log(">fs_filerecv: ->%s<-\n", path);
    int result = FSOK;
    // A partial file made for the target is written through the descriptor that made it, so
    // that nothing put at its name meanwhile receives the bytes.
    const int held = fs_partial_fd(path);
    fdio::Fd opened(held >= 0 ? -1 : ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = held >= 0 ? held : opened.get();
    if (fd < 0) {
        fs_log("error %d opening file\n", errno);
        result = FSEWRITE;
    }
    result = receivePackets(obj, fd, result);
    result = finishReceivedFile(fd, opened, owner, result);
    if (result != FSOK && fs_drop_partial(path) != 0)
        ::unlink(path);
    fs_log("<fs_filerecv: return=%d\n", result);
    return result;
}

const char *fs_error_str(int code)
{
    for (const StatusText &entry : kStatusTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return kUnknownText;
}

// Request routing

namespace {

// Number of fs_request calls in progress; above zero, a further call gets FSEBUSY.
int sBusyCount = 0;
const char *const sLibraryVersion = FS_LIBRARY_VERSION;

// Fits the longest name that get_host_name gives and its NUL.
constexpr size_t kHostBuffer = FS_HOST_MAX + 1;

bool sameHost(const char *a, const char *b)
{
    return fs_host_compare(textOrEmpty(a), textOrEmpty(b)) == 0;
}

void setStatus(Response *res, int status)
{
    res->stat = static_cast<Status_code>(status);
}

int statusOf(const Response *res)
{
    return static_cast<int>(res->stat);
}

bool validType(int type, bool list_allowed)
{
    return type == FSOBJCOOKIE || type == FSOBJFILE || (list_allowed && type == FSOBJCOOKIELIST);
}

// The checks that fs_request makes before anything is sent.
bool requestValid(const Request *req)
{
    if (*textOrEmpty(req->fs_from) == '\0' || *textOrEmpty(req->service) == '\0' ||
        !validType(req->type_from, true))
        return false;
    if (req->req != FSOPCOPY && req->req != FSOPMOVE)
        return true;
    return *textOrEmpty(req->fs_to) != '\0' && validType(req->type_to, false);
}

// A Request for one of the client operations; the texts stay the caller's.
Request newRequest(Request_code code, const char *service, const char *fs_from, int type_from,
                   const char *obj_from, const char *fs_to, int type_to, const char *obj_to)
{
    Request req{};
    req.req = code;
    req.owner_uid = -1;
    req.service = const_cast<char *>(service);
    req.fs_from = const_cast<char *>(fs_from);
    req.type_from = type_from;
    req.obj_from = const_cast<char *>(obj_from);
    req.fs_to = const_cast<char *>(fs_to);
    req.type_to = type_to;
    req.obj_to = const_cast<char *>(obj_to);
    return req;
}

int requestOneObject(Request_code code, const char *service, const char *host, int type,
                     const char *obj)
{
    static char none[] = "";
    Request req = newRequest(code, service, host, type, obj, none, 0, none);
    Response res{};
    return fs_request(&req, &res);
}

// Owner of a stored target: a cookie's file keeps the server's owner.
int targetOwner(const Request *req)
{
    return req->type_to == FSOBJCOOKIE ? -1 : req->owner_uid;
}

int failExchange(Response *res, int diagnostic, const char *trace)
{
    setStatus(res, FSENETWORK);
    fs_log("%s", trace);
    return diagnostic;
}

// Removes the source of a move once its target is stored. A source that is gone already counts
// as removed, as after a move through CASE 2: the end state is the same.
bool removeSentSource(const char *path)
{
    if (fs_file_delete(path) == 0)
        return true;
    struct stat info;
    return ::lstat(path, &info) != 0 && errno == ENOENT;
}

// The file transfer that an interim status asks for, and the final Response after it.
// Returns the diagnostic value of fs_client.
int runTransfer(XdrObj *server, const Request *req, Response *res, const char *local_path)
{
    const bool send_file = statusOf(res) == FSSENDTOME;
    res->file_size = -1;
    // Only a server that holds the other end may ask for a transfer, and it names our file.
    if (local_path == nullptr)
        return failExchange(res, send_file ? -4 : -6,
                            send_file ? "Cannot send file\n" : "Cannot recv file\n");
    int status = FSOK;
    if (send_file) {
        long size = -1;
        if (fs_filesend(server, local_path, &size) != 0)
            return failExchange(res, -4, "Cannot send file\n");
        res->file_size = size;
    } else {
        // A failed receive says why (-12 for a full disk); the final Response still comes.
        status = fs_filerecv(server, local_path, targetOwner(req));
        if (status != FSOK)
            fs_log("Cannot recv file\n");
    }
    Response final_res{};
    if (fs_recv_res(server, &final_res) != 0)
        return failExchange(res, -7, "Cannot receive response\n");
    if (status == FSOK)
        status = statusOf(&final_res);
    if (status == FSOK && res->file_size == -1)
        res->file_size = final_res.file_size;
    if (req->req == FSOPMOVE && send_file && status == FSOK && !removeSentSource(local_path))
        status = FSEDELETE;
    setStatus(res, status);
    return 0;
}

int runExchange(XdrObj *server, Request *req, Response *res, const char *local_path)
{
    if (fs_send_req(server, req) != 0)
        return failExchange(res, -2, "Cannot send request\n");
    if (fs_recv_res(server, res) != 0)
        return failExchange(res, -3, "Cannot get response\n");
    if (statusOf(res) != FSSENDTOME && statusOf(res) != FSRECVFROMME)
        return 0;
    return runTransfer(server, req, res, local_path);
}

// What one call of fs_handle_request holds.
struct Route {
    std::array<char, kHostBuffer> me{};
    bool from_here = false;
    bool to_here = false;
    std::optional<std::string> from_path;
    std::optional<std::string> to_path;
    // The partial file that receives the target until it takes the target's name; empty when
    // there is none.
    std::array<char, FS_PARTIAL_SIZE> partial{};
};

// The local path of one end as a private copy; false with the status set when there is none.
bool resolveEnd(int type, const char *obj, std::optional<std::string> &path, Response *res)
{
    const char *mapped = fs_get_path(type, obj);
    if (mapped == nullptr) {
        setStatus(res, FSECONFIG);
        return false;
    }
    try {
        path.emplace(mapped);
    } catch (const std::bad_alloc &) {
        setStatus(res, FSERESOURCE);
        return false;
    }
    return true;
}

bool resolveEnds(const Request *req, Response *res, Route &route)
{
    if (route.from_here && !resolveEnd(req->type_from, req->obj_from, route.from_path, res))
        return false;
    return !route.to_here || resolveEnd(req->type_to, req->obj_to, route.to_path, res);
}

void forwardRequest(Request *req, Response *res, const char *host, const char *local_path,
                    const Route &route)
{
    fs_log("Remote Request\n");
    Request copy = *req;
    fs_client(&copy, res, host, local_path, route.me.data());
    fs_log("finished Remote Request\n");
}

void existsOrDelete(Request *req, Response *res, const Route &route)
{
    fs_log("EXISTS|DELETE path_from=%s fs_from=%s\n",
           route.from_path ? route.from_path->c_str() : "NULL", textOrEmpty(req->fs_from));
    if (!route.from_here) {
        forwardRequest(req, res, req->fs_from, nullptr, route);
        return;
    }
    const int found = fs_file_exist(route.from_path->c_str());
    if (req->req == FSOPEXISTS) {
        setStatus(res, found == 1 ? FSOK : found == 0 ? FSENOFILE : FSERESOURCE);
        fs_log("FSOPEXISTS %d\n", statusOf(res));
        return;
    }
    if (found == 1)
        setStatus(res, fs_file_delete(route.from_path->c_str()) == 0 ? FSOK : FSEDELETE);
    else
        setStatus(res, FSENOFILE);
    fs_log("FSOPDELETE %d\n", statusOf(res));
}

// The source check: a regular file that can be read; -10 when none is there (or what is
// there is no regular file), -50 when it cannot be told.
bool sourceReady(const Route &route, Response *res)
{
    const int found = fs_stored_file_exist(route.from_path->c_str());
    if (found == 1)
        return true;
    setStatus(res, found == 0 ? FSENOFILE : FSERESOURCE);
    return false;
}

bool targetReady(const Route &route, Response *res)
{
    const char *target = route.to_path->c_str();
    const int found = fs_file_exist(target);
    if (found == 1) {
        setStatus(res, FSEEXISTS);
        return false;
    }
    // A partial file's name would make a stored file that no lookup sees.
    if (found != 0 || fs_is_partial_name(target) || fs_prepare_path(target) < 0) {
        setStatus(res, FSEWRITE);
        return false;
    }
    return true;
}

bool createTarget(Route &route, Response *res)
{
    if (fs_create_partial(route.to_path->c_str(), route.partial.data()) != 0) {
        setStatus(res, FSEWRITE);
        return false;
    }
    return true;
}

// The received target takes its name, unless one has appeared there meanwhile; the partial
// file is gone either way.
bool nameReceivedTarget(Route &route, Response *res)
{
    setStatus(res, fs_name_partial(route.partial.data(), route.to_path->c_str()));
    route.partial[0] = '\0';
    return statusOf(res) == FSOK;
}

void copyOrMoveLocally(const Request *req, Response *res, const Route &route)
{
    if (!sourceReady(route, res) || !targetReady(route, res))
        return;
    const char *from = route.from_path->c_str();
    const char *to = route.to_path->c_str();
    int done;
    if (req->req == FSOPCOPY) {
        long size = -1;
        done = fs_file_copy(from, to, targetOwner(req), &size);
        res->file_size = size;
    } else {
        done = fs_file_move(from, to, targetOwner(req));
    }
    setStatus(res, done < 0 ? FSERESOURCE : FSOK);
}

// Tells the requester the interim status that starts a transfer on this connection; false
// (status FSENETWORK) when it cannot be sent.
bool announceTransfer(Response *res, XdrObj *peer, int interim)
{
    setStatus(res, interim);
    if (fs_send_res(peer, res) == 0)
        return true;
    setStatus(res, FSENETWORK);
    return false;
}

// CASE 5: the requester holds the source and sends the file on this connection.
void receiveFromRequester(const Request *req, Response *res, XdrObj *peer, Route &route)
{
    if (!targetReady(route, res) || !createTarget(route, res))
        return;
    fs_log("SEND to me\n");
    if (!announceTransfer(res, peer, FSSENDTOME))
        return;
    const int received = fs_filerecv(peer, route.partial.data(), targetOwner(req));
    if (received < 0)
        setStatus(res, received);
    else
        nameReceivedTarget(route, res);
}

// CASE 3: the requester holds the target and receives the file on this connection. The
// source of a move stays: this side cannot learn whether the target was stored, so the
// target's server, once it has stored the file, asks for the source's removal itself.
void sendToRequester(Response *res, XdrObj *peer, const Route &route)
{
    if (!sourceReady(route, res))
        return;
    fs_log("RECV from me\n");
    if (!announceTransfer(res, peer, FSRECVFROMME))
        return;
    long size = -1;
    const int sent = fs_filesend(peer, route.from_path->c_str(), &size);
    res->file_size = size;
    setStatus(res, sent != 0 ? FSENETWORK : FSOK);
}

// After a move stored through CASE 2 the target stays, whatever becomes of the source; a
// source that is gone already counts as removed. A listed cookie list is no stored file.
void removeMovedSource(Request *req, Response *res)
{
    if (req->req != FSOPMOVE || req->type_from == FSOBJCOOKIELIST)
        return;
    const int removed = fs_delete(req->service, req->fs_from, req->type_from, req->obj_from);
    if (removed != FSOK && removed != FSENOFILE)
        setStatus(res, FSEDELETE);
}

// CASE 5: this server holds the target and the requester the source.
bool requesterSends(const Request *req, const Route &route)
{
    return route.to_here && sameHost(req->request_from, req->fs_from);
}

// CASE 3: this server holds the source and the requester the target.
bool requesterReceives(const Request *req, const Route &route)
{
    return route.from_here && sameHost(req->request_from, req->fs_to);
}

void copyOrMove(Request *req, Response *res, XdrObj *peer, Route &route)
{
    fs_log("FSOPCOPY from %s to %s\n", textOrEmpty(req->fs_from), textOrEmpty(req->fs_to));
    if (route.from_here && route.to_here) {
        fs_log("OPTIMISATION\n");
        copyOrMoveLocally(req, res, route);
    } else if (requesterSends(req, route)) {
        fs_log("CASE 5\n");
        receiveFromRequester(req, res, peer, route);
    } else if (requesterReceives(req, route)) {
        fs_log("CASE 3\n");
        sendToRequester(res, peer, route);
    } else if (route.from_here) {
        fs_log("CASE 4\n");
        if (sourceReady(route, res))
            forwardRequest(req, res, req->fs_to, route.from_path->c_str(), route);
    } else if (route.to_here) {
        fs_log("CASE 2\n");
        if (!targetReady(route, res) || !createTarget(route, res))
            return;
        forwardRequest(req, res, req->fs_from, route.partial.data(), route);
        if (statusOf(res) == FSOK && nameReceivedTarget(route, res))
            removeMovedSource(req, res);
    } else {
        fs_log("CASE 1\n");
        forwardRequest(req, res, req->fs_to, nullptr, route);
    }
}

// A cookie list generated for this call goes at either end: only a hand-made request names
// it as a target, and then it is never written to. A partial file still held is no target.
void cleanUp(const Request *req, const Route &route)
{
    if (route.from_path && req->type_from == FSOBJCOOKIELIST)
        fs_file_delete(route.from_path->c_str());
    if (route.to_path && req->type_to == FSOBJCOOKIELIST)
        fs_file_delete(route.to_path->c_str());
    if (route.partial[0] != '\0')
        fs_file_delete(route.partial.data());
}

// Whether this server hands the request on to the server of an end rather than serving it.
bool forwards(const Request *req, const Route &route)
{
    if (req->req == FSOPEXISTS || req->req == FSOPDELETE)
        return !route.from_here;
    if (req->req != FSOPCOPY && req->req != FSOPMOVE)
        return false;
    return !(route.from_here && route.to_here) && !requesterSends(req, route) &&
           !requesterReceives(req, route);
}

// The IPv4 address at which the request reached this server; none when its connection is
// not a TCP socket.
std::optional<in_addr> arrivalAddress(XdrObj *peer)
{
    if (peer == nullptr || peer->inStream == nullptr)
        return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fileno(peer->inStream), reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return std::nullopt;
    return local.sin_addr;
}

// Whether host leads to this server: one of its addresses is the one at which the request
// arrived, or the unspecified address, which a connect takes to the local host.
bool leadsHere(const char *host, std::optional<in_addr> arrival)
{
    if (*host == '\0')
        return false;
    const hostent *entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET)
        return false;
    for (char *const *address = entry->h_addr_list; *address != nullptr; ++address) {
        in_addr candidate{};
        std::memcpy(&candidate, *address, sizeof candidate);
        if (candidate.s_addr == htonl(INADDR_ANY) ||
            (arrival && candidate.s_addr == arrival->s_addr))
            return true;
    }
    return false;
}

// An end of the operation that names this server by a name that is not its own (localhost,
// one of its addresses, an alias), or nullptr. No server takes such an end as its own, so a
// request forwarded for it comes back here, hop after hop.
const char *endNamingThisServer(const Request *req, const Route &route, XdrObj *peer)
{
    const std::optional<in_addr> arrival = arrivalAddress(peer);
    if (!route.from_here && leadsHere(textOrEmpty(req->fs_from), arrival))
        return req->fs_from;
    const bool has_target = req->req == FSOPCOPY || req->req == FSOPMOVE;
    if (has_target && !route.to_here && leadsHere(textOrEmpty(req->fs_to), arrival))
        return req->fs_to;
    return nullptr;
}

// A request is not forwarded when one of its ends names this server by another name, for the
// forward would come back here, hop after hop: the status is FSECONNECT, and nothing has been
// looked up or made. A server of a legitimate chain holds the end it was forwarded for under
// its own name, so this refuses no legitimate chain.
bool mayForward(const Request *req, Response *res, const Route &route, XdrObj *peer)
{
    if (!forwards(req, route))
        return true;
    const char *end = endNamingThisServer(req, route, peer);
    if (end == nullptr)
        return true;
    fs_log("%s leads back to this server\n", end);
    setStatus(res, FSECONNECT);
    return false;
}

void serveRequest(Request *req, Response *res, XdrObj *peer)
{
    Route route;
    std::snprintf(route.me.data(), route.me.size(), "%s", get_host_name());
    fs_log("curr_host = %s\n", route.me.data());
    route.from_here = sameHost(route.me.data(), req->fs_from);
    route.to_here = sameHost(route.me.data(), req->fs_to);
    if (mayForward(req, res, route, peer) && resolveEnds(req, res, route)) {
        if (req->req == FSOPEXISTS || req->req == FSOPDELETE)
            existsOrDelete(req, res, route);
        else if (req->req == FSOPCOPY || req->req == FSOPMOVE)
            copyOrMove(req, res, peer, route);
    }
    cleanUp(req, route);
}

int stampAndSend(Request *req, Response *res)
{
    if (!requestValid(req))
        return FSEPARAM;
    std::array<char, kHostBuffer> me{};
    std::snprintf(me.data(), me.size(), "%s", get_host_name());
    std::array<char, FS_AUTH_SIZE> digest{};
    req->request_from = me.data();
    fs_get_datetime(&req->datetime);
    if (fs_create_authentication(req, digest.data()) != 0) {
        req->request_from = nullptr;
        return FSEPARAM;
    }
    req->authentication = digest.data();
    fs_log("curr %s from %s to %s\n", me.data(), textOrEmpty(req->fs_from),
           textOrEmpty(req->fs_to));
    const bool here = sameHost(me.data(), req->fs_from) || sameHost(me.data(), req->fs_to);
    *res = Response{};
    fs_client(req, res, here ? me.data() : req->fs_from, nullptr, me.data());
    // The stamp's texts end with this call.
    req->request_from = nullptr;
    req->authentication = nullptr;
    return statusOf(res);
}

}  // namespace

// buf must have room for FS_VERSION_SIZE bytes; a longer version text is cut to fit.
int fs_version(char *buf)
{
    std::snprintf(buf, FS_VERSION_SIZE, "%s", sLibraryVersion);
    return 0;
}

int fs_copy(const char *service, const char *fs_from, int type_from, const char *obj_from,
            const char *fs_to, int type_to, const char *obj_to, long *size)
{
    fs_log(">fs_copy\n");
    Request req =
        newRequest(FSOPCOPY, service, fs_from, type_from, obj_from, fs_to, type_to, obj_to);
    Response res{};
    const int status = fs_request(&req, &res);
    if (size != nullptr && status == FSOK)
        *size = res.file_size;
    fs_log("<fs_copy\n");
    return status;
}

int fs_move(const char *service, const char *fs_from, int type_from, const char *obj_from,
            const char *fs_to, int type_to, const char *obj_to)
{
    fs_log(">fs_move\n");
    Request req =
        newRequest(FSOPMOVE, service, fs_from, type_from, obj_from, fs_to, type_to, obj_to);
    Response res{};
    const int status = fs_request(&req, &res);
    fs_log("<fs_move\n");
    return status;
}

int fs_delete(const char *service, const char *host, int type, const char *obj)
{
    fs_log(">fs_delete\n");
    const int status = requestOneObject(FSOPDELETE, service, host, type, obj);
    fs_log("<fs_delete\n");
    return status;
}

int fs_exists(const char *service, const char *host, int type, const char *obj)
{
    fs_log(">fs_exists\n");
    const int status = requestOneObject(FSOPEXISTS, service, host, type, obj);
    fs_log("<fs_exists\n");
    return status;
}

int fs_request(Request *req, Response *res)
{
    fs_log(">fs_request:\n");
    const int status = sBusyCount++ != 0 ? FSEBUSY : stampAndSend(req, res);
    --sBusyCount;
    setStatus(res, status);
    fs_log("<fs_request: (%d)\n", status);
    return status;
}

int fs_client(Request *req, Response *res, const char *host, const char *local_path,
              const char *this_host)
{
    fs_log(">fs_client: host %s\n", textOrEmpty(host));
    setStatus(res, FSOK);
    req->request_from = const_cast<char *>(this_host);
    int diagnostic = -1;
    XdrObj *server = xdrobj_init(host, req->service, -1);
    if (server == nullptr) {
        setStatus(res, FSECONNECT);
        fs_log("Cannot connect\n");
    } else {
        diagnostic = runExchange(server, req, res, local_path);
        xdrobj_end(server);
    }
    fs_log("<fs_client: return %d\n", diagnostic);
    return diagnostic;
}

int fs_handle_request(Request *req, Response *res, XdrObj *peer)
{
    fs_log(">handle_request:\n");
    fs_print_req(req);
    if (fs_check_datetime(req->datetime) != 0)
        setStatus(res, FSEOUTOFDATE);
    else if (fs_check_authentication(req) != 0)
        setStatus(res, FSENOAUTH);
    else
        serveRequest(req, res, peer);
    fs_log("<Exit handle_request: res->stat=%d\n", statusOf(res));
    return statusOf(res);
}

const char *fs_get_path(int type, const char *obj)
{
    fs_log(">fs_get_path: objtype=%d obj=%s\n", type, textOrEmpty(obj));
    const char *path = nullptr;
    if (type == FSOBJCOOKIELIST)
        path = fs_create_cookie_list();
    else if (obj != nullptr && *obj != '\0' && type == FSOBJFILE)
        path = obj;
    else if (obj != nullptr && *obj != '\0' && type == FSOBJCOOKIE)
        path = fs_cookie_to_file(obj);
    fs_log("<fs_get_path: ret=%s\n", path != nullptr ? path : "NULL");
    return path;
}

int fs_print_req(const Request *req)
{
    fs_log(">fs_print_req:\n");
    fs_log("req            %d\n", static_cast<int>(req->req));
    fs_log("request_from   %s\n", textOrEmpty(req->request_from));
    fs_log("datetime       %ld\n", static_cast<long>(req->datetime));
    fs_log("compress       %d\n", req->compress);
    fs_log("fs_from        %s\n", textOrEmpty(req->fs_from));
    fs_log("type_from      %d\n", req->type_from);
    fs_log("obj_from       %s\n", textOrEmpty(req->obj_from));
    fs_log("fs_to          %s\n", textOrEmpty(req->fs_to));
    fs_log("type_to        %d\n", req->type_to);
    fs_log("obj_to         %s\n", textOrEmpty(req->obj_to));
    fs_log("<fs_print_req\n");
    return 0;
}
