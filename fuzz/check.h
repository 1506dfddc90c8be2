// A fuzz target's own findings: a broken promise of the code under test ends the run the way
// a sanitizer report does, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Ends the process with "fuzz check failed: what" on standard error unless ok.
inline void require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
