// DMS message layer: connection set-up, building, sending, receiving and reading messages.
//
// The buffer is one allocation of NET_HEADER_SIZE + bufferSize bytes: the header, then the
// data area. dataEnd bounds every look into the data area: while building it follows offset,
// after a receive it is the number of data bytes that arrived. Items are found by their NUL
// bytes inside that bound, so a header that claims more than arrived yields no more items.
#include "dms_net.h"

#include "log.h"
#include "util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The calls that sendMessage and receiveMessage go through. They are shared by all connections,
// and net_TestSetIo can replace them.
static NetSendFunction sSendFunction = ::send;
static NetRecvFunction sRecvFunction = ::recv;

namespace {

// Requests whose second item is the password, hidden in the trace dump.
constexpr int kLogonFn = -101;
constexpr int kRelogonFn = -106;
constexpr int kPasswordItem = 1;
constexpr const char *kHiddenPassword = "****";

char *dataArea(NetConnection *conn)
{
    return reinterpret_cast<char *>(conn->msg) + NET_HEADER_SIZE;
}

// Largest message the buffer holds, header included.
long capacity(const NetConnection *conn)
{
    return NET_HEADER_SIZE + long{conn->bufferSize};
}

template <typename Convert>
void convertHeader(NetMessage &m, Convert convert)
{
    for (int32_t *word : {&m.fn, &m.no, &m.len, &m.param, &m.err, &m.rows, &m.cols})
        *word = static_cast<int32_t>(convert(static_cast<uint32_t>(*word)));
}

// Length of the text of the item that starts at pos, or -1 when no NUL ends it within the
// bytes at hand.
long itemLengthAt(NetConnection *conn, long pos)
{
    // With the data "AB", NUL, "CD" and dataEnd 5, position 0 gives length 2, while position 3
    // gives -1 because no NUL follows within the bound.
    if (pos < 0 || pos >= conn->dataEnd)
        return -1;
    const char *item = dataArea(conn) + pos;
    const void *nul = std::memchr(item, '\0', static_cast<size_t>(conn->dataEnd - pos));
    return nul == nullptr ? -1 : static_cast<const char *>(nul) - item;
}

// Consumes the next item and gives its text, or nullptr when param items have been read or
// no complete item is left.
char *takeItem(NetConnection *conn)
{
    // The read functions all step through the items here, so offset and itemIndex move together.
    // When nothing can be taken, neither they nor endOfRow change.
    if (conn->msg == nullptr || conn->itemIndex >= conn->msg->param)
        return nullptr;
    const long length = itemLengthAt(conn, conn->offset);
    if (length < 0)
        return nullptr;
    char *item = dataArea(conn) + conn->offset;
    conn->offset += static_cast<int>(length) + 1;
    conn->itemIndex++;
    conn->endOfRow = 0;
    return item;
}

// The table as the header describes it: its first item and its width. A shape that cannot
// be (negative rows or cols, more cells than items) is not usable.
struct TableShape {
    bool usable;
    long long start;
    long long cols;
};

TableShape tableShape(const NetMessage &m)
{
    // The table cells are the last items of the message: with param 8, rows 2 and cols 3, the
    // table starts at item 2. The product is taken in 64 bits because two large header values
    // would overflow 32.
    const long long cells = static_cast<long long>(m.rows) * m.cols;
    if (m.rows < 0 || m.cols < 0 || cells > m.param)
        return {false, 0, 0};
    return {true, m.param - cells, m.cols};
}

// Items between itemIndex and the first column of the next row: the rest of the leading
// items, or the rest of the current row (a whole row at a row's first column).
long long itemsToNextRow(long long itemIndex, const TableShape &table)
{
    if (itemIndex < table.start)
        return table.start - itemIndex;
    if (table.cols == 0)
        return 0;
    // With start 2 and cols 3, itemIndex 3 gives 3 - 1 = 2: the two columns left in the first row.
    return table.cols - (itemIndex - table.start) % table.cols;
}

bool completesRow(long long itemIndex, const TableShape &table)
{
    // Taking the last leading item also counts as the end of a row, because the next item is a
    // first column. With start 2 and cols 3, the result is true at 2, 5 and 8.
    if (itemIndex == table.start)
        return true;
    return itemIndex > table.start && table.cols != 0 &&
           (itemIndex - table.start) % table.cols == 0;
}

bool lookUpHost(const char *host, sockaddr_in &address)
{
    // A dotted address is tried first and needs no name lookup.
    if (inet_aton(host, &address.sin_addr) != 0) {
        address.sin_family = AF_INET;
        _DBGLog("found by address");
        return true;
    }
    const hostent *answer = gethostbyname(host);
    if (answer == nullptr || answer->h_addr_list[0] == nullptr) {
        _DBGLog("gethostbyname failed errno %d", errno);
        return false;
    }
    _DBGLog("found by name");
    address.sin_family = static_cast<sa_family_t>(answer->h_addrtype);
    // The resolver reuses the storage of its answer, so the address is copied out. The smaller of
    // the two sizes keeps a longer address from running past sin_addr.
    std::memcpy(&address.sin_addr, answer->h_addr_list[0],
                std::min(sizeof address.sin_addr, static_cast<size_t>(answer->h_length)));
    return true;
}

// A service that the services database does not know is a decimal port number, taken modulo
// 65536 as the atoi-style conversion of the text wraps.
bool lookUpPort(const char *service, sockaddr_in &address)
{
    _DBGLog("looking for service %s", service);
    if (const servent *entry = getservbyname(service, "tcp")) {
        const int port = ntohs(static_cast<uint16_t>(entry->s_port));
        _DBGLog("found port number %d (%d) for service %s protocol %s", port, port, entry->s_name,
                entry->s_proto);
        address.sin_port = static_cast<in_port_t>(entry->s_port);
        return true;
    }
    const int number = static_cast<int>(std::strtol(service, nullptr, 10));
    const uint16_t port = static_cast<uint16_t>(number);
    if (port == 0) {
        _DBGLog("getservbyname failed errno %d", errno);
        return false;
    }
    _DBGLog("ignoring services file - port %d (%d)", number, port);
    address.sin_port = htons(port);
    return true;
}

// Overwrites all of conn without releasing what it held, so an open connection must be closed
// first. On failure a socket may be left in conn; net_RemoteInit cleans up.
int connectToServer(NetConnection *conn, const char *host, const char *service)
{
    *conn = NetConnection{};
    DMSStrncpy(conn->hostName, host, sizeof conn->hostName);
    _DBGLog("looking for host %s", conn->hostName);
    sockaddr_in address{};
    if (!lookUpHost(conn->hostName, address))
        return NET_ERR_HOST;
    if (!lookUpPort(service, address))
        return NET_ERR_SERVICE;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        _DBGLog("socket() failed errno %d", errno);
        conn->socketFd = 0;
        return NET_ERR_SOCKET;
    }
    // Stored before connect, so that net_RemoteInit finds the descriptor and closes it when
    // connecting fails.
    conn->socketFd = fd;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        _DBGLog("connect failed errno %d", errno);
        return NET_ERR_CONNECT;
    }
    _DBGLog("connected to server OK");
    return net_Init(conn);
}

