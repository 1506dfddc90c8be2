// Trace floor of the retainrun benchmark: appends LINES lines of LENGTH bytes (newline
// included) to FILE, each with its own open, write and close, the way the trace writer
// writes every trace line. Usage: retainrun_tracefloor FILE LINES LENGTH
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: retainrun_tracefloor FILE LINES LENGTH\n");
        return 2;
    }
    long lines = strtol(argv[2], nullptr, 10);
    long length = strtol(argv[3], nullptr, 10);
    if (lines < 0 || length < 1 || length > 4096) {
        fprintf(stderr, "retainrun_tracefloor: LINES must be >= 0 and LENGTH 1 to 4096\n");
        return 2;
    }
    std::string line(static_cast<size_t>(length - 1), 'x');
    line += '\n';
    for (long n = 0; n < lines; ++n) {
        int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            perror(argv[1]);
            return 1;
        }
        ssize_t written = write(fd, line.data(), line.size());
        close(fd);
        if (written != static_cast<ssize_t>(line.size())) {
            perror(argv[1]);
            return 1;
        }
    }
    return 0;
}
