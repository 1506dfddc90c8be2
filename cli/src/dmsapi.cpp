// Client library: session table and logon, statements and result reading, error hand-out,
// NFS path mapping and the signal handler. Every session owns one connection block of the
// message layer; its buffer holds the last message sent or received on the session, and the
// header word err of that message is the session's status word.
#include "dmsapi.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <unistd.h>

#include "ctext.h"
#include "dms_net.h"
#include "error.h"
#include "ini.h"
#include "log.h"
#include "mnttab.h"
#include "util.h"

namespace {

constexpr const char *kSection = "DMSClient";
// Settings hold an ini value (at most INI_VALUE_MAX characters).
constexpr int kSettingSize = 80;
static_assert(kSettingSize >= INI_VALUE_MAX + 1, "a setting holds any ini value");
constexpr int kUserMax = 16;
constexpr int kPasswordMax = 16;
constexpr int kFieldMax = 255;
// Longest text of a refused logon kept for DMSGetError.
constexpr int kErrMessageMax = DMS_ERROR_TEXT_SIZE - 1;
// Number items of an error reply are read cut to this many characters.
constexpr int kNumberItemMax = 19;
constexpr int kDefaultBufferLen = NET_DEFAULT_BUFFER_SIZE;
constexpr const char *kDefaultService = "3513";
constexpr const char *kDefaultHost = "localhost";
constexpr const char *kDefaultUseSocket = "Never";
constexpr const char *sLibraryVersion = "4.1.0";
static_assert(sizeof("4.1.0") == DMS_VERSION_SIZE, "the version fits its buffer");
constexpr int kMountColumns = 3;
// Marks a buffer whose exchange failed: it holds no reply, whatever had arrived.
constexpr int kNoReply = 0;

struct session_Details {
    int inUse;
    char userName[kUserMax + 1];
    char password[kPasswordMax + 1];
    char hostName[kFieldMax + 1];
    char service[kFieldMax + 1];
    char altHost[kFieldMax + 1];
    char useSocket[kFieldMax + 1];
    NetConnection dmsc;
    int connected;
    int userLocked;
};

}  // namespace

static int sInitCount = 0;
static int sMaxConnections = 0;
static int sMaxBufferLen = 0;
static int sMaxSendSize = 0;
static char sServiceName[kSettingSize];
static char sHostName[kSettingSize];
static char sUseSocket[kSettingSize];
static session_Details *sSessionDetails = nullptr;
static int sErrCode = 0;
static int sAddInfo = 0;
static char sErrMessage[kErrMessageMax + 1];

// The mount table's device fields are copied here to split off the server host; a row is
// only copied once it is known to fit the data area, which is at most this large.
static std::array<char, DMS_MAX_BUFFER_LEN> sMountHost;

// AbsolutePath's buffers: the resolution's working path and link target, and the result.
static std::array<char, DMS_PATH_MAX + 1> sResolvedPath;
static std::array<char, DMS_PATH_MAX + 1> sLinkTarget;
static std::array<char, DMS_PATH_MAX + 1> sServerPath;

// Set while interruptHandler writes its trace line.
static volatile sig_atomic_t sInHandler = 0;

