// eolfix: converts LF line ends to CR LF; see eolfix.h.
#include "eolfix.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char *TMP_FILE_NAME = "olm_unix2dos.tmp";

// The conversion works on blocks: one read, one conversion, one write per block. A block is
// scanned in chunks of 64 bytes whose LF positions form one 64-bit mask; the text between two
// LFs is moved with fixed 64-byte copies, which may read up to CHUNK bytes past the data and
// write up to CHUNK bytes past the result: both buffers carry that much slack.
constexpr size_t BLOCK_SIZE = 128 * 1024;
constexpr size_t CHUNK = 64;
// Every input byte becomes at most two output bytes.
constexpr size_t OUT_BLOCK_SIZE = 2 * BLOCK_SIZE;

std::array<char, BLOCK_SIZE + CHUNK> sInBlock;
std::array<char, OUT_BLOCK_SIZE + CHUNK> sOutBlock;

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

// Converts one chunk at `in` into `out`; returns the bytes written.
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

// Converts n bytes at `in` (followed by CHUNK readable bytes) into `out`, which has room for
// 2 * n + CHUNK bytes; returns the bytes of the result.
size_t convert_block(const char *in, size_t n, char *out)
{
    char *o = out;
    size_t i = 0;
    for (; i + CHUNK <= n; i += CHUNK)
        o += convert_chunk(in + i, o);
    for (; i < n; i++) {
        if (in[i] == '\n')
            *o++ = '\r';
        *o++ = in[i];
    }
    return static_cast<size_t>(o - out);
}

// One read of up to size bytes, retried when a signal interrupts it; 0 at the end, -1 on error.
ssize_t read_block(int fd, char *buf, size_t size)
{
    ssize_t n;
    do {
        n = read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Writes all n bytes, continuing after partial writes and interruptions.
bool write_all(int fd, const char *buf, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, buf, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        buf += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

void __attribute__((noreturn, format(printf, 1, 2))) fail(const char *fmt, ...);

void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    exit(1);
}

// The value in single quotes for the Bourne shell, each inner quote written as '\''.
std::string shell_quote(std::string_view value)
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

// The output name as a `cp` operand: a name that begins with "-" gets "./" before it, so that
// cp never reads it as an option.
std::string output_operand(std::string_view name)
{
    if (!name.empty() && name.front() == '-')
        return shell_quote("./" + std::string(name));
    return shell_quote(name);
}

// Runs cmd through the shell; a command longer than MAX_CMD_LEN is not run. Ends the process
// with exit status 1 when the command does not fit or the shell's status is not 0.
void run_or_fail(const std::string &cmd)
{
    if (cmd.size() <= static_cast<size_t>(MAX_CMD_LEN)) {
        fflush(stdout);
        if (system(cmd.c_str()) == 0)
            return;
    }
    fail("Error witn command '%.*s'\n", MAX_CMD_LEN, cmd.c_str());
}

int run_filter()
{
    switch (process_all(stdin, stdout)) {
    case EOL_READ_FAILED:
        fputs("Cannot read standard input\n", stderr);
        return 1;
    case EOL_WRITE_FAILED:
        fputs("Cannot write standard output\n", stderr);
        return 1;
    default:
        return 0;
    }
}

int run_file_mode(const char *input_file, const char *output_file)
{
    for (const char *name : {input_file, output_file}) {
        if (strlen(name) > static_cast<size_t>(MAX_NAME_LEN))
            fail("Cannot open file '%s'\n", name);
    }
    process_input(input_file, TMP_FILE_NAME);
    run_or_fail(std::string("cp ") + TMP_FILE_NAME + " " + output_operand(output_file));
    run_or_fail(std::string("rm ") + TMP_FILE_NAME);
    return 0;
}

} // namespace

int process_all(FILE *in, FILE *out)
{
    // Blocks go straight to the descriptors: stdio would split each block in two writes.
    if (fflush(out) != 0)
        return EOL_WRITE_FAILED;
    const int in_fd = fileno(in);
    const int out_fd = fileno(out);
    for (;;) {
        ssize_t n = read_block(in_fd, sInBlock.data(), BLOCK_SIZE);
        if (n < 0)
            return EOL_READ_FAILED;
        if (n == 0)
            return EOL_OK;
        size_t m = convert_block(sInBlock.data(), static_cast<size_t>(n), sOutBlock.data());
        if (!write_all(out_fd, sOutBlock.data(), m))
            return EOL_WRITE_FAILED;
    }
}

void process_input(const char *input_file, const char *output_file)
{
    FILE *input_fp = fopen(input_file, "rb");
    if (!input_fp)
        fail("Cannot open file '%s'\n", input_file);
    FILE *output_fp = fopen(output_file, "wb");
    if (!output_fp)
        fail("Cannot open file '%s'\n", output_file);
    int rc = process_all(input_fp, output_fp);
    // A failed close loses buffered data just as a failed write does.
    if (fclose(output_fp) != 0 && rc == EOL_OK)
        rc = EOL_WRITE_FAILED;
    fclose(input_fp);
    if (rc == EOL_OK)
        return;
    // An incomplete output must never reach the caller's file: remove it.
    unlink(output_file);
    if (rc == EOL_READ_FAILED)
        fail("Cannot read file '%s'\n", input_file);
    fail("Cannot write file '%s'\n", output_file);
}

int main(int argc, char **argv)
{
    if (argc == 1)
        return run_filter();
    if (argc == 3)
        return run_file_mode(argv[1], argv[2]);
    printf("Usage '%s [inputfile outputfile]'\n", argv[0]);
    return 1;
}
