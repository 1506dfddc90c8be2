// Ini-file reader: section and key prefix rules, pieces of long lines, the cut last
// character, the environment variable, failures, and the lookup trace with masked values.
#include "ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dmstest.h"
#include "log.h"

namespace {

constexpr const char *kVar = "COMMON_INI_TEST";

using dmstest::readLines;
using dmstest::traceBodies;

class IniFile : public ::testing::Test {
protected:
    // Must be declared first, since the two paths below are built from it.
    dmstest::TempDir dir{"common_ini_test"};
    std::string ini = dir / "dms.ini";
    std::string trace = dir / "trace";

    // The variable's name is set again for each test because some tests replace it with an empty
    // or a longer one. Each test also gets its own trace file, so it can compare the complete
    // trace and not just its end.
    void SetUp() override
    {
        DMSLog_DebugOn(trace.c_str());
        ini_SetEnvVarName(kVar);
        setenv(kVar, ini.c_str(), 1);
    }
    void TearDown() override { unsetenv(kVar); }

    void write(const std::string &content)
    {
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // file before the next lookup opens it. Truncation lets a test write more than once.
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << content;
    }
};

struct LookupCase {
    const char *id;
    std::string content;
    const char *section;
    const char *key;
    int rc;
    std::string value;  // when rc is 0
};

// These strings must be defined before kLookupCases, which stores c_str() pointers into them while
// it is initialized. With "x=" in front, the 77 filler characters complete a piece of 79, so
// whatever follows them starts a new piece.
const std::string kFiller77(77, 'f');
const std::string kSection77(77, 's');
const std::string kKey77(77, 'k');
const std::string kKey78(78, 'k');

// The reader drops the last character of every piece, newline or not. That is why "Key=abc"
// without a newline gives "ab". In the 100-character line "k=aaa...", the first piece holds "k="
// and 77 letters, and 76 remain after the cut. A key of 78 characters pushes its "=" into the 79th
// place, where it is lost, so the line counts as having no "=".
const LookupCase kLookupCases[] = {
    {"exact", "[DMSServer]\nPathSeparator=/\n", "DMSServer", "PathSeparator", 0, "/"},
    {"prefix_any_case", "[DMSServer]\nPathSeparator=/\n", "dmsserver", "Path", 0, "/"},
    {"crlf_keeps_cr", "[DMSServer]\r\nPathSeparator=/\r\n", "DMSServer", "PathSeparator", 0, "/\r"},
    {"first_prefix_match_wins", "[S]\nPathSeparator=/\nPath=x\n", "S", "Path", 0, "/"},
    {"later_section_of_same_name", "[A]\nx=1\n[B]\ny=2\n[A]\nk=3\n", "A", "k", -1, ""},
    {"section_after_another", "[B]\nk=1\n[A]\nk=2\n", "A", "k", 0, "2"},
    {"key_of_earlier_section_ignored", "k=0\n[B]\nk=1\n[A]\nj=2\n", "A", "k", -1, ""},
    {"blanks_around_equals", "[S]\nKey = Value\n", "S", "Key", 0, " Value"},
    {"no_final_newline", "[S]\nKey=abc", "S", "Key", 0, "ab"},
    {"key_without_equals", "[S]\nKey\n", "S", "Key", -1, ""},
    {"first_match_without_equals", "[S]\nKeyless\nKey=v\n", "S", "Key", -1, ""},
    {"first_equals_splits", "[S]\nk=a=b\n", "S", "k", 0, "a=b"},
    {"text_after_header", "[S] trailing words\nk=v\n", "S", "k", 0, "v"},
    {"blank_before_header", " [S]\nk=v\n", "S", "k", -1, ""},
    {"section_missing", "[T]\nk=v\n", "S", "k", -1, ""},
    {"section_name_prefix_is_not_header", "[DMSServer]\nk=v\n", "DMS", "k", -1, ""},
    {"any_bracket_ends_section", "[S]\n[junk\nk=v\n", "S", "k", -1, ""},
    {"no_comment_syntax", "[S]\n;k=1\nk=2\n", "S", "k", 0, "2"},
    {"quotes_stay", "[S]\nk=\"a b\"\n", "S", "k", 0, "\"a b\""},
    {"empty_value", "[S]\nk=\n", "S", "k", 0, ""},
    {"empty_file", "", "S", "k", -1, ""},
    {"only_header", "[S]", "S", "k", -1, ""},
    // A long line is read in pieces of 79 characters, each tested as a line of its own.
    {"long_line_loses_79th", "[S]\nk=" + std::string(98, 'a') + "\n", "S", "k", 0,
     std::string(76, 'a')},
    {"rest_of_long_line_is_a_piece", "[S]\nx=" + kFiller77 + "key=val\n", "S", "key", 0, "val"},
    {"rest_of_long_line_ends_section", "[S]\nx=" + kFiller77 + "[z\nk=v\n", "S", "k", -1, ""},
    {"longest_value", "[S]\nk=" + std::string(76, 'v') + "\n", "S", "k", 0, std::string(76, 'v')},
    {"section_of_77_found", "[" + kSection77 + "]\nk=v\n", kSection77.c_str(), "k", 0, "v"},
    // Key, "=" and value share 78 characters: the longest key keeps an empty value.
    {"key_of_77_found_empty", "[S]\n" + kKey77 + "=v\n", "S", kKey77.c_str(), 0, ""},
    {"key_of_78_never_found", "[S]\n" + kKey78 + "=v\n", "S", kKey78.c_str(), -1, ""},
};

// GoogleTest finds this overload by the argument's type and prints the id in place of the raw
// bytes of the struct.
void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.id;
}

