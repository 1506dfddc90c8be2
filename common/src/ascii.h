// Case mapping and case-blind comparison of the ASCII letters only, whatever the locale: every
// other byte, those above 127 included, stays as it is and matches only itself. Header-only,
// so that fslib shares it without linking the common library.
#pragma once

#include <cstddef>
#include <string_view>

inline char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Maps the letters of the terminated text in place. Gives text.
inline char *lowerAsciiText(char *text)
{
    for (char *c = text; *c != '\0'; ++c)
        *c = lowerAscii(*c);
    return text;
}

inline char *upperAsciiText(char *text)
{
    for (char *c = text; *c != '\0'; ++c)
        *c = upperAscii(*c);
    return text;
}

// True when text begins with prefix, letters matched without regard to case; an empty prefix
// begins every text.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

// True when a and b are the same text but for the case of letters.
inline bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}
