// Document-server client library: up to DMS_MAX_CONNECTIONS sessions per process, each a
// logon of one user on one connection of the message layer. A session is named by the
// number of its slot (1 to DMS_MAX_CONNECTIONS), which the library writes into the caller's
// signed 32-bit id variable at logon and sets to 0 at logoff and at a failed logon. On a
// session the caller runs one command-language statement at a time (DMSExec) and reads its
// result item by item, row by row or column by column (DMSGetData); DMSGetError hands out
// the code, level, text and additional information of the last failure. AbsolutePath maps a
// local path to its NFS server form; interruptHandler is a signal handler for programs.
// Settings come from section "DMSClient" of the ini file named by "DMSCLIENT".
// Every operation writes plain trace lines; no trace line shows a password.
// Single-threaded: no operation may be entered while another one runs.
#pragma once

#include <cstdint>

#include "error.h"

// Function codes of the requests.
constexpr int DMS_FN_LOGON = -101;
constexpr int DMS_FN_EXEC = -102;
constexpr int DMS_FN_FETCH = -103;
constexpr int DMS_FN_FSREPLY = -104;
constexpr int DMS_FN_RELOGON = -106;

// Reply types.
constexpr int DMS_MSG_OK = -203;
constexpr int DMS_MSG_ERROR = -204;
constexpr int DMS_MSG_FSREQUEST = -206;

// Reading modes of DMSGetData.
constexpr int DMS_NEXT_ITEM = -101;
constexpr int DMS_NEXT_ROW = -102;
constexpr int DMS_NEXT_COL = -103;

// Number of session slots.
constexpr int DMS_MAX_CONNECTIONS = 5;
// Data-area sizes that "BufferLength" may set; anything else outside gives the default.
constexpr int DMS_MIN_BUFFER_LEN = 512;
constexpr int DMS_MAX_BUFFER_LEN = 16384;
// Bytes a DMSGetVersion buffer needs.
constexpr int DMS_VERSION_SIZE = 6;
// Bytes a DMSGetError text buffer needs; the text is at most DMS_ERROR_TEXT_SIZE - 1 long.
constexpr int DMS_ERROR_TEXT_SIZE = 80;
// Longest path that AbsolutePath takes, produces or hands out.
constexpr int DMS_PATH_MAX = 1023;
// Most link replacements while one path is resolved.
constexpr int DMS_MAX_LINKS = 100;

// Starts the library (reference counted). The first start reads the settings ("BufferLength"
// 512 to 16384, else 1400 for the connections' data area; "DMSService", default "3513";
// "DMSHost", default "localhost"), allocates the session table and ignores SIGPIPE for the
// whole process; later starts only raise the count. Gives 0, DMS_ERR_INIT when the table
// cannot be allocated, or DMS_ERR_NET_INIT when the message layer does not start; after a
// failure the count is as before.
int DMSInit();

// Ends one start: logs off (DMSDisconnect) every session still in use, in slot order, at
// every call, and frees the session table when the count reaches 0. The count never falls
// below 0. Always 0.
int DMSDeInit();

// DMSConnectHost with the default host, service, socket-use text and second host.
int DMSConnect(int32_t *sessionId, const char *userName, const char *password);

// Logs userName on with password in the lowest free slot. An absent or empty host, service
// or socket-use text takes the default; an absent or empty second host takes the host.
// Gives 0 with the slot number in *sessionId; else *sessionId is 0, the slot stays free, and
// the result is DMS_ERR_NO_SESSION (no free slot, or the library is not started),
// DMS_ERR_HOST, DMS_ERR_SERVICE, DMS_ERR_SOCKET, DMS_ERR_CONNECT, DMS_ERR_COMMS (a failed
// exchange, a reply of another type, a mount table that cannot be read, or a logon message
// that does not fit the data area), -1 (the connection cannot take the configured buffer
// size; not recorded), or the status word of the server's refusal. A refusal whose status
// word is 0 is a successful logon. The failure is recorded for DMSGetError. The user name
// and password are stored cut to 16 characters, the other texts to 255.
int DMSConnectHost(int32_t *sessionId, const char *userName, const char *password,
                   const char *hostName, const char *service, const char *useSocket,
                   const char *altHost);

