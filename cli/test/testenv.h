// Shared set-up of the client library's tests: a private temporary folder, files in it, and
// the texts of the trace lines that one process wrote to its trace file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

// A folder made with mkdtemp, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &text);

// The texts of the trace lines that process pid wrote to the trace file at path: what
// follows " | " and the indentation.
std::vector<std::string> traceTexts(const std::string &path, pid_t pid);

// Succeeds when `expected` occurs in `lines` in this order (other lines may come between);
// on failure shows both.
::testing::AssertionResult inOrder(const std::vector<std::string> &lines,
                                   const std::vector<std::string> &expected);

// Number of lines equal to text.
int countLines(const std::vector<std::string> &lines, const std::string &text);
