// Support shared by the C++ tests (on every dms_gtest program's include path): a private
// folder, whole files and their lines, the lines of the common library's trace file, things
// planted at a trace path, a socket on a loopback port, a resolver kept on this machine, a
// child process waited for with a time limit, and runs under a chosen process id.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace dmstest {

// A folder of its own, "PARENT/NAME.XXXXXX", removed with everything in it when the object
// ends. A folder that cannot be made fails the test; path() is then empty.
class TempDir {
public:
    explicit TempDir(const std::string &name = "dmstest", const std::string &parent = "/tmp")
    {
        std::string pattern = parent + "/" + name + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        else
            ADD_FAILURE() << "cannot make a folder " << pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of name (a relative path) inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The content of the file at path, byte for byte; empty when it cannot be read.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes or empties the file at path and writes text into it.
inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of the file at path without their line ends; none when it cannot be read.
inline std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether path names something; a link counts only when what it points to exists.
inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One line of the common library's trace file: "HH:MM:SS PPPPP NNNN | body".
struct TraceLine {
    std::string time;  // HH:MM:SS
    std::string pid;   // as written: right-aligned in at least 5 columns
    int number = 0;    // the line's number within its process
    std::string body;  // all after " | ": indentation, "{ " or "} " mark, text
};

namespace detail {

inline bool allDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace detail

// The parts of line when it has the trace layout: the time as HH:MM:SS, a blank, the process
// id right-aligned in at least 5 columns, a blank, the line number in at least 4 digits, then
// " | "; nullopt for any other line.
inline std::optional<TraceLine> parseTraceLine(const std::string &line)
{
    if (line.size() < 8 + 1 + 5 + 1 + 4 + 3 || line[8] != ' ')
        return std::nullopt;
    const std::string time = line.substr(0, 8);
    const std::string clockDigits = time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2);
    if (time[2] != ':' || time[5] != ':' || !detail::allDigits(clockDigits))
        return std::nullopt;
    const size_t pidEnd = line.find(' ', line.find_first_not_of(' ', 9));
    if (pidEnd == std::string::npos || pidEnd - 9 < 5)
        return std::nullopt;
    const std::string pid = line.substr(9, pidEnd - 9);
    if (!detail::allDigits(pid.substr(pid.find_first_not_of(' '))))
        return std::nullopt;
    const size_t bar = line.find(" | ", pidEnd + 1);
    if (bar == std::string::npos)
        return std::nullopt;
    const std::string number = line.substr(pidEnd + 1, bar - pidEnd - 1);
    if (number.size() < 4 || !detail::allDigits(number))
        return std::nullopt;
    return TraceLine{time, pid, std::stoi(number), line.substr(bar + 3)};
}

// The body of each line of the trace file at path; a line without the trace layout is given
// whole.
inline std::vector<std::string> traceBodies(const std::string &path)
{
    std::vector<std::string> bodies;
    for (const std::string &line : readLines(path)) {
        const std::optional<TraceLine> parsed = parseTraceLine(line);
        bodies.push_back(parsed ? parsed->body : line);
    }
    return bodies;
}

// A text traced with one "%s" (or as a constant format), and the text that both trace
// writers write for it: each control byte but TAB as "\xHH", a TAB and a backslash as they
// are, also where the escapes take the line past the writers' stack room.
struct EscapeCase {
    std::string format, argument, written;
};

inline std::vector<EscapeCase> escapeCases()
{
    std::string escapedLineEnds;
    for (int i = 0; i < 600; ++i)
        escapedLineEnds += "\\x0a";
    return {
        {"->%s<-", "x\nevil::0:0::/root:/bin/sh", "->x\\x0aevil::0:0::/root:/bin/sh<-"},
        {"%s", "a line end of its own\n", "a line end of its own\\x0a"},
        {"%s", "cr\rback", "cr\\x0dback"},
        {"%s", "\x1b[2Jclear\x7f\x01", "\\x1b[2Jclear\\x7f\\x01"},
        {"%s", "tab\tand \\x0a stay", "tab\tand \\x0a stay"},
        {"constant\twith\x02 byte", "", "constant\twith\\x02 byte"},
        {"%s", std::string(600, '\n'), escapedLineEnds},
        {"%s", std::string(2000, 'y') + "\n" + "z", std::string(2000, 'y') + "\\x0az"},
    };
}

// A trace line for which the writers' nth allocation fails: a long constant, a long text, a
// line longer than the stack, escapes that take a line past it. Formats without line end.
struct NoMemoryCase {
    const char *id;
    std::string format, argument;
    int nth;
};

inline std::vector<NoMemoryCase> noMemoryCases()
{
    const std::string longText(3000, 'x');
    return {
        {"long_constant", longText, "", 1},
        {"long_text", "%s", longText, 1},
        {"long_line", "%s", longText, 2},
        {"escapes_past_the_stack", "%s", std::string(600, '\r'), 1},
    };
}

// Something other than a trace file of one's own, planted at a trace path for a test of the
// writers' refusals: a symbolic link to a victim file, a second name of it, a FIFO without or
// with a reader, or a folder. The victim is made with known content in every case.
class PlantedPath {
public:
    enum class Kind { SymbolicLink, SecondName, Fifo, FifoWithReader, Folder };

    PlantedPath(Kind kind, const std::string &path, const std::string &victim) : victim_(victim)
    {
        writeFile(victim_, kVictimText);
        bool planted = false;
        switch (kind) {
        case Kind::SymbolicLink:
            planted = symlink(victim.c_str(), path.c_str()) == 0;
            break;
        case Kind::SecondName:
            planted = link(victim.c_str(), path.c_str()) == 0;
            break;
        case Kind::Fifo:
        case Kind::FifoWithReader:
            planted = mkfifo(path.c_str(), 0666) == 0;
            break;
        case Kind::Folder:
            planted = mkdir(path.c_str(), 0777) == 0;
            break;
        }
        if (planted && kind == Kind::FifoWithReader) {
            reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            planted = reader_ >= 0;
        }
        EXPECT_TRUE(planted) << "cannot plant at " << path;
    }
    ~PlantedPath()
    {
        if (reader_ >= 0)
            close(reader_);
    }
    PlantedPath(const PlantedPath &) = delete;
    PlantedPath &operator=(const PlantedPath &) = delete;

    // Whether the victim still holds what it was made with, and a FIFO's reader got nothing.
    bool untouched() const
    {
        char byte;
        const bool fifoEmpty = reader_ < 0 || read(reader_, &byte, 1) <= 0;
        return readFile(victim_) == kVictimText && fifoEmpty;
    }

private:
    static constexpr const char *kVictimText = "root:x:0:0:root:/root:/bin/sh\n";
    std::string victim_;
    int reader_ = -1;
};

// The kinds of planted path, as cases of a parameterised test named by their ids.
struct PlantedCase {
    const char *id;
    PlantedPath::Kind kind;
};

inline constexpr PlantedCase kPlantedCases[] = {
    {"symbolic_link", PlantedPath::Kind::SymbolicLink},
    {"second_name", PlantedPath::Kind::SecondName},
    {"fifo", PlantedPath::Kind::Fifo},
    {"fifo_with_reader", PlantedPath::Kind::FifoWithReader},
    {"folder", PlantedPath::Kind::Folder},
};

inline void PrintTo(const PlantedCase &c, std::ostream *os)
{
    *os << c.id;
}

inline std::string plantedCaseName(const ::testing::TestParamInfo<PlantedCase> &info)
{
    return info.param.id;
}

// A TCP socket bound to 127.0.0.1 at a port of the system's choosing, closed when the object
// ends. Until listen() nothing listens there, and while the object lives no test running
// beside this one can take the port. fd() is -1 or port() 0 when no port could be had.
class LoopbackPort {
public:
    LoopbackPort()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~LoopbackPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;

    // Starts listening with room for backlog waiting connections; false on failure.
    bool listen(int backlog) const { return port_ != 0 && ::listen(fd_, backlog) == 0; }
    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
};

// Makes this process resolve host names from /etc/hosts alone, so that an unknown name is never
// asked beyond this machine: enters a mount namespace of its own and binds over
// /etc/nsswitch.conf ("hosts: files") and /etc/resolv.conf (a server on 127.0.0.1) files it
// writes into folder. For a child process; false when namespaces are refused here.
inline bool resolveFromFilesOnly(const std::string &folder)
{
    const std::string nsswitch = folder + "/nsswitch.conf";
    const std::string resolv = folder + "/resolv.conf";
    writeFile(nsswitch, "hosts: files\n");
    writeFile(resolv, "nameserver 127.0.0.1\n");
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0 &&
           mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// Waits at most `seconds` for the child to end; one still running then is killed. Gives its
// wait status.
inline int waitChild(pid_t child, int seconds)
{
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return status;
}

// How a run as the first process of a new process-id namespace (process id 1) ended.
enum class FirstProcessRun { Passed, Failed, Refused };

namespace detail {

// Exit status of a run's child that this machine refused to set up.
constexpr int kRunRefused = 77;

}  // namespace detail

// Runs body in a forked child that is process 1 of a new process-id namespace; body's true is
// Passed. Refused when this machine refuses such a namespace.
template <typename Body>
FirstProcessRun runAsFirstProcess(Body body)
{
    constexpr int kRefused = detail::kRunRefused;
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(kRefused);
        const pid_t first = fork();
        if (first == 0)
            _exit(body() ? 0 : 1);
        int status = 0;
        waitpid(first, &status, 0);
        _exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return FirstProcessRun::Failed;
    if (WEXITSTATUS(status) == kRefused)
        return FirstProcessRun::Refused;
    return WEXITSTATUS(status) == 0 ? FirstProcessRun::Passed : FirstProcessRun::Failed;
}

// Runs body in a forked child whose process id is pid (above 1), in a new process-id namespace
// whose next id is set to it; body's true is Passed. Refused when this machine refuses such a
// namespace, a private /proc in it or setting its next id (this needs root), or when the
// namespace's limit of ids is too low for pid: the limit is never raised, since where the
// kernel keeps one limit for the whole machine that would change it for every process.
template <typename Body>
FirstProcessRun runWithProcessId(pid_t pid, Body body)
{
    return runAsFirstProcess([=]() -> bool {
        long limit = 0;
        const bool privateProc =
            unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
        if (privateProc)
            std::ifstream("/proc/sys/kernel/pid_max") >> limit;
        std::ofstream next;
        if (pid > 1 && limit > pid) {
            next.open("/proc/sys/kernel/ns_last_pid");
            next << pid - 1 << '\n';
            next.close();
        }
        if (pid <= 1 || limit <= pid || next.fail())
            _exit(detail::kRunRefused);
        const pid_t child = fork();
        if (child == 0)
            _exit(getpid() == pid && body() ? 0 : 1);
        int status = 0;
        return child == pid && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    });
}

}  // namespace dmstest
