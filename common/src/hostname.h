// This host's name and the equality of host names, as both the common library and fslib keep
// and compare them. Header-only, so that fslib shares it without linking the common library.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "ascii.h"

// Fills buffer with this host's name, cut to N - 1 characters and always terminated; the
// empty text when the system cannot give it. Gives buffer.
template <size_t N>
char *readHostName(char (&buffer)[N])
{
    static_assert(N > 0);
    if (gethostname(buffer, N) != 0)
        buffer[0] = '\0';
    buffer[N - 1] = '\0';
    return buffer;
}

// True when a and b name the same host: case ignored over the shorter name's length, where
// the longer one ends or goes on with ".": "alpha" matches "ALPHA.x" but not "alphabet".
inline bool sameHostName(std::string_view a, std::string_view b)
{
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    return startsWithNoCase(longer, shorter) &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '.');
}