namespace {

// ---- recorded error and small helpers

int api_ErrSet(int code, int addInfo)
{
    sErrCode = code;
    sAddInfo = addInfo;
    return code;
}

int api_UpdateTime(session_Details *)
{
    return 0;
}

bool isBlank(const char *text)
{
    return text == nullptr || *text == '\0';
}

const char *orDefault(const char *text, const char *fallback)
{
    return isBlank(text) ? fallback : text;
}

// The next item as a number, read cut to kNumberItemMax characters; a missing item gives 0.
int32_t readNumberItem(NetConnection *conn)
{
    char item[kNumberItemMax + 1] = "";
    net_GetStr(conn, item, sizeof item);
    return leadingInt(item);
}

// The next item as text into dest (size bytes); a missing item gives the empty text.
void readTextItem(NetConnection *conn, char *dest, int size)
{
    dest[0] = '\0';
    net_GetStr(conn, dest, size);
}

int replyType(const NetConnection *conn)
{
    return conn->msg != nullptr ? conn->msg->fn : kNoReply;
}

void setStatusWord(NetConnection *conn, int status)
{
    if (conn->msg != nullptr)
        conn->msg->err = status;
}

// One request and its reply. After a failure the buffer is marked as holding no reply, so
// that a reply cut short is never read as a result.
int exchange(NetConnection *conn)
{
    const int r = net_PerformCommand(conn);
    if (r != 0 && conn->msg != nullptr)
        conn->msg->fn = kNoReply;
    return r;
}

// Closes the connection; the buffer is released even when the close fails, so that the next
// logon in the slot starts from a block that holds nothing.
void closeConnection(NetConnection *conn)
{
    net_CloseConnection(conn);
    net_free(conn);
}

// ---- session check

enum class NeverConnectedLine { Session, DataRead };

int checkSession(int32_t id, NeverConnectedLine line, session_Details **session)
{
    if (id < 1 || id > sMaxConnections || sSessionDetails == nullptr) {
        _DBGLog("Invalid session %ld", static_cast<long>(id));
        return api_ErrSet(DMS_ERR_BAD_SESSION, 0);
    }
    session_Details &s = sSessionDetails[id - 1];
    if (!s.inUse) {
        if (line == NeverConnectedLine::DataRead)
            _DBGLog("Never connected %ld", static_cast<long>(id));
        else
            _DBGLog("Session never connected %ld", static_cast<long>(id));
        return api_ErrSet(DMS_ERR_NOT_CONNECTED, 0);
    }
    *session = &s;
    return 0;
}

// ---- logon

int mapRemoteInitCode(int code)
{
    switch (code) {
    case NET_ERR_CONNECT:
        return DMS_ERR_CONNECT;
    case NET_ERR_SOCKET:
        return DMS_ERR_SOCKET;
    case NET_ERR_SERVICE:
        return DMS_ERR_SERVICE;
    case NET_ERR_HOST:
        return DMS_ERR_HOST;
    default:
        return DMS_ERR_COMMS;
    }
}

struct MountRows {
    NetConnection *conn;
    int status;
};

// Appends one NFS mount as a row (mount point, server host, server path), or stops the walk
// when the whole row does not fit, so that no partial row is ever sent.
int putMountRow(const MountEntry &entry, void *context)
{
    auto *rows = static_cast<MountRows *>(context);
    if (std::strcmp(entry.type, "nfs") != 0)
        return 0;
    const char *colon = std::strchr(entry.device, ':');
    if (colon == nullptr)
        return 0;
    const size_t hostLen = static_cast<size_t>(colon - entry.device);
    const size_t rowBytes =
        std::strlen(entry.mountPoint) + 1 + hostLen + 1 + std::strlen(colon + 1) + 1;
    NetConnection *conn = rows->conn;
    const size_t room = static_cast<size_t>(conn->bufferSize - conn->offset);
    if (rowBytes > room || hostLen >= sMountHost.size()) {
        rows->status = NET_ERR_FULL;
        return 1;
    }
    std::memcpy(sMountHost.data(), entry.device, hostLen);
    sMountHost[hostLen] = '\0';
    for (const char *cell :
         {entry.mountPoint, static_cast<const char *>(sMountHost.data()), colon + 1}) {
        if (const int r = net_PutStr(conn, cell); r != 0) {
            rows->status = r;
            return 1;
        }
    }
    return 0;
}

int api_GetMountInfo(NetConnection *conn)
{
    net_StartTbl(conn, kMountColumns);
    MountRows rows{conn, 0};
    if (mnt_ForEach(putMountRow, &rows) != 0)
        return -1;
    return rows.status;
}

int putLogonItems(NetConnection *conn, int fn, const char *userName, const char *password,
                  const char *useSocket, const char *altHost)
{
    net_SetFn(conn, fn);
    const char *items[] = {userName, password, getHostName(), "UNIX", useSocket, altHost};
    for (const char *item : items) {
        if (const int r = net_PutStr(conn, item); r != 0)
            return r;
    }
    return net_PutLong(conn, net_GetBufferSize(conn));
}

int logonReply(NetConnection *conn)
{
    const int type = replyType(conn);
    if (type == DMS_MSG_OK)
        return 0;
    if (type != DMS_MSG_ERROR) {
        _DBGLog("invalid message type %d returned", type);
        return api_ErrSet(DMS_ERR_COMMS, 0);
    }
    const int status = net_GetStatus(conn);
    readNumberItem(conn);  // the level is not used here
    const int32_t addInfo = readNumberItem(conn);
    api_ErrSet(status, addInfo);
    readTextItem(conn, sErrMessage, sizeof sErrMessage);
    return status;
}

// Steps of a logon after the connection is open. A message whose items do not all fit is
// not sent.
int sendLogon(NetConnection *conn, int fn, const char *userName, const char *password,
              const char *useSocket, const char *altHost)
{
    if (sMaxBufferLen != 0 && net_SetBufferSize(conn, sMaxBufferLen) != 0)
        return -1;
    if (sMaxSendSize != 0 && net_SetMaxSendSize(conn, sMaxSendSize) != 0)
        return -1;
    if (const int r = putLogonItems(conn, fn, userName, password, useSocket, altHost); r != 0) {
        _DBGLog("net_PutStr error %d", r);
        return api_ErrSet(DMS_ERR_COMMS, 0);
    }
    _DBGLog("getting NFS mount info");
    if (api_GetMountInfo(conn) != 0) {
        _DBGLog("failed to get mount info");
        return api_ErrSet(DMS_ERR_COMMS, 0);
    }
    if (const int r = exchange(conn); r != 0) {
        _DBGLog("net_PerformCommand error %d", r);
        return api_ErrSet(DMS_ERR_COMMS, 0);
    }
    return logonReply(conn);
}

int api_Connect(NetConnection *conn, int fn, const char *userName, const char *password,
                const char *hostName, const char *service, const char *useSocket,
                const char *altHost)
{
    if (const int r = net_RemoteInit(conn, hostName, service); r != 0) {
        _DBGLog("net_RemoteInit error %d", r);
        return api_ErrSet(mapRemoteInitCode(r), 0);
    }
    const int result = sendLogon(conn, fn, userName, password, useSocket, altHost);
    if (result != 0)
        closeConnection(conn);
    return result;
}

int api_ActivateConnection(session_Details *s)
{
    if (sSessionDetails == nullptr)
        return DMS_ERR_INIT;
    if (s->connected)
        return 0;
    _DBGLog("Attempting to reconnect session ");
    _DBGLog("User Name %s", s->userName);
    _DBGLog("Password %s", "****");
    _DBGLog("Host %s", s->hostName);
    _DBGLog("Service %s", s->service);
    const int r = api_Connect(&s->dmsc, DMS_FN_RELOGON, s->userName, s->password, s->hostName,
                              s->service, s->useSocket, s->altHost);
    if (r != 0) {
        _DBGLog("reconnect session failed status %d", r);
        return r;
    }
    s->connected = 1;
    api_UpdateTime(s);
    _DBGLog("re-connected");
    return 0;
}

int logOn(session_Details &s, const char *userName, const char *password, const char *hostName,
          const char *service, const char *useSocket, const char *altHost)
{
    const char *host = orDefault(hostName, sHostName);
    const char *serv = orDefault(service, sServiceName);
    const char *socketUse = orDefault(useSocket, sUseSocket);
    const char *second = orDefault(altHost, host);
    const int r =
        api_Connect(&s.dmsc, DMS_FN_LOGON, userName, password, host, serv, socketUse, second);
    if (r != 0)
        return r;
    s.inUse = 1;
    s.connected = 1;
    DMSStrncpy(s.userName, userName, sizeof s.userName);
    DMSStrncpy(s.password, password, sizeof s.password);
    DMSStrncpy(s.hostName, host, sizeof s.hostName);
    DMSStrncpy(s.service, serv, sizeof s.service);
    DMSStrncpy(s.useSocket, socketUse, sizeof s.useSocket);
    DMSStrncpy(s.altHost, second, sizeof s.altHost);
    api_UpdateTime(&s);
    return 0;
}

// ---- start and end

void readBufferLength()
{
    long value = 0;
    if (ini_DMSGetInt(kSection, "BufferLength", &value) == 0) {
        if (value != 0 && (value < DMS_MIN_BUFFER_LEN || value > DMS_MAX_BUFFER_LEN)) {
            _DBGLog("BufferLength <512 or >16384");
            sMaxBufferLen = kDefaultBufferLen;
        } else {
            sMaxBufferLen = static_cast<int>(value);
        }
    }
    _DBGLog("BufferLength set to %d", sMaxBufferLen);
    _DBGLog("MaxSendSize set to %d", sMaxSendSize);
}

void readDefault(const char *key, char *setting, const char *fallback, const char *warning)
{
    setting[0] = '\0';
    if (ini_DMSGetStr(kSection, key, setting) != 0) {
        _DBGLog("%s", warning);
        DMSStrncpy(setting, fallback, kSettingSize);
    }
}

// Settings and session table of a first start.
int firstStart()
{
    ini_SetEnvVarName("DMSCLIENT");
    if (sMaxConnections == 0) {
        _DBGLog("Couldn't get MaximumConnections from ini file");
        sMaxConnections = DMS_MAX_CONNECTIONS;
    }
    _DBGLog("MaximumConnections set to %d", sMaxConnections);
    readBufferLength();
    readDefault("DMSService", sServiceName, kDefaultService,
                "Warning: Couldn't get DMSService from ini file");
    readDefault("DMSHost", sHostName, kDefaultHost, "Warning: Couldn't get DMSHost from ini file");
    _DBGLog("DMSHost set to \"%s\"", sHostName);
    DMSStrncpy(sUseSocket, kDefaultUseSocket, kSettingSize);
    sSessionDetails = new (std::nothrow) session_Details[sMaxConnections]();
    if (sSessionDetails == nullptr) {
        _DBGLog("Failed to allocate session_Details structure");
        return api_ErrSet(DMS_ERR_INIT, 0);
    }
    return 0;
}

// Frees the session table once the last start is undone, tracing freedLine; before that,
// or when there is no table, does nothing.
void freeSessionTable(const char *freedLine)
{
    if (sInitCount != 0 || sSessionDetails == nullptr)
        return;
    delete[] sSessionDetails;
    sSessionDetails = nullptr;
    _DBGLog("%s", freedLine);
}

void undoStart()
{
    --sInitCount;
    freeSessionTable("session details freed");
}

// ---- statements and results

int api_FileServerCmd(NetConnection *conn)
{
    char *action = nullptr;
    if (net_NextStr(conn, &action) != 0 || std::strcmp(action, "fs_copy") != 0)
        return -1;
    net_SetFn(conn, DMS_FN_FSREPLY);
    net_PutLong(conn, DMS_ERR_FS_REFUSED);
    net_PutLong(conn, 0);
    net_PutLong(conn, 0);
    return exchange(conn) == 0 ? 0 : -1;
}

int runStatement(NetConnection *conn, const char *statement)
{
    net_SetFn(conn, DMS_FN_EXEC);
    if (net_PutStr(conn, statement) != 0)
        return api_ErrSet(DMS_ERR_TOO_LONG, 0);
    if (const int r = exchange(conn); r != 0) {
        _DBGLog("net_PerformCommand error %d", r);
        return api_ErrSet(DMS_ERR_COMMS, 0);
    }
    for (;;) {
        const int type = replyType(conn);
        if (type == DMS_MSG_OK || type == DMS_MSG_ERROR)
            return net_GetStatus(conn);
        if (type != DMS_MSG_FSREQUEST) {
            _DBGLog("invalid message type %d returned", type);
            return DMS_ERR_COMMS;
        }
        if (api_FileServerCmd(conn) != 0)
            return DMS_ERR_COMMS;
    }
}

int api_ServerFetch(NetConnection *conn)
{
    _DBGLog("server fetch");
    net_SetFn(conn, DMS_FN_FETCH);
    if (const int r = exchange(conn); r != 0) {
        _DBGLog("net_PerformCommand error %d", r);
        return DMS_ERR_COMMS;
    }
    if (const int type = replyType(conn); type != DMS_MSG_OK) {
        _DBGLog("invalid message type %d returned", type);
        return DMS_ERR_COMMS;
    }
    return 0;
}

// First item of the next batch.
int readNewBatch(NetConnection *conn, char *buffer, int size)
{
    if (const int r = api_ServerFetch(conn); r != 0)
        return r;
    const int r = net_GetStr(conn, buffer, size);
    if (r == NET_NO_MORE_ITEMS)
        return DMS_NO_MORE_DATA;
    if (r != 0) {
        _DBGLog("net_GetStr error %d", r);
        return DMS_ERR_COMMS;
    }
    return 0;
}

int readNextItem(NetConnection *conn, char *buffer, int size)
{
    const int r = net_GetStr(conn, buffer, size);
    if (r == NET_NO_MORE_ITEMS)
        return readNewBatch(conn, buffer, size);
    if (r != 0) {
        _DBGLog("net_GetStr error %d", r);
        return DMS_ERR_COMMS;
    }
    return 0;
}

int readNextRow(NetConnection *conn, char *buffer, int size)
{
    const int r = net_GetNextRow(conn, buffer, size);
    if (r == NET_NO_MORE_ITEMS)
        return readNewBatch(conn, buffer, size);
    if (r != 0) {
        _DBGLog("net_GetNextRow error %d", r);
        return DMS_ERR_COMMS;
    }
    return 0;
}

int readData(NetConnection *conn, int mode, char *buffer, int size)
{
    if (replyType(conn) != DMS_MSG_OK)
        return DMS_NO_MORE_DATA;
    switch (mode) {
    case DMS_NEXT_ITEM:
        return readNextItem(conn, buffer, size);
    case DMS_NEXT_ROW:
        return readNextRow(conn, buffer, size);
    case DMS_NEXT_COL:
        return net_GetNextCol(conn, buffer, size) == 0 ? 0 : DMS_END_OF_ROW;
    default:
        return DMS_BAD_MODE;
    }
}

// ---- error hand-out

session_Details *liveSession(int32_t id)
{
    if (sSessionDetails == nullptr || id < 1 || id > sMaxConnections)
        return nullptr;
    session_Details &s = sSessionDetails[id - 1];
    return s.inUse && s.connected ? &s : nullptr;
}

void copyErrorText(char *text, const char *source)
{
    DMSStrncpy(text, source, DMS_ERROR_TEXT_SIZE);
}

void sessionError(NetConnection *conn, int32_t *code, int32_t *level, char *text, int32_t *addInfo)
{
    const int status = net_GetStatus(conn);
    err_Set(status, 0);
    *code = status;
    if (err_ErrLoc() == ERR_LOC_CLIENT) {
        copyErrorText(text, err_Message());
        *addInfo = 0;
        *level = err_ErrLevel();
    } else if (replyType(conn) == DMS_MSG_ERROR) {
        *level = readNumberItem(conn);
        *addInfo = readNumberItem(conn);
        readTextItem(conn, text, DMS_ERROR_TEXT_SIZE);
    }
    setStatusWord(conn, 0);
}

void recordedError(int32_t *code, int32_t *level, char *text, int32_t *addInfo)
{
    err_Set(sErrCode, sAddInfo);
    *code = sErrCode;
    *addInfo = sAddInfo;
    *level = err_ErrLevel();
    copyErrorText(text, err_ErrLoc() == ERR_LOC_CLIENT ? err_Message() : sErrMessage);
    api_ErrSet(0, 0);
}

// ---- path mapping

// Reads the first prefixLen characters of the working path as a link into sLinkTarget.
// Gives the target's length, 0 or -1 when the prefix is no link, or DMS_PATH_MAX + 1 when
// the target is longer than the limit.
ssize_t readPrefixLink(size_t prefixLen)
{
    char *work = sResolvedPath.data();
    const char kept = work[prefixLen];
    work[prefixLen] = '\0';
    const ssize_t n = readlink(work, sLinkTarget.data(), sLinkTarget.size());
    work[prefixLen] = kept;
    if (n > DMS_PATH_MAX)
        return DMS_PATH_MAX + 1;
    if (n >= 0)
        sLinkTarget[static_cast<size_t>(n)] = '\0';
    return n;
}

// Puts the link target in place of the prefix (a relative target joined to the prefix's
// directory). Gives false, with the working path unchanged, when the result is too long.
bool replacePrefix(size_t prefixLen, size_t targetLen)
{
    const char *work = sResolvedPath.data();
    size_t dirLen = 0;
    if (sLinkTarget[0] != '/') {
        for (size_t i = 0; i < prefixLen; ++i)
            if (work[i] == '/')
                dirLen = i + 1;
    }
    const size_t restLen = std::strlen(work + prefixLen);
    if (dirLen + targetLen + restLen > static_cast<size_t>(DMS_PATH_MAX))
        return false;
    std::array<char, DMS_PATH_MAX + 1> joined;
    std::memcpy(joined.data(), work, dirLen);
    std::memcpy(joined.data() + dirLen, sLinkTarget.data(), targetLen);
    std::memcpy(joined.data() + dirLen + targetLen, work + prefixLen, restLen + 1);
    sResolvedPath = joined;
    return true;
}

// path is at most DMS_PATH_MAX characters long.
const char *api_ResolveLinks(const char *path)
{
    std::strcpy(sResolvedPath.data(), path);
    int links = 0;
    size_t pos = 0;
    for (;;) {
        const char *work = sResolvedPath.data();
        const char *slash = std::strchr(work + pos, '/');
        const size_t prefixLen =
            slash != nullptr ? static_cast<size_t>(slash - work) : std::strlen(work);
        const ssize_t n = readPrefixLink(prefixLen);
        if (n <= 0) {
            if (slash == nullptr)
                return work;
            pos = prefixLen + 1;
            continue;
        }
        ++links;
        if (n > DMS_PATH_MAX || links > DMS_MAX_LINKS ||
            !replacePrefix(prefixLen, static_cast<size_t>(n))) {
            std::strcpy(sResolvedPath.data(), path);
            return sResolvedPath.data();
        }
        pos = 0;
    }
}

struct Mapping {
    const char *path;
    long best;
    bool tooLong;
};

int mapMountEntry(const MountEntry &entry, void *context)
{
    auto *m = static_cast<Mapping *>(context);
    const size_t n = std::strlen(entry.mountPoint);
    if (static_cast<long>(n) <= m->best || std::strcmp(entry.type, "nfs") != 0)
        return 0;
    if (std::strncmp(m->path, entry.mountPoint, n) != 0)
        return 0;
    if (m->path[n] != '/' && m->path[n] != '\0')
        return 0;
    const char *rest = m->path + n;
    const size_t deviceLen = std::strlen(entry.device);
    const size_t restLen = std::strlen(rest);
    m->best = static_cast<long>(n);
    m->tooLong = deviceLen + restLen > static_cast<size_t>(DMS_PATH_MAX);
    if (!m->tooLong) {
        std::memcpy(sServerPath.data(), entry.device, deviceLen);
        std::memcpy(sServerPath.data() + deviceLen, rest, restLen + 1);
    }
    return 0;
}

// path is at most DMS_PATH_MAX characters long and not in sServerPath.
const char *api_ServerPath(const char *path)
{
    std::strcpy(sServerPath.data(), path);
    Mapping m{path, -1, false};
    mnt_ForEach(mapMountEntry, &m);
    if (m.tooLong)
        sServerPath[0] = '\0';
    return sServerPath.data();
}

}  // namespace

