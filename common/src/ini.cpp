#include "ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ascii.h"
#include "cfile.h"
#include "log.h"
#include "util.h"

static char sEnvVarName[INI_ENVNAME_MAX + 1];
static char str[INI_PIECE_MAX + 2];

namespace {

bool containsNoCase(std::string_view text, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), part))
            return true;
    return false;
}

std::string_view trimTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isCredentialName(std::string_view name)
{
    name = trimTrailingBlanks(name);
    return (name.size() == 10 && startsWithNoCase(name, "DatabaseId")) ||
           containsNoCase(name, "Password");
}

// Reads the next piece of at most INI_PIECE_MAX characters into str; false at the end.
bool readPiece(FILE *f)
{
    return fgets(str, INI_PIECE_MAX + 1, f) != nullptr;
}

bool pieceStartsWith(std::string_view prefix)
{
    return startsWithNoCase(str, prefix);
}

bool skipToSection(FILE *f, std::string_view header)
{
    while (readPiece(f))
        if (pieceStartsWith(header))
            return true;
    return false;
}

// Stops at the first piece of the section that begins with key; false when the section or
// the file ends first.
bool findKeyPiece(FILE *f, std::string_view key)
{
    while (readPiece(f)) {
        if (pieceStartsWith(key))
            return str[0] != '[';
        if (str[0] == '[')
            return false;
    }
    return false;
}

// The value of the key piece in str: after its first "=", its last character cut.
char *valueOfPiece()
{
    size_t length = strlen(str);
    if (length > 0)
        str[length - 1] = '\0';
    char *equals = strchr(str, '=');
    return equals ? equals + 1 : nullptr;
}

// A credential is masked both for the key asked for and for the key text of the line that
// answered, since keys match as prefixes ("Data" finds "DatabaseId=...").
const char *traceValue(const char *key, const char *value)
{
    if (value == nullptr)
        return "NULL";
    std::string_view lineKey(str, static_cast<size_t>(value - 1 - str));
    if (isCredentialName(key) || isCredentialName(lineKey))
        return "****";
    return value;
}

char *lookUp(FILE *f, const char *section, const char *key)
{
    std::string header = std::string("[") + section + "]";
    if (!skipToSection(f, header))
        return nullptr;
    if (!findKeyPiece(f, key))
        return nullptr;
    return valueOfPiece();
}

const char *ini_DMSGetenv()
{
    const char *path = getenv(sEnvVarName);
    if (path == nullptr)
        _DBGLog("Cannot find environment var \"%s\"", sEnvVarName);
    return path;
}

// The value of key for the public lookups, or nullptr.
const char *findValue(const char *section, const char *key)
{
    if (key == nullptr || *key == '\0')
        return nullptr;
    const char *path = ini_DMSGetenv();
    if (path == nullptr)
        return nullptr;
    return ini_get_str(path, section, key);
}

}  // namespace

void ini_SetEnvVarName(const char *name)
{
    DMSStrncpy(sEnvVarName, name ? name : "", INI_ENVNAME_MAX + 1);
}

int ini_DMSGetStr(const char *section, const char *key, char *dest)
{
    const char *value = findValue(section, key);
    if (value == nullptr)
        return INI_NOTFOUND;
    // A key that itself holds "=" could leave a longer value; the destination's size holds.
    DMSStrncpy(dest, value, INI_VALUE_MAX + 1);
    return 0;
}

int ini_DMSGetInt(const char *section, const char *key, long *value)
{
    const char *text = findValue(section, key);
    if (text == nullptr)
        return INI_NOTFOUND;
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 10);
    if (end == text || errno == ERANGE)
        return INI_NOTFOUND;
    *value = number;
    return 0;
}

char *ini_get_str(const char *path, const char *section, const char *key)
{
    if (path == nullptr || section == nullptr || key == nullptr)
        return nullptr;
    OwnedFile f(fopen(path, "r"));
    if (!f) {
        ERRLog("ERROR get_ini: Cannot open file %s", path);
        return nullptr;
    }
    char *value = lookUp(f.get(), section, key);
    f.reset();
    _DBGLog("get_ini: [%s]<%s>=<%s>", section, key, traceValue(key, value));
    return value;
}
