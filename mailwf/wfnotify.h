// wfnotify: the workflow notification mailer. One run logs on to the document server with the
// logon settings of the "DMSSERVER" ini file (section "Mailer", keys "LogonUser", default
// "DMS", and "LogonPassword", default empty), sends one mail of one of the nine message types
// to one user, or, started by the bare name "wfoverdue", mails every overdue workflow task to
// its user and, when the workflow asks for it, to the workflow's initiator; then it logs off.
// A mail is built in the files "message.tmp" and "attach.dma" of the current directory and
// handed to `docmailer` through the Bourne shell; every value from outside stands in single
// quotes in the command line. Everything the mailer prints goes to standard output.
// Single-threaded; the module state (session, statement, item buffer) is process-wide.
#pragma once

// Argument bounds of the single-mail run: longer arguments are cut.
constexpr int WF_ID_MAX = 10;
constexpr int WF_MSGTYPE_MAX = 10;
constexpr int WF_USER_MAX = 16;
// Longest mail address, subject and text kept.
constexpr int WF_ADDRESS_MAX = 64;
constexpr int WF_TEXT_MAX = 255;
// Longest shell command line: the command buffer holds 255 bytes.
constexpr int WF_CMD_MAX = 254;
// Longest statement, and longest result item read (the item buffer holds 1000 bytes).
constexpr int WF_STMT_MAX = 999;
constexpr int WF_ITEM_MAX = 999;
// Number of message types; type n's ini keys are its name followed by "Subj" and "Msg".
constexpr int WF_MSGTYPE_COUNT = 9;
// Length of a date from the server: YYYYMMDD followed by six zeros.
constexpr int WF_DATE_LEN = 14;
// Longest notify flag kept: "Y" asks for the initiator's mail.
constexpr int WF_FLAG_MAX = 1;

// One overdue task; each field holds its cell cut to the field's width.
struct OverdueEntry {
    char WflowInstId[WF_ID_MAX + 1];
    char TaskInstId[WF_ID_MAX + 1];
    char UserName[WF_USER_MAX + 1];
    char initiator[WF_USER_MAX + 1];
    char NfyTaskOvd[WF_FLAG_MAX + 1];
};

// One run: logon, MailOverDue when runName is "wfoverdue", else MailWorkflow with the four
// texts, then logoff whatever the mail gave. Prints "tried to connect, return N" with the
// logon's status; after a failed logon it ends the process with exit status 1. Gives 0 when
// the mail, or every mail of the overdue run, was sent, else -1.
int process(const char *runName, const char *wflowInstId, const char *taskInstId,
            const char *msgType, const char *userName);

// Sends one mail when atoi(msgType) lies in 1..9; else prints "Unknown Message Type '%s'"
// and sends nothing. Gives 0 when the mail was sent, else -1.
int MailWorkflow(const char *wflowInstId, const char *taskInstId, const char *msgType,
                 const char *userName);

// Sends one mail of msgType (its ini texts; the attachment's "MsgType=" line carries the text
// unchanged) to userName's mail address: looks the address up, reads the subject and the
// text, then runs the five shell steps (write "message.tmp", write "attach.dma", eolfix on
// it, docmailer, remove both). Gives 0 when all five steps succeeded. Gives -1 after the
// failure's line: a failed lookup or a missing text leaves no file; a failed or too long
// command prints "Error with command '%s'" with its first WF_CMD_MAX characters and leaves
// the mail files written so far.
int MailWorkflowTask(const char *wflowInstId, const char *taskInstId, const char *msgType,
                     const char *userName);

// Fills subject and text (WF_TEXT_MAX + 1 bytes each) with the "...Subj" and "...Msg" values
// of section "MailMessages" for atoi(msgType), reading from the "DMSSERVER" ini file, which
// stays the current ini file of the process from then on. Gives 0, or -1 after printing
// "Unknown Message Type '%s'" or "Cannot find entry '%s' in section '%s' of ini-file".
int read_ini_file(const char *msgType, char *subject, char *text);

// Formats the statement from format and its one text argument, sends it and copies the first
// cell of its result, the mail address, into result (WF_ADDRESS_MAX + 1 bytes, cut to
// WF_ADDRESS_MAX characters). Gives 0, or -1 after the line of dmsExec or "nextData failed
// with %d" (also for a result without rows); a statement longer than WF_STMT_MAX characters
// is not sent and gives -1.
int SimpleSelect(const char *format, const char *argument, char *result);

// Sends the statement held in the module's statement buffer. Gives 0, or -1 after printing
// "(level %d) err %d \"%s\" (info %d)" with the failure's level, code, text and additional
// information.
int dmsExec();

// Reads the row count and the column count that open the current result. Gives 0, or -1
// after printing "nextData failed with %d"; the counts are then undefined.
int dmsGetRowsCols(int *rows, int *cols);

// The overdue run: reads the whole list first, then sends its mails. Gives 0 when every mail
// was sent (also when no task is overdue), -1 at the first failure.
int MailOverDue();

// Asks for today's date and the overdue tasks, then for each task's initiator and notify
// flag; the list lives until the process ends. Writes the number of tasks into *count and
// gives 0, or gives -1 after the failure's line (also "alloc of OverDueList failed").
int GetOverdueList(int *count);

// Copies today's date from the server, cut to WF_DATE_LEN characters, into date
// (WF_DATE_LEN + 1 bytes). Gives 0 or -1.
int GetDate(char *date);

// Copies the initiator (WF_USER_MAX + 1 bytes) and the notify flag (WF_FLAG_MAX + 1 bytes) of
// workflow instance wflowInstId, each cut to fit. Gives 0, or -1: an id that is empty or holds
// anything but the digits 0 to 9 sends no statement and prints "Invalid workflow instance id
// '%s'".
int GetInitiator(const char *wflowInstId, char *initiator, char *notifyFlag);

// Mails the first count entries of the list in order: type 9 to each task's user, then type 4
// to its initiator when the flag is exactly "Y". Gives 0, or -1 at the first failed mail.
int MailOverDueTasks(int count);
