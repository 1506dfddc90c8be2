#include "log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "procid.h"
#include "util.h"

static constexpr int kNameSize = DMSLOG_NAME_MAX + 1;

static char logFileName[kNameSize] = "/tmp/dmslog";
static char sProcName[kNameSize] = "Tarnwell";
static char gDebugOn = 1;

static char logOpened = 0;
static int indent = 0;
static int msgNo = 0;
static char lineBuffer[DMSLOG_LINE_MAX + 1];
// openlog keeps the pointer it is given: the name is frozen here so that a later
// DMSLog_SetProcName cannot change it under the open system log.
static char openedName[kNameSize];

namespace {

enum class LineKind { plain, entry, exit };

LineKind kindOf(const char *format)
{
    if (format[0] == '>')
        return LineKind::entry;
    if (format[0] == '<')
        return LineKind::exit;
    return LineKind::plain;
}

__attribute__((format(printf, 1, 0))) void sendToSystemLog(const char *format, va_list args)
{
    if (!logOpened) {
        DMSStrncpy(openedName, sProcName, kNameSize);
        openlog(openedName, LOG_PID, LOG_DAEMON);
        logOpened = 1;
    }
    vsnprintf(lineBuffer, sizeof lineBuffer, format, args);
    syslog(LOG_ERR, "%s", lineBuffer);
}

// Room for a whole trace line on the stack; a longer line is built on the heap instead.
constexpr size_t kLineRoom = 1024;

// Room for the clock text with its terminating NUL.
constexpr size_t kClockRoom = 16;

// "HH:MM:SS" of now, recomputed only when the second changes: a trace line costs one clock
// read, not a time-zone conversion.
const char *clockText()
{
    static time_t cachedSecond = -1;
    static char cachedText[kClockRoom] = "";
    time_t now = time(nullptr);
    if (now != cachedSecond) {
        struct tm local;
        cachedText[0] = '\0';
        if (localtime_r(&now, &local) != nullptr)
            strftime(cachedText, sizeof cachedText, "%H:%M:%S", &local);
        cachedSecond = now;
    }
    return cachedText;
}

// Digits of the widest number that putNumber writes.
constexpr size_t kDigitsMax = std::numeric_limits<unsigned>::digits10 + 1;

// Appends value in decimal, right-aligned in at least width columns filled with fill, as
// "%5d" (fill ' ') or "%04d" (fill '0') prints a number that is not negative; gives the end.
char *putNumber(char *out, unsigned value, size_t width, char fill)
{
    char digits[kDigitsMax];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (count < width)
        out = std::fill_n(out, width - count, fill);
    return std::reverse_copy(digits, digits + count, out);
}

// Fields 1 to 4 of a line, "%s %5d %04d | " of the clock, the process id and the line number.
constexpr size_t kPidColumns = 5;
constexpr size_t kNumberDigits = 4;
constexpr std::string_view kBar = " | ";
constexpr size_t kHeadRoom = kClockRoom + 1 + kDigitsMax + 1 + kDigitsMax + kBar.size();

// Everything before a line's text: the head (fields 1 to 4), depth blanks and the mark.
struct Prefix {
    char head[kHeadRoom];
    size_t headLength;
    size_t depth;
    std::string_view mark;

