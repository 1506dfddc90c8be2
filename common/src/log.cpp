#include "log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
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

// "HH:MM:SS" of now, recomputed only when the second changes: a trace line costs one clock
// read, not a time-zone conversion.
const char *clockText()
{
    static time_t cachedSecond = -1;
    static char cachedText[16] = "";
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

// Writes value's decimal digits right-aligned in at least `width` columns, filled with `fill`,
// ending just before `end`; returns where they begin.
char *putNumber(char *end, unsigned value, int width, char fill)
{
    char *p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (end - p < width)
        *--p = fill;
    return p;
}

// Time, pid (5 columns), number (4 digits, zero-padded), bar, indentation and mark, as
// "%s %5d %04d | %*s%s" would print them. Like snprintf: returns the whole length and writes
// the terminated prefix only when it fits in room bytes.
int formatPrefix(char *out, size_t room, int number, int depth, const char *mark)
{
    char numbers[32];
    char *end = numbers + sizeof numbers;
    char *p = putNumber(end - 7, static_cast<unsigned>(number), 4, '0');
    std::memcpy(end - 7, " | ", 3);
    *--p = ' ';
    p = putNumber(p, static_cast<unsigned>(procid::processId()), 5, ' ');
    *--p = ' ';
    const char *clock = clockText();
    size_t clockLength = strlen(clock), numbersLength = static_cast<size_t>(end - 4 - p);
    size_t markLength = strlen(mark), blanks = static_cast<size_t>(std::max(depth, 0));
    size_t total = clockLength + numbersLength + blanks + markLength;
    if (total < room) {
        char *q = out;
        q = std::copy_n(clock, clockLength, q);
        q = std::copy_n(p, numbersLength, q);
        q = std::fill_n(q, blanks, ' ');
        q = std::copy_n(mark, markLength, q);
        *q = '\0';
    }
    return static_cast<int>(total);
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

// The whole line with its line end: in `stack` when it fits, else in `heap`.
__attribute__((format(printf, 6, 0))) std::string_view buildLine(char (&stack)[kLineRoom],
                                                                 std::string &heap, int number,
                                                                 int depth, const char *mark,
                                                                 const char *format, va_list args)
{
    va_list retry;
    va_copy(retry, args);
    size_t prefix =
        static_cast<size_t>(std::max(formatPrefix(stack, kLineRoom, number, depth, mark), 0));
    size_t text = prefix < kLineRoom ? formatInto(stack + prefix, kLineRoom - prefix, format, args)
                                     : kLineRoom;
    if (prefix + text + 1 < kLineRoom) {
        va_end(retry);
        stack[prefix + text] = '\n';
        return {stack, prefix + text + 1};
    }
    heap.resize(prefix + 1);
    formatPrefix(heap.data(), prefix + 1, number, depth, mark);
    va_list measure;
    va_copy(measure, retry);
    text = formatInto(nullptr, 0, format, measure);
    va_end(measure);
    heap.resize(prefix + text + 1);
    formatInto(heap.data() + prefix, text + 1, format, retry);
    va_end(retry);
    heap[prefix + text] = '\n';
    return heap;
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
    std::string heap;
    std::string_view line = buildLine(stack, heap, msgNo + 1, depth, mark,
                                      kind == LineKind::plain ? format : format + 1, args);
    bool written = writeWhole(fd, line.data(), line.size());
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
