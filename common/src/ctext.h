// Readings of C texts that the libraries and programs share: a missing text read as empty,
// and the leading decimal number held to the range of int. Header-only.
#pragma once

#include <climits>
#include <cstdlib>

// Gives text, or a constant empty text for a null pointer.
inline const char *textOrEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

// The leading decimal number of text (blanks, an optional sign, digits), 0 when there is
// none; a number beyond the range of int is held at its limit rather than wrapped.
inline int leadingInt(const char *text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