// Logs the session off: closes its connection (no message goes to the server), sets
// *sessionId to 0 and clears the recorded error. Gives 0, DMS_ERR_BAD_SESSION (id out of
// range, or no session table) or DMS_ERR_NOT_CONNECTED (slot not in use), both recorded.
int DMSDisconnect(int32_t *sessionId);

// Set or clear the session's user-lock flag. Give 0, DMS_ERR_BAD_SESSION or
// DMS_ERR_NOT_CONNECTED, both recorded.
int DMSUserLock(int32_t *sessionId);
int DMSUserUnLock(int32_t *sessionId);

// Copies the library version "4.1.0" into buffer (DMS_VERSION_SIZE bytes). Always 0.
int DMSGetVersion(char *buffer);

// Runs one statement and takes its reply; a file-server request "fs_copy" that the server
// sends first is refused, any other one is left unanswered. Gives the status word of the
// reply (0 for success; a server error code after an error reply, whose items DMSGetError
// reads), DMS_ERR_BAD_SESSION, DMS_ERR_NOT_CONNECTED, DMS_ERR_TOO_LONG (the statement with
// its NUL does not fit the data area: at most 1399 characters by default), or DMS_ERR_COMMS
// (failed exchange, unanswered file-server request, reply of another type). The result is
// also the session's status word. After a failure DMSGetData gives DMS_NO_MORE_DATA.
int DMSExec(int32_t *sessionId, const char *statement);

// Reads the next part of the last result into buffer (size bytes, at least 1), cut to
// size - 1 characters: mode DMS_NEXT_ITEM the next item, DMS_NEXT_ROW the first column of
// the next table row (both ask the server for the next batch when the items at hand are used
// up), DMS_NEXT_COL the next column of the current row (never asks). Gives 0,
// DMS_END_OF_ROW, DMS_NO_MORE_DATA (no further item, or the last reply holds no data),
// DMS_BAD_MODE, DMS_ERR_COMMS (the fetch failed), DMS_ERR_BAD_SESSION or
// DMS_ERR_NOT_CONNECTED (both recorded). The result is also the session's status word.
int DMSGetData(int32_t *sessionId, int mode, char *buffer, int size);

// Hands out the last failure: on a logged-on session the session's status word (then 0),
// else the library's recorded error (then cleared). *code and *addInfo get the code and its
// additional information, *level its level, text (DMS_ERROR_TEXT_SIZE bytes) its text: from
// section "DMSErrors" for a client code, for a server code the server's own text (of the
// error reply, or of the last refused logon). A server code on a session whose last reply is
// no error reply leaves *level, text and *addInfo untouched. Always 0.
int DMSGetError(int32_t *sessionId, int32_t *code, int32_t *level, char *text, int32_t *addInfo);

// Maps a local path to the form under which its NFS server knows it: every symbolic link on
// the path is resolved component by component from the shortest prefix, the walk starting
// over after each replacement; a link target that does not begin with "/" is taken relative
// to the link's directory. More than DMS_MAX_LINKS replacements (a cycle), or a replacement
// longer than DMS_PATH_MAX, leave the path unresolved. Then the longest NFS mount point that
// the path lies under is replaced by the mount's device field ("host:path"); a path under no
// NFS mount comes back as it is. A path given, or a mapped result, longer than DMS_PATH_MAX
// gives the empty text. The result lives in a static buffer that the next call overwrites.
const char *AbsolutePath(const char *path);

// Signal handler for any signal a program chooses: traces "client received unexpected
// signal: N", lets the signal take its default action on the process (ending it, if that is
// the default) and then installs itself again. A signal that arrives while the handler
// writes its line gets no line of its own. The line goes through the trace writer, which is
// not async-signal-safe: install the handler only for signals that the program does not
// expect while it is inside the trace writer or the memory allocator.
void interruptHandler(int sig);
