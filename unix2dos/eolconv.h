// eolconv: the block conversion of eolfix. Writes a CR (13) before every LF (10) of a block
// and copies every other byte unchanged, scanning 64-byte chunks for LF.
#pragma once

#include <cstddef>

// Bytes that the converter may read past the end of its input and write past the end of its
// result (at least its fixed copies' overrun, checked where it is built): input and output
// buffers must carry this much slack.
constexpr size_t EOL_SLACK = 64;

// Bytes an output buffer needs for n input bytes: each byte becomes at most two.
constexpr size_t eol_OutSize(size_t n)
{
    return 2 * n + EOL_SLACK;
}

// Converts the n bytes at in (followed by EOL_SLACK readable bytes) into out
// (eol_OutSize(n) bytes). Gives the length of the result.
size_t eol_ConvertBlock(const char *in, size_t n, char *out);
