// Client error codes: the status codes of the document-server client library, and the current
// code with its level (0 to 3), its location (client or server) and, for a client code, its
// text from section "DMSErrors" of the ini file the ini reader currently uses (key
// "ERROR<negated code>"). The message layer's own codes (-11 to -81) are in dms_net.h; they
// never reach a caller of the public operations. Codes below ERR_SERVER_CODE_LIMIT are the
// document server's own and are passed through. Single-threaded; the state is process-wide.
#pragma once

// Client codes.
constexpr int DMS_ERR_CONNECT = -1001;        // the connection cannot be made (from -14)
constexpr int DMS_ERR_INIT = -1002;           // no session table
constexpr int DMS_ERR_COMMS = -1003;          // communication or protocol failure
constexpr int DMS_ERR_NOT_CONNECTED = -1005;  // the session's slot is not in use
constexpr int DMS_ERR_NET_INIT = -1006;       // the message layer does not start
constexpr int DMS_ERR_NO_SESSION = -1008;     // no free session slot
constexpr int DMS_ERR_BAD_SESSION = -1009;    // session id out of range, or no session table
constexpr int DMS_ERR_HOST = -1010;           // the server host cannot be found (from -11)
constexpr int DMS_ERR_SERVICE = -1011;        // the service is unusable (from -12)
constexpr int DMS_ERR_SOCKET = -1012;         // the socket cannot be created (from -13)
constexpr int DMS_ERR_FS_REFUSED = -1014;     // refusal sent in answer to a file-server request
constexpr int DMS_ERR_TOO_LONG = -1015;       // the statement does not fit in the data area

// Results of reading a reply.
constexpr int DMS_END_OF_ROW = -2002;    // no further column in this row
constexpr int DMS_NO_MORE_DATA = -2003;  // no further data, or the last reply holds none
constexpr int DMS_BAD_MODE = -2004;      // unknown reading mode

// Codes below this one come from the server; this one and all above are client codes.
constexpr int ERR_SERVER_CODE_LIMIT = -4000;
// Results of err_ErrLoc.
constexpr int ERR_LOC_CLIENT = 1;
constexpr int ERR_LOC_SERVER = 2;
// Longest text that err_Message hands out.
constexpr int ERR_MESSAGE_MAX = 80;

// Stores code and its additional information as the current error.
void err_Set(int code, int addInfo);

// Gives the stored code (0 before the first err_Set).
int err_ErrCode();

// Gives the stored additional information (0 before the first err_Set).
int err_AddInfo();

// Gives the level of the stored code, from its thousands: -999..999 give 0, -1000..-1999 1,
// -2000..-2999 2, -3000..-3999 3, -4000..-4999 1, -5000..-5999 2, -6000..-6999 3, anything
// else 1.
int err_ErrLevel();

// Gives ERR_LOC_SERVER for a stored code below ERR_SERVER_CODE_LIMIT, else ERR_LOC_CLIENT.
int err_ErrLoc();

// Gives the text of the stored code from key "ERROR%d" (the negated code) of section
// "DMSErrors" of the current ini file, or "Error Message does not exist" when the lookup
// fails for any reason. The text (at most ERR_MESSAGE_MAX characters) lives in a static
// buffer that the next call overwrites.
const char *err_Message();
