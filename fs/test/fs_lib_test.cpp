/*
 * Tests cookie mapping, the cookie list and the request stamp against real folders and ini texts,
 * and checks the trace lines where they are part of the behaviour. The mapping tests feed tables
 * of cookies and settings through fs_cookie2int, fs_cookie_to_file_map and fs_cookie_to_file. The
 * list tests build small root folders, let fs_create_cookie_list walk them and read the resulting
 * file back. The stamp tests freeze the clock and compare digests with crypt called directly on
 * the expected text. Test switches, the clock and the working directory belong to the whole
 * process, so each test that changes one puts it back.
 */
#include "fs_lib.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fs_store_testing.h"
#include "fs_testing.h"
#include "fs_util.h"

namespace {

using dmstest::TempDir;
using fstest::IniFile;
using fstest::Trace;

// --- cookie numbers, roots and relative paths ----------------------------------------------

struct CookieCase {
    const char *cookie;
    // Base 26 with A as 0, so ABC is 0*676 + 1*26 + 2 = 28. The value wraps at 32 bits: ZZZZZZZZ
    // is 208827064575, which comes out as -1626332929.
    int number;
    unsigned root;  // with three roots
    // Each leading pair of letters becomes a folder "d" plus the pair, and the last one or two
    // letters become a file "f" plus the rest, all in lower case: ABCDE gives dab, dcd and fe.
    const char *relative;
};

// The last rows pin the odd characters. Trailing blanks change nothing. A leading 0 counts as a
// digit of the number (48 - 65 = -17, and -17*676 + 1 = -11491) but is left out of the path. A
// digit further in ends the number, so AB1C has the number of AB, yet it stays in the path as f1c.
const CookieCase kCookies[] = {
    {"A", 0, 1, "/fa"},
    {"B", 1, 2, "/fb"},
    {"AB", 1, 2, "/fab"},
    {"ABC", 28, 2, "/dab/fc"},
    {"abc", 28, 2, "/dab/fc"},
    {"ABCD", 731, 3, "/dab/fcd"},
    {"ABCDE", 19010, 3, "/dab/dcd/fe"},
    {"ABCDEF", 494265, 1, "/dab/dcd/fef"},
    {"ABCDEFGH", 334123303, 2, "/dab/dcd/def/fgh"},
    {"ZZZZZZZZ", -1626332929, 1, "/dzz/dzz/dzz/fzz"},
    {"AB  ", 1, 2, "/fab"},
    {"0AB", -11491, 1, "/fab"},
    {"AB1C", 1, 2, "/dab/f1c"},
};

// gtest prints a failing parameter through this operator; without it the report would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &out, const CookieCase &c)
{
    return out << '"' << c.cookie << '"';
}

class CookieTable : public testing::TestWithParam<CookieCase> {};

TEST_P(CookieTable, NumberRootAndRelativePath)
{
    const CookieCase &c = GetParam();
    TempDir dir;
    Trace trace(dir);
    EXPECT_EQ(fs_cookie2int(c.cookie), c.number);
    // The remainder must be taken unsigned. For ZZZZZZZZ the signed -1626332929 % 3 is -1 and
    // would give root 0, which does not exist; as unsigned 2668634367 the remainder is 0 and the
    // root is 1.
    EXPECT_EQ(static_cast<unsigned>(fs_cookie2int(c.cookie)) % 3 + 1, c.root);
    char relative[FS_COOKIE_MAP_SIZE];
    EXPECT_EQ(fs_cookie_to_file_map(c.cookie, relative), 0);
    EXPECT_STREQ(relative, c.relative);
    IniFile ini(dir, "[Directories]\nNumFileRoots=3\nFileroot1=/r1\nFileroot2=/export/fs2\n"
                     "Fileroot3=/r3\n");
    // Roots are numbered from 1, so index 0 holds a filler that no row selects.
    const char *roots[] = {"", "/r1", "/export/fs2", "/r3"};
    const char *path = fs_cookie_to_file(c.cookie);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), std::string(roots[c.root]) + c.relative);
}