int sendMessage(NetConnection *conn)
{
    if (conn->msg == nullptr)
        return NET_ERR_SEND;
    NetMessage &m = *conn->msg;
    m.len = conn->offset + NET_HEADER_SIZE;
    // net_StartTbl left the index of the first cell in itemIndex. With 2 leading items, 3 columns
    // and 8 items in all, rows becomes (8 - 2) / 3 = 2; an incomplete last row is not counted.
    if (m.cols != 0)
        m.rows = (m.param - conn->itemIndex) / m.cols;
    net_PrintMessage(conn, "About to send...");

    // Copied before the header is converted, because m.len is in network byte order during the
    // send loop. The trace above needs host order too, so it also comes first.
    const int length = m.len;
    const char *bytes = reinterpret_cast<const char *>(conn->msg);
    htonConv(conn);
    // Without a positive maxSendSize the whole rest of the message is offered in each call.
    const int chunk = conn->maxSendSize > 0 ? conn->maxSendSize : length;
    _DBGLog("maxSendSize %d", chunk);
    int result = 0;
    for (int sent = 0; sent < length;) {
        const int n = std::min(length - sent, chunk);
        _DBGLog("Sent %d of %d", sent, length);
        _DBGLog("Trying to send %d", n);
        const ssize_t r = sSendFunction(conn->socketFd, bytes + sent, static_cast<size_t>(n), 0);
        // Saved at once, since the trace call that follows may change errno.
        const int sendErrno = errno;
        _DBGLog("send() returned %d", static_cast<int>(r));
        if (r <= 0) {
            _DBGLog("send failed.  errno %d", sendErrno);
            result = NET_ERR_SEND;
            break;
        }
        // send may take fewer bytes than offered; the next round goes on from the first unsent
        // byte.
        sent += static_cast<int>(r);
    }
    // Runs after a failed send too, so the header is always back in host order for the caller.
    ntohConv(conn);
    return result;
}

