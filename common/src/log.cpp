#include "log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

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

LineKind kindOf(const char *format) {
  if (format[0] == '>') return LineKind::entry;
  if (format[0] == '<') return LineKind::exit;
  return LineKind::plain;
}

void sendToSystemLog(const char *format, va_list args) {
  if (!logOpened) {
    DMSStrncpy(openedName, sProcName, kNameSize);
    openlog(openedName, LOG_PID, LOG_DAEMON);
    logOpened = 1;
  }
  vsnprintf(lineBuffer, sizeof lineBuffer, format, args);
  syslog(LOG_ERR, "%s", lineBuffer);
}

__attribute__((format(printf, 2, 0))) void appendFormatted(std::string &out,
                                                           const char *format,
                                                           va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return;
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(length) + 1);
  vsnprintf(out.data() + start, static_cast<size_t>(length) + 1, format, args);
  out.pop_back();
}

__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatted(out, format, args);
  va_end(args);
}

std::string linePrefix(int number, int depth) {
  char clock[16] = "";
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::string line;
  appendf(line, "%s %5d", clock, static_cast<int>(getpid()));
  appendf(line, " %04d | ", number);
  appendf(line, "%*s", depth, "");
  return line;
}

bool writeWhole(int fd, const std::string &line) {
  return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// One trace line: built whole, then appended with a single write so that lines of several
// processes sharing the file never interleave. Numbering and indentation move only when the
// line reached the file.
__attribute__((format(printf, 1, 0))) void writeTraceLine(const char *format, va_list args) {
  int fd = open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  LineKind kind = kindOf(format);
  int depth = indent;
  if (kind == LineKind::exit) depth = depth >= 2 ? depth - 2 : 0;
  std::string line = linePrefix(msgNo + 1, depth);
  if (kind == LineKind::plain) {
    appendFormatted(line, format, args);
  } else {
    line += kind == LineKind::entry ? "{ " : "} ";
    appendFormatted(line, format + 1, args);
  }
  line += '\n';
  bool written = writeWhole(fd, line);
  close(fd);
  if (!written) return;
  ++msgNo;
  indent = kind == LineKind::entry ? depth + 2 : depth;
}

__attribute__((format(printf, 2, 0))) int vDMSLog(int mode, const char *format, va_list args) {
  if (mode == 0) {
    va_list forSyslog;
    va_copy(forSyslog, args);
    sendToSystemLog(format, forSyslog);
    va_end(forSyslog);
  }
  if (gDebugOn) writeTraceLine(format, args);
  return 0;
}

}  // namespace

int DMSLogFileName(const char *path) {
  DMSStrncpy(logFileName, path ? path : "", kNameSize);
  return 0;
}

int DMSLog_SetProcName(const char *path) {
  DMSStrncpy(sProcName, utl_Basename(path), kNameSize);
  return 0;
}

int DMSLog_DebugOff() {
  gDebugOn = 0;
  return 0;
}

int DMSLog_DebugOn(const char *path) {
  if (path != nullptr) DMSLogFileName(path);
  gDebugOn = 1;
  return 0;
}

void _DBGLog(const char *format, ...) {
  if (!gDebugOn) return;
  va_list args;
  va_start(args, format);
  vDMSLog(1, format, args);
  va_end(args);
}

void ERRLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vDMSLog(0, format, args);
  va_end(args);
}
