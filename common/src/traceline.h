// The line core of both trace writers: one trace line formatted, made safe and appended to a
// trace file with one write. A writer supplies its own prefix (its columns, the depth in blanks
// and a mark) and a printf format; the core formats the text, writes each control byte of it
// but TAB as "\xHH" (two lower-case hex digits) so that no traced string can end the line,
// begin another or overwrite it on a terminal, and appends the line only to a regular file
// with one name, never through a symbolic link. A TAB stays, as it ends no line and the
// statements that the database layer traces hold some; so does a backslash, so that a text
// without other control bytes comes out exactly as formatted. Header-only, so that the
// file-server library can use it without linking the common library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "fdio.h"

namespace traceline {

// Room for a whole line, and for a formatted text, on the stack; a longer one is built on the
// heap.
constexpr size_t kStackRoom = 1024;

// Never through a symbolic link, never waiting for a FIFO's reader, never taking a terminal;
// O_NONBLOCK changes nothing for a regular file.
constexpr int kOpenFlags =
    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kFileMode = 0666;

// Bytes that stand for one control byte: a backslash, "x" and two hex digits.
constexpr size_t kEscapeLength = 4;

// Whether a trace line may go into the open file fd: a regular file under one name. A FIFO,
// device or folder is never written, nor a file with a second name, through which the line
// would reach another file too.
inline bool isTraceFile(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && fdio::isSoleRegularFile(info);
}

// The trace file at path, opened for appending and created when missing. A descriptor that is
// not ok() when the file cannot be opened or is no trace file (isTraceFile); what stands under
// the name is then unchanged.
inline fdio::Fd openTraceFile(const char *path)
{
    const int fd = ::open(path, kOpenFlags, kFileMode);
    if (fd >= 0 && isTraceFile(fd))
        return fdio::Fd(fd);
    if (fd >= 0)
        ::close(fd);
    return fdio::Fd(-1);
}

// Appends the line with a single write, so that lines of processes sharing the file never
// mix; false unless the whole line was written.
inline bool writeLine(int fd, std::string_view line)
{
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Whether c is written escaped: a control byte other than TAB.
constexpr bool isEscaped(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// Length of text once each byte that isEscaped is escaped.
inline size_t escapedLength(std::string_view text)
{
    const auto controls = static_cast<size_t>(std::count_if(text.begin(), text.end(), isEscaped));
    return text.size() + controls * (kEscapeLength - 1);
}

// Writes text to out with each byte that isEscaped escaped; gives the end.
inline char *putEscaped(char *out, std::string_view text)
{
    constexpr std::string_view kHex = "0123456789abcdef";
    for (const char c : text) {
        if (!isEscaped(c)) {
            *out++ = c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xf];
    }
    return out;
}

// Everything before a line's text: the writer's columns, depth blanks, then a mark ("" for
// none).
struct Prefix {
    std::string_view head;
    size_t blanks = 0;
    std::string_view mark;

    size_t length() const { return head.size() + blanks + mark.size(); }
};

// Where a line's end comes from: the writer adds it after the text, or the text brings it as
// its last byte (a text without one gets none).
enum class LineEnd { added, fromText };

// Builds one line at a time in its own buffers: on the stack, or on the heap for a longer
// line. A line for which no memory can be had is not built at all, so a writer drops it whole
// rather than write a part that the next line would continue.
class LineBuilder {
public:
    // failAllocation is the writer's test seam: when it counts down to 0 here, that allocation
    // fails as if no memory could be had.
    explicit LineBuilder(int &failAllocation) : failAllocation_(failAllocation) {}
    LineBuilder(const LineBuilder &) = delete;
    LineBuilder &operator=(const LineBuilder &) = delete;

    // The whole line: prefix, the escaped text formatted from format and args, and the line
    // end as `end` says. Empty when no memory can be had. Valid until the next build or the
    // builder's end.
    __attribute__((format(printf, 4, 0))) std::string_view build(const Prefix &prefix, LineEnd end,
                                                                 const char *format, va_list args)
    {
        std::string_view text = formatText(format, args);
        if (text.data() == nullptr)
            return {};
        // Only the text's last byte may end the line; every other line end in it is escaped.
        const bool ends = end == LineEnd::added || text.ends_with('\n');
        if (end == LineEnd::fromText && ends)
            text.remove_suffix(1);
        const size_t length = prefix.length() + escapedLength(text) + (ends ? 1 : 0);
        char *line = room(line_, heapLine_, length);
        if (line == nullptr)
            return {};
        char *out = std::copy(prefix.head.begin(), prefix.head.end(), line);
        out = std::fill_n(out, prefix.blanks, ' ');
        out = std::copy(prefix.mark.begin(), prefix.mark.end(), out);
        out = putEscaped(out, text);
        if (ends)
            *out = '\n';
        return {line, length};
    }

private:
    using Stack = std::array<char, kStackRoom>;

    // Room for size bytes: the stack buffer when they fit, else a fresh heap block; nullptr
    // when no memory can be had.
    char *room(Stack &stack, std::unique_ptr<char[]> &heap, size_t size)
    {
        if (size <= stack.size())
            return stack.data();
        if (failAllocation_ > 0 && --failAllocation_ == 0)
            return nullptr;
        heap.reset(new (std::nothrow) char[size]);
        return heap.get();
    }

    // The text as vsnprintf formats it; a format without conversions is the text itself, with
    // no formatting pass. A text too long for the stack is formatted once more on the heap;
    // its data() is null when no memory can be had for it.
    __attribute__((format(printf, 2, 0))) std::string_view formatText(const char *format,
                                                                      va_list args)
    {
        if (std::strchr(format, '%') == nullptr)
            return format;
        va_list again;
        va_copy(again, args);
        const int counted = std::vsnprintf(text_.data(), text_.size(), format, args);
        const size_t length = static_cast<size_t>(std::max(counted, 0));
        const char *text = text_.data();
        if (length >= text_.size()) {
            char *heap = room(text_, heapText_, length + 1);
            if (heap != nullptr)
                std::vsnprintf(heap, length + 1, format, again);
            text = heap;
        }
        va_end(again);
        return text != nullptr ? std::string_view(text, length) : std::string_view();
    }

    int &failAllocation_;
    Stack text_;
    Stack line_;
    std::unique_ptr<char[]> heapText_;
    std::unique_ptr<char[]> heapLine_;
};

}  // namespace traceline