// ---- public operations: start, end, sessions

int DMSInit()
{
    _DBGLog("DMSInit");
    ++sInitCount;
    int result = sInitCount == 1 ? firstStart() : 0;
    if (result == 0 && net_InitLib() != 0)
        result = api_ErrSet(DMS_ERR_NET_INIT, 0);
    if (result == 0)
        std::signal(SIGPIPE, SIG_IGN);
    else
        undoStart();
    _DBGLog("DMSInit exiting");
    return result;
}

int DMSDeInit()
{
    _DBGLog("DMSDeInit");
    if (sInitCount > 0)
        --sInitCount;
    net_DeInitLib();
    _DBGLog("DMSDeInit - Library De-initialised");
    for (int32_t id = 1; sSessionDetails != nullptr && id <= sMaxConnections; ++id) {
        if (!sSessionDetails[id - 1].inUse)
            continue;
        _DBGLog("DMSDeInit - Connection not disconnected - Id %ld", static_cast<long>(id));
        int32_t forced = id;
        DMSDisconnect(&forced);
        _DBGLog("FORCED DISCONNECTION COMPLETE");
    }
    freeSessionTable("DMSDeInit - Session Details freed");
    _DBGLog("DMSDeInit exit");
    return 0;
}

int DMSConnect(int32_t *sessionId, const char *userName, const char *password)
{
    _DBGLog("DMSConnect");
    const int r = DMSConnectHost(sessionId, userName, password, nullptr, nullptr, nullptr, nullptr);
    _DBGLog("DMSConnect exiting");
    return r;
}

