/*
 * Edits and builds terminated text in place, in the caller's buffer or in one of three static
 * buffers. The host name, the substr result and the transaction date each have their own, so a
 * call for one leaves the others intact. Case changes and host names are delegated to the ascii
 * and hostname helpers.
 */
#include "util.h"

#include <cstring>

#include "ascii.h"
#include "date.h"
#include "hostname.h"

static char host[UTL_HOST_MAX + 1];
static char substrBuffer[UTL_SUBSTR_MAX + 1];
static TimeStamp sTransDate;

char *getHostName()
{
    return readHostName(host);
}

void reverse(char *text)
{
    size_t length = strlen(text);
    // j is one past the right-hand character, so empty text ends the loop at once without wrapping
    // below zero.
    for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
        char c = text[i];
        text[i] = text[j - 1];
        text[j - 1] = c;
    }
}

void utl_ltoa(int value, char *dest)
{
    // The magnitude is taken unsigned so that the most negative int has one.
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    char *p = dest;
    // Digits come out lowest first and the sign last: -120 is built as "021-", then reversed.
    // Testing at the end gives zero its one digit.
    do {
        *p++ = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *p++ = '-';
    *p = '\0';
    reverse(dest);
}

void DMSStrncpy(char *dest, const char *src, int n)
{
    if (n <= 0)
        return;
    size_t limit = static_cast<size_t>(n) - 1;
    // Reads no further than n - 1 bytes, so a longer src needs no terminator. Unlike strncpy, the
    // rest of dest is not padded.
    size_t length = src ? strnlen(src, limit) : 0;
    if (length > 0)
        memcpy(dest, src, length);
    dest[length] = '\0';
}

void strToUpper(char *text)
{
    upperAsciiText(text);
}

void strToLower(char *text)
{
    lowerAsciiText(text);
}

void removeTrailingBlanks(char *text)
{
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text[length] = '\0';
}

char *substr(const char *src, int length)
{
    size_t limit = length < 0 ? 0 : static_cast<size_t>(length);
    if (limit > UTL_SUBSTR_MAX)
        limit = UTL_SUBSTR_MAX;
    size_t n = strnlen(src, limit);
    memcpy(substrBuffer, src, n);
    substrBuffer[n] = '\0';
    return substrBuffer;
}

void strcaat(char *dest, ...)
{
    va_list texts;
    va_start(texts, dest);
    vstrcaat(dest, texts);
    va_end(texts);
}

char *vstrcaat(char *dest, va_list texts)
{
    // Keeping the end avoids rescanning dest for each text. An empty text adds nothing and does
    // not end the list.
    char *end = dest + strlen(dest);
    while (const char *text = va_arg(texts, const char *)) {
        size_t length = strlen(text);
        memcpy(end, text, length);
        end += length;
    }
    *end = '\0';
    return dest;
}

// Tells equality only; the result gives no order to sort by.
int hostNameCompare(const char *a, const char *b)
{
    return sameHostName(a, b) ? 0 : 1;
}

const char *utl_Basename(const char *path)
{
    if (path == nullptr || *path == '\0')
        return "";
    const char *p = path + strlen(path) - 1;
    if (*p == '/') {
        if (p == path)
            return p;
        --p;  // a single trailing "/" stays part of the last component
    }
    // For "a/b/" this starts at "b" and stops at the first slash, giving "b/".
    while (p > path && *p != '/')
        --p;
    return *p == '/' ? p + 1 : p;
}

void dms_NewTransDate()
{
    DMSStrncpy(sTransDate, date_CurrDate(), DATE_STAMP_SIZE);
}

char *dms_GetTransDate()
{
    return sTransDate;
}
