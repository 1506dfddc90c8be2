// Client error codes: levels and locations at the edges of their ranges, and texts from
// section "DMSErrors" of the current ini file.
#include "error.h"

#include "dmstest.h"
#include "ini.h"
#include "log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The name is 13 characters long, within the 16 that ini_SetEnvVarName keeps. A longer name would
// be cut there, and the setenv calls below would then set a variable that no lookup reads.
constexpr const char *kIniVariable = "DMSERRTESTINI";
constexpr const char *kNoMessage = "Error Message does not exist";

struct LevelCase {
    int code;
    int level;
    int location;
};

TEST(ErrorLevel, FollowsTheThousandsOfTheCode)
{
    // The rows sit on both edges of each band: -3999 is still level 3 at location 1, while -4000
    // starts again at level 1 with location 2. Beyond -6999 and from 1000 upwards the level is 1.
    // INT_MIN is included because its negation does not fit an int.
    const LevelCase cases[] = {
        {0, 0, 1},     {5, 0, 1},     {999, 0, 1},   {-11, 0, 1},     {-999, 0, 1},   {-1000, 1, 1},
        {-1003, 1, 1}, {-1999, 1, 1}, {-2000, 2, 1}, {-2999, 2, 1},   {-3000, 3, 1},  {-3999, 3, 1},
        {-4000, 1, 1}, {-4001, 1, 2}, {-4999, 1, 2}, {-5000, 2, 2},   {-5999, 2, 2},  {-6000, 3, 2},
        {-6999, 3, 2}, {-7000, 1, 2}, {1000, 1, 1},  {INT_MAX, 1, 1}, {INT_MIN, 1, 2}};
    for (const LevelCase &c : cases) {
        err_Set(c.code, 0);
        EXPECT_EQ(err_ErrLevel(), c.level) << c.code;
        EXPECT_EQ(err_ErrLoc(), c.location) << c.code;
    }
}

TEST(ErrorLevel, SetStoresCodeAndAdditionalInformation)
{
    // Both values change from each pair to the next, so a value left over from the previous
    // err_Set would show.
    const struct {
        int code;
        int addInfo;
    } cases[] = {{-1003, 0}, {-4100, 17}, {INT_MIN, INT_MAX}, {0, -1}};
    for (const auto &c : cases) {
        err_Set(c.code, c.addInfo);
        EXPECT_EQ(err_ErrCode(), c.code);
        EXPECT_EQ(err_AddInfo(), c.addInfo);
    }
}

// A private ini file named by a variable of this test, and a private trace file.
class ErrorMessageTest : public ::testing::Test {
protected:
    // No ini file is created here. A test that expects a text has to call writeIni first,
    // otherwise the lookup finds nothing at the path.
    void SetUp() override
    {
        DMSLog_DebugOn((dir_ / "trace").c_str());
        ini_SetEnvVarName(kIniVariable);
        setenv(kIniVariable, ini_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv(kIniVariable);
        DMSLog_DebugOff();
    }
    void writeIni(const std::string &text) const { dmstest::writeFile(ini_, text); }
    // The returned string is a copy, which matters because the next err_Message call overwrites
    // the text behind its pointer.
    std::string messageOf(int code) const
    {
        err_Set(code, 0);
        return err_Message();
    }

    // Must stay declared before ini_, whose initializer uses it.
    dmstest::TempDir dir_{"error_test"};
    std::string ini_ = dir_ / "client.ini";
};

struct MessageCase {
    const char *id;
    int code;
    std::string ini;
    std::string text;
};

void PrintTo(const MessageCase &c, std::ostream *out)
{
    *out << c.id;
}

class ErrorMessageCaseTest : public ErrorMessageTest,
                             public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ErrorMessageCaseTest, LooksUpTheNegatedCode)
{
    const MessageCase &c = GetParam();
    writeIni(c.ini);
    EXPECT_EQ(messageOf(c.code), c.text);
}

// The key is "ERROR" plus the negated code, so 5 looks for ERROR-5. In the longest value,
// "ERROR1003=" takes 10 characters and the value 68, together the 78 that one line can deliver.
INSTANTIATE_TEST_SUITE_P(
    Keys, ErrorMessageCaseTest,
    ::testing::Values(
        MessageCase{"client_code", -1003, "[DMSErrors]\nERROR1003=Link down\n", "Link down"},
        MessageCase{"key_matched_as_prefix", -11,
                    "[DMSErrors]\nERROR110=Hundred ten\nERROR11=Eleven\n", "Hundred ten"},
        MessageCase{"code_0_without_its_line", 0, "[DMSErrors]\nERROR1=One\n", kNoMessage},
        MessageCase{"code_0_with_its_line", 0, "[DMSErrors]\nERROR0=Fine\n", "Fine"},
        MessageCase{"positive_code", 5, "[DMSErrors]\nERROR5=Five\nERROR-5=Positive five\n",
                    "Positive five"},
        MessageCase{"most_negative_code", INT_MIN, "[DMSErrors]\nERROR2147483648=Extreme\n",
                    "Extreme"},
        MessageCase{"server_code", -4500, "[DMSErrors]\nERROR4500=From the file\n",
                    "From the file"},
        MessageCase{"longest_value", -1003, "[DMSErrors]\nERROR1003=" + std::string(68, 'v') + "\n",
                    std::string(68, 'v')},
        MessageCase{"key_in_another_section", -1003, "[DMSClient]\nERROR1003=Wrong\n[DMSErrors]\n",
                    kNoMessage},
        MessageCase{"no_section", -1003, "ERROR1003=Outside\n", kNoMessage},
        MessageCase{"key_without_equals", -1003, "[DMSErrors]\nERROR1003 Link down\n", kNoMessage}),
    [](const auto &info) { return std::string(info.param.id); });

// The final lookup succeeds again, which shows that neither failure before it is remembered.
TEST_F(ErrorMessageTest, MissingFileOrVariableGivesTheFixedText)
{
    EXPECT_EQ(messageOf(-1003), kNoMessage);  // no file written
    writeIni("[DMSErrors]\nERROR1003=Link down\n");
    unsetenv(kIniVariable);
    EXPECT_EQ(messageOf(-1003), kNoMessage);
    setenv(kIniVariable, ini_.c_str(), 1);
    EXPECT_EQ(messageOf(-1003), "Link down");
}

TEST_F(ErrorMessageTest, NextCallOverwritesTheText)
{
    writeIni("[DMSErrors]\nERROR1003=Link down\nERROR1015=Statement too long\n");
    err_Set(-1003, 0);
    const char *first = err_Message();
    ASSERT_STREQ(first, "Link down");
    err_Set(-1015, 0);
    const char *second = err_Message();
    // Equal pointers show that both calls use one buffer: the text seen through the first pointer
    // is now the second message. Callers must copy a text they want to keep.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Statement too long");
    err_Set(-1009, 0);
    EXPECT_STREQ(err_Message(), kNoMessage);
}

}  // namespace
