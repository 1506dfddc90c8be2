// An owning stdio stream: closed when its owner goes out of scope, unless released first to
// be closed with a checked fclose. Header-only.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;
