#include "log.h"

#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

#include "procid.h"
#include "traceline.h"
#include "util.h"

static constexpr int kNameSize = DMSLOG_NAME_MAX + 1;

static char logFileName[kNameSize] = "/tmp/dmslog";
static char sProcName[kNameSize] = "Tarnwell";
static char gDebugOn = 1;

static char logOpened = 0;
static int indent = 0;
static int msgNo = 0;
// Countdown of the allocation seam, DMSLog_TestFailAllocation.
static int failAllocation = 0;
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

// Fields 1 to 4 of a line, the columns before its depth blanks and mark.
struct Head {
    char text[kHeadRoom];
    size_t length;
};

// Fields 1 to 4 of the line numbered `number`.
Head makeHead(int number)
{
    Head head;
    const char *clock = clockText();
    char *end = std::copy_n(clock, strlen(clock), head.text);
    *end++ = ' ';
    end = putNumber(end, static_cast<unsigned>(procid::processId()), kPidColumns, ' ');
    *end++ = ' ';
    end = putNumber(end, static_cast<unsigned>(number), kNumberDigits, '0');
    end = std::copy(kBar.begin(), kBar.end(), end);
    head.length = static_cast<size_t>(end - head.text);
    return head;
}

// One trace line: built whole, then appended with a single write so that lines of several
// processes sharing the file never interleave. Numbering and indentation move only when the
// line reached the file.
__attribute__((format(printf, 1, 0))) void writeTraceLine(const char *format, va_list args)
{
    const fdio::Fd fd = traceline::openTraceFile(logFileName);
    if (!fd.ok())
        return;
    LineKind kind = kindOf(format);
    int depth = indent;
    if (kind == LineKind::exit)
        depth = depth >= 2 ? depth - 2 : 0;
    const char *mark = kind == LineKind::entry ? "{ " : kind == LineKind::exit ? "} " : "";
    const Head head = makeHead(msgNo + 1);
    const traceline::Prefix prefix{{head.text, head.length}, static_cast<size_t>(depth), mark};
    traceline::LineBuilder builder(failAllocation);
    std::string_view line = builder.build(prefix, traceline::LineEnd::added,
                                          kind == LineKind::plain ? format : format + 1, args);
    if (line.empty() || !traceline::writeLine(fd.get(), line))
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

void DMSLog_TestFailAllocation(int nth)
{
    failAllocation = nth;
}
