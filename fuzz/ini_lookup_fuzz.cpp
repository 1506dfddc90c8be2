// The two ini readers on fuzzed file contents: the common library's (ini_get_str, and
// ini_DMSGetStr and ini_DMSGetInt through the environment variable) and the file-server
// library's (get_ini). Each lookup is checked against a small model of the format the two
// share: pieces as fgets reads them (at most 79 characters, a NUL ending the text), section
// header and key matched case-insensitively as prefixes, the section ending at a piece that
// begins with "[", the value after the first "=" less the piece's last character. They differ
// in one place: the common reader cuts the last character before it looks for the "=", the
// file-server reader after (so a piece that ends in its only "=" gives nothing in one and the
// empty value in the other). The common reader's trace must show "****" for a credential.
//
// Input: section, NUL, key, NUL, file contents. Besides that pair, sections and keys named
// in the file's first pieces are looked up too.
#include "check.h"

#include "get_ini.h"
#include "ini.h"
#include "log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using fuzz::require;

constexpr size_t kPieceMax = 79;
// The file-server reader builds its header in a buffer of 81 bytes.
constexpr size_t kFsHeaderMax = GET_INI_SECTION_MAX + 2;
constexpr size_t kDerivedPieces = 8;
constexpr const char *kEnvVar = "DMSFUZZINI";
constexpr char kUntouched = '\x7f';

struct Files {
    std::string dir;
    std::string ini;
    std::string trace;
};

Files sFiles;

// The model maps case with the C library's tolower (the "C" locale: ASCII letters only), not
// with the readers' own code.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), same);
}

bool containsNoCase(std::string_view text, std::string_view part)
{
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), part))
            return true;
    return false;
}

std::vector<std::string> piecesOf(const std::string &file)
{
    std::vector<std::string> pieces;
    for (size_t pos = 0; pos < file.size();) {
        size_t end = std::min(pos + kPieceMax, file.size());
        const size_t newline = file.find('\n', pos);
        if (newline != std::string::npos && newline < end)
            end = newline + 1;
        const std::string raw = file.substr(pos, end - pos);
        pieces.push_back(raw.substr(0, raw.find('\0')));
        pos = end;
    }
    return pieces;
}

enum class Reader { Common, FileServer };

struct Found {
    std::string value;
    std::string lineKey;  // the piece's text before its "="
};

std::optional<std::string> keyPiece(const std::vector<std::string> &pieces, std::string header,
                                    const std::string &key)
{
    size_t i = 0;
    while (i < pieces.size() && !startsWithNoCase(pieces[i], header))
        ++i;
    for (++i; i < pieces.size(); ++i) {
        if (pieces[i].starts_with('['))
            return std::nullopt;
        if (startsWithNoCase(pieces[i], key))
            return pieces[i];
    }
    return std::nullopt;
}

std::optional<Found> modelLookup(const std::vector<std::string> &pieces, const std::string &section,
                                 const std::string &key, Reader reader)
{
    std::string header = "[" + section + "]";
    if (reader == Reader::FileServer)
        header.resize(std::min(header.size(), kFsHeaderMax));
    std::optional<std::string> piece = keyPiece(pieces, header, key);
    if (!piece)
        return std::nullopt;
    std::string text = *piece;
    const size_t equalsBeforeCut = text.find('=');
    if (!text.empty())
        text.pop_back();
    const size_t equals = reader == Reader::Common ? text.find('=') : equalsBeforeCut;
    if (equals == std::string::npos)
        return std::nullopt;
    const std::string value = equals < text.size() ? text.substr(equals + 1) : std::string();
    return Found{value, text.substr(0, std::min(equals, text.size()))};
}

bool isCredential(std::string name)
{
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return (name.size() == 10 && startsWithNoCase(name, "DatabaseId")) ||
           containsNoCase(name, "Password");
}

void writeFile(const std::string &path, std::string_view text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
            "ini file written");
    close(fd);
}

bool sameAs(const char *value, const std::optional<Found> &expected)
{
    if (!expected)
        return value == nullptr;
    return value != nullptr && expected->value == value;
}

