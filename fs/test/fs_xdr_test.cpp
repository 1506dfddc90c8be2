#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "fs.h"
#include "fs_int.h"
#include "fs_testing.h"
#include "xdrobj.h"

// Heap allocations made while sCountingHeap is set: the number and the largest size asked for.
// The XDR library reserves a decoded string with calloc, at its claimed length and one more.
namespace {
bool sCountingHeap = false;
size_t sHeapCount = 0;
size_t sHeapLargest = 0;

void noteAllocation(size_t size)
{
    if (!sCountingHeap)
        return;
    ++sHeapCount;
    if (size > sHeapLargest)
        sHeapLargest = size;
}
}  // namespace

// g++ names AddressSanitizer with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define DMS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DMS_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(DMS_ADDRESS_SANITIZER)
// AddressSanitizer owns the heap and reports each allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
namespace {
void onAllocation(const volatile void *, size_t size)
{
    noteAllocation(size);
}
void onFree(const volatile void *) {}
const int kHeapHooked = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
}  // namespace
#else
// Without a sanitizer the C library's allocator serves the heap; these note each call first.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);

extern "C" void *malloc(size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    noteAllocation(count * size);
    return __libc_calloc(count, size);
}
#endif

namespace {

// Counts the heap allocations made during its life.
class HeapWatch {
public:
    HeapWatch()
    {
        sHeapCount = 0;
        sHeapLargest = 0;
        sCountingHeap = true;
    }
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;
    ~HeapWatch() { sCountingHeap = false; }
};

// One filter serves both directions; the mode of the XDR stream decides whether it reads or fills
// the record.
template <typename Record>
using Filter = bool_t (*)(XDR *, Record *);

// The bytes that filter puts on an encoding stdio stream, or "FAILED".
template <typename Record>
std::string encode(Filter<Record> filter, Record *record)
{
    FILE *file = std::tmpfile();
    XDR xdrs;
    xdrstdio_create(&xdrs, file, XDR_ENCODE);
    const bool ok = filter(&xdrs, record) != 0;
    // Destroying a stdio stream flushes the file but does not close it, so the bytes can be read
    // back afterwards.
    xdr_destroy(&xdrs);
    std::string bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        bytes.push_back(static_cast<char>(c));
    std::fclose(file);
    // XDR output is a multiple of four bytes long, so the six characters of FAILED cannot be
    // mistaken for it.
    return ok ? bytes : "FAILED";
}

// Decodes bytes with filter; also tells how many bytes were left unread.
template <typename Record>
bool decode(const std::string &bytes, Filter<Record> filter, Record *record, long *left = nullptr)
{
    FILE *file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    XDR xdrs;
    xdrstdio_create(&xdrs, file, XDR_DECODE);
    const bool ok = filter(&xdrs, record) != 0;
    xdr_destroy(&xdrs);
    // The file position tells how much the filter consumed, so it must be taken before the file is
    // closed.
    if (left != nullptr)
        *left = static_cast<long>(bytes.size()) - std::ftell(file);
    std::fclose(file);
    return ok;
}

std::string hex(const std::string &bytes)
{
    std::string text;
    // Two hex digits, a space and the terminator fill the four bytes exactly.
    char item[4];
    for (unsigned char c : bytes) {
        std::snprintf(item, sizeof item, "%02X ", c);
        text += item;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

// The record fields are plain char pointers, but encoding only reads them. A record filled this
// way must not go to free_request, which would free literals.
char *text(const char *value)
{
    return const_cast<char *>(value);
}

Request emptyRequest()
{
    Request req{};
    for (char **field : {&req.request_from, &req.authentication, &req.service, &req.fs_from,
                         &req.obj_from, &req.fs_to, &req.obj_to})
        *field = text("");
    return req;
}

void freeRequest(Request *req)
{
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Request), reinterpret_cast<char *>(req));
}

TEST(RequestRecord, AllEmptyIsFiftyTwoBytes)
{
    Request req = emptyRequest();
    EXPECT_EQ(encode(xdr_Request, &req), std::string(52, '\0'));
}

TEST(RequestRecord, ItemsInOrder)
{
    Request req = emptyRequest();
    req.req = FSOPMOVE;
    req.owner_uid = -1;
    req.request_from = text("h1");
    req.datetime = -2;
    req.authentication = text("DMxyz");
    req.compress = 0;
    req.service = text("5000");
    req.fs_from = text("a");
    req.type_from = FSOBJCOOKIE;
    req.obj_from = text("ABCD");
    req.fs_to = text("bb");
    req.type_to = FSOBJFILE;
    req.obj_to = text("/x");
    EXPECT_EQ(hex(encode(xdr_Request, &req)),
              "00 00 00 02 FF FF FF FF 00 00 00 02 68 31 00 00 FF FF FF FE "
              "00 00 00 05 44 4D 78 79 7A 00 00 00 00 00 00 00 00 00 00 04 35 30 30 30 "
              "00 00 00 01 61 00 00 00 00 00 00 01 00 00 00 04 41 42 43 44 "
              "00 00 00 02 62 62 00 00 00 00 00 02 00 00 00 02 2F 78 00 00");
}

TEST(RequestRecord, DecodesIntoAClearedRecord)
{
    Request sent = emptyRequest();
    sent.req = FSOPDELETE;
    sent.owner_uid = 77;
    sent.request_from = text("alpha.one");
    sent.datetime = INT32_MIN;
    sent.fs_from = text("beta");
    sent.type_from = FSOBJCOOKIELIST;
    std::string longObject(3000, 'z');
    sent.obj_to = longObject.data();
    const std::string bytes = encode(xdr_Request, &sent);
    Request got{};
    long left = -1;
    ASSERT_TRUE(decode(bytes, xdr_Request, &got, &left));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(got.req, FSOPDELETE);
    EXPECT_EQ(got.owner_uid, 77);
    EXPECT_STREQ(got.request_from, "alpha.one");
    EXPECT_EQ(got.datetime, INT32_MIN);
    EXPECT_STREQ(got.authentication, "");
    EXPECT_STREQ(got.fs_from, "beta");
    EXPECT_EQ(got.type_from, FSOBJCOOKIELIST);
    EXPECT_EQ(std::string(got.obj_to), std::string(3000, 'z'));
    freeRequest(&got);
}

TEST(RequestRecord, EveryCutFailsToDecode)
{
    Request sent = emptyRequest();
    sent.request_from = text("abc");
    sent.obj_from = text("ABCDE");
    const std::string bytes = encode(xdr_Request, &sent);
    for (size_t length = 0; length < bytes.size(); ++length) {
        Request got{};
        EXPECT_FALSE(decode(bytes.substr(0, length), xdr_Request, &got)) << length;
        freeRequest(&got);
    }
}

TEST(RequestRecord, TimeBeyondThirtyTwoBitsIsNotEncoded)
{
    for (long datetime : {static_cast<long>(INT32_MAX) + 1, static_cast<long>(INT32_MIN) - 1}) {
        Request req = emptyRequest();
        req.datetime = datetime;
        EXPECT_EQ(encode(xdr_Request, &req), "FAILED") << datetime;
    }
}

std::string be32(uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

// A Request on the wire whose string item number field (0 request_from ... 6 obj_to) claims
// claim bytes and carries bytes after its length; every other string is empty.
std::string requestWithString(int field, uint32_t claim, const std::string &bytes)
{
    std::string strings[7];
    for (int n = 0; n < 7; ++n)
        strings[n] = be32(0);
    strings[field] = be32(claim) + bytes + std::string(-bytes.size() % 4, '\0');
    return be32(FSOPCOPY) + be32(-1) + strings[0] + be32(0) + strings[1] + be32(0) + strings[2] +
           strings[3] + be32(FSOBJFILE) + strings[4] + strings[5] + be32(FSOBJFILE) + strings[6];
}

// Decodes bytes from memory, where the stream itself allocates nothing, while heap allocations
// are counted.
bool decodeCountingHeap(const std::string &bytes, Request *req)
{
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char *>(bytes.data()), static_cast<u_int>(bytes.size()),
                  XDR_DECODE);
    bool ok;
    {
        HeapWatch watch;
        ok = xdr_Request(&xdrs, req) != 0;
    }
    xdr_destroy(&xdrs);
    return ok;
}

struct ClaimCase {
    const char *name;
    uint32_t claim;
    size_t carried;  // bytes of the string that follow the claim
    bool decodes;
};

const ClaimCase kClaims[] = {
    {"the bound", FS_STRING_MAX, FS_STRING_MAX, true},
    {"one above the bound", FS_STRING_MAX + 1, FS_STRING_MAX + 1, false},
    {"4 GiB less 64 KiB", 0xFFFF0000u, 0, false},
    {"2^32 - 1", 0xFFFFFFFFu, 0, false},
};

TEST(RequestRecord, StringClaimAboveTheBoundFailsBeforeAllocation)
{
    char *Request::*const fields[] = {
        &Request::request_from, &Request::authentication, &Request::service, &Request::fs_from,
        &Request::obj_from,     &Request::fs_to,          &Request::obj_to};
    for (const ClaimCase &c : kClaims) {
        for (int field = 0; field < 7; ++field) {
            SCOPED_TRACE(testing::Message() << c.name << ", string " << field);
            const std::string bytes =
                requestWithString(field, c.claim, std::string(c.carried, 'h'));
            Request got{};
            EXPECT_EQ(decodeCountingHeap(bytes, &got), c.decodes);
            // Each string is reserved at its length and a NUL; none larger than the bound's.
            EXPECT_LE(sHeapLargest, FS_STRING_MAX + 1);
            if (c.decodes) {
                EXPECT_EQ(std::strlen(got.*fields[field]), c.carried);
            }
            if (field == 0 && !c.decodes) {
                EXPECT_EQ(sHeapCount, 0u);
            }
            freeRequest(&got);
        }
    }
}

TEST(RequestRecord, StringAboveTheBoundIsNotEncoded)
{
    std::string bound(FS_STRING_MAX, 'p');
    std::string over(FS_STRING_MAX + 1, 'p');
    Request req = emptyRequest();
    req.obj_from = bound.data();
    EXPECT_EQ(encode(xdr_Request, &req).size(), 52 + FS_STRING_MAX);
    req.obj_from = over.data();
    EXPECT_EQ(encode(xdr_Request, &req), "FAILED");
}

struct ResponseCase {
    Status_code stat;
    long file_size;
    const char *bytes;
};

const ResponseCase kResponses[] = {
    {FSENOFILE, -1, "FF FF FF F6 FF FF FF FF"},
    {FSOK, 0, "00 00 00 00 00 00 00 00"},
    {FSSENDTOME, -1, "00 00 00 0A FF FF FF FF"},
    {FSEINTERNAL, INT32_MAX, "FF FF FC 19 7F FF FF FF"},
    {FSENETWORK, INT32_MIN, "FF FF FF E2 80 00 00 00"},
};

TEST(ResponseRecord, EightBytesBothWays)
{
    for (const ResponseCase &c : kResponses) {
        Response res{c.stat, c.file_size};
        const std::string bytes = encode(xdr_Response, &res);
        EXPECT_EQ(hex(bytes), c.bytes);
        Response got{FSOK, 12345};
        ASSERT_TRUE(decode(bytes, xdr_Response, &got));
        EXPECT_EQ(got.stat, c.stat);
        EXPECT_EQ(got.file_size, c.file_size);
        for (size_t length = 0; length < bytes.size(); ++length)
            EXPECT_FALSE(decode(bytes.substr(0, length), xdr_Response, &got)) << length;
    }
}

TEST(DataPacketRecord, PacketOneOfOneWithThreeBytes)
{
    char data[] = "abc";
    Data_packet pkt{1, 1, {3, data}};
    const std::string bytes = encode(xdr_Data_packet, &pkt);
    EXPECT_EQ(hex(bytes), "00 00 00 01 00 00 00 01 00 00 00 03 61 62 63 00");
    char block[FS_PKT_MAX];
    // As the data pointer is not null, the decoder fills this block instead of allocating one,
    // which the address check below confirms. Such a packet must not be given to xdr_free, which
    // would try to free the array.
    Data_packet got{0, 0, {0, block}};
    ASSERT_TRUE(decode(bytes, xdr_Data_packet, &got));
    EXPECT_EQ(got.pkt_seq, 1);
    EXPECT_EQ(got.pkt_count, 1);
    EXPECT_EQ(got.pkt_data.pkt_data_val, block);
    EXPECT_EQ(std::string(block, got.pkt_data.pkt_data_len), "abc");
    for (size_t length = 0; length < bytes.size(); ++length) {
        Data_packet cut{0, 0, {0, block}};
        EXPECT_FALSE(decode(bytes.substr(0, length), xdr_Data_packet, &cut)) << length;
    }
}

TEST(DataPacketRecord, BlockLimit)
{
    std::string data(FS_PKT_MAX + 1, 'q');
    char block[FS_PKT_MAX];
    Data_packet full{2, 2, {FS_PKT_MAX, data.data()}};
    const std::string bytes = encode(xdr_Data_packet, &full);
    EXPECT_EQ(bytes.size(), 12 + FS_PKT_MAX);
    Data_packet got{0, 0, {0, block}};
    EXPECT_TRUE(decode(bytes, xdr_Data_packet, &got));
    EXPECT_EQ(got.pkt_data.pkt_data_len, FS_PKT_MAX);

    Data_packet over{1, 1, {FS_PKT_MAX + 1, data.data()}};
    EXPECT_EQ(encode(xdr_Data_packet, &over), "FAILED");
    // The same packet as a peer would put it on the wire: length 8193, then the bytes.
    std::string wire =
        std::string("\0\0\0\1\0\0\0\1\0\0\x20\x01", 12) + data + std::string(3, '\0');
    Data_packet big{0, 0, {0, block}};
    EXPECT_FALSE(decode(wire, xdr_Data_packet, &big));
}

TEST(Enumerations, AnyFourByteValueDecodes)
{
    // An enumeration travels as a four-byte signed number, so FF FF FF BA below is -70, the value
    // of FSEPARAM.
    Request_code code = FSOPCOPY;
    ASSERT_TRUE(decode(std::string("\0\0\0\5", 4), xdr_Request_code, &code));
    EXPECT_EQ(static_cast<int>(code), 5);
    Status_code stat = FSOK;
    ASSERT_TRUE(decode(std::string("\xFF\xFF\xFF\xBA", 4), xdr_Status_code, &stat));
    EXPECT_EQ(stat, FSEPARAM);
}

// A connection object on each end of a socket pair, and the trace in the test's own file.
class ConnectedObjects : public testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        sender_ = xdrobj_init(nullptr, nullptr, fds[0]);
        receiver_ = xdrobj_init(nullptr, nullptr, fds[1]);
        ASSERT_NE(sender_, nullptr);
        ASSERT_NE(receiver_, nullptr);
    }
    void TearDown() override
    {
        xdrobj_end(sender_);
        xdrobj_end(receiver_);
    }
    // Sends sent with filter on one end and receives it into got on the other; the result of
    // the receive, or -9 when the send failed.
    template <typename Record>
    int carry(Filter<Record> filter, Record *sent, Record *got)
    {
        const auto proc = reinterpret_cast<xdrproc_t>(filter);
        if (xdrobj_xdr(sender_, proc, sent, XDROBJ_SEND) != 0)
            return -9;
        return xdrobj_xdr(receiver_, proc, got, XDROBJ_RECV);
    }

    dmstest::TempDir dir_;
    fstest::Trace trace_{dir_};
    XdrObj *sender_ = nullptr;
    XdrObj *receiver_ = nullptr;
};