// No name generator is given, so gtest numbers the cases; a cookie such as "AB  " could not serve
// as a test name.
INSTANTIATE_TEST_SUITE_P(Examples, CookieTable, testing::ValuesIn(kCookies));

TEST(CookieToFile, TraceLines)
{
    TempDir dir;
    Trace trace(dir);
    // Just Fileroot2 is set although three roots are announced: ABC has number 28, and 28 % 3 + 1
    // = 2. The lookup therefore succeeds without the other root keys being there.
    IniFile ini(dir, "[Directories]\nNumFileRoots=3\nFileroot2=/export/fs2\n");
    ASSERT_NE(fs_cookie_to_file("ABC"), nullptr);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 ">fs_cookie_to_file: ABC",
                                 "    num roots: 3",
                                 "    file root: Fileroot2",
                                 "    file root: /export/fs2",
                                 "    >fs_cookie_to_file:ABC",
                                 "        Stripped cid=ABC",
                                 "    <fs_cookie_to_file:/dab/fc",
                                 "<fs_cookie_to_file: ret=/export/fs2/dab/fc",
                             }));
}

struct MapRejectCase {
    const char *id;
    std::string cookie;
};

// Two kinds of cookie have no path: those with nothing left once zeros and blanks are skipped, and
// those with 32 characters left. The longest accepted length is 31, tested further down.
const MapRejectCase kMapRejects[] = {
    {"empty", ""},
    {"zeros_and_blanks", "00 0  "},
    {"thirty_two", std::string(32, 'A')},
    {"thirty_two_after_skips", "00" + std::string(32, 'B') + "  "},
};

std::ostream &operator<<(std::ostream &out, const MapRejectCase &c)
{
    return out << c.id;
}

class MapRejects : public testing::TestWithParam<MapRejectCase> {};

TEST_P(MapRejects, FailsAndLeavesASlash)
{
    TempDir dir;
    Trace trace(dir);
    char relative[FS_COOKIE_MAP_SIZE];
    // Failure is told by the result alone; the buffer then holds "/", so a caller that ignored the
    // -1 would join a bare slash to the root.
    EXPECT_EQ(fs_cookie_to_file_map(GetParam().cookie.c_str(), relative), -1);
    EXPECT_STREQ(relative, "/");
    IniFile ini(dir,
                "[Directories]\nNumFileRoots=3\nFileroot1=/r1\nFileroot2=/r2\nFileroot3=/r3\n");
    EXPECT_EQ(fs_cookie_to_file(GetParam().cookie.c_str()), nullptr);
    EXPECT_EQ(trace.lines().back(), "<fs_cookie_to_file: ret=NULL");
}

// The id becomes part of the test name, where gtest accepts letters, digits and underscores and
// wants each name once; new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, MapRejects, testing::ValuesIn(kMapRejects),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(CookieMap, ThirtyOneCharactersGiveFifteenLevels)
{
    TempDir dir;
    Trace trace(dir);
    char relative[FS_COOKIE_MAP_SIZE];
    const std::string cookie = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE";
    ASSERT_EQ(fs_cookie_to_file_map(cookie.c_str(), relative), 0);
    // 31 letters make 15 pairs and one letter over: 15 folders of 4 characters with their slash,
    // plus "/fe", are 63 characters, so the buffer needs 64 with the terminator.
    EXPECT_STREQ(relative, "/dab/dcd/def/dgh/dij/dkl/dmn/dop/dqr/dst/duv/dwx/dyz/dab/dcd/fe");
    EXPECT_EQ(std::strlen(relative), 63u);
}

