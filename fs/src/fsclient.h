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
// (-1 when it cannot be had). Result: 0; FSENOFILE (-10) cannot open, no regular file (never
// waited for), or a size that is unknown or above FS_FILE_MAX (nothing is sent then);
// FSENETWORK (-30) a read error, a file that ends early or a failed send; FSERESOURCE (-50) no
// memory. The file is never changed.
int fs_filesend(XdrObj *obj, const char *path, long *size);

// Receives a transfer into the existing file at path (neither created nor truncated here) and
// gives it to user owner unless owner is -1. A partial path that fs_create_partial holds is
// written through its held descriptor, never opened by name; another path is opened without
// following a link or waiting. Result: 0; FSEWRITE (-12) the file cannot be opened or written
// (the remaining packets are read and dropped, so the peer stays in step); FSENETWORK (-30) a
// packet not received, longer than FS_PKT_MAX or out of sequence (reading stops at once);
// FSERESOURCE (-50) the owner change failed. On any failure the file is removed (a held
// partial file dropped).
int fs_filerecv(XdrObj *obj, const char *path, int owner);

// Text of a status code: a constant, never freed; "Unknown error" for any code without one
// (10 and 20 included).
const char *fs_error_str(int code);

// Request routing
//
// Client operations fill a Request, stamp it and run it through the file servers; a
// file-server daemon serves each received Request with fs_handle_request. A copy or move
// between two hosts takes at most three hops, and the file travels only between the servers
// of its two ends. Statuses are Status_code values; besides those named below any status of
// the transfer may come back, in particular FSENOAUTH, FSEOUTOFDATE, FSENETWORK, FSECONNECT,
// FSECONFIG, FSEPARAM and FSEBUSY. Texts are kept only for the length of a call.

// Version of the library.
constexpr const char *FS_LIBRARY_VERSION = "3.0.5";
// Size of the buffer that fs_version fills.
constexpr int FS_VERSION_SIZE = 6;

// Writes FS_LIBRARY_VERSION into buf, which holds FS_VERSION_SIZE bytes. Result 0.
int fs_version(char *buf);

// Copies object obj_from of type type_from (FSOBJCOOKIE, FSOBJFILE or FSOBJCOOKIELIST) on host
// fs_from to obj_to of type type_to (FSOBJCOOKIE or FSOBJFILE) on host fs_to, through the
// servers listening on service. Result: the status; 0 copied, FSENOFILE no source, FSEEXISTS
// the target exists (left untouched), FSEWRITE the target cannot be made or written,
// FSERESOURCE a local copy failed. On 0 the file's size is stored through size unless it is
// nullptr; on a failure *size is left alone and no partial target is left anywhere.
int fs_copy(const char *service, const char *fs_from, int type_from, const char *obj_from,
            const char *fs_to, int type_to, const char *obj_to, long *size);

// As fs_copy, and removes the source once the target is stored. Result as fs_copy, and
// FSEDELETE when the target was stored but the source could not be removed. On any other
// failure the source stays.
int fs_move(const char *service, const char *fs_from, int type_from, const char *obj_from,
            const char *fs_to, int type_to, const char *obj_to);

// Removes object obj of type type on host. Result: 0 removed; FSENOFILE not there or its
// existence cannot be told; FSEDELETE cannot be removed.
int fs_delete(const char *service, const char *host, int type, const char *obj);

// Tells whether object obj of type type exists on host. Result: 0 exists; FSENOFILE does not;
// FSERESOURCE cannot tell.
int fs_exists(const char *service, const char *host, int type, const char *obj);

// Checks, stamps and sends a filled request: request_from becomes this host's name, datetime
// the current time, authentication the digest; the server contacted is this host when it is
// fs_from or fs_to, else fs_from. Result: the status, also stored in res->stat. FSEBUSY when
// called while another call runs in the process, FSEPARAM when fs_from or service is empty,
// type_from is not 1 to 3, a copy or move has an empty fs_to or a type_to not 1 or 2, or the
// digest cannot be made; no server is contacted then. On return request_from and
// authentication are nullptr again (their texts lived in the call).
int fs_request(Request *req, Response *res);

// Runs one exchange of req with the server on host (req->service), setting req->request_from
// to this_host. When the server asks for a transfer, sends the file at local_path (10) or
// receives it into the existing file local_path (20); a move's sent source is removed after
// the final Response reported 0 (FSEDELETE when that fails). The outcome is res->stat, with
// res->file_size the size of the file sent or reported. Result, a diagnostic: 0 the exchange
// ran to its end; -1 no connection (FSECONNECT); -2 request not sent, -3 no Response, -4 file
// not sent (also when asked to send with no local_path; the connection is ended at once), -6
// asked to receive with no local_path, -7 no final Response (all FSENETWORK).
int fs_client(Request *req, Response *res, const char *host, const char *local_path,
              const char *this_host);

// Serves a received request for a daemon, on the connection peer to its requester: refuses a
// request out of the time window (FSEOUTOFDATE) or with a wrong digest (FSENOAUTH) before
// anything is looked up; else does the operation, transfers the file on peer (sending interim
// Responses there), or forwards the request with its stamp to the server of the other end.
// A request that it would forward although an end names this server by a name not its own
// (a name of the address at which the request arrived on peer, such as localhost or one of
// its addresses, or of 0.0.0.0) is refused with FSECONNECT before anything is looked up or
// made, since every forward of it would come back here. A received target is written as a
// partial file (fs_create_partial), reached only through its descriptor, and takes its own
// name only once it is whole, never replacing a file that has taken that name meanwhile (the
// outcome is then FSEEXISTS); a partial file that did not take the name is dropped, a
// generated cookie list always removed. A target named like a partial file is refused with
// FSEWRITE. A request code outside 1
// to 4 leaves res as it came. Result: res->stat; the caller sends res as the final Response.
int fs_handle_request(Request *req, Response *res, XdrObj *peer);

// Local path of an object: obj itself for FSOBJFILE, the cookie's path for FSOBJCOOKIE (in
// fs_cookie_to_file's buffer), a newly written cookie list for FSOBJCOOKIELIST (in
// fs_create_cookie_list's buffer; obj unused). nullptr for an empty or missing obj, another
// type, or a failed mapping. The next mapping of the same kind overwrites the result.
const char *fs_get_path(int type, const char *obj);

// Traces the request's fields but owner_uid, service and authentication. Result 0.
int fs_print_req(const Request *req);