TEST_F(ConnectedObjects, EveryRecordTravelsThroughItsFilter)
{
    Request req = emptyRequest();
    req.req = FSOPMOVE;
    req.request_from = text("alpha");
    req.datetime = 1234;
    req.obj_from = text("ABC");
    Request gotReq{};
    ASSERT_EQ(carry(xdr_Request, &req, &gotReq), 0);
    EXPECT_EQ(gotReq.req, FSOPMOVE);
    EXPECT_STREQ(gotReq.request_from, "alpha");
    EXPECT_EQ(gotReq.datetime, 1234);
    EXPECT_STREQ(gotReq.obj_from, "ABC");
    freeRequest(&gotReq);

    Response res{FSENOFILE, -1};
    Response gotRes{FSOK, 0};
    ASSERT_EQ(carry(xdr_Response, &res, &gotRes), 0);
    EXPECT_EQ(gotRes.stat, FSENOFILE);
    EXPECT_EQ(gotRes.file_size, -1);

    char data[] = "abc";
    char block[FS_PKT_MAX];
    Data_packet pkt{2, 3, {3, data}};
    Data_packet gotPkt{0, 0, {0, block}};
    ASSERT_EQ(carry(xdr_Data_packet, &pkt, &gotPkt), 0);
    EXPECT_EQ(gotPkt.pkt_seq, 2);
    EXPECT_EQ(gotPkt.pkt_count, 3);
    EXPECT_EQ(std::string(block, gotPkt.pkt_data.pkt_data_len), "abc");

    Request_code code = FSOPEXISTS;
    Request_code gotCode = FSOPCOPY;
    ASSERT_EQ(carry(xdr_Request_code, &code, &gotCode), 0);
    EXPECT_EQ(gotCode, FSOPEXISTS);

    Status_code stat = FSEBUSY;
    Status_code gotStat = FSOK;
    ASSERT_EQ(carry(xdr_Status_code, &stat, &gotStat), 0);
    EXPECT_EQ(gotStat, FSEBUSY);
    EXPECT_EQ(trace_.count("errno"), 0);
}

