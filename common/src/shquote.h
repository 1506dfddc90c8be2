// Quoting for command lines run by the Bourne shell. Header-only, so that a program may use it
// without linking the common library.
#pragma once

#include <string>
#include <string_view>

// The value in single quotes, each inner single quote written as '\'' (close, escaped quote,
// reopen): the shell hands it over unchanged as one word, whatever it holds.
inline std::string shellQuote(std::string_view value)
{
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