// Converts the header once it is complete and checks the len it announces against what the
// buffer can take. Gives 0, or NET_ERR_TOO_LONG for a len that no message can have here.
int takeHeader(NetConnection *conn, long &expected)
{
    ntohConv(conn);
    expected = conn->msg->len;
    _DBGLog("total msg len is %d", conn->msg->len);
    // The announced len includes the header, as in sendMessage. A positive len smaller than the
    // header passes here, but receiveMessage then finds total above expected and refuses the
    // message.
    if (expected <= 0 || expected > capacity(conn)) {
        _DBGLog("unusable msg len %ld for buffer of %d", expected, conn->bufferSize);
        return NET_ERR_TOO_LONG;
    }
    return 0;
}

int receiveMessage(NetConnection *conn)
{
    if (conn->msg == nullptr)
        return NET_ERR_RECV;
    net_InitControl(conn);
    char *bytes = reinterpret_cast<char *>(conn->msg);
    long total = 0;
    long expected = 0;
    for (;;) {
        _DBGLog("Total so far %ld", total);
        const long room = capacity(conn) - total;
        _DBGLog("maxRecvLen %ld", room);
        const ssize_t r =
            sRecvFunction(conn->socketFd, bytes + total, static_cast<size_t>(room), 0);
        const int recvErrno = errno;
        _DBGLog("return from recv() %ld", static_cast<long>(r));
        if (r < 0 && recvErrno == EINTR) {
            _DBGLog("interrupted");
            continue;
        }
        if (r < 0) {
            _DBGLog("recv failed with errno %d", recvErrno);
            return NET_ERR_RECV;
        }
        if (r == 0) {
            _DBGLog("end of file");
            return NET_ERR_EOF;
        }
        const bool headerWasIn = total >= NET_HEADER_SIZE;
        total += std::min(static_cast<long>(r), room);
        conn->dataEnd = static_cast<int>(std::max(0L, total - NET_HEADER_SIZE));
        _DBGLog("received %ld bytes", static_cast<long>(r));
        if (!headerWasIn && total >= NET_HEADER_SIZE) {
            if (const int bad = takeHeader(conn, expected))
                return bad;
        }
        if (expected > 0 && total == expected) {
            _DBGLog("that's the lot");
            net_PrintMessage(conn, "Recevied...");
            _DBGLog("len %ld", total);
            return 0;
        }
        if (expected > 0 && total > expected) {
            _DBGLog("received message too long - %ld", total);
            return NET_ERR_TOO_LONG;
        }
        _DBGLog("going round for more");
    }
}

int readInto(NetConnection *conn, char *dest, int max)
{
    // The item is consumed before the copy, so a max that is too small for it does not leave the
    // rest for the next call.
    const char *item = takeItem(conn);
    if (item == nullptr)
        return NET_NO_MORE_ITEMS;
    DMSStrncpy(dest, item, max);
    return 0;
}

}  // namespace

int net_InitLib()
{
    return 0;
}

int net_DeInitLib()
{
    return 0;
}

int net_RemoteInit(NetConnection *conn, const char *host, const char *service)
{
    _DBGLog(">net_RemoteInit");
    const int result = connectToServer(conn, host, service);
    if (result != 0) {
        // A socketFd of 0 stands for no socket. net_CloseConnection keeps the buffer when close
        // fails, so net_free follows in either case; freeing twice is harmless because msg is then
        // null.
        if (conn->socketFd != 0)
            net_CloseConnection(conn);
        net_free(conn);
    }
    _DBGLog("<net_RemoteInit %d", result);
    return result;
}

int net_Init(NetConnection *conn)
{
    // Must be null before net_alloc, which starts by freeing msg. A buffer that conn still owned
    // would be dropped without being freed.
    conn->msg = nullptr;
    conn->maxSendSize = 0;
    conn->bufferSize = 0;
    return net_alloc(conn, NET_DEFAULT_BUFFER_SIZE);
}

int net_CloseConnection(NetConnection *conn)
{
    if (close(conn->socketFd) != 0)
        return NET_ERR_CLOSE;
    return net_free(conn);
}

// Replaces the buffer, and the message in it is lost. The old one is released first, so after a
// failure or a negative size conn has no buffer, msg is null and bufferSize is 0.
int net_alloc(NetConnection *conn, int size)
{
    _DBGLog(">net_alloc size %d", size);
    net_free(conn);
    conn->bufferSize = 0;
    void *buffer = size < 0 ? nullptr : std::calloc(NET_HEADER_SIZE + size_t(size), 1);
    int result = NET_ERR_NOMEM;
    if (buffer != nullptr) {
        conn->msg = static_cast<NetMessage *>(buffer);
        conn->bufferSize = size;
        net_InitControl(conn);
        result = 0;
    }
    _DBGLog("<net_alloc (%d)", result);
    return result;
}

