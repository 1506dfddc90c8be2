// File-server client side: one-record operations, the file transfer in numbered packets,
// the status texts, and the routing of requests between file servers.
#pragma once

#include "fs.h"
#include "fs_int.h"
#include "fs_lib.h"
#include "fs_util.h"
#include "xdrobj.h"

// Sends or receives one record on the connection; each is one xdrobj_xdr call with its
// result: 0 done, -1 no object, -2 the record could not be sent or received. A Request is
// received into a record cleared to zero (see Request).
int fs_send_req(XdrObj *obj, Request *req);
int fs_recv_req(XdrObj *obj, Request *req);
int fs_send_res(XdrObj *obj, Response *res);
int fs_recv_res(XdrObj *obj, Response *res);

// Sends the file at path as Data_packets of FS_PKT_MAX bytes and stores its size through size
// (-1 when it cannot be had). Result: 0; FSENOFILE (-10) cannot open, or a size that is
// unknown or above FS_FILE_MAX (nothing is sent then); FSENETWORK (-30) a read error, a file
// that ends early or a failed send; FSERESOURCE (-50) no memory. The file is never changed.
int fs_filesend(XdrObj *obj, const char *path, long *size);

// Receives a transfer into the existing file at path (neither created nor truncated here) and
// gives it to user owner unless owner is -1. Result: 0; FSEWRITE (-12) the file cannot be
// opened or written (the remaining packets are read and dropped, so the peer stays in step);
// FSENETWORK (-30) a packet not received, longer than FS_PKT_MAX or out of sequence (reading
// stops at once); FSERESOURCE (-50) the owner change failed. On any failure the file is removed.
int fs_filerecv(XdrObj *obj, const char *path, int owner);

// Text of a status code: a constant, never freed; "Unknown error" for any code without one
// (10 and 20 included).
const char *fs_error_str(int code);

// Request routing
