// What every fuzz target needs: its own findings (a broken promise of the code under test
// ends the run the way a sanitizer report does, so that libFuzzer keeps the input), and
// temporary folders.
#pragma once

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

}  // namespace fuzz
