// The header-only text rules that both the common library and fslib use: case-blind prefixes
// and equality, host-name equality, the case loops, and the clamped leading integer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "ascii.h"
#include "ctext.h"
#include "hostname.h"

namespace {

// starts is checked in one direction, prefix against the front of text. equal is checked with the
// arguments both ways round, so a row such as "VARCHAR2" and "VARCHAR" must fail as an equality
// from either side although it passes as a prefix.
struct NoCaseCase {
    const char *text, *prefix;
    bool starts, equal;
};

// '@' and '`', '[' and '{' differ in the case bit only, and 0xC4/0xE4 are a pair in Latin-1:
// none of them is a letter here, so each matches only itself.
const NoCaseCase kNoCaseCases[] = {
    {"[DMSServer]\n", "[dmsserver]", true, false},
    {"PathSeparator", "PATHSEPARATOR", true, true},
    {"Path", "PathSeparator", false, false},
    {"abc", "", true, false},
    {"", "", true, true},
    {"", "a", false, false},
    {"@key", "`key", false, false},
    {"[x]", "{x}", false, false},
    {"\xc4", "\xe4", false, false},
    {"\xc4x", "\xc4X", true, true},
    {"varchar2", "VARCHAR2", true, true},
    {"VARCHAR2", "VARCHAR", true, false},
};

TEST(NoCase, PrefixAndEqualityFoldAsciiLettersOnly)
{
    for (const NoCaseCase &c : kNoCaseCases) {
        EXPECT_EQ(startsWithNoCase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
        EXPECT_EQ(equalNoCase(c.text, c.prefix), c.equal) << c.text << " / " << c.prefix;
        EXPECT_EQ(equalNoCase(c.prefix, c.text), c.equal) << c.prefix << " / " << c.text;
    }
}

TEST(NoCase, TextLoopsMapLettersOnlyAndGiveTheirArgument)
{
    // The space after \xe4 ends the hex escape. Without it the digits 09 would be read as part of
    // the same escape.
    std::string lower = "AbZ@[`{\xc4\xe4 09";
    std::string upper = lower;
    // Comparing the result with data() compares addresses: the text is changed in place and the
    // same pointer comes back.
    EXPECT_EQ(lowerAsciiText(lower.data()), lower.data());
    EXPECT_EQ(lower, "abz@[`{\xc4\xe4 09");
    EXPECT_EQ(upperAsciiText(upper.data()), upper.data());
    EXPECT_EQ(upper, "ABZ@[`{\xc4\xe4 09");
}

struct HostCase {
    const char *a, *b;
    bool same;
};

// The empty name matches ".x" because nothing is left to compare and the longer name goes on with
// a dot. "alpha" and "alphabet" differ because the longer one goes on with a letter.
const HostCase kHostCases[] = {
    {"alpha", "ALPHA.x", true}, {"alpha", "alphabet", false},
    {"alpha", "alpha", true},   {"alpha.x", "alpha.y", false},
    {"", ".x", true},           {"", "a", false},
    {"@lpha", "`lpha", false},  {"alpha.one", "alpha", true},
    {"alpha", "alpha.", true},
};

TEST(HostName, EqualOverTheShorterNameUpToADot)
{
    for (const HostCase &c : kHostCases) {
        EXPECT_EQ(sameHostName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameHostName(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(HostName, BufferHoldsTheSystemsNameTerminated)
{
    char expected[256] = {};
    // One byte less than the array is offered, so the last zero from the initializer stays and
    // expected is terminated even if the name is cut.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    char buffer[256];
    // The filler makes the final check meaningful: the last byte can be zero only if readHostName
    // wrote it.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(readHostName(buffer), buffer);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
}

struct IntCase {
    const char *text;
    int value;
};

const IntCase kIntCases[] = {
    {"42", 42},
    {"  -7 days", -7},
    {"+12x", 12},
    {"x12", 0},
    {"", 0},
    {"2147483647", INT_MAX},
    {"2147483648", INT_MAX},
    {"-2147483648", INT_MIN},
    {"-2147483649", INT_MIN},
    {"99999999999999999999999", INT_MAX},
    {"-99999999999999999999999", INT_MIN},
    {"4294967297", INT_MAX},  // wrapped to int it would read 1
};

TEST(LeadingInt, HeldAtTheLimitsOfInt)
{
    for (const IntCase &c : kIntCases)
        EXPECT_EQ(leadingInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextOrEmpty, NullReadsAsEmpty)
{
    const char *text = "x";
    // For a text that is not null the very same pointer is expected, not an equal copy.
    EXPECT_EQ(textOrEmpty(text), text);
    EXPECT_STREQ(textOrEmpty(nullptr), "");
}

}  // namespace
