// Time stamps: day numbers, validity, leap years, seconds between stamps, the current stamp
// and the transaction date.
#include "date.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "util.h"

namespace {

// One stamp and the day number date_DateToInt must give; -1 marks a stamp that is refused.
struct DayCase {
    const char *id;
    const char *stamp;
    int day;
};

// The numbers count 1 March of year 0 as day 1: the 306 days from there to 1 January of year 1
// make that date 307. Only the date digits must be numeric, so "xxxxxx" as the time is accepted,
// yet the stamp must still be 14 characters long.
const DayCase kDayCases[] = {
    {"first_day", "00010101000000", 307},
    {"epoch", "19700101000000", 719469},
    {"leap_day_2000", "20000229000000", 730485},
    {"after_leap_day", "20000301235959", 730486},
    {"time_not_read", "20000301xxxxxx", 730486},
    {"missing", nullptr, -1},
    {"empty", "", -1},
    {"thirteen_chars", "2000030100000", -1},
    {"fifteen_chars", "200003010000000", -1},
    {"letter_in_date", "2000a301000000", -1},
    {"blank_in_date", "2000 301000000", -1},
};

// googletest finds this by argument-dependent lookup and prints the id in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const DayCase &c, std::ostream *os)
{
    *os << c.id;
}

class DayNumber : public ::testing::TestWithParam<DayCase> {};

TEST_P(DayNumber, OfStamp)
{
    EXPECT_EQ(date_DateToInt(GetParam().stamp), GetParam().day);
}

// The id becomes the last part of the test name, so it must be unique within its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DayNumber, ::testing::ValuesIn(kDayCases),
                         [](const auto &info) { return std::string(info.param.id); });

// Works out the calendar rule separately from the code under test, so that an error there cannot
// hide itself. February has 28 days in 1900 and 29 in 2000. month runs from 1 to 12.
int monthLength(int year, int month)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

// Pads each field with zeros, so year 1600, month 3, day 1 give "16000301000000". The parts must
// stay in range to yield 14 characters.
std::string stampOf(int year, int month, int day, const char *time = "000000")
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d%s", year, month, day, time);
    return stamp;
}

// Every day from 1600 to 2400 follows its predecessor by exactly one: month ends, leap days
// and the century rules all land in the count.
TEST(DayNumber, ConsecutiveDaysAreConsecutive)
{
    // Only this first value comes from the function itself; the later ones are counted up by one
    // for each of the 292560 days, so any skipped or repeated number shows.
    int expected = date_DateToInt("16000101000000");
    for (int year = 1600; year <= 2400; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= monthLength(year, month); ++day) {
                std::string stamp = stampOf(year, month, day);
                // Stops at the first wrong day, since one slip would shift every later comparison
                // as well.
                ASSERT_EQ(date_DateToInt(stamp.c_str()), expected) << stamp;
                ++expected;
            }
}

// days is the day number of a minus that of b, so it is negative when a is the earlier date.
struct BetweenCase {
    const char *id;
    const char *a, *b;
    int days;
};

// Times of day play no part: one second across midnight counts as 1, almost a whole day within one
// date as 0. An empty or missing stamp enters the subtraction as -1, so 730486 - (-1) gives
// 730487, and two missing stamps cancel to 0.
const BetweenCase kBetweenCases[] = {
    {"one_day_across_midnight", "20000301000000", "20000229235959", 1},
    {"swapped", "20000229235959", "20000301000000", -1},
    {"same_day", "20000301000000", "20000301235959", 0},
    {"empty_second_counts_minus_one", "20000301000000", "", 730486 + 1},
    {"empty_first", "", "19700101000000", -1 - 719469},
    {"both_missing", nullptr, nullptr, 0},
};

void PrintTo(const BetweenCase &c, std::ostream *os)
{
    *os << c.id;
}