// A partial file's name is longer than any name in a cookie's path, whatever the cookie holds.
TEST(CookieMap, NoCookieLeadsToAPartialName)
{
    TempDir dir;
    Trace trace(dir);
    const std::string prefix = FS_PARTIAL_PREFIX;
    std::string upper = prefix;
    Uppercase(upper.data());
    const std::string cookies[] = {prefix,
                                   upper,
                                   upper + "1-1",
                                   "A/" + prefix,
                                   "AB/" + upper,
                                   "A//" + upper + "/",
                                   prefix.substr(1),
                                   upper.substr(0, 5),
                                   "..//..//" + upper};
    for (const std::string &cookie : cookies) {
        char relative[FS_COOKIE_MAP_SIZE];
        ASSERT_EQ(fs_cookie_to_file_map(cookie.c_str(), relative), 0) << cookie;
        // Splitting at slashes also splits at those the cookie itself brings, so the length limit
        // is checked on the names the file system would see.
        std::istringstream parts(relative);
        for (std::string part; std::getline(parts, part, '/');)
            EXPECT_LE(part.size(), 3u) << cookie << " gives " << relative;
    }
}

TEST(CookieMap, LeadingSkipsChangeThePathButNotTheRoot)
{
    TempDir dir;
    Trace trace(dir);
    IniFile ini(dir,
                "[Directories]\nNumFileRoots=3\nFileroot1=/r1\nFileroot2=/r2\nFileroot3=/r3\n");
    const char *path = fs_cookie_to_file(" AB");
    ASSERT_NE(path, nullptr);
    // The blank counts as the first digit (32 - 65): -22307, unsigned 4294944989, root 3.
    EXPECT_EQ(fs_cookie2int(" AB"), -22307);
    EXPECT_STREQ(path, "/r3/fab");
}

struct RootsCase {
    const char *id;
    const char *ini;
};

// The cookie looked up is A, whose number 0 selects root 1 for any usable count. In the first five
// rows Fileroot1 is present, so the failure can come from the count alone; in the last the count
// is good and the selected root's key is what is lacking.
const RootsCase kBadRoots[] = {
    {"missing", "[Directories]\nFileroot1=/r1\n"},
    {"zero", "[Directories]\nNumFileRoots=0\nFileroot1=/r1\n"},
    {"no_number", "[Directories]\nNumFileRoots=many\nFileroot1=/r1\n"},
    {"negative", "[Directories]\nNumFileRoots=-2\nFileroot1=/r1\n"},
    {"too_many", "[Directories]\nNumFileRoots=10000000\nFileroot1=/r1\n"},
    {"root_key_missing", "[Directories]\nNumFileRoots=2\nFileroot2=/r2\n"},
};

std::ostream &operator<<(std::ostream &out, const RootsCase &c)
{
    return out << c.id;
}

class CookieToFileConfig : public testing::TestWithParam<RootsCase> {};

