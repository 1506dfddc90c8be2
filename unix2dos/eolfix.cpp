// eolfix: converts LF line ends to CR LF; see eolfix.h.
#include "eolfix.h"

#include "eolconv.h"
#include "fdio.h"
#include "shquote.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kTmpFileName = "olm_unix2dos.tmp";

// The conversion works on blocks: one read, one conversion, one write per block.
constexpr size_t kBlockSize = 256 * 1024;

std::array<char, kBlockSize + EOL_SLACK> sInBlock;
std::array<char, eol_OutSize(kBlockSize)> sOutBlock;

void __attribute__((noreturn, format(printf, 1, 2))) fail(const char *fmt, ...);

void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    exit(1);
}

// The output name as a `cp` operand: a name that begins with "-" gets "./" before it, so that
// cp never reads it as an option.
std::string outputOperand(std::string_view name)
{
    if (!name.empty() && name.front() == '-')
        return shellQuote("./" + std::string(name));
    return shellQuote(name);
}

// Runs cmd through the shell; a command longer than MAX_CMD_LEN is not run. Ends the process
// with exit status 1 when the command does not fit or the shell's status is not 0.
void runOrFail(const std::string &cmd)
{
    if (cmd.size() <= static_cast<size_t>(MAX_CMD_LEN)) {
        fflush(stdout);
        if (system(cmd.c_str()) == 0)
            return;
    }
    fail("Error witn command '%.*s'\n", MAX_CMD_LEN, cmd.c_str());
}

// The temporary file is opened without following a symbolic link, without waiting for a
// FIFO's reader and without taking a terminal; O_NONBLOCK changes nothing for a regular file.
constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// True when the open file fd may be emptied as the temporary file: a regular file of the
// running user's own under this one name, not the file open as input_fd. A FIFO, device or
// folder is never written, nor a file with a second name, which would be written through that
// name too, nor another user's file, which that user may hold open to read the output or
// rewrite it before it is copied.
bool isOwnTemporary(int fd, int input_fd)
{
    struct stat temporary;
    struct stat input;
    if (fstat(fd, &temporary) != 0 || fstat(input_fd, &input) != 0)
        return false;
    return fdio::isSoleRegularFile(temporary) && temporary.st_uid == geteuid() &&
           !fdio::sameFile(temporary, input);
}

// Opens name as the temporary file, created or emptied, for writing; nullptr when it cannot be
// opened or is not isOwnTemporary, and then what stood under the name is unchanged.
FILE *openTemporary(const char *name, int input_fd)
{
    int fd = open(name, kTemporaryFlags, 0666);
    if (fd < 0)
        return nullptr;
    FILE *fp = nullptr;
    if (isOwnTemporary(fd, input_fd) && ftruncate(fd, 0) == 0)
        fp = fdopen(fd, "wb");
    if (fp == nullptr)
        close(fd);
    return fp;
}

int runFilter()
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

int runFileMode(const char *input_file, const char *output_file)
{
    for (const char *name : {input_file, output_file}) {
        if (strlen(name) > static_cast<size_t>(MAX_NAME_LEN))
            fail("Cannot open file '%s'\n", name);
    }
    process_input(input_file, kTmpFileName);
    runOrFail(std::string("cp ") + kTmpFileName + " " + outputOperand(output_file));
    runOrFail(std::string("rm ") + kTmpFileName);
    return 0;
}

}  // namespace

int process_all(FILE *in, FILE *out)
{
    // Blocks go straight to the descriptors: stdio would split each block in two writes.
    if (fflush(out) != 0)
        return EOL_WRITE_FAILED;
    const int in_fd = fileno(in);
    const int out_fd = fileno(out);
    for (;;) {
        ssize_t n = fdio::readRetrying(in_fd, sInBlock.data(), kBlockSize);
        if (n < 0)
            return EOL_READ_FAILED;
        if (n == 0)
            return EOL_OK;
        size_t m = eol_ConvertBlock(sInBlock.data(), static_cast<size_t>(n), sOutBlock.data());
        if (!fdio::writeAll(out_fd, sOutBlock.data(), m))
            return EOL_WRITE_FAILED;
    }
}

void process_input(const char *input_file, const char *output_file)
{
    FILE *input_fp = fopen(input_file, "rb");
    if (!input_fp)
        fail("Cannot open file '%s'\n", input_file);
    FILE *output_fp = openTemporary(output_file, fileno(input_fp));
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
        return runFilter();
    if (argc == 3)
        return runFileMode(argv[1], argv[2]);
    printf("Usage '%s [inputfile outputfile]'\n", argv[0]);
    return 1;
}