int DMSConnectHost(int32_t *sessionId, const char *userName, const char *password,
                   const char *hostName, const char *service, const char *useSocket,
                   const char *altHost)
{
    _DBGLog("DMSConnectHost");
    int lCount = 1;
    while (lCount <= sMaxConnections &&
           (sSessionDetails == nullptr || sSessionDetails[lCount - 1].inUse))
        ++lCount;
    int result = 0;
    if (lCount > sMaxConnections) {
        _DBGLog("no available DMS Connections");
        result = api_ErrSet(DMS_ERR_NO_SESSION, 0);
    } else {
        *sessionId = lCount;
        _DBGLog("Session Id - Stored %ld, and lCount %ld", static_cast<long>(*sessionId),
                static_cast<long>(lCount));
        result = logOn(sSessionDetails[lCount - 1], userName, password, hostName, service,
                       useSocket, altHost);
    }
    if (result != 0)
        *sessionId = 0;
    _DBGLog("Session Id - Stored %ld, and lCount %ld", static_cast<long>(*sessionId),
            static_cast<long>(lCount));
    _DBGLog("DMSConnectHost Exiting");
    return result;
}

int DMSDisconnect(int32_t *sessionId)
{
    _DBGLog("DMSDisconnect ");
    session_Details *s = nullptr;
    if (const int r = checkSession(*sessionId, NeverConnectedLine::Session, &s); r != 0)
        return r;
    s->inUse = 0;
    if (s->connected) {
        s->connected = 0;
        closeConnection(&s->dmsc);
    }
    *sessionId = 0;
    _DBGLog("DMSDisconnect - normal exit");
    api_ErrSet(0, 0);
    return 0;
}

