// wfnotify: the workflow notification mailer; see wfnotify.h.
#include "wfnotify.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "dmsapi.h"
#include "dmsutils.h"
#include "ini.h"
#include "shquote.h"
#include "util.h"

namespace {

// Logon settings in the "DMSSERVER" file.
constexpr const char *kLogonSection = "Mailer";
constexpr const char *kLogonUserKey = "LogonUser";
constexpr const char *kLogonPasswordKey = "LogonPassword";
constexpr const char *kDefaultLogonUser = "DMS";

constexpr const char *kMessageSection = "MailMessages";
constexpr const char *kOverdueRun = "wfoverdue";

constexpr const char *sMsgTypeName[WF_MSGTYPE_COUNT] = {
    "TaskAcc", "TaskRej",  "StageCmpl", "InitOvd", "AppTask",
    "DisTask", "TaskCanx", "WflowCanx", "RecOvd",
};

constexpr const char *kAddressStatement = "List User(MailAddress) where UserName = %s";
constexpr const char *scmd = "hack unix x ='date +%Y%m%d000000'";
constexpr const char *kTaskStatement =
    "List TaskInstance(WflowInstId,TaskInstId,UserName)     \twhere Status='S' and DueDate < '%s'";
constexpr const char *kInitiatorStatement =
    "List WorkflowInstance(UserName,NfyTaskOvd) where WflowInstId = %s";

// Message types of the overdue run: to the task's user and to the workflow's initiator.
constexpr const char *kUserOverdueType = "9";
constexpr const char *kInitiatorOverdueType = "4";

int32_t session = 0;
int32_t *sess = &session;
// The statement that dmsExec runs; callers fill it first. Preparing the next statement overwrites
// it.
char currCmd[WF_STMT_MAX + 1];
// Holds one item at a time: each next_item call, and the error text in dmsExec, replaces the
// previous content. Copy a value out before reading on.
char buf[WF_ITEM_MAX + 1];
int err = 0;

// Set by GetOverdueList and read by MailOverDueTasks. The number of entries is not kept here but
// passed along as count.
OverdueEntry *OverdueList = nullptr;

// --- small helpers ---------------------------------------------------------------------

// Copies src into dest of size bytes, cut to fit.
void copyCut(char *dest, const char *src, size_t size)
{
    DMSStrncpy(dest, src, static_cast<int>(size));
}

bool isDigits(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// The text with every single quote doubled, for use between the quotes of a literal.
std::string doubleQuotes(std::string_view value)
{
    std::string doubled;
    for (char c : value) {
        doubled += c;
        if (c == '\'')
            doubled += '\'';
    }
    return doubled;
}

// Runs one shell step; a command longer than WF_CMD_MAX is not run. Gives 0, or -1 after
// printing the failed command line.
int runStep(const std::string &cmd)
{
    if (cmd.size() <= static_cast<size_t>(WF_CMD_MAX)) {
        // Our own lines must precede whatever the started program prints.
        fflush(stdout);
        if (system(cmd.c_str()) == 0)
            return 0;
    }
    printf("Error with command '%.*s'\n", WF_CMD_MAX, cmd.c_str());
    return -1;
}

// The next item of the current result into buf. Gives 0, or -1 after the read-failure line.
int nextItem()
{
    err = DMSGetData(sess, DMS_NEXT_ITEM, buf, sizeof buf);
    if (err != 0) {
        printf("nextData failed with %d\n", err);
        return -1;
    }
    return 0;
}

// Runs the statement in currCmd, reads its row and column counts and then its first item
// into buf. Gives 0, or -1 after the line of the step that failed.
int execToFirstItem()
{
    int rows = 0;
    int cols = 0;
    if (dmsExec() != 0 || dmsGetRowsCols(&rows, &cols) != 0)
        return -1;
    return nextItem();
}

// The type's number when atoi of the argument lies in 1..9, else 0 after the unknown-type line.
int messageType(const char *msgType)
{
    int type = atoi(msgType);
    if (type >= 1 && type <= WF_MSGTYPE_COUNT)
        return type;
    printf("Unknown Message Type '%s'\n", msgType);
    return 0;
}

int readMessageText(const std::string &key, char *value)
{
    if (ini_DMSGetStr(kMessageSection, key.c_str(), value) == 0)
        return 0;
    printf("Cannot find entry '%s' in section '%s' of ini-file\n", key.c_str(), kMessageSection);
    return -1;
}

// The five shell steps of one mail, stopping at the first that fails.
int sendMail(const char *address, const char *subject, const char *text, const char *wflowInstId,
             const char *taskInstId, const char *msgType)
{
    const std::string attachment = std::string("[MailAttach]\nMsgType=") + msgType +
                                   "\nWflowInstId=" + wflowInstId + "\nTaskInstId=" + taskInstId;
    const std::string steps[] = {
        "echo " + shellQuote(text) + " > message.tmp",
        "echo " + shellQuote(attachment) + " > attach.dma",
        "eolfix attach.dma attach.dma",
        "docmailer " + shellQuote(address) + " " + shellQuote(subject) + " message.tmp attach.dma",
        "rm -f message.tmp attach.dma",
    };
    for (const std::string &step : steps) {
        if (runStep(step) != 0)
            return -1;
    }
    return 0;
}

void readLogonSettings(char *user, char *password)
{
    ini_SetEnvVarName("DMSSERVER");
    if (ini_DMSGetStr(kLogonSection, kLogonUserKey, user) != 0)
        strcpy(user, kDefaultLogonUser);
    if (ini_DMSGetStr(kLogonSection, kLogonPasswordKey, password) != 0)
        password[0] = '\0';
}

}  // namespace

// --- one mail ----------------------------------------------------------------------------

int process(const char *runName, const char *wflowInstId, const char *taskInstId,
            const char *msgType, const char *userName)
{
    char user[INI_VALUE_MAX + 1];
    char password[INI_VALUE_MAX + 1];
    readLogonSettings(user, password);
    DMSInit();
    int rc = DMSConnect(sess, user, password);
    explicit_bzero(password, sizeof password);
    printf("tried to connect, return %ld\n", static_cast<long>(rc));
    if (rc != 0) {
        DMSDeInit();
        exit(1);
    }
    int result = strcmp(runName, kOverdueRun) == 0
                     ? MailOverDue()
                     : MailWorkflow(wflowInstId, taskInstId, msgType, userName);
    DMSDisconnect(sess);
    DMSDeInit();
    return result;
}

int MailWorkflow(const char *wflowInstId, const char *taskInstId, const char *msgType,
                 const char *userName)
{
    if (messageType(msgType) == 0)
        return -1;
    return MailWorkflowTask(wflowInstId, taskInstId, msgType, userName) == 0 ? 0 : -1;
}

int MailWorkflowTask(const char *wflowInstId, const char *taskInstId, const char *msgType,
                     const char *userName)
{
    char address[WF_ADDRESS_MAX + 1];
    if (SimpleSelect(kAddressStatement, du_AddQuotes(userName), address) != 0)
        return -1;
    char subject[WF_TEXT_MAX + 1];
    char text[WF_TEXT_MAX + 1];
    if (read_ini_file(msgType, subject, text) != 0)
        return -1;
    return sendMail(address, subject, text, wflowInstId, taskInstId, msgType);
}

int read_ini_file(const char *msgType, char *subject, char *text)
{
    int type = messageType(msgType);
    if (type == 0)
        return -1;
    const std::string name = sMsgTypeName[type - 1];
    ini_SetEnvVarName("DMSSERVER");
    if (readMessageText(name + "Subj", subject) != 0)
        return -1;
    return readMessageText(name + "Msg", text);
}

// --- statements ----------------------------------------------------------------------------

int SimpleSelect(const char *format, const char *argument, char *result)
{
    if (snprintf(currCmd, sizeof currCmd, format, argument) > WF_STMT_MAX)
        return -1;
    if (execToFirstItem() != 0)
        return -1;
    copyCut(result, buf, WF_ADDRESS_MAX + 1);
    return 0;
}

// Runs currCmd and leaves its result as the current one, to be read with dmsGetRowsCols and then
// next_item.
int dmsExec()
{
    err = DMSExec(sess, currCmd);
    if (err == 0)
        return 0;
    int32_t code = err;
    int32_t level = 0;
    int32_t info = 0;
    // Emptied first, so that the line below does not show an item left from an earlier result when
    // no error text is stored.
    buf[0] = '\0';
    DMSGetError(sess, &code, &level, buf, &info);
    printf("(level %d) err %d \"%s\" (info %d)\n", static_cast<int>(level), static_cast<int>(code),
           buf, static_cast<int>(info));
    return -1;
}

int dmsGetRowsCols(int *rows, int *cols)
{
    if (nextItem() != 0)
        return -1;
    *rows = atoi(buf);
    if (nextItem() != 0)
        return -1;
    *cols = atoi(buf);
    return 0;
}

// --- the overdue run -----------------------------------------------------------------------

int MailOverDue()
{
    int count = 0;
    // The list is complete before the first mail goes out, so a failure while collecting it sends
    // nothing.
    if (GetOverdueList(&count) != 0)
        return -1;
    return MailOverDueTasks(count) == 0 ? 0 : -1;
}

int GetOverdueList(int *count)
{
    char date[WF_DATE_LEN + 1];
    if (GetDate(date) != 0)
        return -1;
    const std::string literal = doubleQuotes(date);
    snprintf(currCmd, sizeof currCmd, kTaskStatement, literal.c_str());
    int rows = 0;
    int cols = 0;
    if (dmsExec() != 0 || dmsGetRowsCols(&rows, &cols) != 0)
        return -1;
    if (rows > 0)
        OverdueList = new (std::nothrow) OverdueEntry[static_cast<size_t>(rows)]();
    if (rows < 0 || (rows > 0 && OverdueList == nullptr)) {
        printf("alloc of OverDueList failed\n");
        return -1;
    }
    // Every task row is read before the first initiator statement replaces the result.
    for (int i = 0; i < rows; i++) {
        OverdueEntry &entry = OverdueList[i];
        if (nextItem() != 0)
            return -1;
        copyCut(entry.WflowInstId, buf, sizeof entry.WflowInstId);
        if (nextItem() != 0)
            return -1;
        copyCut(entry.TaskInstId, buf, sizeof entry.TaskInstId);
        if (nextItem() != 0)
            return -1;
        copyCut(entry.UserName, buf, sizeof entry.UserName);
    }
    for (int i = 0; i < rows; i++) {
        OverdueEntry &entry = OverdueList[i];
        if (GetInitiator(entry.WflowInstId, entry.initiator, entry.NfyTaskOvd) != 0)
            return -1;
    }
    *count = rows;
    return 0;
}

int GetDate(char *date)
{
    copyCut(currCmd, scmd, sizeof currCmd);
    if (execToFirstItem() != 0)
        return -1;
    copyCut(date, buf, WF_DATE_LEN + 1);
    return 0;
}

int GetInitiator(const char *wflowInstId, char *initiator, char *notifyFlag)
{
    if (!isDigits(wflowInstId)) {
        printf("Invalid workflow instance id '%s'\n", wflowInstId);
        return -1;
    }
    snprintf(currCmd, sizeof currCmd, kInitiatorStatement, wflowInstId);
    if (execToFirstItem() != 0)
        return -1;
    copyCut(initiator, buf, WF_USER_MAX + 1);
    if (nextItem() != 0)
        return -1;
    copyCut(notifyFlag, buf, WF_FLAG_MAX + 1);
    return 0;
}

int MailOverDueTasks(int count)
{
    for (int i = 0; i < count; i++) {
        const OverdueEntry &entry = OverdueList[i];
        if (MailWorkflowTask(entry.WflowInstId, entry.TaskInstId, kUserOverdueType,
                             entry.UserName) != 0)
            return -1;
        if (strcmp(entry.NfyTaskOvd, "Y") == 0 &&
            MailWorkflowTask(entry.WflowInstId, entry.TaskInstId, kInitiatorOverdueType,
                             entry.initiator) != 0)
            return -1;
    }
    return 0;
}

// --- the program -------------------------------------------------------------------------

int main(int argc, char **argv)
{
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    if (strcmp(name, kOverdueRun) == 0)
        return process(kOverdueRun, "", "", "", "") == 0 ? 0 : 1;
    if (argc != 5) {
        printf("Usage '%s WflowInstId TaskInstId MsgType UserName'\n", name);
        return 1;
    }
    char wflowInstId[WF_ID_MAX + 1];
    char taskInstId[WF_ID_MAX + 1];
    char msgType[WF_MSGTYPE_MAX + 1];
    char userName[WF_USER_MAX + 1];
    copyCut(wflowInstId, argv[1], sizeof wflowInstId);
    copyCut(taskInstId, argv[2], sizeof taskInstId);
    copyCut(msgType, argv[3], sizeof msgType);
    copyCut(userName, argv[4], sizeof userName);
    return process("wfnotify", wflowInstId, taskInstId, msgType, userName) == 0 ? 0 : 1;
}
