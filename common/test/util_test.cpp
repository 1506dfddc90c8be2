// String helpers: integer text, bounded copy, case and blanks, substr, concatenation, host
// names and base names.
#include "util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Ltoa, DecimalText)
{
    struct Case {
        int value;
        const char *text;
    } const cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {100, "100"},
        {-1, "-1"},
        {-45, "-45"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
        {-10, "-10"},
        {123456789, "123456789"},
    };
    for (const Case &c : cases) {
        char dest[UTL_LTOA_SIZE];
        memset(dest, '#', sizeof dest);
        utl_ltoa(c.value, dest);
        EXPECT_STREQ(dest, c.text) << c.value;
    }
}

TEST(Reverse, InPlace)
{
    struct Case {
        const char *in, *out;
    } const cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
    for (const Case &c : cases) {
        std::string text = c.in;
        reverse(text.data());
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(DMSStrncpy, CopiesAtMostNMinusOne)
{
    struct Case {
        const char *src;
        int n;
        const char *expected;  // nullptr: nothing written
    } const cases[] = {
        {"abcdef", 4, "abc"}, {"abcdef", 1, ""}, {"abc", 10, "abc"},  {"abc", 4, "abc"},
        {"abc", 3, "ab"},     {"", 5, ""},       {"abc", 0, nullptr}, {"abc", -3, nullptr},
        {nullptr, 4, ""},  // a missing source counts as empty
    };
    for (const Case &c : cases) {
        // A buffer of exactly n bytes: the sanitizer build sees any byte written past it.
        std::vector<char> dest(c.n > 0 ? static_cast<size_t>(c.n) : 1, '#');
        DMSStrncpy(dest.data(), c.src, c.n);
        if (c.expected == nullptr)
            EXPECT_EQ(dest[0], '#') << c.src << " n=" << c.n;
        else
            EXPECT_STREQ(dest.data(), c.expected) << c.src << " n=" << c.n;
    }
}

TEST(CaseChange, AsciiLettersOnly)
{
    std::string upper = "abc XYZ 09-_\xe4\xc4";
    strToUpper(upper.data());
    EXPECT_EQ(upper, "ABC XYZ 09-_\xe4\xc4");
    std::string lower = "abc XYZ 09-_\xe4\xc4@[";
    strToLower(lower.data());
    EXPECT_EQ(lower, "abc xyz 09-_\xe4\xc4@[");
}

TEST(RemoveTrailingBlanks, SpacesOnly)
{
    struct Case {
        const char *in, *out;
    } const cases[] = {
        {"ab  ", "ab"}, {"ab\t", "ab\t"}, {"ab \t ", "ab \t"}, {"   ", ""},
        {"", ""},       {"a b ", "a b"},  {"ab\n ", "ab\n"},   {" ab", " ab"},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        removeTrailingBlanks(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << '"' << c.in << '"';
    }
}

TEST(Substr, FirstCharactersInStaticBuffer)
{
    std::string longText(200, 'z');
    struct Case {
        const char *src;
        int length;
        std::string out;
    } const cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"abc", -1, ""},
        {longText.c_str(), 150, std::string(UTL_SUBSTR_MAX, 'z')},
        {longText.c_str(), UTL_SUBSTR_MAX, std::string(UTL_SUBSTR_MAX, 'z')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(substr(c.src, c.length), c.out) << c.length;
    const char *first = substr("first", 5);
    substr("second", 6);
    EXPECT_STREQ(first, "second");
}

char *passOn(char *dest, ...)
{
    va_list texts;
    va_start(texts, dest);
    char *result = vstrcaat(dest, texts);
    va_end(texts);
    return result;
}

TEST(Strcaat, AppendsUpToNull)
{
    char dest[32] = "x";
    strcaat(dest, "a", "", "bc", static_cast<char *>(nullptr));
    EXPECT_STREQ(dest, "xabc");
    strcaat(dest, static_cast<char *>(nullptr));
    EXPECT_STREQ(dest, "xabc");
    char other[32] = "";
    EXPECT_EQ(passOn(other, "one", "-", "two", static_cast<char *>(nullptr)), other);
    EXPECT_STREQ(other, "one-two");
}

TEST(HostNameCompare, PlainNameEqualsQualified)
{
    struct Case {
        const char *a, *b;
        int result;
    } const cases[] = {
        {"alpha", "ALPHA.x", 0},
        {"ALPHA.x", "alpha", 0},
        {"alpha", "alphax", 1},
        {"alpha", "alphabet", 1},
        {"alpha", "alpha", 0},
        {"Alpha", "aLPHA", 0},
        {"alpha.x", "alpha.y", 1},
        {"a.b.c", "A.B", 0},
        {"", "", 0},
        {"", ".x", 0},
        {"", "a", 1},
        {"beta", "alpha", 1},
        {"alp", "alpha", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hostNameCompare(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(Basename, LastComponent)
{
    struct Case {
        const char *path, *base;
    } const cases[] = {
        {"a/b", "b"}, {"a/b/", "b/"}, {"/abc", "abc"},   {"/", "/"},
        {"//", "/"},  {"abc", "abc"}, {"", ""},          {"/usr/bin/prog", "prog"},
        {"a/", "a/"}, {"x//", "/"},   {"/a/b/c/", "c/"},
    };
    for (const Case &c : cases) {
        const char *base = utl_Basename(c.path);
        EXPECT_STREQ(base, c.base) << c.path;
        if (*c.path != '\0') {
            EXPECT_GE(base, c.path);  // a pointer into the argument, not a copy
            EXPECT_LT(base, c.path + strlen(c.path));
        }
    }
    EXPECT_STREQ(utl_Basename(nullptr), "");
}

TEST(HostName, SystemNameTerminated)
{
    char expected[UTL_HOST_MAX + 1] = "";
    ASSERT_EQ(gethostname(expected, sizeof expected), 0);
    expected[UTL_HOST_MAX] = '\0';
    const char *name = getHostName();
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(getHostName(), name);
}

}  // namespace
