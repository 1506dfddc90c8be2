// File-server protocol constants: the request codes, the status codes with their texts'
// meanings, the object types, the transfer limits, and the filters of the two enumerations.
// Every value here travels on the wire as a signed 32-bit number; peers rely on them.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

// Operation of a Request.
enum Request_code : int {
    FSOPCOPY = 1,
    FSOPMOVE = 2,
    FSOPEXISTS = 3,
    FSOPDELETE = 4,
};

// Status of a Response, and the status codes that the library's operations return.
// 10 and 20 are interim answers inside an exchange; every failure is negative.
enum Status_code : int {
    FSOK = 0,
    FSSENDTOME = 10,    // the server is ready to receive the file
    FSRECVFROMME = 20,  // the server now sends the file
    FSENOFILE = -10,
    FSEEXISTS = -11,
    FSEWRITE = -12,
    FSEDELETE = -13,
    FSENOAUTH = -20,
    FSEOUTOFDATE = -21,
    FSENETWORK = -30,
    FSECONNECT = -40,
    FSERESOURCE = -50,
    FSECONFIG = -60,
    FSEPARAM = -70,
    FSEBUSY = -80,
    FSEINTERNAL = -999,
};

// Object types of type_from and type_to.
constexpr int FSOBJCOOKIE = 1;      // a cookie, mapped under the file roots
constexpr int FSOBJFILE = 2;        // a plain file path
constexpr int FSOBJCOOKIELIST = 3;  // the server's list of all cookies (source only)

// Largest block of one Data_packet; a longer one fails to decode.
constexpr unsigned FS_PKT_MAX = 8192;
// Largest file that fits the signed 32-bit file_size and packet numbers of the records.
constexpr long FS_FILE_MAX = INT32_MAX;

// Encodes or decodes a Request_code as an XDR enum. Non-zero on success, 0 on failure.
bool_t xdr_Request_code(XDR *xdrs, Request_code *code);

// Encodes or decodes a Status_code as an XDR enum. Non-zero on success, 0 on failure.
bool_t xdr_Status_code(XDR *xdrs, Status_code *code);
