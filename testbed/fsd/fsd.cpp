#include "fsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fdio.h"
#include "fsclient.h"
#include "xdrobj.h"

namespace {

volatile sig_atomic_t sTermRequested = 0;

// The peer idle limit in seconds: FSD_PEER_IDLE_SECONDS, or the test setting.
int sPeerIdleSeconds = FSD_PEER_IDLE_SECONDS;

void readTestSettings()
{
    const char *idle = std::getenv(FSD_TEST_IDLE_VARIABLE);
    if (idle != nullptr && std::atoi(idle) > 0)
        sPeerIdleSeconds = std::atoi(idle);
}

void onTerm(int)
{
    sTermRequested = 1;
}

// SIGCHLD only has to interrupt the wait for connections; the loop reaps.
void onChild(int) {}

// Descriptors that a child had when it started, its connection aside: they may be shared
// with the daemon or with whoever started it, so the child's SIGTERM handler leaves them be.
std::array<bool, FSD_CHILD_FDS> sInheritedFds{};

void noteInheritedFds(int peer)
{
    for (int fd = 0; fd < FSD_CHILD_FDS; ++fd)
        sInheritedFds[fd] = fd != peer && fcntl(fd, F_GETFD) != -1;
}

// A socket connected to nothing, made when a child starts: reads and writes on it fail at once.
int sDeadSocket = -1;

// Closes the socket at fd abortively (no lingering: the peer gets a reset at once, whatever
// is still unsent or unread), by making fd a copy of the dead socket. The number stays taken,
// so no file opened later can get it while the exchange's streams still use it; their own
// close releases it. Without a dead socket the socket is only shut down.
void abortSocket(int fd)
{
    const linger noLinger{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    if (dup2(sDeadSocket, fd) < 0)
        shutdown(fd, SHUT_RDWR);
}

// A child asked to end breaks off its exchange instead of dying in the middle of it: each of
// its own sockets, the requester's and a forwarded exchange's, is closed abortively, so every
// peer sees the end at once (a graceful shutdown leaves a sender waiting on a full window for
// minutes); each wait of the child on them fails, the request handler fails the exchange and
// removes a target that it created. A child blocked on anything else (a slow file or device)
// stops at its next interrupted call, which the descriptor helpers no longer repeat; the
// handler is installed without SA_RESTART, so that the call is interrupted.
void onChildTerm(int)
{
    const int saved = errno;
    fdio::stopRequested = 1;
    for (int fd = 0; fd < FSD_CHILD_FDS; ++fd) {
        struct stat status;
        if (!sInheritedFds[fd] && fd != sDeadSocket && fstat(fd, &status) == 0 &&
            S_ISSOCK(status.st_mode))
            abortSocket(fd);
    }
    errno = saved;
}

bool resolveAddress(const char *text, in_addr *address)
{
    if (inet_pton(AF_INET, text, address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// A non-blocking listening socket, or -1 after a message on standard error.
int openListener(in_addr address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "fsd: socket: %s\n", std::strerror(errno));
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr = address;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        listen(fd, FSD_LISTEN_BACKLOG) != 0) {
        std::fprintf(stderr, "fsd: cannot listen on port %d: %s\n", port, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The daemon's duties for one accepted connection: one Request in, the handler, the final
// Response out, everything released.
void serveConnection(int fd)
{
    XdrObj *peer = xdrobj_init(nullptr, nullptr, fd);
    if (peer == nullptr)
        return;
    Request request{};
    if (fs_recv_req(peer, &request) == 0) {
        Response response{};
        fs_handle_request(&request, &response, peer);
        fs_send_res(peer, &response);
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Request), reinterpret_cast<char *>(&request));
    xdrobj_end(peer);
}

[[noreturn]] void runChild(int listener, int fd)
{
    close(listener);
    noteInheritedFds(fd);
    sDeadSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onChildTerm;
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every connection of the child has the limit: the requester's and each forwarded one.
    xdrobj_set_idle_limit(sPeerIdleSeconds);
    serveConnection(fd);
    std::exit(0);
}

void reportEnd(pid_t pid, int status)
{
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "fsd: child %d ended by signal %d\n", static_cast<int>(pid),
                     WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "fsd: child %d exited with status %d\n", static_cast<int>(pid),
                     WEXITSTATUS(status));
}

void reap(std::set<pid_t> &children)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        children.erase(pid);
        reportEnd(pid, status);
    }
}

void acceptOne(int listener, std::set<pid_t> &children)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (children.size() >= static_cast<size_t>(FSD_MAX_CHILDREN)) {
        std::fprintf(stderr, "fsd: %d connections in service, one refused\n", FSD_MAX_CHILDREN);
        close(fd);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0)
        runChild(listener, fd);
    if (pid < 0)
        std::fprintf(stderr, "fsd: fork: %s\n", std::strerror(errno));
    else
        children.insert(pid);
    close(fd);
}

// Ends the children still serving and waits for every one of them.
void stopChildren(std::set<pid_t> &children)
{
    for (pid_t pid : children)
        kill(pid, SIGTERM);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    children.clear();
}

// SIGTERM and SIGCHLD stay blocked except inside ppoll, so neither can slip in between the
// check of the flag and the wait.
void installSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onChild;
    sigaction(SIGCHLD, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

int serve(int listener)
{
    std::set<pid_t> children;
    sigset_t openMask;
    sigemptyset(&openMask);
    while (!sTermRequested) {
        pollfd waitFor{listener, POLLIN, 0};
        const int ready = ppoll(&waitFor, 1, nullptr, &openMask);
        reap(children);
        if (ready > 0 && !sTermRequested)
            acceptOne(listener, children);
    }
    close(listener);
    stopChildren(children);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: fsd SERVICE [ADDRESS]\n");
        return 1;
    }
    const int port = fs_service_port(argv[1], nullptr);
    if (port == 0) {
        std::fprintf(stderr, "fsd: unknown service %s\n", argv[1]);
        return 1;
    }
    in_addr address{htonl(INADDR_ANY)};
    if (argc == 3 && !resolveAddress(argv[2], &address)) {
        std::fprintf(stderr, "fsd: unknown address %s\n", argv[2]);
        return 1;
    }
    readTestSettings();
    installSignals();
    const int listener = openListener(address, port);
    if (listener < 0)
        return 1;
    char shown[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, shown, sizeof shown);
    std::printf("fsd: listening on %s port %d\n", shown, port);
    std::fflush(stdout);
    return serve(listener);
}
