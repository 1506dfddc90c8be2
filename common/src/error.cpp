// Client error codes: the current code, its level, location and text.
#include "error.h"

#include "ini.h"
#include "util.h"

#include <array>
#include <cstdio>

static int sErrCode = 0;
static int sAddInfo = 0;
static char sMessage[ERR_MESSAGE_MAX + 1];

namespace {

// The ini reader delivers at most INI_VALUE_MAX characters, which the text buffer must hold.
static_assert(INI_VALUE_MAX <= ERR_MESSAGE_MAX, "an ini value fits the message buffer");

constexpr const char *kErrorSection = "DMSErrors";
constexpr const char *kNoMessage = "Error Message does not exist";
// Key of a code: "ERROR" and the negated code, at most a sign and ten digits.
constexpr size_t kKeySize = sizeof "ERROR-2147483648";

// Level by the thousands of the negated code; thousands beyond the table give level 1.
constexpr std::array<int, 7> kLevelByThousands = {0, 1, 2, 3, 1, 2, 3};
constexpr int kOtherLevel = 1;

// The code negated without overflow: the most negative int has no int negation.
long long negated(int code)
{
    return -static_cast<long long>(code);
}

}  // namespace

void err_Set(int code, int addInfo)
{
    sErrCode = code;
    sAddInfo = addInfo;
}

int err_ErrCode()
{
    return sErrCode;
}

int err_AddInfo()
{
    return sAddInfo;
}

int err_ErrLevel()
{
    const long long thousands = negated(sErrCode) / 1000;
    if (thousands < 0 || thousands >= static_cast<long long>(kLevelByThousands.size()))
        return kOtherLevel;
    return kLevelByThousands[static_cast<size_t>(thousands)];
}

int err_ErrLoc()
{
    return sErrCode < ERR_SERVER_CODE_LIMIT ? ERR_LOC_SERVER : ERR_LOC_CLIENT;
}

const char *err_Message()
{
    char key[kKeySize];
    std::snprintf(key, sizeof key, "ERROR%lld", negated(sErrCode));
    if (ini_DMSGetStr(kErrorSection, key, sMessage) != 0)
        DMSStrncpy(sMessage, kNoMessage, sizeof sMessage);
    return sMessage;
}