void checkCommonReader(const std::string &section, const std::string &key,
                       const std::optional<Found> &expected)
{
    writeFile(sFiles.trace, "");
    const char *value = ini_get_str(sFiles.ini.c_str(), section.c_str(), key.c_str());
    require(sameAs(value, expected), "ini_get_str finds the model's value");
    if (expected && (isCredential(key) || isCredential(expected->lineKey)))
        require(fuzz::readFile(sFiles.trace).ends_with("=<****>\n"),
                "a credential is traced as ****");
}

void checkPublicLookups(const std::string &section, const std::string &key,
                        const std::optional<Found> &expected)
{
    const bool found = expected.has_value() && !key.empty();
    char dest[INI_VALUE_MAX + 1];
    std::memset(dest, kUntouched, sizeof dest);
    const int rc = ini_DMSGetStr(section.c_str(), key.c_str(), dest);
    require(rc == (found ? 0 : INI_NOTFOUND), "ini_DMSGetStr finds what the model finds");
    if (found)
        require(expected->value.substr(0, INI_VALUE_MAX) == dest, "ini_DMSGetStr's value, cut");
    else
        require(dest[0] == kUntouched, "a failed ini_DMSGetStr leaves its destination");

    long number = 12345;
    errno = 0;
    char *end = nullptr;
    const long modelNumber = found ? std::strtol(expected->value.c_str(), &end, 10) : 0;
    const bool isNumber = found && end != expected->value.c_str() && errno != ERANGE;
    const int intRc = ini_DMSGetInt(section.c_str(), key.c_str(), &number);
    require(intRc == (isNumber ? 0 : INI_NOTFOUND), "ini_DMSGetInt reads a number or nothing");
    require(number == (isNumber ? modelNumber : 12345), "ini_DMSGetInt's number");
}

void checkLookup(const std::vector<std::string> &pieces, const std::string &section,
                 const std::string &key)
{
    const std::optional<Found> common = modelLookup(pieces, section, key, Reader::Common);
    checkCommonReader(section, key, common);
    checkPublicLookups(section, key, common);
    const char *fsValue = get_ini(sFiles.ini.c_str(), section.c_str(), key.c_str());
    require(sameAs(fsValue, modelLookup(pieces, section, key, Reader::FileServer)),
            "get_ini finds the model's value");
}

// Sections and keys that the file's first pieces name, each key with the section before it.
std::vector<std::pair<std::string, std::string>> namedInFile(const std::vector<std::string> &pieces,
                                                             const std::string &section)
{
    std::vector<std::pair<std::string, std::string>> lookups;
    std::string current = section;
    for (size_t i = 0; i < pieces.size() && i < kDerivedPieces; ++i) {
        const std::string &text = pieces[i];
        if (text.starts_with('[')) {
            current = text.substr(1, text.find(']') - 1);
            continue;
        }
        const std::string key = text.substr(0, text.find('='));
        lookups.emplace_back(current, key);
        lookups.emplace_back(current, key.substr(0, (key.size() + 1) / 2));
    }
    return lookups;
}

void removeFiles()
{
    unlink(sFiles.ini.c_str());
    unlink(sFiles.trace.c_str());
    rmdir(sFiles.dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = fuzz::makeTempFolder("ini_lookup");
    sFiles = {dir, dir + "/lookup.ini", dir + "/trace"};
    std::atexit(removeFiles);
    DMSLog_DebugOn(sFiles.trace.c_str());
    ini_SetEnvVarName(kEnvVar);
    setenv(kEnvVar, sFiles.ini.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const auto field = [&rest] {
        const size_t nul = std::min(rest.find('\0'), rest.size());
        std::string text(rest.substr(0, nul));
        rest.remove_prefix(std::min(nul + 1, rest.size()));
        return text;
    };
    const std::string section = field();
    const std::string key = field();
    const std::string file(rest);
    writeFile(sFiles.ini, file);
    const std::vector<std::string> pieces = piecesOf(file);
    checkLookup(pieces, section, key);
    for (const auto &[s, k] : namedInFile(pieces, section))
        checkLookup(pieces, s, k);
    return 0;
}
