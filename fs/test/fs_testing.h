// Fixtures shared by the file-server library tests: a private trace file with the parser of
// its lines and a private FILESERVER ini file, each in a test's own folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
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

// One line of the library's trace as the writer writes it: the process id in decimal,
// right-aligned in at least kPidColumns columns, a blank, then the text with its indentation.
struct TraceLine {
    long pid = 0;
    std::string text;  // indentation and text, without the line end
};

constexpr size_t kPidColumns = 6;

// The parts of line when it has that layout; nullopt for any other line. The column is as wide
// as the id's digits once they are more than kPidColumns, with no blank before them then.
inline std::optional<TraceLine> parseTraceLine(const std::string &line)
{
    const size_t digits = line.find_first_not_of(' ');
    if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[digits])))
        return std::nullopt;
    const size_t blank = line.find_first_not_of("0123456789", digits);
    if (blank == std::string::npos || line[blank] != ' ' ||
        blank != std::max(kPidColumns, blank - digits))
        return std::nullopt;
    return TraceLine{std::stol(line.substr(digits, blank - digits)), line.substr(blank + 1)};
}

// Sends the library's trace to a file of the test's own; lines() gives the texts written,
// each without its process-id column but with its indentation. A line without the trace
// layout fails the test.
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
        for (const std::string &line : dmstest::readLines(path_)) {
            const std::optional<TraceLine> parsed = parseTraceLine(line);
            EXPECT_TRUE(parsed) << "not a trace line: " << line;
            result.push_back(parsed ? parsed->text : line);
        }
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
