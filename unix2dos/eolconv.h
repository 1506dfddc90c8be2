// eolconv: the block conversion of eolfix. Writes a CR (13) before every LF (10) of a block
// and copies every other byte unchanged. Two converters give the same bytes for every input:
// a portable one that scans 64-byte chunks for LF, and a wide one for x86-64 processors with
// AVX-512 VBMI2 and BMI2 that expands 32 bytes per step without a branch on the data.
// eol_ConvertBlock uses the wide one where the processor has it.
#pragma once

#include <cstddef>

// Bytes that a converter may read past the end of its input and write past the end of its
// result: input and output buffers must carry this much slack.
constexpr size_t EOL_SLACK = 64;

// Bytes an output buffer needs for n input bytes: each byte becomes at most two.
constexpr size_t eol_OutSize(size_t n)
{
    return 2 * n + EOL_SLACK;
}

// Converts the n bytes at in (followed by EOL_SLACK readable bytes) into out
// (eol_OutSize(n) bytes). Gives the length of the result.
size_t eol_ConvertBlock(const char *in, size_t n, char *out);

// The two converters, with eol_ConvertBlock's contract. eol_ConvertBlockWide may be called
// only when eol_WideAvailable() is true.
size_t eol_ConvertBlockPortable(const char *in, size_t n, char *out);
size_t eol_ConvertBlockWide(const char *in, size_t n, char *out);

// True when this processor can run eol_ConvertBlockWide.
bool eol_WideAvailable();
