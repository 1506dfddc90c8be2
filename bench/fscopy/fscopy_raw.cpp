// fscopy_raw: the benchmark's plain TCP copy, the yardstick for a copy between two daemons.
//   fscopy_raw recv ADDRESS FILE   listens on ADDRESS (port chosen by the system), prints the
//                                  port, takes one connection and writes all it brings to FILE
//   fscopy_raw send ADDRESS PORT FILE   sends FILE to ADDRESS:PORT
// Both sides move the bytes in blocks of kBlock bytes with read and write, nothing else.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kBlock = 64 * 1024;

bool copyAll(int from, int to)
{
    std::vector<char> block(kBlock);
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block.data() + done, static_cast<size_t>(got - done));
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

sockaddr_in addressOf(const char *text, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

int receive(const char *host, const char *path)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = addressOf(host, 0);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("fscopy_raw: listen");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    const int peer = accept(listener, nullptr, nullptr);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = peer >= 0 && out >= 0 && copyAll(peer, out);
    close(out);
    close(peer);
    close(listener);
    return ok ? 0 : 1;
}

int sendFile(const char *host, const char *port, const char *path)
{
    const int in = open(path, O_RDONLY);
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = addressOf(host, std::atoi(port));
    const bool ok =
        in >= 0 &&
        connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        copyAll(in, peer);
    close(peer);
    close(in);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "recv" && argc == 4)
        return receive(argv[2], argv[3]);
    if (mode == "send" && argc == 5)
        return sendFile(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: fscopy_raw recv ADDRESS FILE | send ADDRESS PORT FILE\n");
    return 2;
}
