// File-server records on a memory XDR stream: every input is decoded as a Request (as a
// server takes one, into a cleared record that xdr_free releases after success and failure
// alike), as a Response and as a Data_packet (as a requester takes them, into its own block
// and into an allocated one). A record that decodes must encode again and decode to the same
// values; a Response's 8 bytes come back byte for byte.
#include "check.h"

#include "fs.h"
#include "fs_util.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::require;

// An encoded record takes at most this much more room than the input it was decoded from.
constexpr size_t kEncodeSlack = 64;

char *bytesOf(const uint8_t *data)
{
    return reinterpret_cast<char *>(const_cast<uint8_t *>(data));
}

template <typename Record>
bool decode(bool_t (*filter)(XDR *, Record *), char *bytes, size_t size, Record *record)
{
    XDR xdrs;
    xdrmem_create(&xdrs, bytes, static_cast<u_int>(size), XDR_DECODE);
    const bool ok = filter(&xdrs, record) != 0;
    xdr_destroy(&xdrs);
    return ok;
}

// Encodes record; gives the bytes written, or an empty buffer when the filter fails.
template <typename Record>
std::vector<char> encode(bool_t (*filter)(XDR *, Record *), Record *record, size_t room)
{
    std::vector<char> out(room);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), static_cast<u_int>(room), XDR_ENCODE);
    const bool ok = filter(&xdrs, record) != 0;
    out.resize(ok ? xdr_getpos(&xdrs) : 0);
    xdr_destroy(&xdrs);
    return out;
}

template <typename Record>
void release(bool_t (*filter)(XDR *, Record *), Record *record)
{
    xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(record));
}

bool sameText(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

bool sameRequest(const Request &a, const Request &b)
{
    return a.req == b.req && a.owner_uid == b.owner_uid && a.datetime == b.datetime &&
           a.compress == b.compress && a.type_from == b.type_from && a.type_to == b.type_to &&
           sameText(a.request_from, b.request_from) &&
           sameText(a.authentication, b.authentication) && sameText(a.service, b.service) &&
           sameText(a.fs_from, b.fs_from) && sameText(a.obj_from, b.obj_from) &&
           sameText(a.fs_to, b.fs_to) && sameText(a.obj_to, b.obj_to);
}

void requestRoundTrip(const uint8_t *data, size_t size)
{
    Request first{};
    if (decode(xdr_Request, bytesOf(data), size, &first)) {
        std::vector<char> wire = encode(xdr_Request, &first, size + kEncodeSlack);
        require(!wire.empty(), "a decoded Request encodes");
        Request second{};
        require(decode(xdr_Request, wire.data(), wire.size(), &second),
                "an encoded Request decodes");
        require(sameRequest(first, second), "a Request decodes to what was encoded");
        release(xdr_Request, &second);
    }
    release(xdr_Request, &first);
}

void responseRoundTrip(const uint8_t *data, size_t size)
{
    Response res{};
    if (!decode(xdr_Response, bytesOf(data), size, &res))
        return;
    const std::vector<char> wire = encode(xdr_Response, &res, size + kEncodeSlack);
    require(wire.size() == 8 && std::memcmp(wire.data(), data, 8) == 0,
            "a Response encodes to the 8 bytes it came from");
}

bool samePacket(const Data_packet &a, const Data_packet &b)
{
    return a.pkt_seq == b.pkt_seq && a.pkt_count == b.pkt_count &&
           a.pkt_data.pkt_data_len == b.pkt_data.pkt_data_len &&
           (a.pkt_data.pkt_data_len == 0 ||
            std::memcmp(a.pkt_data.pkt_data_val, b.pkt_data.pkt_data_val,
                        a.pkt_data.pkt_data_len) == 0);
}

void packetRoundTrip(const uint8_t *data, size_t size)
{
    const auto block = std::make_unique<char[]>(FS_PKT_MAX);
    Data_packet own{0, 0, {0, block.get()}};
    Data_packet allocated{};
    const bool ok = decode(xdr_Data_packet, bytesOf(data), size, &own);
    require(decode(xdr_Data_packet, bytesOf(data), size, &allocated) == ok,
            "a packet decodes into a given block as into an allocated one");
    if (ok) {
        require(samePacket(own, allocated), "both decodings of a packet agree");
        std::vector<char> wire = encode(xdr_Data_packet, &own, size + kEncodeSlack);
        require(!wire.empty(), "a decoded packet encodes");
        Data_packet again{};
        require(decode(xdr_Data_packet, wire.data(), wire.size(), &again),
                "an encoded packet decodes");
        require(samePacket(own, again), "a packet decodes to what was encoded");
        release(xdr_Data_packet, &again);
    }
    release(xdr_Data_packet, &allocated);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fs_TestSetLogPath("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    requestRoundTrip(data, size);
    responseRoundTrip(data, size);
    packetRoundTrip(data, size);
    return 0;
}
