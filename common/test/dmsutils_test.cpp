// SQL-literal quoting: the literal form, the 254-character limit that never splits a doubled
// quote, the ring of ten results, removal of quotes, and the two trace lines per call.
#include "dmsutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dmstest.h"
#include "log.h"

namespace {

// Quoting traces every call; only the trace test below writes a trace, to its own file.
[[maybe_unused]] const int traceOff = DMSLog_DebugOff();

struct QuoteCase {
    const char *id;
    std::string in, out;
};

const QuoteCase kAddCases[] = {
    {"apostrophe", "it's", "'it''s'"},
    {"empty", "", "''"},
    {"plain", "abc", "'abc'"},
    {"only_quotes", "''", "''''''"},
    {"nothing_else_escaped", "\"\\%_;", "'\"\\%_;'"},
    {"longest_plain", std::string(252, 'a'), "'" + std::string(252, 'a') + "'"},
    {"plain_cut", std::string(300, 'a'), "'" + std::string(252, 'a') + "'"},
    {"quote_that_fits", std::string(250, 'a') + "'", "'" + std::string(250, 'a') + "'''"},
    {"quote_left_out_whole", std::string(251, 'a') + "'b", "'" + std::string(251, 'a') + "'"},
    {"quote_at_the_edge", std::string(252, 'a') + "'", "'" + std::string(252, 'a') + "'"},
};

void PrintTo(const QuoteCase &c, std::ostream *os)
{
    *os << c.id;
}

class AddQuotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(AddQuotes, Literal)
{
    EXPECT_EQ(du_AddQuotes(GetParam().in.c_str()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddQuotes, ::testing::ValuesIn(kAddCases),
                         [](const auto &info) { return std::string(info.param.id); });

const QuoteCase kRemoveCases[] = {
    {"plain", "'abc'", "abc"},
    {"doubled_quote", "'it''s'", "it's"},
    {"four_quotes", "''''", "'"},
    {"two_quotes", "''", ""},
    {"one_quote", "'", ""},
    {"partner_skipped", "a'b", "a'"},
    {"unquoted", "abc", "abc"},
    {"no_closing_quote", "'abc", "abc"},
    {"no_opening_quote", "abc'", "abc"},
    {"empty", "", ""},
    {"long_cut", std::string(300, 'r'), std::string(DU_QUOTE_MAX, 'r')},
};

class RemoveQuotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(RemoveQuotes, PlainText)
{
    EXPECT_EQ(du_RemoveQuotes(GetParam().in.c_str()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveQuotes, ::testing::ValuesIn(kRemoveCases),
                         [](const auto &info) { return std::string(info.param.id); });

// Inputs of every length up to past the limit, with quotes at every spacing: the result is a
// complete literal of at most 254 characters whose plain text is a prefix of the input, and
// the whole input whenever its literal fits.
TEST(AddQuotes, EveryLengthGivesCompleteLiteral)
{
    for (int spacing = 1; spacing <= 4; ++spacing) {
        for (size_t length = 0; length <= 300; ++length) {
            std::string in;
            for (size_t i = 0; i < length; ++i)
                in += i % spacing == 0 ? '\'' : 'x';
            size_t quotes = std::count(in.begin(), in.end(), '\'');
            std::string literal = du_AddQuotes(in.c_str());
            ASSERT_LE(literal.size(), static_cast<size_t>(DU_QUOTE_MAX));
            ASSERT_GE(literal.size(), 2u);
            ASSERT_EQ(literal.front(), '\'');
            ASSERT_EQ(literal.back(), '\'');
            std::string plain = du_RemoveQuotes(literal.c_str());
            ASSERT_EQ(in.compare(0, plain.size(), plain), 0) << "length " << length;
            if (length + quotes + 2 <= static_cast<size_t>(DU_QUOTE_MAX)) {
                ASSERT_EQ(plain, in) << "length " << length;
            }
        }
    }
}

TEST(QuoteRing, ResultSurvivesNineCalls)
{
    std::vector<char *> results;
    for (int i = 0; i < DU_RING_SLOTS; ++i)
        results.push_back(du_AddQuotes(("v" + std::to_string(i)).c_str()));
    for (int i = 0; i < DU_RING_SLOTS; ++i)
        EXPECT_EQ(std::string(results[i]), "'v" + std::to_string(i) + "'");
    char *eleventh = du_AddQuotes("v10");
    EXPECT_EQ(eleventh, results[0]);
    EXPECT_STREQ(results[0], "'v10'");
    EXPECT_STREQ(results[1], "'v1'");
}

TEST(QuoteRing, SharedByBothOperations)
{
    char *first = du_AddQuotes("keep");
    for (int i = 0; i < DU_RING_SLOTS - 1; ++i)
        du_RemoveQuotes("'x'");
    EXPECT_STREQ(first, "'keep'");
    du_RemoveQuotes("'gone'");
    EXPECT_STREQ(first, "gone");
}

TEST(QuoteTrace, TwoLinesPerAddNoneForRemove)
{
    const dmstest::TempDir dir("common_dmsutils_test");
    const std::string trace = dir / "trace";
    DMSLog_DebugOn(trace.c_str());
    du_AddQuotes("it's");
    du_RemoveQuotes("'it''s'");
    EXPECT_EQ(dmstest::traceBodies(trace),
              (std::vector<std::string>{"du_AddQuotes: >it's<", "du_AddQuotes: >'it''s'<"}));
    DMSLog_DebugOff();
}

}  // namespace
