// The line-ending rule one byte at a time, for checking the block converter: a CR before
// every LF, every other byte as it is. Header-only; shared by the unit tests and the fuzz target.
#pragma once

#include <string>
#include <string_view>

inline std::string byteRule(std::string_view in)
{
    std::string out;
    for (char c : in) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