class IniLookup : public IniFile, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(IniLookup, Value)
{
    const LookupCase &c = GetParam();
    write(c.content);
    char dest[INI_VALUE_MAX + 1];
    // The destination starts as a string of '#' so that a failed lookup which wrote into it would
    // show: on failure the caller's buffer must keep its old text.
    memset(dest, '#', sizeof dest);
    dest[sizeof dest - 1] = '\0';
    std::string before = dest;
    ASSERT_EQ(ini_DMSGetStr(c.section, c.key, dest), c.rc);
    EXPECT_EQ(std::string(dest), c.rc == 0 ? c.value : before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto &info) { return std::string(info.param.id); });

// "[" and 78 letters already fill a piece of 79 characters. The "]" falls into the next piece, so
// the header is never seen complete.
TEST_F(IniFile, SectionOfSeventyEightNeverFound)
{
    std::string name(78, 's');
    write("[" + name + "]\nk=v\n");
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr(name.c_str(), "k", dest), INI_NOTFOUND);
}

TEST_F(IniFile, KeyHoldingEqualsStaysInDestination)
{
    // The key "=" makes the first "=" the key itself, leaving a 77-character value.
    write("[S]\n=" + std::string(78, 'b') + "\n");
    // The buffer has room for exactly 77 characters and the terminator. The line is "=" with 78
    // letters, 79 characters in all; the last letter is cut and 77 are left after the "=".
    std::vector<char> dest(INI_VALUE_MAX + 1);
    ASSERT_EQ(ini_DMSGetStr("S", "=", dest.data()), 0);
    EXPECT_EQ(std::string(dest.data()), std::string(INI_VALUE_MAX, 'b'));
}

// Each lookup leaves one line, in call order. A missing key and a missing section look alike in
// the trace: both show <NULL>.
TEST_F(IniFile, LookupTrace)
{
    write("[DMSServer]\nPathSeparator=/\n");
    char dest[INI_VALUE_MAX + 1];
    ini_DMSGetStr("DMSServer", "PathSeparator", dest);
    ini_DMSGetStr("DMSServer", "Missing", dest);
    ini_DMSGetStr("Nowhere", "Path", dest);
    EXPECT_EQ(traceBodies(trace), (std::vector<std::string>{
                                      "get_ini: [DMSServer]<PathSeparator>=</>",
                                      "get_ini: [DMSServer]<Missing>=<NULL>",
                                      "get_ini: [Nowhere]<Path>=<NULL>",
                                  }));
}

struct MaskCase {
    const char *id;
    const char *key;
    const char *value;  // what the caller receives
    bool masked;
};

