// fsreq: the end-to-end tests' client. It runs the library's client operations with arguments
// from the command line, or plays a requester that the client operations never are: one that
// sends a stamped request to a server of its choice, with a time or digest of its choice, or
// one that breaks off a file transfer. Prints the outcome as "STATUS" or "STATUS SIZE".
//
//   fsreq copy|move SERVICE FROMHOST TYPE OBJ TOHOST TYPE OBJ
//   fsreq exists|delete SERVICE HOST TYPE OBJ
//   fsreq send SERVER AGE DIGEST CODE SERVICE FROMHOST TYPE OBJ TOHOST TYPE OBJ
//       stamps the request AGE seconds in the past, with the right digest (DIGEST "good"),
//       one letter of it in the other case ("case") or none ("empty"), and runs one exchange
//       with SERVER; prints the status and size, and the digest sent on standard error.
//   fsreq sendpart SERVER PACKETS SERVICE FROMHOST TYPE OBJ TOHOST TYPE OBJ
//       sends a copy request to SERVER; after a "send to me" it sends PACKETS full packets of
//       a transfer announced as longer and ends the connection; prints the interim status.
//   fsreq sendstall SERVER PACKETS SERVICE FROMHOST TYPE OBJ TOHOST TYPE OBJ
//       as sendpart, but after the packets waits (at most kStallLimitMs) until the server
//       ends the connection.
#include <poll.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fsclient.h"

namespace {

// Longest wait of sendstall for the server to end the connection.
constexpr int kStallLimitMs = 20000;

int toNumber(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

int usageError()
{
    std::fprintf(stderr, "fsreq: bad arguments\n");
    return 2;
}

int runCopy(char **argv, bool move)
{
    if (move) {
        std::printf("%d\n", fs_move(argv[0], argv[1], toNumber(argv[2]), argv[3], argv[4],
                                    toNumber(argv[5]), argv[6]));
        return 0;
    }
    long size = -2;  // shows whether fs_copy stored a size
    const int status = fs_copy(argv[0], argv[1], toNumber(argv[2]), argv[3], argv[4],
                               toNumber(argv[5]), argv[6], &size);
    std::printf("%d %ld\n", status, size);
    return 0;
}

int runSingle(char **argv, bool exists)
{
    const int type = toNumber(argv[2]);
    std::printf("%d\n", exists ? fs_exists(argv[0], argv[1], type, argv[3])
                               : fs_delete(argv[0], argv[1], type, argv[3]));
    return 0;
}

// A request filled from SERVICE FROMHOST TYPE OBJ TOHOST TYPE OBJ, stamped AGE seconds ago.
Request stampedRequest(int code, char **argv, long age, char *digest)
{
    static char empty[] = "";
    Request request{};
    request.req = static_cast<Request_code>(code);
    request.owner_uid = -1;
    request.request_from = empty;
    request.service = argv[0];
    request.fs_from = argv[1];
    request.type_from = toNumber(argv[2]);
    request.obj_from = argv[3];
    request.fs_to = argv[4];
    request.type_to = toNumber(argv[5]);
    request.obj_to = argv[6];
    fs_get_datetime(&request.datetime);
    request.datetime -= age;
    fs_create_authentication(&request, digest);
    request.authentication = digest;
    return request;
}

void spoilDigest(char *digest, std::string_view mode)
{
    if (mode == "empty") {
        digest[0] = '\0';
        return;
    }
    if (mode != "case")
        return;
    for (char *c = digest; *c != '\0'; ++c) {
        if (std::isalpha(static_cast<unsigned char>(*c))) {
            *c = std::islower(static_cast<unsigned char>(*c))
                     ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c)))
                     : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            return;
        }
    }
}

int runSend(char **argv)
{
    char digest[64] = "";
    Request request = stampedRequest(toNumber(argv[3]), argv + 4, toNumber(argv[1]), digest);
    spoilDigest(digest, argv[2]);
    std::fprintf(stderr, "digest %s\n", digest);
    Response response{};
    fs_client(&request, &response, argv[0], nullptr, get_host_name());
    std::printf("%d %ld\n", static_cast<int>(response.stat), static_cast<long>(response.file_size));
    return 0;
}

void sendSomePackets(XdrObj *server, int packets)
{
    std::vector<char> block(FS_PKT_MAX, 'x');
    for (int n = 1; n <= packets; ++n) {
        Data_packet packet{};
        packet.pkt_seq = n;
        packet.pkt_count = packets + 2;
        packet.pkt_data.pkt_data_len = static_cast<u_int>(block.size());
        packet.pkt_data.pkt_data_val = block.data();
        if (xdrobj_xdr(server, reinterpret_cast<xdrproc_t>(xdr_Data_packet), &packet, 0) != 0)
            return;
    }
}

void waitForClose(const XdrObj *server)
{
    pollfd ended{server->socketFd, POLLIN, 0};
    poll(&ended, 1, kStallLimitMs);
}

int runSendpart(char **argv, bool stall)
{
    char digest[64] = "";
    Request request = stampedRequest(FSOPCOPY, argv + 2, 0, digest);
    request.request_from = get_host_name();
    XdrObj *server = xdrobj_init(argv[0], request.service, -1);
    if (server == nullptr) {
        std::printf("%d\n", FSECONNECT);
        return 0;
    }
    Response response{};
    if (fs_send_req(server, &request) != 0 || fs_recv_res(server, &response) != 0)
        response.stat = FSENETWORK;
    else if (response.stat == FSSENDTOME)
        sendSomePackets(server, toNumber(argv[1]));
    if (stall)
        waitForClose(server);
    xdrobj_end(server);
    std::printf("%d\n", static_cast<int>(response.stat));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usageError();
    const std::string_view command = argv[1];
    const int rest = argc - 2;
    char **args = argv + 2;
    if ((command == "copy" || command == "move") && rest == 7)
        return runCopy(args, command == "move");
    if ((command == "exists" || command == "delete") && rest == 4)
        return runSingle(args, command == "exists");
    if (command == "send" && rest == 11)
        return runSend(args);
    if ((command == "sendpart" || command == "sendstall") && rest == 9)
        return runSendpart(args, command == "sendstall");
    return usageError();
}
