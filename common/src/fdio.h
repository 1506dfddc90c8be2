// Descriptor helpers shared by the libraries and eolfix: an owning descriptor, open, read and
// write calls that are repeated when a signal interrupts them (until the process is told to
// stop), and the flush of a folder.
// Header-only, so that a program or library may use them without linking the common library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace fdio {

// Set (to 1) by a signal handler that tells the process to stop, for one installed without
// SA_RESTART: from then on the calls below give up on an interrupted call (-1 or false, errno
// EINTR) instead of repeating it, so that a process blocked on a slow file or device stops at
// its next interruption. Nothing here clears it.
inline volatile sig_atomic_t stopRequested = 0;

// Whether a call that failed with errno is to be repeated.
inline bool retryAfter(int error)
{
    return error == EINTR && stopRequested == 0;
}

// Closes a descriptor when its owner goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// open(2), repeated while a signal interrupts it (opening a FIFO without O_NONBLOCK waits for
// its other end).
inline int openRetrying(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && retryAfter(errno));
    return fd;
}

// Opens path for reading without ever waiting: no wait for a FIFO's writer or a device, and
// no terminal becomes the controlling one. Reads of a regular file are not affected.
inline int openToRead(const char *path)
{
    return openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Whether the open file is a regular file (no FIFO, device, folder or socket); false also when
// fstat fails.
inline bool isRegularFile(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether info is of a regular file under one name only, so that writing it changes what no
// other name shows.
inline bool isSoleRegularFile(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Whether a and b are of one file (device and inode).
inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One read(2) of up to size bytes, repeated while a signal interrupts it: the byte count,
// 0 at the end, -1 on error.
inline ssize_t readRetrying(int fd, char *data, size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, data, size);
    } while (got < 0 && retryAfter(errno));
    return got;
}

// Reads until size bytes are in or the file ends, continuing short reads: the byte count
// (less than size only at the end), -1 on error.
inline ssize_t readFull(int fd, char *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = readRetrying(fd, data + got, size - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Writes the whole block, continuing short writes and repeating interrupted ones; false when
// a write fails.
inline bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && retryAfter(errno))
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Flushes the entries of the folder at path to stable storage, as a file's new name needs once
// the file itself is flushed; false when the folder cannot be opened or flushed.
inline bool syncDirectory(const char *path)
{
    const int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace fdio
