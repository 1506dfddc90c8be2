// Fixtures shared by the file-server library tests: a private trace file and a private
// FILESERVER ini file, each in a test's own folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dmstest.h"
#include "fs_util.h"

namespace fstest {

// The names in a folder, sorted, "." and ".." left out; none when it cannot be read.
inline std::vector<std::string> listFolder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *stream = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(stream);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sends the library's trace to a file of the test's own; lines() gives the texts written,
// each without its process-id column but with its indentation.
class Trace {
public:
    // The file is writable for everyone, so that a test's unprivileged child can trace too.
    explicit Trace(const dmstest::TempDir &dir) : path_(dir / "dbg")
    {
        dmstest::writeFile(path_, "");
        chmod(path_.c_str(), 0666);
        fs_TestSetLogPath(path_.c_str());
    }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;
    ~Trace() { fs_TestSetLogPath(nullptr); }
    const std::string &path() const { return path_; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const std::string &line : dmstest::readLines(path_))
            result.push_back(line.size() > 7 ? line.substr(7) : std::string());
        return result;
    }
    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos)
                ++n;
        }
        return n;
    }
    void clear() const { dmstest::writeFile(path_, ""); }

private:
    std::string path_;
};

// Writes an ini file into the folder and points FILESERVER at it for the test's life.
class IniFile {
public:
    IniFile(const dmstest::TempDir &dir, const std::string &content) : path_(dir / "fileserver.ini")
    {
        dmstest::writeFile(path_, content);
        setenv("FILESERVER", path_.c_str(), 1);
    }
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;
    ~IniFile() { unsetenv("FILESERVER"); }
    void rewrite(const std::string &content) const { dmstest::writeFile(path_, content); }

private:
    std::string path_;
};

}  // namespace fstest