// "Data" names no credential itself but reaches the DatabaseId line by the prefix rule. Masking
// therefore has to cover the key found in the file as well as the key asked for.
const MaskCase kMaskCases[] = {
    {"database_id", "DatabaseId", "scott/tiger@db", true},
    {"database_id_any_case", "databaseid", "scott/tiger@db", true},
    {"prefix_reaching_database_id", "Data", "scott/tiger@db", true},
    {"password_inside", "LogonPassword", "s3cret", true},
    {"password_any_case", "mailpassword", "m41l", true},
    {"plain_key", "LogonUser", "DMS", false},
};

void PrintTo(const MaskCase &c, std::ostream *os)
{
    *os << c.id;
}

class IniMask : public IniFile, public ::testing::WithParamInterface<MaskCase> {};

// Only the trace is masked; the caller still receives the real value. The trace shows the key as
// the caller spelled it, not as the file does.
TEST_P(IniMask, CredentialValueNeverTraced)
{
    const MaskCase &c = GetParam();
    write("[RDBMS]\nDatabaseId=scott/tiger@db\n[Mailer]\nLogonUser=DMS\nLogonPassword=s3cret\n"
          "MailPassword=m41l\n");
    const char *section = strcmp(c.value, "scott/tiger@db") == 0 ? "RDBMS" : "Mailer";
    char dest[INI_VALUE_MAX + 1];
    ASSERT_EQ(ini_DMSGetStr(section, c.key, dest), 0);
    EXPECT_STREQ(dest, c.value);
    std::string shown = c.masked ? "****" : c.value;
    EXPECT_EQ(traceBodies(trace), std::vector<std::string>{std::string("get_ini: [") + section +
                                                           "]<" + c.key + ">=<" + shown + ">"});
}

INSTANTIATE_TEST_SUITE_P(Cases, IniMask, ::testing::ValuesIn(kMaskCases),
                         [](const auto &info) { return std::string(info.param.id); });

// The mask stands for a value that was found. With no value the line shows <NULL>, so a missing
// credential can still be told from a present one.
TEST_F(IniFile, MissingCredentialTracesNull)
{
    write("[RDBMS]\n");
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr("RDBMS", "DatabaseId", dest), INI_NOTFOUND);
    EXPECT_EQ(traceBodies(trace), std::vector<std::string>{"get_ini: [RDBMS]<DatabaseId>=<NULL>"});
}

// The error line replaces the usual lookup line, and the destination keeps its text.
TEST_F(IniFile, MissingFileWritesErrorLineOnly)
{
    std::string missing = dir / "absent.ini";
    setenv(kVar, missing.c_str(), 1);
    char dest[INI_VALUE_MAX + 1] = "untouched";
    EXPECT_EQ(ini_DMSGetStr("S", "k", dest), INI_NOTFOUND);
    EXPECT_STREQ(dest, "untouched");
    EXPECT_EQ(traceBodies(trace),
              std::vector<std::string>{"ERROR get_ini: Cannot open file " + missing});
}

// A variable that is set but empty counts as present: the reader goes on to open a file with an
// empty name, which fails. An unset variable gives a different trace line.
TEST_F(IniFile, EmptyVariableFailsToOpen)
{
    setenv(kVar, "", 1);
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr("S", "k", dest), INI_NOTFOUND);
    EXPECT_EQ(traceBodies(trace), std::vector<std::string>{"ERROR get_ini: Cannot open file "});
}

TEST_F(IniFile, UnsetVariableIsTraced)
{
    unsetenv(kVar);
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr("S", "k", dest), INI_NOTFOUND);
    EXPECT_EQ(traceBodies(trace), std::vector<std::string>{
                                      std::string("Cannot find environment var \"") + kVar + "\""});
}

// kVar is still set to a valid path here, yet it is not used once the name has been replaced by an
// empty one.
TEST_F(IniFile, NoVariableNameIsTraced)
{
    ini_SetEnvVarName("");
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr("S", "k", dest), INI_NOTFOUND);
    EXPECT_EQ(traceBodies(trace), std::vector<std::string>{"Cannot find environment var \"\""});
}