TEST_F(ConnectedObjects, FilterOfNoRecordFails)
{
    int value = 7;
    const auto proc = reinterpret_cast<xdrproc_t>(xdr_int);
    EXPECT_EQ(xdrobj_xdr(sender_, proc, &value, XDROBJ_SEND), -2);
    EXPECT_EQ(xdrobj_xdr(receiver_, proc, &value, XDROBJ_RECV), -2);
    EXPECT_EQ(trace_.count("send errno"), 1);
    EXPECT_EQ(trace_.count("recv errno"), 1);
}

struct PortCase {
    const char *service;
    int port;
};

// Texts that no services database lists: the port comes from their leading digits.
const PortCase kPortCases[] = {
    {"5000", 5000}, {"5000tail", 5000}, {"65535", 65535}, {"65536", 0},
    {"65537", 1},   {"131072", 0},      {"0", 0},         {"", 0},
    {"-1", 0},      {" 1", 0},          {"+1", 0},        {"no-such-service-here", 0},
};

TEST(ServicePort, DigitsCutToSixteenBits)
{
    for (const PortCase &c : kPortCases) {
        bool listed = true;
        EXPECT_EQ(fs_service_port(c.service, &listed), c.port) << c.service;
        EXPECT_FALSE(listed) << c.service;
        EXPECT_EQ(fs_service_port(c.service, nullptr), c.port) << c.service;
    }
}

TEST(ServicePort, ListedNameGivesItsPort)
{
    const servent *entry = getservbyname("ssh", "tcp");
    if (entry == nullptr)
        GTEST_SKIP() << "the services database has no ssh entry";
    bool listed = false;
    EXPECT_EQ(fs_service_port("ssh", &listed), ntohs(static_cast<uint16_t>(entry->s_port)));
    EXPECT_TRUE(listed);
}

}  // namespace
