// Fixtures shared by the file-server library tests: a private folder, a private trace file
// and a private FILESERVER ini file.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fs_util.h"

namespace fstest {

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return std::remove(path);
}

// A folder of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/fslib-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made != nullptr)
            path_ = made;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir()
    {
        if (!path_.empty())
            nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Sends the library's trace to a file of the test's own; lines() gives the texts written,
// each without its process-id column but with its indentation.
class Trace {
public:
    // The file is writable for everyone, so that a test's unprivileged child can trace too.
    explicit Trace(const TempDir &dir) : path_(dir / "dbg")
    {
        write_file(path_, "");
        chmod(path_.c_str(), 0666);
        fs_log_set_path(path_.c_str());
    }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;
    ~Trace() { fs_log_set_path(nullptr); }
    const std::string &path() const { return path_; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(read_file(path_));
        for (std::string line; std::getline(in, line);)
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
    void clear() const { write_file(path_, ""); }

private:
    std::string path_;
};

// Writes an ini file into the folder and points FILESERVER at it for the test's life.
class IniFile {
public:
    IniFile(const TempDir &dir, const std::string &content) : path_(dir / "fileserver.ini")
    {
        write_file(path_, content);
        setenv("FILESERVER", path_.c_str(), 1);
    }
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;
    ~IniFile() { unsetenv("FILESERVER"); }
    void rewrite(const std::string &content) const { write_file(path_, content); }

private:
    std::string path_;
};

}  // namespace fstest
