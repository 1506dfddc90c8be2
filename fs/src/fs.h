// File-server records Request, Response and Data_packet, and their XDR filters.
// Records travel back to back on the stream with no record marking; each side knows which
// record comes next. Integers are signed 32-bit big-endian on the wire, strings and opaque
// data a 4-byte length, the bytes and zero padding to a multiple of 4.
#pragma once

#include "fs_int.h"

// Longest string of a Request, in bytes. The longest value that this system sends is a plain
// object path, at most PATH_MAX - 1 (4095) bytes; host names (FS_HOST_MAX), the digest (13
// characters), cookies and service texts are far shorter. Twice PATH_MAX leaves room to spare
// and keeps the strings of a decoded Request below 64 KiB. A longer string claimed on the wire fails to
// decode before anything is allocated for it, and one in memory is not encoded.
constexpr u_int FS_STRING_MAX = 8192;

// One request; 13 items on the wire in this order (52 bytes with every string empty).
// A received Request must be decoded into a record cleared to zero; its strings are then
// allocated by the decoder and released with xdr_free(xdr_Request, ...).
struct Request {
    Request_code req;
    int owner_uid;         // owner given to a file written at a plain-path target; -1 keeps it
    char *request_from;    // host name of the sender of this hop
    long datetime;         // seconds since 1970-01-01 UTC; 32 bits on the wire
    char *authentication;  // digest of the request
    int compress;          // always 0
    char *service;         // TCP service name or port of the file servers
    char *fs_from;
    int type_from;
    char *obj_from;
    char *fs_to;
    int type_to;
    char *obj_to;
};

// Answer to a Request: 8 bytes on the wire.
struct Response {
    Status_code stat;
    long file_size;  // bytes sent or copied; -1 not known; 32 bits on the wire
};

// One numbered block of a file transfer.
struct Data_packet {
    int pkt_seq;    // 1 for the first packet
    int pkt_count;  // packets of the whole transfer
    struct {
        u_int pkt_data_len;
        char *pkt_data_val;
    } pkt_data;  // at most FS_PKT_MAX bytes
};

// Each filter encodes or decodes (as the stream's direction says) the record's items in order,
// stops at the first item that fails, and returns non-zero on success, 0 on failure.
// The long fields decode as signed 32-bit values; on encoding a value outside that range fails.
// xdr_Request refuses a string longer than FS_STRING_MAX either way; decoding allocates nothing
// for it.
// xdr_Data_packet refuses a block longer than FS_PKT_MAX; when decoding into a packet whose
// pkt_data_val is set, the block is written there (the caller provides FS_PKT_MAX bytes),
// otherwise it is allocated.
bool_t xdr_Request(XDR *xdrs, Request *req);
bool_t xdr_Response(XDR *xdrs, Response *res);
bool_t xdr_Data_packet(XDR *xdrs, Data_packet *pkt);
