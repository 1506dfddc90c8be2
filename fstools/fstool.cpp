#include "fstool.h"

#include <csignal>
#include <cstdio>

#include "fsclient.h"

namespace {

// Only a leading "F" names a plain path; any other text, "f" included, names a cookie.
int objectType(const char *letter)
{
    return letter[0] == 'F' ? FSOBJFILE : FSOBJCOOKIE;
}

}  // namespace

int fstool_main(int argc, char **argv, const char *name, FsToolRequest request)
{
    if (argc != FSTOOL_ARGS + 1) {
        std::printf("Usage: %s <service> <host> C|F <cookie/file>\n", argc > 0 ? argv[0] : name);
        return 1;
    }
    // A server that closes the connection early must show as a failed send, not end us.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = request(argv[1], argv[2], objectType(argv[3]), argv[4]);
    const bool printed = std::printf("%d\n", status) > 0;
    const bool closed = std::fclose(stdout) == 0;
    return status == 0 && printed && closed ? 0 : 1;
}
