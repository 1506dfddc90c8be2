// eolconv: block conversion of LF to CR LF; see eolconv.h.
#include "eolconv.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The portable converter works on chunks of 64 bytes whose LF positions form one mask; the
// text between two LFs moves with fixed 64-byte copies, which read and write past the data.
constexpr size_t CHUNK = 64;
static_assert(EOL_SLACK >= CHUNK, "a chunk copy may run one chunk past the data");

// Bit k set when byte k of the CHUNK bytes at p is a LF.
uint64_t lf_mask(const char *p)
{
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t k = 0; k < CHUNK / 16; k++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        mask |= bits << (16 * k);
    }
#else
    for (size_t k = 0; k < CHUNK; k++)
        mask |= static_cast<uint64_t>(p[k] == '\n') << k;
#endif
    return mask;
}

// Converts one chunk at in into out; gives the bytes of the result.
size_t convert_chunk(const char *in, char *out)
{
    char *o = out;
    size_t start = 0;
    for (uint64_t mask = lf_mask(in); mask != 0; mask &= mask - 1) {
        size_t lf = static_cast<size_t>(__builtin_ctzll(mask));
        memcpy(o, in + start, CHUNK);
        o += lf - start;
        *o++ = '\r';
        *o++ = '\n';
        start = lf + 1;
    }
    memcpy(o, in + start, CHUNK);
    return static_cast<size_t>(o - out) + CHUNK - start;
}

// The byte-by-byte rule, for the tail that is shorter than a step.
char *convert_tail(const char *in, const char *end, char *o)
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
    for (; i + CHUNK <= n; i += CHUNK)
        o += convert_chunk(in + i, o);
    return static_cast<size_t>(convert_tail(in + i, in + n, o) - out);
}
