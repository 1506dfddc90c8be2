// Descriptor helpers shared inside the file-server library: an owning descriptor and a write
// of a whole block. Header-only; not part of the library's interface.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace fsio {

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

// Writes the whole block, continuing short writes and repeating interrupted ones; false when
// a write fails.
inline bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace fsio