int net_free(NetConnection *conn)
{
    std::free(conn->msg);
    conn->msg = nullptr;
    conn->dataEnd = 0;
    return 0;
}

int net_GetBufferSize(NetConnection *conn)
{
    _DBGLog("net_GetBufferSize");
    return conn->bufferSize;
}

// Discards any message being built or read, so the size has to be set before net_SetFn.
int net_SetBufferSize(NetConnection *conn, int size)
{
    _DBGLog("net_SetBufferSize %d", size);
    return net_alloc(conn, size);
}

int net_SetMaxSendSize(NetConnection *conn, int size)
{
    _DBGLog("net_SetMaxSendSize");
    conn->maxSendSize = size;
    return 0;
}

// Resets the positions and the header but leaves the old data bytes, apart from the first, in
// place. They cannot be read as items because dataEnd is 0.
void net_InitControl(NetConnection *conn)
{
    conn->offset = 0;
    conn->endOfRow = 0;
    conn->itemIndex = 0;
    conn->dataEnd = 0;
    if (conn->msg == nullptr)
        return;
    *conn->msg = NetMessage{};
    if (conn->bufferSize > 0)
        dataArea(conn)[0] = '\0';
}

// Starts a new message, so it has to come before the net_Put calls, whose items it would wipe.
int net_SetFn(NetConnection *conn, int fn)
{
    _DBGLog(">net_SetFn");
    net_InitControl(conn);
    if (conn->msg != nullptr)
        conn->msg->fn = fn;
    _DBGLog("<net_SetFn");
    return 0;
}

int net_StartTbl(NetConnection *conn, int columns)
{
    if (conn->msg == nullptr)
        return 0;
    conn->msg->cols = columns;
    // While a message is built, itemIndex marks where the table begins, and sendMessage derives
    // rows from it. Leading items therefore go in before this call and cells after it.
    conn->itemIndex = conn->msg->param;
    return 0;
}

int net_PutStr(NetConnection *conn, const char *text)
{
    const size_t n = std::strlen(text);
    // The extra 1 is for the NUL. With bufferSize 10 and offset 6, "abc" just fits and "abcd"
    // gives NET_ERR_FULL, leaving the message as it was.
    if (conn->msg == nullptr || conn->offset + static_cast<long long>(n) + 1 > conn->bufferSize)
        return NET_ERR_FULL;
    std::memcpy(dataArea(conn) + conn->offset, text, n + 1);
    conn->offset += static_cast<int>(n) + 1;
    conn->dataEnd = conn->offset;
    conn->msg->param++;
    return 0;
}

int net_PutLong(NetConnection *conn, int32_t value)
{
    char text[UTL_LTOA_SIZE];
    utl_ltoa(value, text);
    return net_PutStr(conn, text);
}

// Appends items that are already laid out. The bytes must contain the NUL of each item, and items
// must be their number: neither is checked here, and param, and with it rows, is counted from it.
int net_PutData(NetConnection *conn, const char *bytes, int length, int items)
{
    _DBGLog(">net_PutData, %d items", items);
    if (conn->msg == nullptr || length < 0 ||
        conn->offset + static_cast<long long>(length) > conn->bufferSize) {
        _DBGLog("net_PutData - too long");
        _DBGLog("<net_PutData");
        return NET_ERR_FULL;
    }
    std::memcpy(dataArea(conn) + conn->offset, bytes, static_cast<size_t>(length));
    conn->offset += length;
    conn->dataEnd = conn->offset;
    conn->msg->param += items;
    _DBGLog("<net_PutData");
    return 0;
}

int net_SendMsg(NetConnection *conn)
{
    _DBGLog("> net_SendMsg");
    const int result = sendMessage(conn);
    _DBGLog("< net_SendMsg (%d)", result);
    return result;
}

int net_RecvMsg(NetConnection *conn)
{
    _DBGLog(">net_RecvMsg");
    const int result = receiveMessage(conn);
    _DBGLog("<net_RecvMsg (%d)", result);
    return result;
}

// After a successful send the reply overwrites the request, so the request must be built anew
// before it can be repeated.
int net_PerformCommand(NetConnection *conn)
{
    if (const int sendResult = net_SendMsg(conn))
        return sendResult;
    return net_RecvMsg(conn);
}

