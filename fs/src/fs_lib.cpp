#include "fs_lib.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "ascii.h"
#include "cfile.h"
#include "ctext.h"
#include "fs_util.h"
#include "get_ini.h"

namespace {

constexpr const char *kDirectories = "Directories";
constexpr const char *kNumRootsKey = "NumFileRoots";
constexpr const char *kRootKey = "Fileroot";
constexpr const char *kTempDirKey = "TempDir";
constexpr const char *kSecurity = "Security";
constexpr const char *kSaltKey = "DigestSalt";
constexpr const char *kDefaultSalt = "DM";
constexpr int kCookieBase = 26;
constexpr char kPathSeparator = '/';

// Size of the path buffers of the store: its longest path and the NUL.
constexpr size_t kPathSize = FS_PATH_MAX + 1;
// Size of the root key buffer: "Fileroot" and at most 7 digits.
constexpr size_t kRootKeySize = 16;
// Size of the text that the digest is made from.
constexpr size_t kDigestTextSize = 512;
// Length of a traditional crypt result: two salt characters and 11 more.
constexpr size_t kDigestLength = FS_AUTH_SIZE - 1;
static_assert(sizeof "Fileroot9999999" <= kRootKeySize);

char path[kPathSize];
char outputFile[kPathSize];
char startDir[kPathSize];

long systemClock()
{
    return static_cast<long>(std::time(nullptr));
}
long (*clockNow)() = systemClock;

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal reading of an ini value: leading blanks, an optional sign, digits; no number reads
// as 0, and a reading beyond the range of long stops at its limit.
long readNumber(const char *text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long value = 0;
    for (; isDigit(*text); ++text) {
        const int digit = *text - '0';
        if (value > (LONG_MAX - digit) / 10)
            return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// NumFileRoots when it lies between 1 and FS_ROOTS_MAX, else 0.
long configuredRoots()
{
    const char *text = fs_ini(kDirectories, kNumRootsKey);
    if (text == nullptr)
        return 0;
    const long roots = readNumber(text);
    fs_log("num roots: %d\n", static_cast<int>(roots));
    return roots >= 1 && roots <= FS_ROOTS_MAX ? roots : 0;
}

bool listFailed(const char *key)
{
    fs_log("Could not get [%s]%s from ini file\n", kDirectories, key);
    return false;
}

// The name of a tree entry: "d" or "f" followed by one or two lower-case letters.
bool validEntryName(const char *name)
{
    const size_t length = std::strlen(name);
    if ((name[0] != 'd' && name[0] != 'f') || length < 2 || length > 3)
        return false;
    return isLower(name[1]) && (length == 2 || isLower(name[2]));
}

// unique_ptr calls this for a non-null stream only, so a failed opendir needs no special care.
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Writes every root's cookies to list; false after a traced failure.
bool listRoots(FILE *list)
{
    const char *text = fs_ini(kDirectories, kNumRootsKey);
    if (text == nullptr)
        return listFailed(kNumRootsKey);
    const long roots = readNumber(text);
    if (roots == 0 || roots > FS_ROOTS_MAX) {
        fs_log("Error - number of roots %s\n", text);
        return false;
    }
    for (long root = 1; root <= roots; ++root) {
        char key[kRootKeySize];
        std::snprintf(key, sizeof key, "%s%d", kRootKey, static_cast<int>(root));
        const char *dir = fs_ini(kDirectories, key);
        if (dir == nullptr)
            return listFailed(key);
        std::snprintf(startDir, sizeof startDir, "%s", dir);
        if (chdir(startDir) != 0) {
            fs_log("could not change to start dir, errno %d\n", errno);
            return false;
        }
        if (fs_cookie_list(".", list, "") != 0) {
            fs_log("fs_cookie_list failed errno %d\n", errno);
            return false;
        }
    }
    return true;
}

// fs_cookie_to_file without its entry and exit lines.
char *cookieToFile(const char *cookie)
{
    const long roots = configuredRoots();
    if (roots == 0)
        return nullptr;
    const uint32_t root =
        static_cast<uint32_t>(fs_cookie2int(cookie)) % static_cast<uint32_t>(roots) + 1;
    char key[kRootKeySize];
    std::snprintf(key, sizeof key, "%s%u", kRootKey, root);
    fs_log("file root: %s\n", key);
    const char *dir = fs_ini(kDirectories, key);
    if (dir == nullptr)
        return nullptr;
    fs_log("file root: %s\n", dir);
    std::snprintf(path, sizeof path, "%s", dir);
    char relative[FS_COOKIE_MAP_SIZE];
    if (fs_cookie_to_file_map(cookie, relative) != 0)
        return nullptr;
    std::strncat(path, relative, sizeof path - std::strlen(path) - 1);
    return path;
}

// Creates this call's own list file in tempDir, its path in outputFile; nullptr after a
// traced failure, with nothing created. Exclusive creation never opens what is at the name,
// a link included; the random part keeps others from taking the name beforehand.
FILE *createListFile(const char *tempDir)
{
    const int length = std::snprintf(outputFile, sizeof outputFile, "%s%ccookie.lst.XXXXXX",
                                     tempDir, kPathSeparator);
    int fd = -1;
    if (length < 0 || static_cast<size_t>(length) >= sizeof outputFile)
        errno = ENAMETOOLONG;
    else
        fd = mkostemp(outputFile, O_CLOEXEC);
    fs_log("output file %s\n", outputFile);
    FILE *list = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (list == nullptr) {
        fs_log("could not open output file, errno %d\n", errno);
        if (fd >= 0) {
            close(fd);
            unlink(outputFile);
        }
    }
    return list;
}

// fs_create_cookie_list without its entry and exit lines.
char *createCookieList()
{
    const char *tempDir = fs_ini(kDirectories, kTempDirKey);
    if (tempDir == nullptr) {
        listFailed(kTempDirKey);
        return nullptr;
    }
    OwnedFile list(createListFile(tempDir));
    if (!list)
        return nullptr;
    const bool listed = listRoots(list.get());
    // A list whose last lines could not be stored is no list.
    const bool closed = std::fclose(list.release()) == 0;
    if (listed && closed)
        return outputFile;
    // A list that failed is of no use to anyone: it goes at once.
    unlink(outputFile);
    return nullptr;
}

// Validates the installation's salt: two characters of crypt's salt alphabet.
bool validSalt(const char *salt)
{
    auto saltChar = [](char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '/'; };
    return std::strlen(salt) == 2 && saltChar(salt[0]) && saltChar(salt[1]);
}

// Copies the salt setting into salt (3 bytes); false when it is malformed.
bool digestSalt(char *salt)
{
    // Without a settings file the default holds; asking get_ini would only print an error.
    const char *text = std::getenv("FILESERVER") != nullptr ? fs_ini(kSecurity, kSaltKey) : nullptr;
    if (text == nullptr)
        text = kDefaultSalt;
    if (!validSalt(text)) {
        fs_log("Invalid [%s]%s in ini file\n", kSecurity, kSaltKey);
        return false;
    }
    std::memcpy(salt, text, 3);
    return true;
}

// The digest of req into dest (FS_AUTH_SIZE bytes); false (dest empty) when it cannot be made.
bool computeDigest(const Request *req, char *dest)
{
    dest[0] = '\0';
    char salt[3];
    if (!digestSalt(salt))
        return false;
    char text[kDigestTextSize];
    std::snprintf(text, sizeof text, "%d%s%d%s%s%d%s", static_cast<int>(req->req),
                  textOrEmpty(req->fs_from), req->type_from, textOrEmpty(req->obj_from),
                  textOrEmpty(req->fs_to), req->type_to, textOrEmpty(req->obj_to));
    // crypt's result lives in static storage: it is copied before anything else runs.
    const char *digest = crypt(text, salt);
    if (digest == nullptr || std::strlen(digest) != kDigestLength ||
        std::strncmp(digest, salt, 2) != 0)
        return false;
    std::memcpy(dest, digest, kDigestLength + 1);
    return true;
}

}  // namespace

void fs_TestSetClock(long (*clock)())
{
    clockNow = clock != nullptr ? clock : systemClock;
}

char *fs_ini(const char *section, const char *key)
{
    // The environment is read on every call, so a changed FILESERVER takes effect at the next
    // lookup.
    return get_ini(std::getenv("FILESERVER"), section, key);
}

int fs_cookie2int(const char *cookie)
{
    // Unsigned arithmetic wraps modulo 2^32 as the cookie number does.
    uint32_t number = static_cast<uint32_t>(upperAscii(cookie[0]) - 'A');
    if (cookie[0] != '\0') {
        for (const char *c = cookie + 1; isLetter(*c); ++c)
            number = number * kCookieBase + static_cast<uint32_t>(upperAscii(*c) - 'A');
    }
    return static_cast<int32_t>(number);
}

char *fs_cookie_to_file(const char *cookie)
{
    fs_log(">fs_cookie_to_file: %s\n", cookie);
    char *result = cookieToFile(cookie);
    fs_log("<fs_cookie_to_file: ret=%s\n", result != nullptr ? result : "NULL");
    return result;
}

// The map is written without a bounds check: a cookie of n characters takes at most 2n + 2
// bytes ("/", four for each leading pair, "f", the last one or two characters and the NUL).
static_assert(2 * FS_COOKIE_MAX + 2 <= FS_COOKIE_MAP_SIZE);

int fs_cookie_to_file_map(const char *cookie, char *dest)
{
    fs_log(">fs_cookie_to_file:%s\n", cookie);
    const char *begin = cookie;
    while (*begin == '0' || *begin == ' ')
        ++begin;
    size_t length = std::strlen(begin);
    while (length > 0 && begin[length - 1] == ' ')
        --length;
    const std::string stripped(begin, length);
    fs_log("Stripped cid=%s\n", stripped.c_str());
    std::strcpy(dest, "/");
    int result = -1;
    if (length > 0 && length <= static_cast<size_t>(FS_COOKIE_MAX)) {
        size_t out = 1;
        size_t i = 0;
        for (; i + 2 < length; i += 2) {
            dest[out++] = 'd';
            dest[out++] = stripped[i];
            dest[out++] = stripped[i + 1];
            dest[out++] = kPathSeparator;
        }
        dest[out++] = 'f';
        for (; i < length; ++i)
            dest[out++] = stripped[i];
        dest[out] = '\0';
        Lowercase(dest);
        result = 0;
    }
    fs_log("<fs_cookie_to_file:%s\n", dest);
    return result;
}

void fs_inc_cookie(char *cookie)
{
    int carry = 1;
    for (size_t i = std::strlen(cookie); i > 0 && carry != 0; --i) {
        const int8_t value = static_cast<int8_t>(cookie[i - 1] - 'A' + carry);
        char digit = static_cast<char>('A' + value % kCookieBase);
        if (digit == ';')
            digit = 'A';
        cookie[i - 1] = digit;
        carry = value / kCookieBase;
    }
}

char *fs_create_cookie_list()
{
    fs_log(">create_cookie_list\n");
    char *result = createCookieList();
    fs_log("<create_cookie_list: >%s<\n", result != nullptr ? result : "NULL");
    return result;
}

int fs_cookie_list(const char *dir, FILE *list, const char *prefix)
{
    fs_log(">fs_cookie_list %s\n", dir);
    int result = 0;
    std::unique_ptr<DIR, DirCloser> stream(opendir(dir));
    if (!stream) {
        fs_log("Cannot open %s\n", dir);
        result = -1;
    }
    while (result == 0) {
        const dirent *entry = fs_read_entry(stream.get());
        if (entry == nullptr) {
            // A folder not read to its end gives no list: the files not read would be missing
            // from it unseen.
            if (errno != 0) {
                fs_log("Cannot read %s, errno %d\n", dir, errno);
                result = -1;
            }
            break;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string entryPath = std::string(dir) + kPathSeparator + name;
        // Valid entry paths stay far below 64 bytes; others are shown cut to that.
        fs_log("found %.63s\n", entryPath.c_str());
        std::string cookie = std::string(prefix) + (name + 1);
        if (!validEntryName(name) || cookie.size() > static_cast<size_t>(FS_LIST_COOKIE_MAX)) {
            fs_log("Invalid file found %.63s\n", entryPath.c_str());
            continue;
        }
        if (name[0] == 'd') {
            result = fs_cookie_list(entryPath.c_str(), list, cookie.c_str());
        } else {
            Uppercase(cookie.data());
            if (std::fprintf(list, "%s\n", cookie.c_str()) < 0)
                result = -1;
        }
    }
    fs_log("<fs_cookie_list (%d) %s\n", result, dir);
    return result;
}

void fs_get_datetime(long *place)
{
    fs_log(">fs_get_datetime:\n");
    *place = clockNow();
    fs_log("<fs_get_datetime: %ld\n", *place);
}

int fs_create_authentication(const Request *req, char *dest)
{
    fs_log(">fs_create_authentication:\n");
    const int result = computeDigest(req, dest) ? 0 : -1;
    // The digest itself never reaches the trace.
    fs_log("<fs_create_authentication: %s\n", "");
    return result;
}

int fs_check_datetime(long datetime)
{
    fs_log(">fs_check_datetime: %ld\n", datetime);
    const long now = clockNow();
    fs_log("timenow: %ld\n", now);
    // The distance in unsigned arithmetic is exact for any two longs.
    const unsigned long distance =
        now >= datetime ? static_cast<unsigned long>(now) - static_cast<unsigned long>(datetime)
                        : static_cast<unsigned long>(datetime) - static_cast<unsigned long>(now);
    const int result = distance >= static_cast<unsigned long>(FS_TIME_WINDOW) ? -2 : 0;
    fs_log("<fs_check_datetime: %d\n", result);
    return result;
}

int fs_check_authentication(const Request *req)
{
    fs_log(">fs_check_authentication:\n");
    char digest[FS_AUTH_SIZE];
    int result = -1;
    // The result of the digest is tested first, because a failed one leaves an empty string that
    // would equal an empty authentication. The null test must precede strcmp.
    if (fs_create_authentication(req, digest) == 0 && req->authentication != nullptr &&
        std::strcmp(digest, req->authentication) == 0)
        result = 0;
    fs_log("<fs_check_authentication: return=%d\n", result);
    return result;
}
