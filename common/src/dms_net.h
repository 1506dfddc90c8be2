// DMS message layer: one TCP connection to the document server per connection block, and the
// message that travels on it. A message is a header of seven signed 32-bit words in network
// byte order (fn, no, len, param, err, rows, cols; len counts the whole message, header
// included) followed by a data area of param NUL-terminated text items; the last rows x cols
// items form a table, row after row. One buffer per connection serves the request and then
// its reply. In memory the header words are in host byte order whenever an operation has
// returned. Readers never look past the bytes that were built or received, whatever the
// header claims. Single-threaded: no operation may be entered while another one runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Status codes of the layer.
constexpr int NET_ERR_HOST = -11;       // host neither a dotted address nor known by name
constexpr int NET_ERR_SERVICE = -12;    // service neither in the services database nor a port
constexpr int NET_ERR_SOCKET = -13;     // the socket cannot be created
constexpr int NET_ERR_CONNECT = -14;    // the connect fails
constexpr int NET_ERR_CLOSE = -21;      // the close fails
constexpr int NET_ERR_SEND = -31;       // send returned 0 or less
constexpr int NET_ERR_RECV = -41;       // recv failed other than by interruption
constexpr int NET_ERR_EOF = -42;        // the peer closed the connection mid-reply
constexpr int NET_ERR_TOO_LONG = -43;   // more bytes than announced, or an unusable len
constexpr int NET_ERR_FULL = -51;       // the item does not fit in the rest of the data area
constexpr int NET_NO_MORE_ITEMS = -61;  // no item left; from net_GetNextCol also: row ended
constexpr int NET_ERR_NOMEM = -81;      // the buffer cannot be allocated

// Bytes of the header on the wire and in memory.
constexpr int NET_HEADER_SIZE = 28;
// Data-area size of a new connection; a message is at most its data area + NET_HEADER_SIZE.
constexpr int NET_DEFAULT_BUFFER_SIZE = 1400;
// Longest server host name kept in a connection block.
constexpr int NET_HOST_NAME_MAX = 255;
// Items shown by the trace dump; more are summed up in one " ... MORE ..." line.
constexpr int NET_DUMP_MAX_ITEMS = 15;

// Header of a message, followed in the buffer by the data area.
struct NetMessage {
    int32_t fn;     // request: function code; reply: reply type
    int32_t no;     // 0 in every request
    int32_t len;    // whole message in bytes, header included
    int32_t param;  // number of items in the data area
    int32_t err;    // status of a reply; 0 in every request
    int32_t rows;   // rows of the closing table; 0 without one
    int32_t cols;   // columns of that table; 0 means no table
};
static_assert(sizeof(NetMessage) == NET_HEADER_SIZE, "the header is seven 32-bit words");

// Connection block. Owns its socket and its buffer; zero-filled it is a block with neither.
struct NetConnection {
    int socketFd;                          // connected socket; 0 while there is none
    char hostName[NET_HOST_NAME_MAX + 1];  // server host as given to net_RemoteInit
    int itemIndex;    // reading: items consumed; building: items put before the table
    int offset;       // data-area offset of the next item to read, or of the next free byte
    int endOfRow;     // set by net_GetNextCol when its read completed a row
    int bufferSize;   // data-area size in bytes; 0 while there is no buffer
    int maxSendSize;  // most bytes handed to one send; 0 means the whole message at once
    NetMessage *msg;  // header followed by bufferSize bytes of data area; nullptr when none
    int dataEnd;      // bytes of the data area that hold the current message
};

// Start and end of the layer. Both do nothing and give 0.
int net_InitLib();
int net_DeInitLib();

// Clears conn, copies host (dotted IPv4 address or host name, at most NET_HOST_NAME_MAX
// characters kept) into hostName, connects to service (a services-database name for "tcp",
// else a decimal number taken modulo 65536 as the port) and gives the connection a data area
// of NET_DEFAULT_BUFFER_SIZE bytes. Blocks in connect as long as the system does.
// Gives 0, NET_ERR_HOST, NET_ERR_SERVICE (also for port 0), NET_ERR_SOCKET, NET_ERR_CONNECT
// or NET_ERR_NOMEM; after a failure no socket is open and no buffer allocated. A buffer that
// conn held before is not released: pass a zero-filled or closed block.
int net_RemoteInit(NetConnection *conn, const char *host, const char *service);

// Forgets any buffer (without releasing it), sets maxSendSize and bufferSize to 0 and
// allocates a data area of NET_DEFAULT_BUFFER_SIZE bytes. Gives 0 or NET_ERR_NOMEM.
int net_Init(NetConnection *conn);

// Closes the socket and, on success, releases the buffer; socketFd keeps the closed number.
// Gives 0, or NET_ERR_CLOSE with the buffer still allocated.
int net_CloseConnection(NetConnection *conn);

// Releases the current buffer and allocates one with a data area of size bytes (its content
// is not carried over). Gives 0, or NET_ERR_NOMEM (also for a negative size) with no buffer
// and bufferSize 0.
int net_alloc(NetConnection *conn, int size);