int DMSUserLock(int32_t *sessionId)
{
    _DBGLog("DMSUserLock");
    session_Details *s = nullptr;
    if (const int r = checkSession(*sessionId, NeverConnectedLine::Session, &s); r != 0)
        return r;
    s->userLocked = 1;
    _DBGLog("DMSUserLock exited");
    return 0;
}

int DMSUserUnLock(int32_t *sessionId)
{
    _DBGLog("DMSUserUnLock");
    session_Details *s = nullptr;
    if (const int r = checkSession(*sessionId, NeverConnectedLine::Session, &s); r != 0)
        return r;
    s->userLocked = 0;
    _DBGLog("DMSUserUnLock exit");
    return 0;
}

int DMSGetVersion(char *buffer)
{
    std::memcpy(buffer, sLibraryVersion, DMS_VERSION_SIZE);
    return 0;
}

// ---- public operations: statements, results, errors

int DMSExec(int32_t *sessionId, const char *statement)
{
    _DBGLog("DMSExec entered - session id %ld", static_cast<long>(*sessionId));
    session_Details *s = nullptr;
    if (const int r = checkSession(*sessionId, NeverConnectedLine::Session, &s); r != 0)
        return r;
    if (const int r = api_ActivateConnection(s); r != 0) {
        _DBGLog("api_ActivateConnection Failed");
        return api_ErrSet(r, 0);
    }
    const int status = runStatement(&s->dmsc, statement);
    setStatusWord(&s->dmsc, status);
    api_UpdateTime(s);
    _DBGLog("DMSExec exited %d", status);
    return status;
}

