#include "get_ini.h"

#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "cfile.h"

namespace {

// Last line read; a returned value points into it.
char str[GET_INI_PIECE_MAX + 2];

bool readPiece(FILE *file)
{
    return std::fgets(str, GET_INI_PIECE_MAX + 1, file) != nullptr;
}

bool beginsWith(const char *line, const char *prefix)
{
    return startsWithNoCase(line, prefix);
}

bool findSection(FILE *file, const char *section)
{
    char header[GET_INI_SECTION_MAX + 3];
    std::snprintf(header, sizeof header, "[%s]", section);
    while (readPiece(file)) {
        if (beginsWith(str, header))
            return true;
    }
    return false;
}

// Leaves the key's line in str; false at the section's end or the file's end.
bool findKey(FILE *file, const char *key)
{
    while (readPiece(file)) {
        if (str[0] == '[')
            return false;
        if (beginsWith(str, key))
            return true;
    }
    return false;
}

}  // namespace

char *get_ini(const char *path, const char *section, const char *key)
{
    if (path == nullptr || section == nullptr || key == nullptr) {
        std::fputs("ERROR get_ini: NULL parameter\n", stderr);
        return nullptr;
    }
    OwnedFile file(std::fopen(path, "r"));
    if (!file) {
        std::fprintf(stderr, "ERROR get_ini: Cannot open file %s\n", path);
        return nullptr;
    }
    if (!findSection(file.get(), section) || !findKey(file.get(), key))
        return nullptr;
    char *equals = std::strchr(str, '=');
    if (equals == nullptr)
        return nullptr;
    // The last character is cut even when it is the "=" itself; the value is then the empty
    // text at the old terminator, which fgets always wrote.
    str[std::strlen(str) - 1] = '\0';
    return equals + 1;
}
