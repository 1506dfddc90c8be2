#include "fs.h"

#include <cstdint>

namespace {

// The wire holds no bound for strings.
constexpr u_int kStringMax = ~0u;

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
           xdr_string(xdrs, &req->request_from, kStringMax) && xdrLong32(xdrs, &req->datetime) &&
           xdr_string(xdrs, &req->authentication, kStringMax) && xdr_int(xdrs, &req->compress) &&
           xdr_string(xdrs, &req->service, kStringMax) &&
           xdr_string(xdrs, &req->fs_from, kStringMax) && xdr_int(xdrs, &req->type_from) &&
           xdr_string(xdrs, &req->obj_from, kStringMax) &&
           xdr_string(xdrs, &req->fs_to, kStringMax) && xdr_int(xdrs, &req->type_to) &&
           xdr_string(xdrs, &req->obj_to, kStringMax);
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
