// eolconv: block conversion of LF to CR LF; see eolconv.h.
#include "eolconv.h"

#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The portable converter works on chunks of 64 bytes whose LF positions form one mask; the
// text between two LFs moves with fixed 64-byte copies, which read and write past the data.
constexpr size_t CHUNK = 64;
static_assert(EOL_SLACK >= CHUNK, "a chunk copy may run one chunk past the data");

// The wide converter takes 32 input bytes per step and stores 64 output bytes.
constexpr size_t WIDE_STEP = 32;
// Its 64-byte store follows a step that advanced at least 32 bytes.
static_assert(EOL_SLACK >= 2 * WIDE_STEP - WIDE_STEP, "a wide store runs past the result");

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

using Converter = size_t (*)(const char *, size_t, char *);

Converter pick_converter()
{
    return eol_WideAvailable() ? eol_ConvertBlockWide : eol_ConvertBlockPortable;
}

const Converter sConvert = pick_converter();

}  // namespace

size_t eol_ConvertBlock(const char *in, size_t n, char *out)
{
    return sConvert(in, n, out);
}

size_t eol_ConvertBlockPortable(const char *in, size_t n, char *out)
{
    char *o = out;
    size_t i = 0;
    for (; i + CHUNK <= n; i += CHUNK)
        o += convert_chunk(in + i, o);
    return static_cast<size_t>(convert_tail(in + i, in + n, o) - out);
}

#if defined(__x86_64__)

bool eol_WideAvailable()
{
    // Also runs from a static initializer, possibly before the runtime's own set-up.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

// Each step: m marks the LFs of 32 input bytes. Laid out two bits per input byte, a byte's
// own bit is the low one, or for a LF the high one, with the CR in the low one; squeezing out
// the unused high bits (pext) gives the output positions of the input bytes, and the byte
// expansion fills the other positions, the CRs, from a vector of CRs.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) size_t
eol_ConvertBlockWide(const char *in, size_t n, char *out)
{
    constexpr uint64_t LOW_BITS = 0x5555555555555555ull;
    constexpr uint64_t HIGH_BITS = 0xAAAAAAAAAAAAAAAAull;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m512i crs = _mm512_set1_epi8('\r');
    char *o = out;
    size_t i = 0;
    for (; i + WIDE_STEP <= n; i += WIDE_STEP) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        uint64_t lf_high = _pdep_u64(m, HIGH_BITS);
        uint64_t own = _pdep_u64(~m, LOW_BITS) | lf_high;
        uint64_t positions = _pext_u64(own, LOW_BITS | lf_high);
        __m512i x = _mm512_mask_expand_epi8(crs, positions, _mm512_castsi256_si512(v));
        _mm512_storeu_si512(o, x);
        o += WIDE_STEP + static_cast<size_t>(_mm_popcnt_u64(m));
    }
    return static_cast<size_t>(convert_tail(in + i, in + n, o) - out);
}

#else

bool eol_WideAvailable()
{
    return false;
}

size_t eol_ConvertBlockWide(const char *in, size_t n, char *out)
{
    return eol_ConvertBlockPortable(in, n, out);
}

#endif
