#include "get_ini.h"

#include <gtest/gtest.h>

#include <string>

#include "fs_lib.h"
#include "fs_testing.h"

namespace {

using dmstest::TempDir;
using fstest::IniFile;

struct LookupCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *id;
    const char *content;
    const char *section;
    const char *key;
    const char *expected;  // nullptr: not found
};

// One line of 100 characters: "TempDir=" and 71 letters, then "Fileroot1=/" and 10 letters.
const std::string LONG_LINE =
    "[Directories]\nTempDir=" + std::string(71, 'a') + "Fileroot1=/" + std::string(10, 'r') + "\n";
const std::string LONG_FIRST_VALUE(70, 'a');
const std::string LONG_SECOND_VALUE = "/" + std::string(10, 'r');

const LookupCase LOOKUPS[] = {
    {"plain", "[Directories]\nTempDir=/var/fs\n", "Directories", "TempDir", "/var/fs"},
    {"case_insensitive", "[directories]\ntempdir=/x\n", "DIRECTORIES", "TEMPDIR", "/x"},
    {"blanks_kept", "[Directories]\nTempDir = /var/fs\n", "Directories", "TempDir", " /var/fs"},
    {"key_is_prefix", "[Directories]\nTempDirectory=/long\nTempDir=/short\n", "Directories",
     "TempDir", "/long"},
    {"fileroot10_first", "[Directories]\nFileroot10=/ten\nFileroot1=/one\n", "Directories",
     "Fileroot1", "/ten"},
    {"fileroot1_first", "[Directories]\nFileroot1=/one\nFileroot10=/ten\n", "Directories",
     "Fileroot1", "/one"},
    {"empty_value", "[Directories]\nTempDir=\n", "Directories", "TempDir", ""},
    {"no_final_line_end", "[Directories]\nTempDir=/var/fs", "Directories", "TempDir", "/var/f"},
    {"only_equals_no_line_end", "[Directories]\nTempDir=", "Directories", "TempDir", ""},
    {"section_ends_first", "[Directories]\nNumFileRoots=1\n[Other]\nTempDir=/x\n", "Directories",
     "TempDir", nullptr},
    {"key_in_later_section", "[Other]\nTempDir=/x\n[Directories]\nNumFileRoots=1\n", "Directories",
     "TempDir", nullptr},
    {"first_header_wins", "[Directories]\nA=1\n[Directories]\nTempDir=/x\n", "Directories",
     "TempDir", nullptr},
    {"text_after_header", "[Directories] comment\nTempDir=/x\n", "Directories", "TempDir", "/x"},
    {"no_equals", "[Directories]\nTempDir /x\n", "Directories", "TempDir", nullptr},
    {"no_section", "TempDir=/x\n", "Directories", "TempDir", nullptr},
    {"value_with_equals", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"carriage_return_is_cut", "[S]\nK=v\r\n", "S", "K", "v\r"},
    // 100 characters: the first 79 are a line whose last character is cut, the other 21 a
    // line of their own that matches a key.
    {"long_line_first_piece", LONG_LINE.c_str(), "Directories", "TempDir",
     LONG_FIRST_VALUE.c_str()},
    {"long_line_second_piece", LONG_LINE.c_str(), "Directories", "Fileroot1",
     LONG_SECOND_VALUE.c_str()},
};

// Names a failing case by its id instead of printing the bytes of the struct.
std::ostream &operator<<(std::ostream &out, const LookupCase &c)
{
    return out << c.id;
}

class GetIniLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(GetIniLookup, FindsTheValueOrNothing)
{
    const LookupCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "a.ini";
    dmstest::writeFile(path, c.content);
    testing::internal::CaptureStderr();
    const char *value = get_ini(path.c_str(), c.section, c.key);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.expected == nullptr) {
        EXPECT_EQ(value, nullptr);
    } else {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), c.expected);
    }
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GetIniLookup, testing::ValuesIn(LOOKUPS),
                         [](const testing::TestParamInfo<LookupCase> &info) {
                             return std::string(info.param.id);
                         });

TEST(GetIni, NullArgumentsWriteTheirMessage)
{
    // Each row has one null argument. Only the null message may appear, so the check comes before
    // the attempt to open /x.
    const char *args[][3] = {{nullptr, "S", "K"}, {"/x", nullptr, "K"}, {"/x", "S", nullptr}};
    for (const auto &a : args) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_ini(a[0], a[1], a[2]), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR get_ini: NULL parameter\n");
    }
}

TEST(GetIni, MissingFileWritesItsPath)
{
    TempDir dir;
    const std::string path = dir / "missing.ini";
    testing::internal::CaptureStderr();
    // An unopenable file returns null just like a missing key; only the message tells them apart.
    EXPECT_EQ(get_ini(path.c_str(), "S", "K"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR get_ini: Cannot open file " + path + "\n");
}

TEST(GetIni, ValueLivesUntilTheNextLookup)
{
    TempDir dir;
    const std::string path = dir / "a.ini";
    dmstest::writeFile(path, "[S]\nA=first\nB=second\n");
    const char *a = get_ini(path.c_str(), "S", "A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "first");
    get_ini(path.c_str(), "S", "B");
    EXPECT_STRNE(a, "first");
}

TEST(FsIni, ReadsTheFileThatFileserverNamesAtEachCall)
{
    TempDir dir;
    IniFile ini(dir, "[Directories]\nTempDir=/one\n");
    ASSERT_NE(fs_ini("Directories", "TempDir"), nullptr);
    EXPECT_STREQ(fs_ini("Directories", "TempDir"), "/one");
    // The variable still names the same file and only its content changes, so a remembered value
    // or file would show here as /one.
    ini.rewrite("[Directories]\nTempDir=/two\n");
    EXPECT_STREQ(fs_ini("Directories", "TempDir"), "/two");
}

TEST(FsIni, UnsetFileserverIsANullPath)
{
    // Without the variable fs_ini passes a null path on, so the message is the one get_ini writes
    // for a null argument.
    unsetenv("FILESERVER");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_ini("Directories", "TempDir"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR get_ini: NULL parameter\n");
}

}  // namespace