    size_t length() const { return headLength + depth + mark.size(); }
};

// The prefix of the line numbered `number`, at `depth` blanks, with `mark` ("" for none).
Prefix makePrefix(int number, int depth, std::string_view mark)
{
    Prefix prefix;
    const char *clock = clockText();
    char *end = std::copy_n(clock, strlen(clock), prefix.head);
    *end++ = ' ';
    end = putNumber(end, static_cast<unsigned>(procid::processId()), kPidColumns, ' ');
    *end++ = ' ';
    end = putNumber(end, static_cast<unsigned>(number), kNumberDigits, '0');
    end = std::copy(kBar.begin(), kBar.end(), end);
    prefix.headLength = static_cast<size_t>(end - prefix.head);
    prefix.depth = static_cast<size_t>(std::max(depth, 0));
    prefix.mark = mark;
    return prefix;
}

// Writes the whole prefix to out; gives the end.
char *putPrefix(char *out, const Prefix &prefix)
{
    out = std::copy_n(prefix.head, prefix.headLength, out);
    out = std::fill_n(out, prefix.depth, ' ');
    return std::copy(prefix.mark.begin(), prefix.mark.end(), out);
}

bool writeWhole(int fd, const char *line, size_t length)
{
    return write(fd, line, length) == static_cast<ssize_t>(length);
}

// Like vsnprintf; a text without conversions is copied without a formatting pass.
__attribute__((format(printf, 3, 0))) size_t formatInto(char *out, size_t room, const char *format,
                                                        va_list args)
{
    if (std::strchr(format, '%') == nullptr) {
        size_t length = std::strlen(format);
        if (room > 0) {
            size_t copied = std::min(length, room - 1);
            std::memcpy(out, format, copied);
            out[copied] = '\0';
        }
        return length;
    }
    int length = vsnprintf(out, room, format, args);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

// Writes the prefix and as much of the text as fits in size bytes (more than the prefix's
// length), with the line end after it, and gives the whole line's length: the line stands
// complete in out when that length is at most size.
__attribute__((format(printf, 4, 0))) size_t
formatLine(char *out, size_t size, const Prefix &prefix, const char *format, va_list args)
{
    char *text = putPrefix(out, prefix);
    const size_t room = size - prefix.length();
    const size_t textLength = formatInto(text, room, format, args);
    // The line end takes the place of the text's terminating NUL.
    text[std::min(textLength, room - 1)] = '\n';
    return prefix.length() + textLength + 1;
}

// The whole line with its line end: in `stack` when it fits, else in `heap`; empty when it
// does not fit and no memory can be had. The text is formatted, or only measured when the
// prefix alone fills the stack, once; a line too long for the stack takes one pass more.
__attribute__((format(printf, 4, 0))) std::string_view buildLine(char (&stack)[kLineRoom],
                                                                 std::unique_ptr<char[]> &heap,
                                                                 const Prefix &prefix,
                                                                 const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    size_t length;
    if (prefix.length() < kLineRoom)
        length = formatLine(stack, kLineRoom, prefix, format, args);
    else
        length = prefix.length() + formatInto(nullptr, 0, format, args) + 1;
    std::string_view line;
    if (length <= kLineRoom) {
        line = {stack, length};
    } else {
        heap.reset(new (std::nothrow) char[length]);
        if (heap) {
            formatLine(heap.get(), length, prefix, format, again);
            line = {heap.get(), length};
        }
    }
    va_end(again);
    return line;
}

// One trace line: built whole, then appended with a single write so that lines of several
// processes sharing the file never interleave. Numbering and indentation move only when the
// line reached the file.
__attribute__((format(printf, 1, 0))) void writeTraceLine(const char *format, va_list args)
{
    int fd = open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    LineKind kind = kindOf(format);
    int depth = indent;
    if (kind == LineKind::exit)
        depth = depth >= 2 ? depth - 2 : 0;
    const char *mark = kind == LineKind::entry ? "{ " : kind == LineKind::exit ? "} " : "";
    char stack[kLineRoom];
    std::unique_ptr<char[]> heap;
    std::string_view line = buildLine(stack, heap, makePrefix(msgNo + 1, depth, mark),
                                      kind == LineKind::plain ? format : format + 1, args);
    bool written = !line.empty() && writeWhole(fd, line.data(), line.size());
    close(fd);
    if (!written)
        return;
    ++msgNo;
    indent = kind == LineKind::entry ? depth + 2 : depth;
}

__attribute__((format(printf, 2, 0))) int vDMSLog(int mode, const char *format, va_list args)
{
    if (mode == 0) {
        va_list forSyslog;
        va_copy(forSyslog, args);
        sendToSystemLog(format, forSyslog);
        va_end(forSyslog);
    }
    if (gDebugOn)
        writeTraceLine(format, args);
    return 0;
}

}  // namespace

int DMSLogFileName(const char *path)
{
    DMSStrncpy(logFileName, path ? path : "", kNameSize);
    return 0;
}

int DMSLog_SetProcName(const char *path)
{
    DMSStrncpy(sProcName, utl_Basename(path), kNameSize);
    return 0;
}

int DMSLog_DebugOff()
{
    gDebugOn = 0;
    return 0;
}

int DMSLog_DebugOn(const char *path)
{
    if (path != nullptr)
        DMSLogFileName(path);
    gDebugOn = 1;
    return 0;
}

void _DBGLog(const char *format, ...)
{
    if (!gDebugOn)
        return;
    va_list args;
    va_start(args, format);
    vDMSLog(1, format, args);
    va_end(args);
}

void ERRLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vDMSLog(0, format, args);
    va_end(args);
}