TEST_F(IniFile, MissingOrEmptyKeyReadsNothing)
{
    // With the variable unset, any lookup that got as far as the environment would trace that it
    // cannot find it. The empty trace at the end shows that the key is checked first.
    unsetenv(kVar);
    char dest[INI_VALUE_MAX + 1];
    long number = 5;
    EXPECT_EQ(ini_DMSGetStr("S", "", dest), INI_NOTFOUND);
    EXPECT_EQ(ini_DMSGetStr("S", nullptr, dest), INI_NOTFOUND);
    EXPECT_EQ(ini_DMSGetInt("S", "", &number), INI_NOTFOUND);
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(readLines(trace).empty());
}

// ini_get_str takes the file path directly and reports failure by a null pointer. A null path,
// section or key ends the call without a trace line.
TEST_F(IniFile, GetStrWithoutArguments)
{
    write("[S]\nk=v\n");
    EXPECT_EQ(ini_get_str(nullptr, "S", "k"), nullptr);
    EXPECT_EQ(ini_get_str(ini.c_str(), nullptr, "k"), nullptr);
    EXPECT_EQ(ini_get_str(ini.c_str(), "S", nullptr), nullptr);
    EXPECT_TRUE(readLines(trace).empty());
    const char *value = ini_get_str(ini.c_str(), "S", "k");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "v");
}

// Changing the variable is enough to switch files between two lookups, so neither the path nor the
// content is kept from the first one.
TEST_F(IniFile, VariableIsReadAtEveryLookup)
{
    std::string second = dir / "second.ini";
    write("[S]\nk=first\n");
    std::ofstream(second) << "[S]\nk=second\n";
    char dest[INI_VALUE_MAX + 1];
    ASSERT_EQ(ini_DMSGetStr("S", "k", dest), 0);
    EXPECT_STREQ(dest, "first");
    setenv(kVar, second.c_str(), 1);
    ASSERT_EQ(ini_DMSGetStr("S", "k", dest), 0);
    EXPECT_STREQ(dest, "second");
}

// The first sixteen characters of the name are "COMMON_INI_CUT_X". Only that variable is set, so
// the lookup succeeds only if the tail was cut off.
TEST_F(IniFile, VariableNameIsCutToSixteen)
{
    write("[S]\nk=v\n");
    ini_SetEnvVarName("COMMON_INI_CUT_X_TAIL");
    setenv("COMMON_INI_CUT_X", ini.c_str(), 1);
    char dest[INI_VALUE_MAX + 1];
    EXPECT_EQ(ini_DMSGetStr("S", "k", dest), 0);
    // TearDown removes only kVar, so this variable has to be removed here.
    unsetenv("COMMON_INI_CUT_X");
}

struct IntCase {
    const char *id;
    const char *text;
    int rc;
    long value;  // stored when rc is 0
};

// The number is read from the front and text after it is ignored, as in "123abc" or the "\r" of a
// CRLF file. Text without leading digits is refused. The value one above the largest 64-bit long
// is refused too, not clamped to the limit.
const IntCase kIntCases[] = {
    {"plain", "1400", 0, 1400},
    {"trailing_letters", "123abc", 0, 123},
    {"leading_blanks_and_sign", "  -5", 0, -5},
    {"plus_sign", "+7", 0, 7},
    {"carriage_return", "1400\r", 0, 1400},
    {"zero", "0", 0, 0},
    {"largest", "9223372036854775807", 0, 9223372036854775807L},
    {"letters_first", "x12", -1, 0},
    {"empty", "", -1, 0},
    {"sign_only", "-", -1, 0},
    {"too_large", "9223372036854775808", -1, 0},
    {"too_small", "-99999999999999999999", -1, 0},
};

void PrintTo(const IntCase &c, std::ostream *os)
{
    *os << c.id;
}

class IniInt : public IniFile, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniInt, Number)
{
    const IntCase &c = GetParam();
    write(std::string("[DMSClient]\nBufferLength=") + c.text + "\n");
    // -42 is the result of no case, so finding it unchanged proves that a refused text stores
    // nothing.
    long number = -42;
    ASSERT_EQ(ini_DMSGetInt("DMSClient", "BufferLength", &number), c.rc);
    EXPECT_EQ(number, c.rc == 0 ? c.value : -42);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniInt, ::testing::ValuesIn(kIntCases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
