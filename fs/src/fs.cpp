#include "fs.h"

#include <climits>
#include <cstdint>

#include "fs_lib.h"
#include "fs_util.h"

// The bound must hold every value that a peer of this system sends.
static_assert(FS_STRING_MAX >= PATH_MAX - 1, "an object path");
static_assert(FS_STRING_MAX >= FS_PATH_MAX, "a prepared target path");
static_assert(FS_STRING_MAX >= FS_HOST_MAX, "a host name");
static_assert(FS_STRING_MAX >= FS_AUTH_SIZE - 1, "a digest");
static_assert(FS_STRING_MAX >= FS_COOKIE_MAX, "a cookie");

namespace {

// A long field as a signed 32-bit item. The XDR library decodes the item without its sign on
// a 64-bit host, so the sign is restored here; a value that does not fit is not encoded.
bool_t xdrLong32(XDR *xdrs, long *value)
{
    if (xdrs->x_op == XDR_ENCODE && (*value < INT32_MIN || *value > INT32_MAX))
        return FALSE;
    if (!xdr_long(xdrs, value))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *value = static_cast<int32_t>(static_cast<uint32_t>(*value));
    return TRUE;
}

}  // namespace

bool_t xdr_Request(XDR *xdrs, Request *req)
{
    return xdr_Request_code(xdrs, &req->req) && xdr_int(xdrs, &req->owner_uid) &&
           xdr_string(xdrs, &req->request_from, FS_STRING_MAX) && xdrLong32(xdrs, &req->datetime) &&
           xdr_string(xdrs, &req->authentication, FS_STRING_MAX) && xdr_int(xdrs, &req->compress) &&
           xdr_string(xdrs, &req->service, FS_STRING_MAX) &&
           xdr_string(xdrs, &req->fs_from, FS_STRING_MAX) && xdr_int(xdrs, &req->type_from) &&
           xdr_string(xdrs, &req->obj_from, FS_STRING_MAX) &&
           xdr_string(xdrs, &req->fs_to, FS_STRING_MAX) && xdr_int(xdrs, &req->type_to) &&
           xdr_string(xdrs, &req->obj_to, FS_STRING_MAX);
}

bool_t xdr_Response(XDR *xdrs, Response *res)
{
    return xdr_Status_code(xdrs, &res->stat) && xdrLong32(xdrs, &res->file_size);
}

bool_t xdr_Data_packet(XDR *xdrs, Data_packet *pkt)
{
    return xdr_int(xdrs, &pkt->pkt_seq) && xdr_int(xdrs, &pkt->pkt_count) &&
           xdr_bytes(xdrs, &pkt->pkt_data.pkt_data_val, &pkt->pkt_data.pkt_data_len, FS_PKT_MAX);
}