// Releases the buffer if there is one; msg becomes nullptr, bufferSize is not touched.
// Always 0.
int net_free(NetConnection *conn);

// Gives bufferSize.
int net_GetBufferSize(NetConnection *conn);

// As net_alloc.
int net_SetBufferSize(NetConnection *conn, int size);

// Sets the most bytes handed to one send (0: the whole message at once). Always 0.
int net_SetMaxSendSize(NetConnection *conn, int size);

// Starts a new message with function code fn: every header word and counter 0 but fn. Ends
// the validity of texts from net_NextStr. Always 0; does nothing without a buffer.
int net_SetFn(NetConnection *conn, int fn);

// Marks the start of a table of columns columns: the items put so far are its leading items.
// Always 0.
int net_StartTbl(NetConnection *conn, int columns);

// Appends text as one item. Gives 0, or NET_ERR_FULL with the message unchanged when the text
// and its NUL do not fit in the rest of the data area (a NUL on the last byte fits).
int net_PutStr(NetConnection *conn, const char *text);

// Appends value's decimal text ("-" ahead of a negative one) as one item; as net_PutStr.
int net_PutLong(NetConnection *conn, int32_t value);

// Appends length bytes that already hold items NUL-terminated items. Gives 0, or
// NET_ERR_FULL with the message unchanged when they do not fit or length is negative.
int net_PutData(NetConnection *conn, const char *bytes, int length, int items);

// Sets len and rows (whole rows of the table only) and sends the message, in chunks of at most
// maxSendSize bytes, going on after a partial send. The header is back in host byte order
// afterwards, the content unchanged. Gives 0, or NET_ERR_SEND (also without a buffer) with
// the byte stream where it stopped.
int net_SendMsg(NetConnection *conn);

// Receives one message into the buffer, in as many pieces as it arrives; reading then starts at
// the first item. Gives 0, NET_ERR_RECV (also without a buffer), NET_ERR_EOF, or
// NET_ERR_TOO_LONG (more bytes than announced, or an announced len of 0 or less or above the
// data area + NET_HEADER_SIZE, refused as soon as the header is in). After a failure the
// header holds what had arrived and the connection stays open.
int net_RecvMsg(NetConnection *conn);

// net_SendMsg, then, when that succeeded, net_RecvMsg. Gives the first failure, else 0.
int net_PerformCommand(NetConnection *conn);

// Gives the header word err of the message in the buffer (0 without a buffer).
int net_GetStatus(NetConnection *conn);

// Copies the next item into dest, cut to max - 1 characters and terminated; the whole item is
// consumed even when cut. Gives 0, or NET_NO_MORE_ITEMS with nothing changed when param items
// were read or no complete item is left in the bytes at hand.
int net_GetStr(NetConnection *conn, char *dest, int max);

// Reads the next item as a signed decimal number (leading blanks and a sign allowed, stops at
// the first non-digit, no digit gives 0; beyond the range of int32_t the nearest bound).
// Gives 0 or NET_NO_MORE_ITEMS as net_GetStr.
int net_GetLong(NetConnection *conn, int32_t *value);

// Points *text at the next item inside the buffer, valid until the next net_SetFn,
// net_RecvMsg, net_alloc or net_free on conn. Gives 0 or NET_NO_MORE_ITEMS as net_GetStr.
int net_NextStr(NetConnection *conn, char **text);

// Passes over the next item. Gives 0 or NET_NO_MORE_ITEMS as net_GetStr.
int net_SkipStr(NetConnection *conn);

// Passes over the rest of the leading items or of the current row (unless the last
// net_GetNextCol completed a row) and reads the first column of the next row as net_GetStr.
// Gives 0, or NET_NO_MORE_ITEMS when no item is left or the header's rows and cols do not
// fit param (negative, or more cells than items).
int net_GetNextRow(NetConnection *conn, char *dest, int max);

// Reads the next column of the current row as net_GetStr. Gives 0, or NET_NO_MORE_ITEMS when
// the row has ended (the flag stays set), no item is left, or the table shape does not fit
// param as for net_GetNextRow.
int net_GetNextCol(NetConnection *conn, char *dest, int max);

// Writes the trace dump: the title, the header words, and the first NET_DUMP_MAX_ITEMS items
// in double quotes (up to the end of the bytes at hand), then " ... MORE ..." when param is
// larger. The second item of a logon or re-logon request (fn -101 or -106) shows as "****".
void net_PrintMessage(NetConnection *conn, const char *title);

// Turn header words 0 to 6 of conn's message into network byte order and back, in place.
// Internal to the layer.
void htonConv(NetConnection *conn);
void ntohConv(NetConnection *conn);

// Resets the reading and building counters, every header word and the first data byte.
// Internal to the layer.
void net_InitControl(NetConnection *conn);

// Test-only: replaces the layer's send and recv calls; nullptr restores the system's own.
using NetSendFunction = ssize_t (*)(int fd, const void *bytes, size_t length, int flags);
using NetRecvFunction = ssize_t (*)(int fd, void *bytes, size_t length, int flags);
void net_TestSetIo(NetSendFunction sendFunction, NetRecvFunction recvFunction);