TEST_P(CookieToFileConfig, NoPath)
{
    TempDir dir;
    Trace trace(dir);
    IniFile ini(dir, GetParam().ini);
    EXPECT_EQ(fs_cookie_to_file("A"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CookieToFileConfig, testing::ValuesIn(kBadRoots),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(CookieToFile, NumberWithBlanksAndSign)
{
    TempDir dir;
    Trace trace(dir);
    // The count is read leniently: blanks and a plus sign may lead and text after the digits is
    // ignored, so "  +2x" is 2. B has number 1, and 1 % 2 + 1 selects root 2.
    IniFile ini(dir, "[Directories]\nNumFileRoots=  +2x\nFileroot1=/r1\nFileroot2=/r2\n");
    EXPECT_STREQ(fs_cookie_to_file("B"), "/r2/fb");
}

struct IncCase {
    const char *before;
    const char *after;
};

// The text keeps its length: a carry out of the first letter is lost, so ZZ becomes AA and not
// AAA, and an empty cookie stays empty. In AAZZZ the carry passes three letters and stops at the
// second A.
const IncCase kIncrements[] = {
    {"", ""},       {"A", "B"},   {"Z", "A"},     {"AZ", "BA"},
    {"BZZ", "CAA"}, {"ZZ", "AA"}, {"ABC", "ABD"}, {"AAZZZ", "ABAAA"},
};

TEST(IncCookie, BaseTwentySixWithDroppedCarry)
{
    for (const IncCase &c : kIncrements) {
        std::string cookie = c.before;
        // The cookie is changed in place, so the call needs a writable buffer and not a literal.
        fs_inc_cookie(cookie.data());
        EXPECT_EQ(cookie, c.after) << c.before;
    }
}

// --- cookie list -----------------------------------------------------------------------------

class CookieList : public testing::Test {
protected:
    // The list walk changes the process's working directory, so the starting one is kept here and
    // TearDown returns to it. gtest destroys the members after TearDown, so the process is out of
    // the temporary folder before dir_ goes.
    void SetUp() override
    {
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        for (const char *sub : {"root1", "root2", "tmp"})
            ASSERT_EQ(mkdir((dir_ / sub).c_str(), 0755), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(cwd_), 0); }
    void file(const std::string &path) { dmstest::writeFile(dir_ / path, "x"); }
    void folder(const std::string &path) { ASSERT_EQ(mkdir((dir_ / path).c_str(), 0755), 0); }
    // Both root keys are written whatever the count says, so a test with one root still has a
    // valid Fileroot2 that the walk must leave alone.
    std::string ini(int roots) const
    {
        std::string text = "[Directories]\nNumFileRoots=" + std::to_string(roots) + "\n";
        for (int r = 1; r <= 2; ++r)
            text +=
                "Fileroot" + std::to_string(r) + "=" + (dir_ / ("root" + std::to_string(r))) + "\n";
        return text + "TempDir=" + (dir_ / "tmp") + "\n";
    }
    // The one list file in TempDir; empty when there is none or more than one.
    std::string listFile() const
    {
        const std::vector<std::string> names = fstest::listFolder(dir_ / "tmp");
        return names.size() == 1 ? dir_ / ("tmp/" + names.front()) : "";
    }
    // Entries within a folder come in whatever order the file system gives them, so tests compare
    // the sorted lines.
    std::vector<std::string> sortedList(const std::string &list) const
    {
        std::vector<std::string> lines = dmstest::readLines(list);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::vector<std::string> sortedList() const { return sortedList(listFile()); }
    std::vector<std::string> tempFiles() const { return fstest::listFolder(dir_ / "tmp"); }

    TempDir dir_;
    // trace_ is built from dir_ and must stay declared after it, since members are constructed in
    // order of declaration.
    Trace trace_{dir_};
    char cwd_[1024];
};

TEST_F(CookieList, ValidNamesOnlyAndInvalidOnesTraced)
{
    file("root1/fa");
    folder("root1/dab");
    file("root1/dab/fc");
    file("root1/README");
    file("root1/fab1");
    file("root1/fA");
    folder("root2/dzz");
    file("root2/dzz/fzz");
    IniFile ini_(dir_, ini(2));
    const char *list = fs_create_cookie_list();
    ASSERT_NE(list, nullptr);
    // The result points into a buffer that belongs to fs_create_cookie_list, so the path is copied
    // before it is used further.
    const std::string path = list;
    EXPECT_EQ(path, listFile());
    // The name is "cookie.lst." and six more characters that differ from list to list; cutting
    // those six leaves the fixed part.
    EXPECT_EQ(path.substr(0, path.size() - 6), dir_ / "tmp/cookie.lst.");
    EXPECT_EQ(sortedList(), (std::vector<std::string>{"A", "ABC", "ZZZZ"}));
    EXPECT_EQ(trace_.count("Invalid file found ./README"), 1);
    EXPECT_EQ(trace_.count("Invalid file found ./fab1"), 1);
    // Names on disk must be lower case: fA is refused although cookies themselves are accepted in
    // either case.
    EXPECT_EQ(trace_.count("Invalid file found ./fA"), 1);
    // Root 1 comes before root 2 in the list.
    EXPECT_EQ(dmstest::readFile(path).substr(dmstest::readFile(path).size() - 5), "ZZZZ\n");
    char cwd[1024];
    // The walk leaves the process in the last root it visited, here root2. Callers with relative
    // paths have to reckon with that.
    EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), dir_ / "root2");
    EXPECT_EQ(trace_.count("output file " + path), 1);
    EXPECT_EQ(trace_.lines().back(), "<create_cookie_list: >" + path + "<");
}

// A file that is still being received must not show up as a cookie; the walk traces it as invalid,
// goes on and still delivers the list.
TEST_F(CookieList, PartialFilesAreNoCookies)
{
    file("root1/fa");
    folder("root1/dab");
    // A partial file with a name on disk, as where nameless files are refused.
    const storetest::PartialNames names(true);
    char partial[FS_PARTIAL_SIZE];
    ASSERT_EQ(fs_create_partial((dir_ / "root1/dab/fc").c_str(), partial), 0);
    IniFile ini_(dir_, ini(1));
    ASSERT_NE(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(sortedList(), (std::vector<std::string>{"A"}));
    // The walk traces paths relative to the root it stands in, so the root part is cut off before
    // comparing.
    const std::string name = std::string(partial).substr((dir_ / "root1/").size());
    EXPECT_EQ(trace_.count("Invalid file found ./" + name), 1);
}

// A cookie in the list has at most eight letters: three folders of two and a file of two. The
// folder dgh below them is entered, but its file fij is refused and traced.
TEST_F(CookieList, EightLettersDeepAndNoDeeper)
{
    folder("root1/dab");
    folder("root1/dab/dcd");
    folder("root1/dab/dcd/def");
    file("root1/dab/dcd/def/fgh");
    file("root1/dab/dcd/def/fg");
    folder("root1/dab/dcd/def/dgh");
    file("root1/dab/dcd/def/dgh/fij");
    IniFile ini_(dir_, ini(1));
    ASSERT_NE(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(sortedList(), (std::vector<std::string>{"ABCDEFG", "ABCDEFGH"}));
    // A fourth folder level is walked; what lies in it would make cookies of ten letters.
    EXPECT_EQ(trace_.count("Invalid file found ./dab/dcd/def/dgh/fij"), 1);
    EXPECT_EQ(trace_.count("Invalid file found"), 1);
}

// The name alone decides what an entry is taken for: "d" and two letters is opened as a folder.
// When it turns out to be a file, the whole list fails instead of skipping the entry.
TEST_F(CookieList, FileNamedLikeAFolderFailsTheWalk)
{
    file("root1/dab");
    IniFile ini_(dir_, ini(1));
    EXPECT_EQ(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(trace_.count("Cannot open ./dab"), 1);
    EXPECT_EQ(trace_.count("fs_cookie_list failed errno"), 1);
}

// The reverse case: "f" and a letter is listed without a look at its type, so a folder named fq
// yields the cookie Q.
TEST_F(CookieList, FolderNamedLikeAFileIsListed)
{
    folder("root1/fq");
    IniFile ini_(dir_, ini(1));
    ASSERT_NE(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(sortedList(), (std::vector<std::string>{"Q"}));
}

// A count below zero visits no root and still succeeds with an empty file, unlike a count of zero,
// which fails. fs_cookie_to_file refuses both.
TEST_F(CookieList, NegativeRootCountGivesAnEmptyList)
{
    file("root1/fa");
    IniFile ini_(dir_, ini(-1));
    ASSERT_NE(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(dmstest::readFile(listFile()), "");
}

TEST_F(CookieList, ZeroRootsFails)
{
    // Text without a number reads as zero; the trace shows the text as it was set, which tells the
    // reader what to correct.
    IniFile ini_(dir_, "[Directories]\nNumFileRoots=none\nTempDir=" + (dir_ / "tmp") + "\n");
    EXPECT_EQ(fs_create_cookie_list(), nullptr);
    EXPECT_EQ(trace_.count("Error - number of roots none"), 1);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
}

// Each list is a file of its own: a second list neither takes nor changes the first.
TEST_F(CookieList, EachListIsAFileOfItsOwn)
{
    file("root1/fa");
    IniFile ini_(dir_, ini(1));
    const char *list = fs_create_cookie_list();
    ASSERT_NE(list, nullptr);
    // Copied at once, because the second call below overwrites the buffer that holds the first
    // path.
    const std::string first = list;
    file("root1/fb");
    list = fs_create_cookie_list();
    ASSERT_NE(list, nullptr);
    const std::string second = list;
    EXPECT_NE(first, second);
    EXPECT_EQ(sortedList(first), std::vector<std::string>{"A"});
    EXPECT_EQ(sortedList(second), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(tempFiles().size(), 2u);
}

// A link planted where the list once was, or at any other name, is never written through.
TEST_F(CookieList, PlantedLinkIsNeverFollowed)
{
    file("root1/fa");
    file("victim");
    ASSERT_EQ(symlink((dir_ / "victim").c_str(), (dir_ / "tmp/cookie.lst").c_str()), 0);
    IniFile ini_(dir_, ini(1));
    const char *list = fs_create_cookie_list();
    ASSERT_NE(list, nullptr);
    struct stat info;
    // lstat looks at the name itself; stat would follow a link and report the regular file behind
    // it, and the check would pass wrongly.
    ASSERT_EQ(lstat(list, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(sortedList(list), std::vector<std::string>{"A"});
    EXPECT_EQ(dmstest::readFile(dir_ / "victim"), "x");
}

// The walk reads 17 entries: ".", ".." and each entry of the four folders, and each folder's
// end. Whichever read fails, no list comes and none is left.
TEST_F(CookieList, FailedFolderReadGivesNoList)
{
    file("root1/fa");
    folder("root1/dab");
    file("root1/dab/fc");
    folder("root2/dzz");
    file("root2/dzz/fzz");
    IniFile ini_(dir_, ini(2));
    // Five reads for root1 (".", "..", fa, dab and the end) and four each for root1/dab, root2 and
    // root2/dzz: 5 + 3*4 = 17. Adding an entry to the folders above changes this number.
    constexpr int kReads = 17;
    for (int nth = 1; nth <= kReads; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        fs_TestFail(FsOp::ReadDir, nth, EIO);
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        fs_TestFail(FsOp::ReadDir, 0, 0);
        EXPECT_EQ(tempFiles(), std::vector<std::string>{});
        // The trace keeps growing over the loop and each round adds one such line, so after round
        // nth there are nth of them.
        EXPECT_EQ(trace_.count("Cannot read "), nth);
    }
    // One read more than the walk makes: the fault is never reached.
    fs_TestFail(FsOp::ReadDir, kReads + 1, EIO);
    ASSERT_NE(fs_create_cookie_list(), nullptr);
    fs_TestFail(FsOp::ReadDir, 0, 0);
    EXPECT_EQ(sortedList(), (std::vector<std::string>{"A", "ABC", "ZZZZ"}));
}

TEST_F(CookieList, MissingSettings)
{
    {
        IniFile ini_(dir_, "[Directories]\nNumFileRoots=1\n");
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        EXPECT_EQ(trace_.count("Could not get [Directories]TempDir from ini file"), 1);
    }
    {
        IniFile ini_(dir_, "[Directories]\nTempDir=" + (dir_ / "tmp") + "\n");
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        EXPECT_EQ(trace_.count("Could not get [Directories]NumFileRoots from ini file"), 1);
    }
    {
        // Fileroot1 is valid and Fileroot2 is not set, so the failure comes at the second root;
        // the check of the temporary folder below shows that no half-made list stays.
        IniFile ini_(dir_, "[Directories]\nNumFileRoots=3\nFileroot1=" + (dir_ / "root1") +
                               "\nTempDir=" + (dir_ / "tmp") + "\n");
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        EXPECT_EQ(trace_.count("Could not get [Directories]Fileroot2 from ini file"), 1);
    }
    {
        IniFile ini_(dir_, "[Directories]\nNumFileRoots=1\nFileroot1=" + (dir_ / "none") +
                               "\nTempDir=" + (dir_ / "tmp") + "\n");
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        EXPECT_EQ(trace_.count("could not change to start dir, errno 2"), 1);
    }
    // A list that failed leaves nothing behind.
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    {
        // Fileroot1 is not set here either, so getting this message depends on the output file
        // being opened before the roots are looked up.
        IniFile ini_(dir_, "[Directories]\nNumFileRoots=1\nTempDir=" + (dir_ / "none") + "\n");
        EXPECT_EQ(fs_create_cookie_list(), nullptr);
        EXPECT_EQ(trace_.count("could not open output file, errno 2"), 1);
    }
}

// --- request time and digest ---------------------------------------------------------------

constexpr long kNow = 1800000000;
long frozenClock()
{
    return kNow;
}

class Stamp : public testing::Test {
protected:
    // Every test of this fixture sees the same second, which makes the window edges exact and the
    // trace lines comparable.
    void SetUp() override { fs_TestSetClock(frozenClock); }
    void TearDown() override
    {
        fs_TestSetClock(nullptr);
        unsetenv("FILESERVER");
    }
    // Fills the fields that enter the digest. The const_casts are needed because the record's
    // texts are plain char pointers, and the literals behind them must not be written to.
    static Request deleteRequest()
    {
        Request req{};
        req.req = FSOPDELETE;
        req.fs_from = const_cast<char *>("alpha");
        req.type_from = 1;
        req.obj_from = const_cast<char *>("ABC");
        req.fs_to = const_cast<char *>("");
        req.obj_to = const_cast<char *>("");
        return req;
    }

    TempDir dir_;
    Trace trace_{dir_};
};

struct WindowCase {
    long datetime;
    int expected;
};

// The difference has to stay below 3600 seconds: 3599 passes and 3600 does not, on both sides. A
// distance of 2^31 would turn negative if cut to 32 bits, and the extremes of long overflow a
// plain subtraction; each must still come out as refused.
const WindowCase kWindow[] = {
    {kNow, 0},         {kNow - 3599, 0}, {kNow + 3599, 0},        {kNow - 3600, -2},
    {kNow + 3600, -2}, {0, -2},          {kNow - (1L << 31), -2}, {kNow + (1L << 31), -2},
    {LONG_MIN, -2},    {LONG_MAX, -2},
};

TEST_F(Stamp, TimeWindowOfAnHourEitherWay)
{
    for (const WindowCase &c : kWindow)
        EXPECT_EQ(fs_check_datetime(c.datetime), c.expected) << c.datetime;
}

TEST_F(Stamp, TimeTraceLines)
{
    long when = 0;
    fs_get_datetime(&when);
    EXPECT_EQ(when, kNow);
    fs_check_datetime(kNow - 5);
    EXPECT_EQ(trace_.lines(), (std::vector<std::string>{
                                  ">fs_get_datetime:",
                                  "<fs_get_datetime: 1800000000",
                                  ">fs_check_datetime: 1799999995",
                                  "    timenow: 1800000000",
                                  "<fs_check_datetime: 0",
                              }));
}

TEST_F(Stamp, DigestOfTheSevenFieldsWithTheDefaultSalt)
{
    Request req = deleteRequest();
    char digest[FS_AUTH_SIZE];
    ASSERT_EQ(fs_create_authentication(&req, digest), 0);
    // The digested text joins the fields without separators: request code 4, host alpha, type 1,
    // object ABC and target type 0. DM is the salt used when none is set.
    EXPECT_STREQ(digest, crypt("4alpha1ABC0", "DM"));
    EXPECT_EQ(std::strlen(digest), 13u);
    EXPECT_EQ(trace_.lines(), (std::vector<std::string>{">fs_create_authentication:",
                                                        "<fs_create_authentication: "}));
}

TEST_F(Stamp, DigestIgnoresTheUncoveredFields)
{
    Request req = deleteRequest();
    char digest[FS_AUTH_SIZE];
    ASSERT_EQ(fs_create_authentication(&req, digest), 0);
    // These fields are changed after the digest was made, and the check still accepts it. That
    // matters for forwarding: fs_client sets request_from anew on each hop while the stamp travels
    // on unchanged.
    req.owner_uid = 42;
    req.request_from = const_cast<char *>("forwarder");
    req.datetime = 12345;
    req.compress = 1;
    req.service = const_cast<char *>("9999");
    req.authentication = digest;
    EXPECT_EQ(fs_check_authentication(&req), 0);
}

TEST_F(Stamp, CheckRefusesAnyOtherDigest)
{
    Request req = deleteRequest();
    char digest[FS_AUTH_SIZE];
    ASSERT_EQ(fs_create_authentication(&req, digest), 0);
    std::string flipped = digest;
    // One letter in the other case.
    for (char &c : flipped) {
        // The first two characters of the digest are the salt, so the changed letter is taken from
        // behind them; the test then shows that the comparison heeds case.
        if (std::isalpha(static_cast<unsigned char>(c)) && &c != &flipped[0] && &c != &flipped[1]) {
            c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                            : static_cast<char>(std::toupper(c));
            break;
        }
    }
    // Beside the changed letter, the digest must match over its whole length: one character more,
    // one fewer or no text at all is refused.
    const std::string wrong[] = {flipped, "", std::string(digest) + "x",
                                 std::string(digest).substr(0, 12)};
    for (const std::string &w : wrong) {
        req.authentication = const_cast<char *>(w.c_str());
        EXPECT_EQ(fs_check_authentication(&req), -1) << w;
    }
    req.authentication = nullptr;
    EXPECT_EQ(fs_check_authentication(&req), -1);
    req.authentication = digest;
    // The digest is the right one again, but a field it covers has changed since it was made.
    req.type_from = 2;
    EXPECT_EQ(fs_check_authentication(&req), -1);
    // No form of the trace may show the valid digest, whether the check passed or failed.
    EXPECT_EQ(trace_.count(digest), 0);
}

TEST_F(Stamp, SaltSetting)
{
    Request req = deleteRequest();
    char digest[FS_AUTH_SIZE];
    IniFile ini(dir_, "[Security]\nDigestSalt=x/\n");
    ASSERT_EQ(fs_create_authentication(&req, digest), 0);
    EXPECT_STREQ(digest, crypt("4alpha1ABC0", "x/"));
    // A salt must be exactly two characters of the set that crypt takes. Since the ini lookup
    // trims nothing, " DM" counts as three characters and is refused too.
    const char *malformed[] = {"[Security]\nDigestSalt=D\n", "[Security]\nDigestSalt=DMX\n",
                               "[Security]\nDigestSalt=D!\n", "[Security]\nDigestSalt= DM\n",
                               "[Security]\nDigestSalt=\n"};
    for (const char *text : malformed) {
        ini.rewrite(text);
        // Filled beforehand so that the empty text expected below is proved to come from the
        // failing call.
        std::strcpy(digest, "untouched");
        EXPECT_EQ(fs_create_authentication(&req, digest), -1) << text;
        EXPECT_STREQ(digest, "");
        // This digest is right for the default salt and is still refused: a malformed setting does
        // not fall back to the default, it makes every check fail until it is corrected.
        req.authentication = const_cast<char *>(crypt("4alpha1ABC0", "DM"));
        EXPECT_EQ(fs_check_authentication(&req), -1) << text;
    }
    // A salt in another section does not count as set, so the default applies here, in contrast to
    // the malformed settings above.
    ini.rewrite("[Other]\nDigestSalt=zz\n");
    ASSERT_EQ(fs_create_authentication(&req, digest), 0);
    EXPECT_STREQ(digest, crypt("4alpha1ABC0", "DM"));
}

}  // namespace
