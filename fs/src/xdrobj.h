// Connection object: one TCP connection (or standard input and output) carrying file-server
// records through XDR on standard-I/O streams, and the TCP connect that makes one.
#pragma once

#include <cstdio>

#include "fs.h"

// Direction argument of xdrobj_xdr.
constexpr int XDROBJ_SEND = 0;
constexpr int XDROBJ_RECV = 1;

struct XdrObj {
    int socketFd;     // -1 when the object works on standard input and output
    char *hostName;   // copy of the peer's name when the object made the connection and owns
                      // the socket, else nullptr
    FILE *inStream;   // "rb" on socketFd, or stdin
    FILE *outStream;  // "wb" on socketFd, or stdout
    XDR xdrIn;        // decoding stream on inStream
    XDR xdrOut;       // encoding stream on outStream
};

// Makes a connection object. With a host it connects to host and service (socket unused);
// with no host and a socket of 0 or more it works on that socket (closing the object closes
// the socket), which gets the idle limit of xdrobj_set_idle_limit; with no host and a
// negative socket it works on stdin and stdout.
// Result: a heap object to end with xdrobj_end, or nullptr (no memory, connect failed,
// streams not opened), with a trace line. After nullptr nothing that the call made is left
// open; a given socket stays open unless its input stream had been opened.
XdrObj *xdrobj_init(const char *host, const char *service, int socket);

// Sends (direction XDROBJ_SEND, 0) or receives (any other direction) one record with filter.
// filter is one of xdr_Request, xdr_Response, xdr_Data_packet, xdr_Request_code and
// xdr_Status_code (cast to xdrproc_t), and record points to a record of its type; each is
// called through its own type. Any other filter fails as a filter that failed would.
// Result: 0 done; -1 no object; -2 the filter failed (the object is then fit only for ending).
// A sent record is flushed at once; a flush that fails fails the record.
int xdrobj_xdr(XdrObj *obj, xdrproc_t filter, void *record, int direction);

// Flushes and releases the object, its streams and, when it made the connection, the socket.
// Result: 0; -1 for no object. Standard input and output are never closed.
int xdrobj_end(XdrObj *obj);

// Port of a TCP service: the port of its "tcp" entry in the services database, else the value of
// the decimal digits that the text begins with (no sign, no blanks), cut to its low 16 bits.
// Result: the port, or 0 when the text gives none (no service can be reached on port 0).
// When listed is not nullptr it tells whether the services database had the text. Writes no
// trace; errno is left as the database lookup set it.
int fs_service_port(const char *service, bool *listed);

// Connects a TCP socket to host and the port of service (fs_service_port) and stores it in
// obj->socketFd.
// Result: 0; -1 service unknown or port 0; -2 host unknown; -3 no socket; -4 connect failed
// (the socket is closed again). No time limit of its own unless xdrobj_set_idle_limit set one.
int fs_host_connect(const char *host, const char *service, XdrObj *obj);

// Longest wait, in seconds, of each connect, send and receive on the sockets that the process
// connects, or hands to xdrobj_init, from now on (a receive or send that waits longer fails as
// a failed one does); 0, the default, sets none. A daemon sets its peer limit here, so that
// neither a client nor a server that accepts and then never answers can hold it for ever.
void xdrobj_set_idle_limit(int seconds);
