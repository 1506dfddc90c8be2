#include "fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Test seam state: the failures to force, and the watcher of the storing steps.
struct Fault {
    int nth = 0;
    int error = 0;
};
std::array<Fault, static_cast<size_t>(FsOp::Count)> faults;
void (*watcher)(FsEvent, const char *) = nullptr;

// True, with errno set, when the test seam makes this call of op fail.
bool injected(FsOp op)
{
    Fault &fault = faults[static_cast<size_t>(op)];
    if (fault.nth == 0 || (fault.nth != FS_TEST_EVERY && --fault.nth != 0))
        return false;
    errno = fault.error;
    return true;
}

void report(FsEvent event, const char *path)
{
    if (watcher != nullptr)
        watcher(event, path);
}

// The calls that a test can make fail.
int unlinkName(const char *path)
{
    return injected(FsOp::Unlink) ? -1 : ::unlink(path);
}

int changeMode(int fd, mode_t mode)
{
    return injected(FsOp::Fchmod) ? -1 : ::fchmod(fd, mode);
}

int changeOwner(int fd, int owner)
{
    return injected(FsOp::Fchown) ? -1
                                  : ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1));
}

// Flushes the stored file; the step a test watches.
bool syncFile(int fd, const char *path)
{
    if (::fsync(fd) != 0)
        return false;
    report(FsEvent::FileSynced, path);
    return true;
}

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

