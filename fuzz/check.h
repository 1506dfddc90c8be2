// What every fuzz target needs: its own findings (a broken promise of the code under test
// ends the run the way a sanitizer report does, so that libFuzzer keeps the input), and
// temporary folders.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Ends the process with "fuzz check failed: what" on standard error unless ok.
inline void require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Makes a new folder NAME_XXXXXX (mkdtemp) in $TMPDIR, else in /tmp, and gives its path.
inline std::string makeTempFolder(const char *name)
{
    const char *root = std::getenv("TMPDIR");
    std::string pattern =
        std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/" + name + "_XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    return pattern;
}

// The whole content of a file; what could be read when it cannot be read to the end.
inline std::string readFile(const std::string &path)
{
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY);
    char block[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;)
        content.append(block, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return content;
}

}  // namespace fuzz
