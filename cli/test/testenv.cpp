#include "testenv.h"

#include <algorithm>
#include <optional>
#include <sstream>

std::vector<std::string> traceTexts(const std::string &path, pid_t pid)
{
    std::vector<std::string> texts;
    for (const std::string &line : dmstest::readLines(path)) {
        const std::optional<dmstest::TraceLine> parsed = dmstest::parseTraceLine(line);
        if (!parsed || std::stol(parsed->pid) != pid)
            continue;
        texts.push_back(parsed->body.substr(
            std::min(parsed->body.find_first_not_of(' '), parsed->body.size())));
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