// Writes the folder that holds path (its part up to the last "/", else ".") into dir: false
// (ENAMETOOLONG) when it does not fit.
bool folderOf(const char *path, char (&dir)[FS_PARTIAL_SIZE])
{
    const int folder = static_cast<int>(folderLength(path));
    const int length = folder == 0 ? std::snprintf(dir, sizeof dir, ".")
                                   : std::snprintf(dir, sizeof dir, "%.*s", folder, path);
    if (length < static_cast<int>(sizeof dir))
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// Flushes the folder that holds path (its part before the last "/") to stable storage.
bool syncFolderOf(const char *path)
{
    char dir[FS_PARTIAL_SIZE];
    if (!folderOf(path, dir) || !fdio::syncDirectory(dir))
        return false;
    report(FsEvent::FolderSynced, path);
    return true;
}

// Removes path and keeps errno for the trace of the failure that led here.
void removeKeepingErrno(const char *path)
{
    const int error = errno;
    ::unlink(path);
    errno = error;
}

// A stored file from its creation to its naming, reached only through its descriptor. Its
// partial path names it on disk only where nameless files are refused (named); info tells
// whether that name is still this file's.
struct NewFile {
    int fd = -1;
    bool named = false;
    struct stat info {};
    char path[FS_PARTIAL_SIZE] = "";
};

// Whether path names the file of info itself (not a link to it, nor what took its name).
bool namesFile(const char *path, const struct stat &file)
{
    struct stat info;
    return ::lstat(path, &info) == 0 && fdio::sameFile(info, file);
}

// Writes the next partial path for target into partial: false (ENAMETOOLONG) when too long.
bool nextPartialPath(const char *target, char *partial)
{
    const int folder = static_cast<int>(folderLength(target));
    const int length =
        std::snprintf(partial, FS_PARTIAL_SIZE, "%.*s%s%d-%u", folder, target, FS_PARTIAL_PREFIX,
                      static_cast<int>(procid::processId()), ++partialCount);
    if (length >= 0 && length < FS_PARTIAL_SIZE)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// A file without a name in target's folder, or -1 with errno.
int openNameless(const char *target)
{
    if (injected(FsOp::Tmpfile))
        return -1;
    char dir[FS_PARTIAL_SIZE];
    if (!folderOf(target, dir))
        return -1;
    return ::open(dir, O_WRONLY | O_TMPFILE | O_CLOEXEC, kFileMode);
}

// The errors of a file system (or kernel) that makes no nameless files.
bool namelessRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives file a partial path that nothing on disk takes: for a nameless file one that names
// nothing (so that traces never point at another file), else a new file made there
// exclusively. False with errno when there is none.
bool takePartialPath(const char *target, NewFile &file)
{
    for (int attempt = 0; attempt < kPartialTries; ++attempt) {
        if (!nextPartialPath(target, file.path))
            return false;
        struct stat info;
        if (!file.named && ::lstat(file.path, &info) != 0 && errno == ENOENT)
            return true;
        if (file.named) {
            file.fd =
                ::open(file.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
            if (file.fd >= 0)
                return true;
            if (errno != EEXIST)
                return false;
        }
    }
    errno = EEXIST;
    return false;
}

void closeNewFile(NewFile &file)
{
    const int error = errno;
    if (file.fd >= 0)
        ::close(file.fd);
    file = NewFile{};
    errno = error;
}

// Makes the new file for target: nameless where the file system allows, else under its
// partial path. False with errno (file then holds nothing).
bool createNewFile(const char *target, NewFile &file)
{
    file = NewFile{};
    if (fs_is_partial_name(target)) {
        errno = EINVAL;
        return false;
    }
    file.fd = openNameless(target);
    if (file.fd < 0 && !namelessRefused(errno))
        return false;
    file.named = file.fd < 0;
    if (!takePartialPath(target, file) || ::fstat(file.fd, &file.info) != 0) {
        closeNewFile(file);
        return false;
    }
    report(FsEvent::PartialMade, file.path);
    return true;
}

// Removes the partial name if it is still the file's: what another user put there is left
// alone. False with errno when the name could not be removed.
bool removePartialName(const NewFile &file)
{
    if (!file.named || !namesFile(file.path, file.info))
        return true;
    return unlinkName(file.path) == 0 || errno == ENOENT;
}

// Whether the open file has exactly one name; false (EMLINK) when it has more.
bool hasOneName(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    if (info.st_nlink == 1)
        return true;
    errno = EMLINK;
    return false;
}

// Closes the file and removes its partial name; nothing of it stays. Keeps errno.
void dropNewFile(NewFile &file)
{
    const int error = errno;
    if (file.fd >= 0)
        removePartialName(file);
    closeNewFile(file);
    errno = error;
}

// Gives the open file fd the name to, never replacing anything there: 0, or -1 with errno
// (EEXIST when to exists). Whatever took the file's partial name meanwhile is not named.
int linkDescriptor(int fd, const char *to)
{
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0)
        return 0;
    // Linking a descriptor itself needs a privilege; the process's own view of it does not.
    if (errno != ENOENT && errno != EPERM)
        return -1;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

// Gives from the name to, never replacing anything there: 0, or -1 with errno (EEXIST when to
// exists). Where the file system cannot rename so, a second link is made and from removed; a
// from that cannot be removed takes the link back, so that nothing has two names.
int renameNoReplace(const char *from, const char *to)
{
    if (!injected(FsOp::Rename) && ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    if (unlinkName(from) != 0) {
        removeKeepingErrno(to);
        return -1;
    }
    return 0;
}

// The whole new file is flushed, takes the name target, never replacing anything there, loses
// its partial name, and the name is flushed. The file is closed and dropped either way; on a
// failure nothing of it stays under either name. Result as fs_name_partial's.
int nameNewFile(NewFile &file, const char *target)
{
    if (!syncFile(file.fd, file.path)) {
        dropNewFile(file);
        return FSEWRITE;
    }
    if (linkDescriptor(file.fd, target) != 0) {
        const int status = errno == EEXIST ? FSEEXISTS : FSEWRITE;
        dropNewFile(file);
        return status;
    }
    report(FsEvent::Named, target);
    // A name not yet on stable storage could vanish with the power: no stored file yet. Nor is
    // a file that keeps a second name, its own partial name or one that took it away.
    if (!removePartialName(file) || !hasOneName(file.fd) || !syncFolderOf(target)) {
        removeKeepingErrno(target);
        dropNewFile(file);
        return FSEWRITE;
    }
    closeNewFile(file);
    return FSOK;
}

// The files that fs_create_partial made and holds, free where fd is -1.
std::array<NewFile, FS_PARTIALS_HELD> held;

NewFile *heldFile(const char *partial)
{
    if (partial == nullptr || partial[0] == '\0')
        return nullptr;
    for (NewFile &file : held) {
        if (file.fd >= 0 && std::strcmp(file.path, partial) == 0)
            return &file;
    }
    return nullptr;
}

NewFile *freeHeldFile()
{
    for (NewFile &file : held) {
        if (file.fd < 0)
            return &file;
    }
    errno = EMFILE;
    return nullptr;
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

// Owner of a copy: none when uid is negative; traced as fs_file_copy's own, or quietly for
// the copy inside a move.
struct CopyOwner {
    int uid;
    bool traced;
};

// Fills the new target from the source and gives it the owner. Result as fs_file_copy's.
int fillTarget(int source, int target, CopyOwner owner)
{
    if (copyBlocks(source, target) != 0)
        return -1;
    if (owner.uid >= 0) {
        if (changeOwner(target, owner.uid) != 0) {
            if (owner.traced)
                fs_log("chown error: errno=%d\n", errno);
            return -2;
        }
        if (owner.traced)
            fs_log("chown ok\n");
    }
    return 0;
}

// A new file beside a target, dropped when it goes out of scope unless it took its name.
class PartialFile {
public:
    explicit PartialFile(const char *target) { createNewFile(target, file_); }
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;
    ~PartialFile() { dropNewFile(file_); }
    bool ok() const { return file_.fd >= 0; }
    int fd() const { return file_.fd; }
    // The file takes the name target as fs_name_partial gives it; the same result.
    int name(const char *target) { return nameNewFile(file_, target); }

private:
    NewFile file_;
};

int destinationFailed()
{
    fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", errno, 0);
    return -1;
}

// fs_file_copy without its entry and exit lines. The copy is made as a new file beside the
// target and takes the target's name only when it is whole and on stable storage.
int copyFile(const char *source, const char *target, CopyOwner owner, long *size)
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
    if (!out.ok())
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

int tracedCopy(const char *source, const char *target, int tracedOwner, CopyOwner owner, long *size)
{
    fs_log(">file_copy: %s %s %d\n", source, target, tracedOwner);
    const int result = copyFile(source, target, owner, size);
    fs_log("<file_copy: return=%d\n", result);
    return result;
}

// Copy across file systems: the contents, with the owner, to a new target, then the source
// removed. A source that cannot be removed takes the copy back, so that the data stays in one
// place.
int copyAndRemove(const char *source, const char *target, int owner)
{
    if (tracedCopy(source, target, -1, {owner, false}, nullptr) != 0)
        return -1;
    if (unlinkName(source) != 0) {
        removeKeepingErrno(target);
        return -1;
    }
    return 0;
}

// Gives the open source the stored file's mode and the owner, before it takes its name.
bool prepareMoved(int fd, int owner)
{
    return changeMode(fd, kFileMode & ~currentUmask()) == 0 &&
           (owner < 0 || changeOwner(fd, owner) == 0);
}

// Gives the source back the mode and owner it had. Keeps errno.
void restoreMoved(int fd, const struct stat &before, int owner)
{
    const int error = errno;
    ::fchmod(fd, before.st_mode & 07777);
    if (owner >= 0)
        (void)!::fchown(fd, before.st_uid, static_cast<gid_t>(-1));
    errno = error;
}

// Whether the two paths lie in one folder, as their text tells.
bool sameFolder(const char *a, const char *b)
{
    const size_t length = folderLength(a);
    return length == folderLength(b) && std::strncmp(a, b, length) == 0;
}

// Whether target's folder lies on the file system of the opened file; true when that cannot
// be told (the rename then tells).
bool onFileSystemOf(const char *target, const struct stat &file)
{
    char dir[FS_PARTIAL_SIZE];
    struct stat info;
    return !folderOf(target, dir) || ::stat(dir, &info) != 0 || info.st_dev == file.st_dev;
}

// A move within one file system: the source, opened without following a link and without
// waiting, gets mode and owner on its descriptor, then is renamed. A name at the target that
// is not the opened file (the source was swapped meanwhile) is given back.
int moveFile(const char *source, const char *target, int owner)
{
    Fd file(::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat before;
    if (!file.ok() || ::fstat(file.get(), &before) != 0)
        return -1;
    if (!S_ISREG(before.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    report(FsEvent::MoveOpened, source);
    if (!onFileSystemOf(target, before))
        return copyAndRemove(source, target, owner);
    if (!prepareMoved(file.get(), owner) || !syncFile(file.get(), source)) {
        restoreMoved(file.get(), before, owner);
        return -1;
    }
    if (renameNoReplace(source, target) != 0) {
        restoreMoved(file.get(), before, owner);
        return errno == EXDEV ? copyAndRemove(source, target, owner) : -1;
    }
    report(FsEvent::Named, target);
    // Moved only once the name at the target is the opened file (not one swapped in for the
    // source meanwhile), and the new name and the old name's end outlive a power cut.
    const bool swapped = !namesFile(target, before);
    if (swapped)
        errno = ESTALE;
    if (swapped || !syncFolderOf(target) ||
        (!sameFolder(source, target) && !syncFolderOf(source))) {
        renameNoReplace(target, source);
        restoreMoved(file.get(), before, owner);
        return -1;
    }
    return 0;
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
    partial[0] = '\0';
    NewFile *file = freeHeldFile();
    if (file == nullptr || !createNewFile(target, *file))
        return FSEWRITE;
    std::snprintf(partial, FS_PARTIAL_SIZE, "%s", file->path);
    return 0;
}

int fs_partial_fd(const char *partial)
{
    const NewFile *file = heldFile(partial);
    return file != nullptr ? file->fd : -1;
}

int fs_drop_partial(const char *partial)
{
    NewFile *file = heldFile(partial);
    if (file == nullptr)
        return -1;
    dropNewFile(*file);
    return 0;
}

int fs_name_partial(const char *partial, const char *target)
{
    NewFile *file = heldFile(partial);
    int status = FSEWRITE;
    if (file == nullptr)
        errno = EBADF;
    else
        status = nameNewFile(*file, target);
    if (status != FSOK)
        fs_log("cannot name %s, errno %d\n", target, errno);
    return status;
}

bool fs_is_partial_name(const char *path)
{
    return isPartialName(path);
}

int fs_file_copy(const char *source, const char *target, int owner, long *size)
{
    return tracedCopy(source, target, owner, {owner, true}, size);
}

int fs_file_move(const char *source, const char *target, int owner)
{
    fs_log(">file_move: %s %s %d\n", source, target, owner);
    const int result = moveFile(source, target, owner);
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
    // A held partial file goes with its descriptor; it may have no name to remove.
    if (fs_drop_partial(path) != 0 && ::unlink(path) != 0) {
        fs_log("failed to delete file, errno %d, NetWareErrno %d\n", errno, 0);
        result = -1;
    }
    fs_log("<file_delete: return=%d\n", result);
    return result;
}

void fs_TestFail(FsOp op, int nth, int error)
{
    faults[static_cast<size_t>(op)] = {nth, error};
}

void fs_TestWatch(void (*watch)(FsEvent event, const char *path))
{
    watcher = watch;
}

const dirent *fs_read_entry(DIR *dir)
{
    errno = 0;
    return injected(FsOp::ReadDir) ? nullptr : readdir(dir);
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