int net_GetStatus(NetConnection *conn)
{
    return conn->msg == nullptr ? 0 : conn->msg->err;
}

int net_GetStr(NetConnection *conn, char *dest, int max)
{
    return readInto(conn, dest, max);
}

int net_GetLong(NetConnection *conn, int32_t *value)
{
    const char *item = takeItem(conn);
    if (item == nullptr)
        return NET_NO_MORE_ITEMS;
    // Text that does not start with a number gives 0, and values outside 32 bits are clamped:
    // "3000000000" becomes 2147483647.
    const long number = std::strtol(item, nullptr, 10);
    *value = static_cast<int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
    return 0;
}

// Hands out a pointer into the message buffer instead of a copy. It must not be used after the
// buffer is replaced or freed, and its text changes when the next message is built or received.
int net_NextStr(NetConnection *conn, char **text)
{
    char *item = takeItem(conn);
    if (item == nullptr)
        return NET_NO_MORE_ITEMS;
    *text = item;
    return 0;
}

int net_SkipStr(NetConnection *conn)
{
    return takeItem(conn) == nullptr ? NET_NO_MORE_ITEMS : 0;
}

int net_GetNextRow(NetConnection *conn, char *dest, int max)
{
    if (conn->msg == nullptr)
        return NET_NO_MORE_ITEMS;
    const TableShape table = tableShape(*conn->msg);
    if (!table.usable)
        return NET_NO_MORE_ITEMS;
    // A set endOfRow means that net_GetNextCol has just taken the last item before a row, so
    // nothing is skipped. Otherwise, with start 2, cols 3 and itemIndex 3, items 3 and 4 are
    // skipped and item 5 is read.
    if (conn->endOfRow == 0) {
        for (long long k = itemsToNextRow(conn->itemIndex, table); k > 0; --k) {
            if (takeItem(conn) == nullptr)
                return NET_NO_MORE_ITEMS;
        }
    }
    return readInto(conn, dest, max);
}

int net_GetNextCol(NetConnection *conn, char *dest, int max)
{
    // Once a row is finished, further calls are refused until another read function takes an item
    // and so clears endOfRow.
    if (conn->msg == nullptr || conn->endOfRow != 0)
        return NET_NO_MORE_ITEMS;
    const TableShape table = tableShape(*conn->msg);
    if (!table.usable)
        return NET_NO_MORE_ITEMS;
    if (const int result = readInto(conn, dest, max))
        return result;
    // Has to follow the read, because takeItem clears the flag and moves itemIndex.
    conn->endOfRow = completesRow(conn->itemIndex, table) ? 1 : 0;
    return 0;
}

void net_PrintMessage(NetConnection *conn, const char *title)
{
    _DBGLog("%s", title);
    if (conn->msg == nullptr)
        return;
    const NetMessage &m = *conn->msg;
    _DBGLog("  fn=%ld no=%ld len %ld param %ld err %ld rows %ld cols %ld", long{m.fn}, long{m.no},
            long{m.len}, long{m.param}, long{m.err}, long{m.rows}, long{m.cols});
    const bool hidePassword = m.fn == kLogonFn || m.fn == kRelogonFn;
    const int shown = std::min(m.param, int32_t{NET_DUMP_MAX_ITEMS});
    long pos = 0;
    for (int item = 0; item < shown; ++item) {
        const long length = itemLengthAt(conn, pos);
        if (length < 0)
            break;
        const char *text = dataArea(conn) + pos;
        _DBGLog("  \"%s\"", hidePassword && item == kPasswordItem ? kHiddenPassword : text);
        pos += length + 1;
    }
    if (m.param > NET_DUMP_MAX_ITEMS)
        _DBGLog(" ... MORE ...");
}

// Has to be paired with ntohConv: while the header is in network order, param, rows and cols
// cannot be used for reading items.
void htonConv(NetConnection *conn)
{
    if (conn->msg != nullptr)
        convertHeader(*conn->msg, [](uint32_t word) { return htonl(word); });
}

void ntohConv(NetConnection *conn)
{
    if (conn->msg != nullptr)
        convertHeader(*conn->msg, [](uint32_t word) { return ntohl(word); });
}

// A null argument restores the system call. A replacement stays in force for every connection
// until the next call.
void net_TestSetIo(NetSendFunction sendFunction, NetRecvFunction recvFunction)
{
    sSendFunction = sendFunction != nullptr ? sendFunction : ::send;
    sRecvFunction = recvFunction != nullptr ? recvFunction : ::recv;
}
