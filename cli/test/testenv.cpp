#include "testenv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir()
{
    char pattern[] = "/tmp/cli_test_XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> traceTexts(const std::string &path, pid_t pid)
{
    std::vector<std::string> texts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "HH:MM:SS  PID NNNN | text": the pid stands right-aligned after the time.
        std::istringstream fields(line.substr(line.size() > 8 ? 8 : line.size()));
        long linePid = 0;
        if (!(fields >> linePid) || linePid != pid)
            continue;
        const size_t bar = line.find(" | ");
        if (bar == std::string::npos)
            continue;
        size_t start = bar + 3;
        while (start < line.size() && line[start] == ' ')
            ++start;
        texts.push_back(line.substr(start));
    }
    return texts;
}

::testing::AssertionResult inOrder(const std::vector<std::string> &lines,
                                   const std::vector<std::string> &expected)
{
    size_t next = 0;
    for (const std::string &line : lines)
        if (next < expected.size() && line == expected[next])
            ++next;
    if (next == expected.size())
        return ::testing::AssertionSuccess();
    std::ostringstream why;
    why << "missing in order: \"" << expected[next] << "\"\n-- trace:\n";
    for (const std::string &line : lines)
        why << "  " << line << "\n";
    return ::testing::AssertionFailure() << why.str();
}

int countLines(const std::vector<std::string> &lines, const std::string &text)
{
    int n = 0;
    for (const std::string &line : lines)
        n += line == text ? 1 : 0;
    return n;
}
