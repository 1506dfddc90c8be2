// Helpers of the common library's tests: a private folder and a file read back line by line.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testfiles {

// A folder made with mkdtemp under /tmp, named after `name`, removed with its content.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &name)
    {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The lines of a file without their line ends; none when it cannot be read.
inline std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace testfiles