int DMSGetData(int32_t *sessionId, int mode, char *buffer, int size)
{
    _DBGLog("DMSGetData entered");
    session_Details *s = nullptr;
    if (const int r = checkSession(*sessionId, NeverConnectedLine::DataRead, &s); r != 0)
        return r;
    if (const int r = api_ActivateConnection(s); r != 0)
        return r;
    const int result = readData(&s->dmsc, mode, buffer, size);
    setStatusWord(&s->dmsc, result);
    api_UpdateTime(s);
    return result;
}

int DMSGetError(int32_t *sessionId, int32_t *code, int32_t *level, char *text, int32_t *addInfo)
{
    _DBGLog("DMSGetError entered");
    if (session_Details *s = liveSession(*sessionId); s != nullptr)
        sessionError(&s->dmsc, code, level, text, addInfo);
    else
        recordedError(code, level, text, addInfo);
    return 0;
}

// ---- public operations: path mapping and signal handler

const char *AbsolutePath(const char *path)
{
    if (std::strlen(path) > static_cast<size_t>(DMS_PATH_MAX)) {
        sServerPath[0] = '\0';
        return sServerPath.data();
    }
    return api_ServerPath(api_ResolveLinks(path));
}

void interruptHandler(int sig)
{
    const int savedErrno = errno;
    // A second signal that arrives while the first one's line is being written skips its
    // line: the trace writer must not be entered again from within itself.
    if (sInHandler == 0) {
        sInHandler = 1;
        _DBGLog("client received unexpected signal: %d", sig);
        sInHandler = 0;
    }
    std::signal(sig, SIG_DFL);
    // The handler may run with its own signal blocked; the default action must happen now.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    kill(getpid(), sig);
    std::signal(sig, interruptHandler);
    errno = savedErrno;
}
