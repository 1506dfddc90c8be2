#include "fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "ascii.h"
#include "fdio.h"
#include "fs_int.h"
#include "hostname.h"
#include "procid.h"
#include "traceline.h"

namespace {

// Depth of the next trace line, in blanks.
int indent = 0;
constexpr int kIndentStep = 4;
const char *logPath = nullptr;
// Countdown of the allocation seam, fs_TestFailLogAllocation.
int failLogAllocation = 0;

char host[FS_HOST_MAX + 1];

// Block buffer of the copy.
constexpr size_t kCopyBlock = 8192;
char buffer[kCopyBlock];

constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirMode = 0777;

mode_t currentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

using fdio::Fd;
using fdio::writeAll;

// 0 at the source's end, -1 after a failed read or write (traced).
int copyBlocks(int source, int target)
{
    for (;;) {
        const ssize_t got = fdio::readRetrying(source, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            fs_log("error reading source: errno=%d\n", errno);
            return -1;
        }
        if (!writeAll(target, buffer, static_cast<size_t>(got))) {
            fs_log("error writing target: errno=%d\n", errno);
            return -1;
        }
    }
}

int openNewFile(const char *path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
}

// A partial name is the prefix, this process's id and a count, so that no two calls meet; a
// name that a process which ended left behind is skipped.
unsigned partialCount = 0;
constexpr int kPartialTries = 100;

// Length of the folder part of path, its last "/" included; 0 when there is none.
size_t folderLength(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

bool isPartialName(const char *path)
{
    return std::strncmp(path + folderLength(path), FS_PARTIAL_PREFIX,
                        std::strlen(FS_PARTIAL_PREFIX)) == 0;
}

// Flushes the folder that holds path (its part before the last "/") to stable storage.
bool syncFolderOf(const char *path)
{
    const size_t folder = folderLength(path);
    if (folder == 0)
        return fdio::syncDirectory(".");
    char dir[FS_PARTIAL_SIZE];
    const int length = std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(folder), path);
    return length < static_cast<int>(sizeof dir) && fdio::syncDirectory(dir);
}

// Removes path and keeps errno for the trace of the failure that led here.
void removeKeepingErrno(const char *path)
{
    const int error = errno;
    ::unlink(path);
    errno = error;
}

// Creates a new file under a partial name in target's folder and writes its path into partial
// (FS_PARTIAL_SIZE bytes). Result: its descriptor, or -1 with partial empty.
int createPartial(const char *target, char *partial)
{
    const int folder = static_cast<int>(folderLength(target));
    for (int attempt = 0; attempt < kPartialTries; ++attempt) {
        const int length =
            std::snprintf(partial, FS_PARTIAL_SIZE, "%.*s%s%d-%u", folder, target,
                          FS_PARTIAL_PREFIX, static_cast<int>(procid::processId()), ++partialCount);
        if (length < 0 || length >= FS_PARTIAL_SIZE) {
            errno = ENAMETOOLONG;
            break;
        }
        const int fd = openNewFile(partial);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    partial[0] = '\0';
    return -1;
}

// Gives from the name to, never replacing anything there: 0, or -1 with errno (EEXIST when to
// exists). Where the file system cannot rename so, a second link is made and from removed.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

// fs_name_partial without its trace line: the file is flushed, named and its name flushed.
int namePartial(const char *partial, const char *target)
{
    Fd file(::open(partial, O_RDONLY));
    if (!file.ok() || ::fsync(file.get()) != 0 || !file.close()) {
        removeKeepingErrno(partial);
        return FSEWRITE;
    }
    if (renameNoReplace(partial, target) != 0) {
        const int status = errno == EEXIST ? FSEEXISTS : FSEWRITE;
        removeKeepingErrno(partial);
        return status;
    }
    // A name not yet on stable storage could vanish with the power: no stored file yet.
    if (!syncFolderOf(target)) {
        removeKeepingErrno(target);
        return FSEWRITE;
    }
    return FSOK;
}

// Opens path for the existence test, never waiting for a FIFO or a device. A partial file is
// no stored object yet: it counts as missing.
int openToTest(const char *path)
{
    if (isPartialName(path)) {
        errno = ENOENT;
        return -1;
    }
    return fdio::openToRead(path);
}

// fs_file_exist and fs_stored_file_exist; with regularOnly anything but a regular file counts
// as missing.
int testExistence(const char *path, bool regularOnly)
{
    fs_log(">file_exist: ->%s<-\n", path);
    int result;
    Fd fd(openToTest(path));
    if (fd.ok() && regularOnly && !fdio::isRegularFile(fd.get())) {
        fs_log("Not a regular file\n");
        result = 0;
    } else if (fd.ok()) {
        fs_log("Exists!\n");
        result = 1;
    } else if (errno == ENOENT || errno == ENOTDIR) {
        fs_log("Does not exist: errno %d\n", errno);
        result = 0;
    } else {
        fs_log("Cannot open file: errno %d\n", errno);
        result = -1;
    }
    fs_log("<file_exist: return=%d\n", result);
    return result;
}

// Makes one directory unless it exists. A new one is flushed into its folder, so that the files
// stored below it outlive a power cut.
bool makeDirectory(const std::string &dir)
{
    if (::mkdir(dir.c_str(), kDirMode) != 0)
        return errno == EEXIST;
    return syncFolderOf(dir.c_str());
}

// Makes dir and each missing directory above it.
int makeDirectories(const std::string &dir)
{
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        if (!makeDirectory(dir.substr(0, slash)))
            return -1;
    }
    return makeDirectory(dir) ? 0 : -1;
}

// Fills the new target from the source and gives it the owner; the target is closed on return.
// Result as fs_file_copy's.
int fillTarget(int source, Fd &target, int owner)
{
    if (copyBlocks(source, target.get()) != 0)
        return -1;
    if (owner >= 0) {
        if (::fchown(target.get(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0) {
            fs_log("chown error: errno=%d\n", errno);
            return -2;
        }
        fs_log("chown ok\n");
    }
    // Data that a failed close did not store is a failed write.
    if (!target.close()) {
        fs_log("error writing target: errno=%d\n", errno);
        return -1;
    }
    return 0;
}

// A partial file beside a target, removed when it goes out of scope unless it took its name.
class PartialFile {
public:
    explicit PartialFile(const char *target) : fd_(createPartial(target, path_)) {}
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;
    ~PartialFile()
    {
        if (path_[0] != '\0')
            ::unlink(path_);
    }
    Fd &fd() { return fd_; }
    // The closed file takes the name target as fs_name_partial gives it; the same result.
    int name(const char *target)
    {
        const int status = namePartial(path_, target);
        path_[0] = '\0';
        return status;
    }

private:
    char path_[FS_PARTIAL_SIZE];
    Fd fd_;
};

int destinationFailed()
{
    fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", errno, 0);
    return -1;
}

// fs_file_copy without its entry and exit lines. The copy is made under a partial name and
// takes the target's name only when it is whole and on stable storage.
int copyFile(const char *source, const char *target, int owner, long *size)
{
    Fd in(fdio::openToRead(source));
    if (!in.ok()) {
        fs_log("failed to open source file, errno %d, NetWareErrno %d\n", errno, 0);
        return -1;
    }
    // Checked on the descriptor: a FIFO or device swapped in after the caller's check is not
    // read either.
    if (!fdio::isRegularFile(in.get())) {
        fs_log("source is not a regular file\n");
        return -1;
    }
    // A size that cannot be had creates nothing.
    if (size != nullptr && (*size = fs_file_size(in.get())) < 0)
        return -1;
    // An existing target is refused before anything is copied.
    struct stat info;
    if (::lstat(target, &info) == 0) {
        errno = EEXIST;
        return destinationFailed();
    }
    PartialFile out(target);
    if (!out.fd().ok())
        return destinationFailed();
    const int result = fillTarget(in.get(), out.fd(), owner);
    if (result != 0)
        return result;
    const int named = out.name(target);
    if (named == FSEEXISTS)
        return destinationFailed();
    if (named != FSOK) {
        fs_log("error writing target: errno=%d\n", errno);
        return -1;
    }
    return 0;
}

// Copy across file systems: the contents to a new target, then the source removed. A source
// that cannot be removed takes the copy back, so that the data stays in one place.
int copyAndRemove(const char *source, const char *target)
{
    if (fs_file_copy(source, target, -1, nullptr) != 0)
        return -1;
    if (::unlink(source) != 0) {
        ::unlink(target);
        return -1;
    }
    return 0;
}

int moveFile(const char *source, const char *target)
{
    if (renameNoReplace(source, target) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    return copyAndRemove(source, target);
}

// The process id column, "%6d " of an id that is positive: the id right-aligned in
// kPidColumns columns (more when it has more digits), then a blank.
constexpr size_t kPidColumns = 6;
constexpr size_t kDigitsMax = std::numeric_limits<unsigned>::digits10 + 1;
constexpr size_t kPidColumnRoom = std::max(kPidColumns, kDigitsMax) + 1;

// Writes the pid column into out; gives its length.
size_t putPidColumn(char (&out)[kPidColumnRoom])
{
    char digits[kDigitsMax];
    size_t count = 0;
    unsigned pid = static_cast<unsigned>(procid::processId());
    do {
        digits[count++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    char *end = std::fill_n(out, kPidColumns - std::min(count, kPidColumns), ' ');
    end = std::reverse_copy(digits, digits + count, end);
    *end++ = ' ';
    return static_cast<size_t>(end - out);
}

// Writes the pid column, depth blanks and the text, whose own last line end ends the line,
// with one write. A line for which no memory can be had is not written at all.
__attribute__((format(printf, 3, 0))) bool writeLogLine(int fd, size_t depth, const char *format,
                                                        va_list args)
{
    char pid[kPidColumnRoom];
    const traceline::Prefix prefix{{pid, putPidColumn(pid)}, depth, {}};
    traceline::LineBuilder builder(failLogAllocation);
    const std::string_view line = builder.build(prefix, traceline::LineEnd::fromText, format, args);
    return !line.empty() && traceline::writeLine(fd, line);
}

}  // namespace

void fs_TestSetLogPath(const char *path)
{
    logPath = path;
}

void fs_TestFailLogAllocation(int nth)
{
    failLogAllocation = nth;
}

int fs_log(const char *format, ...)
{
    const char *path = logPath != nullptr ? logPath : FS_LOG_PATH;
    fdio::Fd fd = traceline::openTraceFile(path);
    if (!fd.ok()) {
        std::fprintf(stderr, "ERROR: cannot open '%s'\n", path);
        return -1;
    }
    if (format[0] == '<')
        indent = std::max(0, indent - kIndentStep);
    const int depth = indent;
    if (format[0] == '>')
        indent += kIndentStep;
    va_list args;
    va_start(args, format);
    const bool written = writeLogLine(fd.get(), static_cast<size_t>(depth), format, args);
    va_end(args);
    return fd.close() && written ? 0 : -1;
}

char *get_host_name()
{
    return readHostName(host);
}

int fs_host_compare(const char *name1, const char *name2)
{
    return sameHostName(name1, name2) ? 0 : 1;
}

int fs_prepare_path(const char *path)
{
    const size_t length = std::strlen(path);
    if (length > static_cast<size_t>(FS_PATH_MAX))
        return -1;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) {
        fs_log("root directory\n");
        return 0;
    }
    const std::string dir(path, static_cast<size_t>(slash - path));
    struct stat info;
    if (::stat(dir.c_str(), &info) == 0)
        return 0;
    return makeDirectories(dir);
}

int fs_create_file(const char *path)
{
    Fd fd(openNewFile(path));
    return fd.ok() && fd.close() ? 0 : FSEWRITE;
}

int fs_create_partial(const char *target, char *partial)
{
    Fd fd(createPartial(target, partial));
    if (fd.ok() && fd.close())
        return 0;
    if (partial[0] != '\0') {
        ::unlink(partial);
        partial[0] = '\0';
    }
    return FSEWRITE;
}

int fs_name_partial(const char *partial, const char *target)
{
    const int status = namePartial(partial, target);
    if (status != FSOK)
        fs_log("cannot name %s, errno %d\n", target, errno);
    return status;
}

int fs_file_copy(const char *source, const char *target, int owner, long *size)
{
    fs_log(">file_copy: %s %s %d\n", source, target, owner);
    const int result = copyFile(source, target, owner, size);
    fs_log("<file_copy: return=%d\n", result);
    return result;
}

int fs_file_move(const char *source, const char *target, int owner)
{
    fs_log(">file_move: %s %s %d\n", source, target, owner);
    int result = moveFile(source, target);
    if (result == 0 && ::chmod(target, kFileMode & ~currentUmask()) != 0)
        result = -1;
    // The data is at the target now: a failed owner change leaves it there with its old owner.
    if (result == 0 && owner >= 0 &&
        ::chown(target, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)
        result = -1;
    fs_log("<file_move: return=%d errno=%d\n", result, errno);
    return result;
}

int fs_file_exist(const char *path)
{
    return testExistence(path, false);
}

int fs_stored_file_exist(const char *path)
{
    return testExistence(path, true);
}

int fs_file_delete(const char *path)
{
    fs_log(">file_delete: ->%s<-\n", path);
    int result = 0;
    if (::unlink(path) != 0) {
        fs_log("failed to delete file, errno %d, NetWareErrno %d\n", errno, 0);
        result = -1;
    }
    fs_log("<file_delete: return=%d\n", result);
    return result;
}

long fs_file_size(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return -1;
    return static_cast<long>(info.st_size);
}

char *Lowercase(char *text)
{
    return lowerAsciiText(text);
}

char *Uppercase(char *text)
{
    return upperAsciiText(text);
}
