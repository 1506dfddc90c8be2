// The block converter against the byte-by-byte rule.
#include "byte_rule.h"
#include "eolconv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Runs the converter on in with the slack its contract asks for; the input's slack is filled
// with LFs so that a converter that reads past the data and uses it shows.
std::string run(const std::string &in)
{
    std::vector<char> src(in.begin(), in.end());
    src.resize(in.size() + EOL_SLACK, '\n');
    std::vector<char> dst(eol_OutSize(in.size()));
    size_t n = eol_ConvertBlock(src.data(), in.size(), dst.data());
    return std::string(dst.data(), n);
}

struct Case {
    const char *id;
    std::string input;
};

std::string lfsAt(size_t length, std::initializer_list<size_t> positions)
{
    std::string s(length, 'x');
    for (size_t p : positions)
        s[p] = '\n';
    return s;
}

const Case kCases[] = {
    {"empty", ""},
    {"a LF b", "a\nb"},
    {"a CR LF", "a\r\n"},
    {"lone CR", "a\rb"},
    {"only LFs", std::string(200, '\n')},
    {"no LF", std::string(200, 'y')},
    {"NUL and high bytes", std::string("\0\n\xff\n\x80", 5)},
    {"LF at step edges", lfsAt(200, {0, 31, 32, 63, 64, 95, 96, 127, 128, 199})},
    {"LF closing each chunk", lfsAt(128, {63, 127})},
    {"all LFs in one chunk but one", lfsAt(64, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})},
};

TEST(Converter, Cases)
{
    for (const Case &c : kCases)
        EXPECT_EQ(byteRule(c.input), run(c.input)) << c.id;
}

TEST(Converter, EveryLengthOfDenseInput)
{
    std::mt19937 rng(11);
    std::string input(600, '\0');
    for (char &c : input) {
        unsigned r = rng() % 8;
        c = r < 3 ? '\n' : r == 3 ? '\r' : static_cast<char>(rng());
    }
    for (size_t length = 0; length <= input.size(); length++) {
        std::string part = input.substr(0, length);
        ASSERT_EQ(byteRule(part), run(part)) << "length " << length;
    }
}

TEST(Converter, LargeRandomBlock)
{
    std::mt19937 rng(5);
    std::string input(128 * 1024 + 17, '\0');
    for (char &c : input)
        c = rng() % 40 == 0 ? '\n' : static_cast<char>(rng());
    EXPECT_EQ(byteRule(input), run(input));
}

}  // namespace
