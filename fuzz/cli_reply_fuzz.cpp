// Client library against fuzzed document-server replies: DMSInit, DMSConnect (the logon
// reply), then statements with DMSExec and their results with DMSGetData (with the fetches
// that it makes), DMSGetError after each failure, DMSDisconnect and DMSDeInit. Every message
// the library sends starts the next reply of the input. The logon's connect goes to a
// listener of this process on 127.0.0.1 that no byte ever crosses: the message layer's send
// and recv are replaced by the script.
//
// Setup byte: low 2 bits pick the "BufferLength" setting (none, 512, 16384, out of range);
// bit 2 logs on through DMSConnectHost with every text given. Plan byte: 0 reads as the mailer
// does (next item, 256 bytes); else it seeds the statements, modes and buffer sizes.
#include "check.h"
#include "reply_stream.h"

#include "dms_net.h"
#include "dmsapi.h"
#include "log.h"
#include "mnttab.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzz::require;

constexpr const char *kBufferSettings[] = {"", "BufferLength=512\n", "BufferLength=16384\n",
                                           "BufferLength=100\n"};
constexpr int kSettingCount = 4;
constexpr int kReadSizes[] = {1, 2, 20, 256};
constexpr int kModes[] = {DMS_NEXT_ITEM, DMS_NEXT_ROW, DMS_NEXT_COL, 0};
constexpr int kMaxStatements = 8;
constexpr int kMaxReads = 64;
constexpr int kMailerReadSize = 256;
constexpr uint8_t kConnectHostBit = 0x04;

struct Setting {
    std::string dir;
    std::string iniPaths[kSettingCount];
    std::string mountTable;
    int listenFd = -1;
};

Setting sSetting;

// The mailer's two kinds of statement, and one that fills the default data area.
const std::string kStatements[] = {
    "List User(MailAddress) where UserName = 'jdoe'",
    "hack unix x ='date +%Y%m%d'",
    std::string(NET_DEFAULT_BUFFER_SIZE - 1, 'x'),
};

void writeFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
            "set-up file written");
    close(fd);
}

int listenOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    require(fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
                listen(fd, 64) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0,
            "loopback listener");
    sSetting.listenFd = fd;
    return ntohs(address.sin_port);
}

// Connections that logons opened are accepted and closed at once.
void dropConnections()
{
    for (int fd; (fd = accept4(sSetting.listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(fd);
}

void removeSetting()
{
    for (const std::string &path : sSetting.iniPaths)
        unlink(path.c_str());
    unlink(sSetting.mountTable.c_str());
    rmdir(sSetting.dir.c_str());
}

void makeSetting()
{
    sSetting.dir = fuzz::makeTempFolder("cli_reply");
    const std::string port = std::to_string(listenOnLoopback());
    for (int i = 0; i < kSettingCount; ++i) {
        sSetting.iniPaths[i] = sSetting.dir + "/client" + std::to_string(i) + ".ini";
        writeFile(sSetting.iniPaths[i], "[DMSClient]\nDMSHost=127.0.0.1\nDMSService=" + port +
                                            "\n" + kBufferSettings[i] +
                                            "[DMSErrors]\nERROR1003=Communication error\n"
                                            "ERROR2003=No more data\n");
    }
    sSetting.mountTable = sSetting.dir + "/mounts";
    writeFile(sSetting.mountTable, "srv1:/export/home /home nfs rw 0 0\n"
                                   "/dev/sda1 / ext4 rw 0 0\n"
                                   "srv2:/data /mnt/data nfs4 rw 0 0\n");
    mnt_TestSetTablePath(sSetting.mountTable.c_str());
    std::atexit(removeSetting);
}

void checkError(int32_t *id)
{
    int32_t code = 1;
    int32_t level = 0;
    int32_t addInfo = 0;
    const auto text = std::make_unique<char[]>(DMS_ERROR_TEXT_SIZE);
    text[0] = '\0';
    require(DMSGetError(id, &code, &level, text.get(), &addInfo) == 0, "DMSGetError gives 0");
    require(std::strlen(text.get()) < DMS_ERROR_TEXT_SIZE, "an error text fits its buffer");
}

bool endsReading(int rc)
{
    return rc == DMS_NO_MORE_DATA || rc == DMS_ERR_COMMS;
}

void readResult(int32_t *id, fuzz::Prng *plan)
{
    for (int k = 0; k < kMaxReads; ++k) {
        const int mode = plan != nullptr ? kModes[plan->below(std::size(kModes))] : DMS_NEXT_ITEM;
        const int size =
            plan != nullptr ? kReadSizes[plan->below(std::size(kReadSizes))] : kMailerReadSize;
        const auto buffer = std::make_unique<char[]>(static_cast<size_t>(size));
        buffer[0] = '\0';
        const int rc = DMSGetData(id, mode, buffer.get(), size);
        require(rc == 0 || rc == DMS_END_OF_ROW || rc == DMS_NO_MORE_DATA || rc == DMS_BAD_MODE ||
                    rc == DMS_ERR_COMMS,
                "DMSGetData on a live session gives data, an end or a failed fetch");
        require(rc != DMS_BAD_MODE || mode == 0, "only an unknown mode is refused");
        require(std::strlen(buffer.get()) < static_cast<size_t>(size), "an item fits the buffer");
        if (rc != 0)
            checkError(id);
        if (endsReading(rc))
            return;
    }
}

int logOn(int32_t *id, bool withHost)
{
    if (!withHost)
        return DMSConnect(id, "DMS", "secret");
    return DMSConnectHost(id, "DMS", "secret", "127.0.0.1", nullptr, "Never", "althost");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DMSLog_DebugOn("/dev/null");
    makeSetting();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::ServerScript script = fuzz::parseScript(data, size);
    fuzz::Prng planChoices(script.plan);
    fuzz::Prng *plan = script.plan != 0 ? &planChoices : nullptr;
    setenv("DMSCLIENT", sSetting.iniPaths[script.setup % kSettingCount].c_str(), 1);
    require(DMSInit() == 0, "DMSInit gives 0");
    fuzz::serveScript(script, fuzz::Turn::BySend);

    int32_t id = -1;
    const int logon = logOn(&id, (script.setup & kConnectHostBit) != 0);
    dropConnections();
    require(logon == 0 ? id == 1 : id == 0, "the session id is the slot, or 0 after a failure");
    if (logon != 0) {
        checkError(&id);
    } else {
        for (int k = 0; k < kMaxStatements && fuzz::repliesLeft() > 0; ++k) {
            const size_t index = plan != nullptr ? plan->below(std::size(kStatements)) : 0;
            if (DMSExec(&id, kStatements[index].c_str()) != 0)
                checkError(&id);
            readResult(&id, plan);
        }
        checkError(&id);
        require(DMSDisconnect(&id) == 0 && id == 0, "DMSDisconnect ends the session");
    }
    fuzz::stopServing();
    DMSDeInit();
    return 0;
}
