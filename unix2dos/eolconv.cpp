// eolconv: block conversion of LF to CR LF; see eolconv.h.
#include "eolconv.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The converter works on chunks of kChunk bytes whose LF positions form one mask; the text
// between two LFs moves with fixed copies of kCopy bytes, so one copy holds any such text.
constexpr size_t kChunk = 64;
constexpr size_t kCopy = 64;
static_assert(kCopy >= kChunk, "one copy moves the longest text of a chunk");

// A copy starts at most kChunk bytes into its chunk (after a LF that ends the chunk) and reads
// and writes kCopy bytes from there, so it runs at most this far past the chunk's input and
// past the chunk's result.
constexpr size_t kLastCopyStart = kChunk;
constexpr size_t kCopyOverrun = kLastCopyStart + kCopy - kChunk;
static_assert(EOL_SLACK >= kCopyOverrun, "the slack holds a copy's overrun");

// Bit k set when byte k of the kChunk bytes at p is a LF.
uint64_t lfMask(const char *p)
{
    uint64_t mask = 0;
#if defined(__SSE2__)
    constexpr size_t kVector = sizeof(__m128i);
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t k = 0; k < kChunk / kVector; k++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + kVector * k));
        uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        mask |= bits << (kVector * k);
    }
#else
    for (size_t k = 0; k < kChunk; k++)
        mask |= static_cast<uint64_t>(p[k] == '\n') << k;
#endif
    return mask;
}

// Converts one chunk at in into out; gives the bytes of the result.
size_t convertChunk(const char *in, char *out)
{
    char *o = out;
    size_t start = 0;
    for (uint64_t mask = lfMask(in); mask != 0; mask &= mask - 1) {
        size_t lf = static_cast<size_t>(__builtin_ctzll(mask));
        memcpy(o, in + start, kCopy);
        o += lf - start;
        *o++ = '\r';
        *o++ = '\n';
        start = lf + 1;
    }
    memcpy(o, in + start, kCopy);
    return static_cast<size_t>(o - out) + kChunk - start;
}

// The byte-by-byte rule, for the tail that is shorter than a chunk.
char *convertTail(const char *in, const char *end, char *o)
{
    for (; in < end; in++) {
        if (*in == '\n')
            *o++ = '\r';
        *o++ = *in;
    }
    return o;
}

}  // namespace

size_t eol_ConvertBlock(const char *in, size_t n, char *out)
{
    char *o = out;
    size_t i = 0;
    for (; i + kChunk <= n; i += kChunk)
        o += convertChunk(in + i, o);
    return static_cast<size_t>(convertTail(in + i, in + n, o) - out);
}
