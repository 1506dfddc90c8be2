// Trace and error log: the one diagnostic channel of the programs and their libraries.
// Trace lines go to a trace file while the trace is on (from process start, "/tmp/dmslog"
// unless a program names another file); error lines always reach the system log and, while
// the trace is on, the trace file too. A trace line reads
//   HH:MM:SS  PID NNNN | <indent><mark>text
// where a format that begins with ">" opens a level ("{ ", two blanks deeper afterwards) and
// one that begins with "<" closes one ("} ", two blanks shallower). Single-threaded; the state
// is process-wide. No operation reports a failure.
#pragma once

// Longest trace-file path and system-log name kept; longer ones are cut.
constexpr int DMSLOG_NAME_MAX = 99;
// Longest error text handed to the system log; longer ones are cut there.
constexpr int DMSLOG_LINE_MAX = 255;

// Sets the trace file for every later line. Always 0.
int DMSLogFileName(const char *path);

// Sets the system-log name to the last component of path ("/usr/bin/prog" gives "prog",
// "a/b/" gives "b/"). Takes effect only if the system log has not been opened yet, i.e.
// before the first error line. Always 0.
int DMSLog_SetProcName(const char *path);

// Switches the trace off. Always 0.
int DMSLog_DebugOff();

// Switches the trace on; with a path, first sets the trace file as DMSLogFileName does.
// Always 0.
int DMSLog_DebugOn(const char *path = nullptr);

// Writes one trace line while the trace is on, else nothing. The file is opened for appending,
// written and closed for this line alone. Each control byte of the text but TAB (a line end
// or a carriage return in an argument, say) is written as "\xHH" with two lower-case hex
// digits, so that a line holds nothing of a next one; other bytes, the backslash included, are
// written as they are.
// A file that cannot be opened, is a symbolic link, is no regular file or has a second name
// drops the line and uses up no line number, as does a line longer than 1024 bytes when no
// memory can be had.
void _DBGLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes one error line: to the system log (priority LOG_ERR, facility LOG_DAEMON, with the
// process id; the text at most DMSLOG_LINE_MAX characters and never read as a format), and,
// while the trace is on, as a trace line with the whole text.
void ERRLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: the nth next allocation of memory for a trace line (1: the very next) fails, as
// when no memory can be had. nth 0 cancels.
void DMSLog_TestFailAllocation(int nth);