class DaysBetween : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(DaysBetween, Difference)
{
    EXPECT_EQ(date_DaysBetween(GetParam().a, GetParam().b), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Cases, DaysBetween, ::testing::ValuesIn(kBetweenCases),
                         [](const auto &info) { return std::string(info.param.id); });

// rc is 0 for a valid stamp and -1 for an invalid one, so the result cannot be used as a plain
// boolean.
struct ValidCase {
    const char *id;
    const char *stamp;
    int rc;
};

// The range cases each push a single field just past its limit, so a failure points at one check.
// The accepted edges matter as much: day 00 and hour 24 pass, while hour 25, minute 60 and second
// 60 do not. Here a non-digit in the time is refused too, unlike in the day number cases.
const ValidCase kValidCases[] = {
    {"leap_day_2000", "20000229000000", 0},
    {"day_zero", "20000100000000", 0},
    {"hour_24", "20001231240000", 0},
    {"last_second", "20001231235959", 0},
    {"leap_day_1996", "19960229000000", 0},
    {"any_century", "99990101000000", 0},
    {"no_leap_1900", "19000229000000", -1},
    {"no_leap_2001", "20010229000000", -1},
    {"february_30", "20000230000000", -1},
    {"april_31", "20000431000000", -1},
    {"month_0", "20000001000000", -1},
    {"month_13", "20001301000000", -1},
    {"hour_25", "20001231250000", -1},
    {"minute_60", "20001231006000", -1},
    {"second_60", "20001231000060", -1},
    {"missing", nullptr, -1},
    {"empty", "", -1},
    {"thirteen_chars", "2000123100000", -1},
    {"fifteen_chars", "200012310000000", -1},
    {"letter_in_time", "2000123100000x", -1},
    {"sign_in_date", "2000-231000000", -1},
    {"blank_in_time", "20001231 00000", -1},
};

void PrintTo(const ValidCase &c, std::ostream *os)
{
    *os << c.id;
}

class IsValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(IsValid, Stamp)
{
    EXPECT_EQ(date_IsValid(GetParam().stamp), GetParam().rc);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsValid, ::testing::ValuesIn(kValidCases),
                         [](const auto &info) { return std::string(info.param.id); });

// The year is split as the function takes it: century 19 and year 96 stand for 1996. leap is 1 for
// a leap year, else 0.
struct LeapCase {
    int century, year, leap;
};

// Years ending in 00 decide the rule: 2000, 1600 and 0 divide by 400 and are leap, 1700, 1900 and
// 2100 are not.
const LeapCase kLeapCases[] = {
    {20, 0, 1}, {19, 0, 0}, {19, 96, 1}, {20, 1, 0}, {16, 0, 1},  {21, 0, 0},
    {19, 4, 1}, {0, 4, 1},  {0, 0, 1},   {17, 0, 0}, {20, 24, 1}, {20, 26, 0},
};

TEST(LeapDays, GregorianRule)
{
    // These cases have no id, so the message names century and year instead.
    for (const LeapCase &c : kLeapCases)
        EXPECT_EQ(date_LeapDays(c.century, c.year), c.leap) << c.century << "/" << c.year;
}

// seconds is a minus b. INT_MAX stands both for an unusable stamp and for a difference capped at
// the top. The cases expect that cap at 24854 days, while 24853 days and 86399 seconds, 2147385599
// in all, still come out exactly. Downwards, 24855 days less 86399 seconds is exact, and 24855
// days plus 86399 seconds would be -2147558399, below int, so INT_MIN is expected.
struct SecondsCase {
    const char *id;
    const char *a, *b;
    int seconds;
};

// 2038-01-17 is 24853 days after 1970-01-01, 2038-01-18 24854 days, 2038-01-19 24855.
const SecondsCase kSecondsCases[] = {
    {"one_second_across_days", "20000301000000", "20000229235959", 1},
    {"swapped", "20000229235959", "20000301000000", -1},
    {"same", "20000301120000", "20000301120000", 0},
    {"hours_minutes_seconds", "20000301102030", "20000301000000", 10 * 3600 + 20 * 60 + 30},
    {"hour_24_is_next_midnight", "20000301240000", "20000302000000", 0},
    {"days_24853_exact", "20380117000000", "19700101000000", 24853 * 86400},
    {"days_24853_latest", "20380117235959", "19700101000000", 24853 * 86400 + 86399},
    {"days_24854_capped", "20380118000000", "19700101000000", INT_MAX},
    {"back_24854_exact", "19700101000000", "20380118000000", -24854 * 86400},
    {"back_24855_still_fits", "19700101235959", "20380119000000", -24855 * 86400 + 86399},
    {"back_24855_below_int", "19700101000000", "20380119235959", INT_MIN},
    {"a_empty", "", "20000301000000", INT_MAX},
    {"b_missing", "20000301000000", nullptr, INT_MAX},
    {"a_short", "2000030100", "20000301000000", INT_MAX},
    {"b_letters", "20000301000000", "2000030100000x", INT_MAX},
};

void PrintTo(const SecondsCase &c, std::ostream *os)
{
    *os << c.id;
}

class SecondsBetween : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsBetween, Count)
{
    EXPECT_EQ(date_SecondsBetween(GetParam().a, GetParam().b), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondsBetween, ::testing::ValuesIn(kSecondsCases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(CurrDate, IsAValidStampOfNow)
{
    char before[DATE_STAMP_SIZE];
    // Taken before the stamp under test, so the difference cannot be negative while the clock runs
    // forward; up to two seconds are allowed for a slow run.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(before, sizeof before, "%Y%m%d%H%M%S", &local);
    const char *stamp = date_CurrDate();
    // Checked first and fatally, because the later checks need a stamp of full length to mean
    // anything.
    ASSERT_EQ(strlen(stamp), static_cast<size_t>(DATE_STAMP_LEN));
    EXPECT_EQ(date_IsValid(stamp), 0);
    int seconds = date_SecondsBetween(stamp, before);
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 2);
}

TEST(TransDate, EmptyUntilTakenThenFixed)
{
    // Holds only while nothing earlier in the same process has called dms_NewTransDate, as the
    // date is process-wide.
    EXPECT_STREQ(dms_GetTransDate(), "");
    dms_NewTransDate();
    // Copied into a string, because the getter returns the shared buffer itself and a kept pointer
    // would only be compared with itself.
    std::string taken = dms_GetTransDate();
    EXPECT_EQ(date_IsValid(taken.c_str()), 0);
    date_CurrDate();
    EXPECT_EQ(dms_GetTransDate(), taken);
    // Compares the two pointers, not the text: each call must hand out the same buffer.
    EXPECT_EQ(dms_GetTransDate(), dms_GetTransDate());
}

}  // namespace
