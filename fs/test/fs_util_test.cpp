#include "fs_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs_int.h"
#include "fs_store_testing.h"
#include "fs_testing.h"

namespace {

using dmstest::TempDir;
using fstest::Trace;
using storetest::PartialNames;
using storetest::Swap;
using storetest::Victim;
using storetest::Watch;

constexpr uid_t kNobody = 65534;

// Runs fn as an unprivileged user (in a child process when we are root) and gives its result,
// so that owner changes and permissions fail as they do for a daemon's ordinary user.
int asUnprivileged(const std::function<int()> &fn)
{
    if (geteuid() != 0)
        return fn();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(100);
        _exit(fn() + 10);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : INT_MIN;
}

mode_t modeOf(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t ownerOf(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// Sets the umask for one test and restores it.
class Umask {
public:
    // umask sets the new mask and returns the previous one, so this one call both applies and
    // saves.
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

// The i / 251 term breaks the repeat that i * 7 alone would have every 256 bytes: byte 0 is 0,
// byte 256 is 1792 + 1, kept as 1. Blocks that are swapped, lost or written twice therefore change
// the comparison.
std::string pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// --- trace -----------------------------------------------------------------------------

TEST(FsLog, LineLayoutAndDepth)
{
    TempDir dir;
    Trace trace(dir);
    fs_log("<exit at depth 0\n");
    fs_log(">outer %d\n", 1);
    fs_log(">inner\n");
    fs_log("plain\n");
    fs_log("<inner\n");
    fs_log("<outer\n");
    fs_log("<again at depth 0\n");
    fs_log(">entry at depth 0\n");
    fs_log("<entry\n");
    char pid[16];
    std::snprintf(pid, sizeof pid, "%6d ", static_cast<int>(getpid()));
    const std::string expected = std::string(pid) + "<exit at depth 0\n" + pid + ">outer 1\n" +
                                 pid + "    >inner\n" + pid + "        plain\n" + pid +
                                 "    <inner\n" + pid + "<outer\n" + pid + "<again at depth 0\n" +
                                 pid + ">entry at depth 0\n" + pid + "<entry\n";
    EXPECT_EQ(dmstest::readFile(trace.path()), expected);
}

TEST(FsLog, UnopenableFileLosesTheLineAndKeepsTheDepth)
{
    TempDir dir;
    const std::string bad = dir / "missing/dbg";
    fs_TestSetLogPath(bad.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_log(">lost\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: cannot open '" + bad + "'\n");
    Trace trace(dir);
    EXPECT_EQ(fs_log(">kept\n"), 0);
    EXPECT_EQ(fs_log("inside\n"), 0);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{">kept", "    inside"}));
    fs_log("<kept\n");
}

TEST(FsLog, LongLineIsWrittenWhole)
{
    TempDir dir;
    Trace trace(dir);
    // The 5000 characters must arrive uncut, after the four spaces that the open entry adds.
    const std::string text(5000, 'x');
    fs_log(">open\n");
    EXPECT_EQ(fs_log("%s\n", text.c_str()), 0);
    fs_log("<open\n");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{">open", "    " + text, "<open"}));
}

// The first column of a line and its indentation as "%6d %*s" prints them.
std::string pidAndDepth(pid_t pid, int depth)
{
    char head[16];
    std::snprintf(head, sizeof head, "%6d ", static_cast<int>(pid));
    return head + std::string(static_cast<size_t>(depth), ' ');
}

// Every byte of each line: "%" in constant texts and in arguments, and texts and indentation
// around the writer's stack room.
TEST(FsLog, BytesAtLayoutEdges)
{
    TempDir dir;
    Trace trace(dir);
    struct Sent {
        std::string format, argument, text;
    };
    std::vector<Sent> sent = {
        {"100%% sure\n", "", "100% sure\n"},
        {"%s\n", "50%d%%s", "50%d%%s\n"},
        {">at %s%%\n", "5%", ">at 5%%\n"},
    };
    for (size_t length : {1014, 1015, 1016, 1017, 3000}) {
        const std::string text = std::string(length, 'x') + "\n";
        sent.push_back({text, "", text});
        sent.push_back({"%s", text, text});
    }
    sent.push_back({"<\n", "", "<\n"});
    for (int level = 0; level < 260; ++level)
        sent.push_back({">%s\n", "e", ">e\n"});
    sent.push_back({"deep 10%%\n", "", "deep 10%\n"});
    sent.push_back({"%s\n", std::string(2000, 'y'), std::string(2000, 'y') + "\n"});
    for (int level = 0; level < 260; ++level)
        sent.push_back({"<\n", "", "<\n"});

    std::vector<std::string> expected;
    int depth = 0;
    for (const Sent &line : sent) {
        fs_log(line.format.c_str(), line.argument.c_str());
        if (line.format[0] == '<')
            depth -= 4;
        expected.push_back(pidAndDepth(getpid(), depth) + line.text);
        if (line.format[0] == '>')
            depth += 4;
    }
    std::istringstream in(dmstest::readFile(trace.path()));
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "line " << i;
        ASSERT_EQ(line + "\n", expected[i]) << "line " << i;
    }
    EXPECT_EQ(in.peek(), EOF);
}

// A process id narrower than its column: the first process of a new process-id namespace.
TEST(FsLog, ProcessIdOneIsRightAligned)
{
    TempDir dir;
    Trace trace(dir);
    const auto run = dmstest::runAsFirstProcess([] { return fs_log("first %d\n", 1) == 0; });
    if (run == dmstest::FirstProcessRun::Refused)
        GTEST_SKIP() << "a new process-id namespace is refused here";
    ASSERT_EQ(run, dmstest::FirstProcessRun::Passed);
    EXPECT_EQ(dmstest::readFile(trace.path()), pidAndDepth(1, 0) + "first 1\n");
}

// Two processes writing long lines at once: every line stays whole and carries the id of the
// process that wrote it, also in a child forked after its parent had traced.
TEST(FsLog, LinesOfTwoProcessesNeverMix)
{
    TempDir dir;
    Trace trace(dir);
    constexpr int kLines = 300;
    const std::string parentText(10000, 'p');
    const std::string childText(10000, 'c');
    fs_log("first\n");
    trace.clear();
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go;
        if (read(start[0], &go, 1) == 1) {
            for (int i = 0; i < kLines; ++i)
                fs_log("%s\n", childText.c_str());
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(write(start[1], "g", 1), 1);
    for (int i = 0; i < kLines; ++i)
        fs_log("%s\n", parentText.c_str());
    int status = 0;
    waitpid(child, &status, 0);
    close(start[0]);
    close(start[1]);
    char parentPid[16];
    char childPid[16];
    std::snprintf(parentPid, sizeof parentPid, "%6d ", static_cast<int>(getpid()));
    std::snprintf(childPid, sizeof childPid, "%6d ", static_cast<int>(child));
    int parentLines = 0;
    int childLines = 0;
    int mixedLines = 0;
    for (const std::string &line : dmstest::readLines(trace.path())) {
        if (line == parentPid + parentText)
            ++parentLines;
        else if (line == childPid + childText)
            ++childLines;
        else
            ++mixedLines;
    }
    EXPECT_EQ(mixedLines, 0);
    EXPECT_EQ(parentLines, kLines);
    EXPECT_EQ(childLines, kLines);
}

// The process-id column as the writer writes it, "%6d ", for ids of any width, and lines that
// do not have it.
TEST(FsTraceParser, ReadsTheProcessIdColumnOfAnyWidth)
{
    struct Case {
        const char *id;
        std::string line;
        bool parsed;
        long pid;
        std::string text;
    };
    const Case cases[] = {
        {"one_digit", "     1 first 1", true, 1, "first 1"},
        {"five_digits", " 12345 >entry", true, 12345, ">entry"},
        {"six_digits", "123456     inside", true, 123456, "    inside"},
        {"seven_digits", "1000000 <exit", true, 1000000, "<exit"},
        {"seven_digits_indented", "4194303     text", true, 4194303, "    text"},
        {"empty_text", "    42 ", true, 42, ""},
        {"column_too_narrow", " 1234 x", false, 0, ""},
        {"blank_before_seven_digits", " 1234567 x", false, 0, ""},
        {"column_too_wide", "  12345 x", false, 0, ""},
        {"no_blank_after", "123456", false, 0, ""},
        {"letter_in_id", "  12a4 x", false, 0, ""},
        {"blanks_only", "       ", false, 0, ""},
        {"empty", "", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<fstest::TraceLine> got = fstest::parseTraceLine(c.line);
        ASSERT_EQ(got.has_value(), c.parsed);
        if (got) {
            EXPECT_EQ(got->pid, c.pid);
            EXPECT_EQ(got->text, c.text);
        }
    }
}

// A process id of seven digits widens the column, and the lines read back as written.
TEST(FsLog, SevenDigitProcessIdWidensTheColumn)
{
    TempDir dir;
    Trace trace(dir);
    const auto run = dmstest::runWithProcessId(1000000, [] {
        return fs_log(">entry %d\n", 1) == 0 && fs_log("inside\n") == 0 && fs_log("<entry\n") == 0;
    });
    if (run == dmstest::FirstProcessRun::Refused)
        GTEST_SKIP() << "process id 1000000 cannot be had here: it needs root, a new process-id "
                        "namespace with its own /proc, and a per-namespace pid_max above it";
    ASSERT_EQ(run, dmstest::FirstProcessRun::Passed);
    EXPECT_EQ(dmstest::readFile(trace.path()),
              "1000000 >entry 1\n1000000     inside\n1000000 <entry\n");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{">entry 1", "    inside", "<entry"}));
}

// Control bytes of a text are escaped, so that no traced string ends its line or begins
// another: the text's last line end alone ends the line, and a TAB and a backslash stay.
TEST(FsLog, ControlBytesOfATextAreEscaped)
{
    TempDir dir;
    Trace trace(dir);
    std::string expected;
    for (const dmstest::EscapeCase &line : dmstest::escapeCases()) {
        EXPECT_EQ(fs_log((line.format + "\n").c_str(), line.argument.c_str()), 0);
        expected += pidAndDepth(getpid(), 0) + line.written + "\n";
    }
    EXPECT_EQ(fs_log("%s", "the last byte ends the line\n"), 0);
    expected += pidAndDepth(getpid(), 0) + "the last byte ends the line\n";
    fs_log("nul %c\n", 0);
    expected += pidAndDepth(getpid(), 0) + "nul \\x00\n";
    EXPECT_EQ(dmstest::readFile(trace.path()), expected);
}

// A path with a line end, as a peer can send one, stays inside its trace lines.
TEST(FsLog, RequestedPathCannotAddALine)
{
    TempDir dir;
    Trace trace(dir);
    EXPECT_EQ(fs_file_exist((dir / "x\nevil::0:0::/root:/bin/sh").c_str()), 0);
    for (const std::string &line : trace.lines())
        EXPECT_NE(line.find_first_not_of(' '), line.find("evil")) << line;
    EXPECT_EQ(trace.count("x\\x0aevil::0:0::/root:/bin/sh"), 1);
}

using dmstest::kPlantedCases;
using dmstest::PlantedCase;

class FsLogPlanted : public testing::TestWithParam<PlantedCase> {};

// What stands at the trace path in place of a trace file is never written or waited for: the
// line is lost as for a file that cannot be opened, with its message, and the depth stays.
TEST_P(FsLogPlanted, LineIsLostAndNothingWaits)
{
    TempDir dir;
    const std::string planted = dir / "planted";
    const std::string errors = dir / "stderr";
    dmstest::PlantedPath plant(GetParam().kind, planted, dir / "victim");
    Trace trace(dir);
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(2);
        fs_TestSetLogPath(planted.c_str());
        const int lost = fs_log(">planted %s\n", "line");
        fs_TestSetLogPath(trace.path().c_str());
        _exit(lost == -1 && fs_log("after\n") == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    const int status = dmstest::waitChild(child, 5);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer was stopped";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dmstest::readFile(errors), "ERROR: cannot open '" + planted + "'\n");
    EXPECT_TRUE(plant.untouched());
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FsLogPlanted, testing::ValuesIn(kPlantedCases),
                         dmstest::plantedCaseName);

// A line for which no memory can be had is lost whole (-1), so the next line stands on its
// own.
TEST(FsLog, LineWithoutMemoryIsLostWhole)
{
    TempDir dir;
    Trace trace(dir);
    for (const dmstest::NoMemoryCase &c : dmstest::noMemoryCases()) {
        SCOPED_TRACE(c.id);
        trace.clear();
        fs_TestFailLogAllocation(c.nth);
        EXPECT_EQ(fs_log((c.format + "\n").c_str(), c.argument.c_str()), -1);
        fs_TestFailLogAllocation(0);
        EXPECT_EQ(fs_log("next\n"), 0);
        EXPECT_EQ(dmstest::readFile(trace.path()), pidAndDepth(getpid(), 0) + "next\n");
    }
}

// --- host names --------------------------------------------------------------------------

struct HostCase {
    const char *a;
    const char *b;
    int expected;
};

const HostCase kHosts[] = {
    {"", "", 0},
    {"", ".x", 0},
    {".x", "", 0},
    {"", "alpha", 1},
    {"alpha", "alphabet", 1},
    {"alphabet", "alpha", 1},
    {"alpha", "ALPHA.one", 0},
    {"ALPHA.one", "alpha", 0},
    {"alpha.one", "alpha.two", 1},
    {"alpha.one", "ALPHA.ONE", 0},
    {"alpha", "beta", 1},
    {"alpha", "alpha", 0},
    {"alpha.one", "alpha.one.two", 0},
};

// Lets a failing case show its two names instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const HostCase &c)
{
    return out << '"' << c.a << "\" \"" << c.b << '"';
}

class HostCompare : public testing::TestWithParam<HostCase> {};

TEST_P(HostCompare, SameHostOrNot)
{
    EXPECT_EQ(fs_host_compare(GetParam().a, GetParam().b), GetParam().expected)
        << GetParam().a << " vs " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCompare, testing::ValuesIn(kHosts));

TEST(GetHostName, GivesTheSystemsName)
{
    // Zero filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it.
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_STREQ(get_host_name(), expected);
    // This compares addresses, not text: repeated calls must return the same storage.
    EXPECT_EQ(get_host_name(), get_host_name());
}

// --- directories and files -----------------------------------------------------------------

TEST(PreparePath, MakesMissingDirectoriesWithTheUmask)
{
    TempDir dir;
    Trace trace(dir);
    Umask mask(027);
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    EXPECT_EQ(fs_prepare_path((dir / "a/b/c").c_str()), 0);
    EXPECT_EQ(modeOf(dir / "a/b"), 0750u);
    EXPECT_FALSE(dmstest::exists(dir / "a/b/c"));
    EXPECT_EQ(fs_prepare_path((dir / "x/y/z/file").c_str()), 0);
    EXPECT_EQ(modeOf(dir / "x/y/z"), 0750u);
    EXPECT_EQ(fs_prepare_path((dir / "x/y/z/other").c_str()), 0);
    EXPECT_EQ(fs_prepare_path((dir / "t/").c_str()), 0);
    EXPECT_EQ(modeOf(dir / "t"), 0750u);
    EXPECT_EQ(trace.count("root directory"), 0);
}

TEST(PreparePath, PathsWithoutDirectoryPart)
{
    TempDir dir;
    Trace trace(dir);
    // Neither a name without a slash nor one whose only slash comes first has a directory to make.
    // Both succeed and log the same line.
    EXPECT_EQ(fs_prepare_path("file"), 0);
    EXPECT_EQ(fs_prepare_path("/file"), 0);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"root directory", "root directory"}));
}

TEST(PreparePath, Failures)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "plain", "x");
    EXPECT_EQ(fs_prepare_path((dir / "plain/sub/file").c_str()), -1);
    const std::string tooLong = dir.path() + "/" + std::string(FS_PATH_MAX, 'a');
    EXPECT_EQ(fs_prepare_path(tooLong.c_str()), -1);
}

TEST(CreateFile, NewEmptyFileOnly)
{
    TempDir dir;
    Umask mask(022);
    const std::string path = dir / "new";
    EXPECT_EQ(fs_create_file(path.c_str()), 0);
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(dmstest::readFile(path), "");
    dmstest::writeFile(path, "kept");
    EXPECT_EQ(fs_create_file(path.c_str()), FSEWRITE);
    EXPECT_EQ(dmstest::readFile(path), "kept");
    EXPECT_EQ(fs_create_file((dir / "missing/new").c_str()), FSEWRITE);
}

// --- partial files -------------------------------------------------------------------------

std::string partialName(const std::string &rest)
{
    return std::string(FS_PARTIAL_PREFIX) + rest;
}

// Nameless where the file system allows; else under the partial path, which then names it.
TEST(CreatePartial, NewEmptyFilesBesideTheTarget)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named partial" : "nameless partial");
        TempDir dir;
        Umask mask(022);
        const PartialNames names(named);
        const std::string target = dir / "target";
        char first[FS_PARTIAL_SIZE];
        char second[FS_PARTIAL_SIZE];
        ASSERT_EQ(fs_create_partial(target.c_str(), first), 0);
        ASSERT_EQ(fs_create_partial(target.c_str(), second), 0);
        EXPECT_STRNE(first, second);
        for (const std::string path : {first, second}) {
            EXPECT_EQ(path.rfind(dir / partialName(""), 0), 0u) << path;
            struct stat info;
            ASSERT_EQ(fstat(fs_partial_fd(path.c_str()), &info), 0);
            EXPECT_EQ(info.st_size, 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
            EXPECT_EQ(dmstest::exists(path), named);
        }
        EXPECT_EQ(fstest::listFolder(dir.path()).size(), named ? 2u : 0u);
        EXPECT_EQ(fs_drop_partial(first), 0);
        EXPECT_EQ(fs_drop_partial(second), 0);
        EXPECT_EQ(fs_drop_partial(second), -1);
        EXPECT_EQ(fs_partial_fd(first), -1);
        EXPECT_EQ(fstest::listFolder(dir.path()), std::vector<std::string>{});
    }
}

TEST(CreatePartial, SkipsANameThatIsTaken)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named partial" : "nameless partial");
        TempDir dir;
        const PartialNames names(named);
        const std::string target = dir / "target";
        char partial[FS_PARTIAL_SIZE];
        ASSERT_EQ(fs_create_partial(target.c_str(), partial), 0);
        // Names end in a count: the next one is taken, as by a process that ended with this id.
        const std::string made = partial;
        const size_t dash = made.rfind('-');
        const std::string taken =
            made.substr(0, dash + 1) + std::to_string(std::stoul(made.substr(dash + 1)) + 1);
        dmstest::writeFile(taken, "left behind");
        ASSERT_EQ(fs_create_partial(target.c_str(), partial), 0);
        EXPECT_NE(std::string(partial), taken);
        EXPECT_EQ(dmstest::readFile(taken), "left behind");
        EXPECT_EQ(fstest::listFolder(dir.path()).size(), named ? 3u : 1u);
        fs_drop_partial(made.c_str());
        fs_drop_partial(partial);
    }
}

// No more files are held than the table has room for; a dropped one makes room.
TEST(CreatePartial, HoldsALimitedNumber)
{
    TempDir dir;
    const std::string target = dir / "target";
    std::vector<std::string> made;
    char partial[FS_PARTIAL_SIZE];
    for (int i = 0; i < FS_PARTIALS_HELD; ++i) {
        ASSERT_EQ(fs_create_partial(target.c_str(), partial), 0);
        made.push_back(partial);
    }
    EXPECT_EQ(fs_create_partial(target.c_str(), partial), FSEWRITE);
    EXPECT_STREQ(partial, "");
    EXPECT_EQ(fs_drop_partial(made.back().c_str()), 0);
    made.back() = "";
    EXPECT_EQ(fs_create_partial(target.c_str(), partial), 0);
    made.back() = partial;
    for (const std::string &path : made)
        EXPECT_EQ(fs_drop_partial(path.c_str()), 0);
}

TEST(CreatePartial, FolderThatCannotHoldIt)
{
    TempDir dir;
    const std::string targets[] = {dir / "missing/target",
                                   dir / (std::string(FS_PARTIAL_SIZE, 'a') + "/target")};
    for (const std::string &target : targets) {
        char partial[FS_PARTIAL_SIZE] = "untouched";
        EXPECT_EQ(fs_create_partial(target.c_str(), partial), FSEWRITE);
        EXPECT_STREQ(partial, "");
    }
    EXPECT_EQ(fstest::listFolder(dir.path()), std::vector<std::string>{});
}

struct NameCase {
    const char *id;
    const char *target;  // in the test's folder
    const char *before;  // what stands at the target first: "" nothing, "->" a symbolic link
    int expected;
    const char *after;  // what the target holds afterwards, "" nothing
};

const NameCase kNames[] = {
    {"free name", "target", "", FSOK, "received"},
    {"file that appeared meanwhile", "target", "other", FSEEXISTS, "other"},
    {"link that appeared meanwhile", "target", "->", FSEEXISTS, "->"},
    {"missing folder", "gone/target", "", FSEWRITE, ""},
};

TEST(NamePartial, NeverReplacesAndLeavesNoPartial)
{
    for (const NameCase &c : kNames) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(c.id);
            SCOPED_TRACE(named ? "named partial" : "nameless partial");
            TempDir dir;
            Trace trace(dir);
            const PartialNames names(named);
            const std::string target = dir / c.target;
            const std::string before = c.before;
            const std::string after = c.after;
            char partial[FS_PARTIAL_SIZE];
            ASSERT_EQ(fs_create_partial((dir / "target").c_str(), partial), 0);
            ASSERT_EQ(write(fs_partial_fd(partial), "received", 8), 8);
            if (before == "->")
                ASSERT_EQ(symlink("elsewhere", target.c_str()), 0);
            else if (!before.empty())
                dmstest::writeFile(target, before);
            EXPECT_EQ(fs_name_partial(partial, target.c_str()), c.expected);
            EXPECT_FALSE(dmstest::exists(partial));
            char link[16] = {};
            if (after == "->")
                EXPECT_EQ(readlink(target.c_str(), link, sizeof link - 1), 9);
            else if (!after.empty())
                EXPECT_EQ(dmstest::readFile(target), after);
            else
                EXPECT_FALSE(dmstest::exists(target));
            EXPECT_EQ(trace.count("cannot name " + target), c.expected == FSOK ? 0 : 1);
            EXPECT_EQ(fs_partial_fd(partial), -1);
        }
    }
}

TEST(NamePartial, NoFileHeldForThePath)
{
    TempDir dir;
    Trace trace(dir);
    const std::string partial = dir / partialName("by-hand");
    dmstest::writeFile(partial, "not made here");
    EXPECT_EQ(fs_name_partial(partial.c_str(), (dir / "target").c_str()), FSEWRITE);
    EXPECT_FALSE(dmstest::exists(dir / "target"));
    EXPECT_EQ(trace.count("cannot name " + dir / "target" + ", errno 9"), 1);
}

class FileCopySizes : public testing::TestWithParam<size_t> {};

TEST_P(FileCopySizes, CopiesEveryByteAndStoresTheSize)
{
    TempDir dir;
    Trace trace(dir);
    const std::string data = pattern(GetParam());
    dmstest::writeFile(dir / "src", data);
    long size = -7;
    EXPECT_EQ(fs_file_copy((dir / "src").c_str(), (dir / "dst").c_str(), -1, &size), 0);
    EXPECT_EQ(size, static_cast<long>(data.size()));
    EXPECT_EQ(dmstest::readFile(dir / "dst"), data);
    EXPECT_EQ(trace.lines().front(), ">file_copy: " + (dir / "src") + " " + (dir / "dst") + " -1");
    EXPECT_EQ(trace.lines().back(), "<file_copy: return=0");
}

// Covers an empty file, sizes just below, at and above 8192, and one that spans several such
// blocks without ending on a boundary.
INSTANTIATE_TEST_SUITE_P(Sizes, FileCopySizes, testing::Values(0, 1, 8191, 8192, 8193, 20000));

TEST(FileCopy, RefusesAnExistingTargetAndLeavesIt)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "src", "new data");
    dmstest::writeFile(dir / "dst", "old");
    EXPECT_EQ(fs_file_copy((dir / "src").c_str(), (dir / "dst").c_str(), -1, nullptr), -1);
    EXPECT_EQ(dmstest::readFile(dir / "dst"), "old");
    EXPECT_EQ(trace.count("failed to open dest file, errno 17, NetWareErrno 0"), 1);
    EXPECT_EQ(fstest::listFolder(dir.path()), (std::vector<std::string>{"dbg", "dst", "src"}));
}

TEST(FileCopy, MissingSourceMakesNoTarget)
{
    TempDir dir;
    Trace trace(dir);
    long size = -7;
    EXPECT_EQ(fs_file_copy((dir / "none").c_str(), (dir / "dst").c_str(), -1, &size), -1);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(fstest::listFolder(dir.path()), std::vector<std::string>{"dbg"});
    EXPECT_EQ(trace.count("failed to open source file, errno 2, NetWareErrno 0"), 1);
}

// This process's memory is a regular file whose read at offset 0 fails (EIO).
TEST(FileCopy, UnreadableSourceRemovesThePartialTarget)
{
    TempDir dir;
    Trace trace(dir);
    EXPECT_EQ(fs_file_copy("/proc/self/mem", (dir / "dst").c_str(), -1, nullptr), -1);
    EXPECT_EQ(fstest::listFolder(dir.path()), (std::vector<std::string>{"dbg"}));
    EXPECT_EQ(trace.count("error reading source: errno=5"), 1);
}

// Holds a FIFO's write end open for a while, writing nothing.
class SilentWriter {
public:
    explicit SilentWriter(const std::string &fifo, unsigned seconds) : pid_(fork())
    {
        if (pid_ == 0) {
            const int fd = open(fifo.c_str(), O_WRONLY);
            sleep(seconds);
            _exit(fd >= 0 ? 0 : 1);
        }
    }
    ~SilentWriter()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

struct NonRegularSourceCase {
    const char *id;
    const char *path;  // a fixed path, or nullptr for the test's FIFO
    bool writer;       // the FIFO has a writer that stays silent
};

const NonRegularSourceCase kNonRegularSources[] = {
    {"FIFO without a writer", nullptr, false},
    {"FIFO whose writer is silent", nullptr, true},
    {"device", "/dev/null", false},
    {"folder", "/", false},
};

// Nothing that is no regular file is read or waited for: the copy fails at once (a FIFO's
// writer stays silent for 3 s) and creates nothing.
TEST(FileCopy, SourceThatIsNoRegularFileIsRefusedAtOnce)
{
    for (const NonRegularSourceCase &c : kNonRegularSources) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::optional<SilentWriter> writer;
        if (c.writer)
            writer.emplace(fifo, 3);
        ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
        const time_t start = time(nullptr);
        alarm(20);
        const int result = fs_file_copy(c.path != nullptr ? c.path : fifo.c_str(),
                                        (dir / "store/dst").c_str(), -1, nullptr);
        alarm(0);
        EXPECT_EQ(result, -1);
        EXPECT_LE(time(nullptr) - start, 1);
        EXPECT_EQ(fstest::listFolder(dir / "store"), std::vector<std::string>{});
        EXPECT_EQ(trace.count("source is not a regular file"), 1);
    }
}

// The first blocks are copied; a write beyond the process's file size limit then fails.
TEST(FileCopy, FailedWriteInTheMiddleLeavesNothing)
{
    TempDir dir;
    Trace trace(dir);
    ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
    const std::string src = dir / "src";
    const std::string dst = dir / "store/dst";
    dmstest::writeFile(src, pattern(30000));
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20000, 20000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(100);
        _exit(fs_file_copy(src.c_str(), dst.c_str(), -1, nullptr) + 10);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) - 10 : INT_MIN, -1);
    EXPECT_EQ(trace.count("error writing target: errno=27"), 1);
    EXPECT_EQ(fstest::listFolder(dir / "store"), std::vector<std::string>{});
}

// Size of the one partial file in folder; -1 while there is none.
long partialSize(const std::string &folder)
{
    for (const std::string &name : fstest::listFolder(folder)) {
        struct stat info;
        if (name.rfind(FS_PARTIAL_PREFIX, 0) == 0 &&
            stat((folder + "/" + name).c_str(), &info) == 0)
            return static_cast<long>(info.st_size);
    }
    return -1;
}

struct CopyRaceCase {
    const char *id;
    bool appears;  // another file takes the target's name during the copy
    int expected;
};

const CopyRaceCase kCopyRaces[] = {
    {"whole copy", false, 0},
    {"target appeared meanwhile", true, -1},
};

// Runs fn in a child process that is held, at a system call, once the partial file in folder
// holds size bytes; paused runs then, and the child goes on. Result: fn's result (-10 to 245),
// INT_MIN when the child did not end so; *held tells whether the child was held.
int heldWhenPartialHolds(const std::string &folder, long size, const std::function<int()> &fn,
                         const std::function<void()> &paused, bool *held)
{
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        _exit(fn() + 10);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    *held = false;
    long pass = 0;  // a signal of the child's own, handed on
    while (!*held && ptrace(PTRACE_SYSCALL, child, nullptr, pass) == 0 &&
           waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
        pass = atCall ? 0 : WSTOPSIG(status);
        if (atCall && partialSize(folder) == size) {
            *held = true;
            paused();
            ptrace(PTRACE_DETACH, child, nullptr, nullptr);
        }
    }
    if (*held)
        waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : INT_MIN;
}

// The copy is held with its first block written to the partial file.
TEST(FileCopy, NeverShowsAPartTarget)
{
    for (const CopyRaceCase &c : kCopyRaces) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        // The writer watches the copy grow under its partial name.
        const PartialNames names(true);
        ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
        const std::string src = dir / "src";
        const std::string store = dir / "store";
        const std::string dst = store + "/dst";
        const std::string data = pattern(3 * 8192);
        dmstest::writeFile(src, data);
        bool shown = false;
        bool held = false;
        const int result = heldWhenPartialHolds(
            store, 8192, [&] { return fs_file_copy(src.c_str(), dst.c_str(), -1, nullptr); },
            [&] {
                shown = dmstest::exists(dst);
                if (c.appears)
                    dmstest::writeFile(dst, "other");
            },
            &held);
        EXPECT_TRUE(held);
        EXPECT_FALSE(shown);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(fstest::listFolder(store), std::vector<std::string>{"dst"});
        EXPECT_EQ(dmstest::readFile(dst), c.appears ? "other" : data);
        EXPECT_EQ(trace.count("failed to open dest file, errno 17, NetWareErrno 0"),
                  c.appears ? 1 : 0);
    }
}

TEST(FileCopy, OwnerGivenToTheTarget)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "src", "data");
    EXPECT_EQ(fs_file_copy((dir / "src").c_str(), (dir / "dst").c_str(), 12345, nullptr), 0);
    EXPECT_EQ(ownerOf(dir / "dst"), 12345u);
    EXPECT_EQ(trace.count("chown ok"), 1);
}

TEST(FileCopy, FailedOwnerChangeLeavesNoTarget)
{
    TempDir dir;
    Trace trace(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dmstest::writeFile(dir / "src", "data");
    ASSERT_EQ(chmod((dir / "src").c_str(), 0644), 0);
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    EXPECT_EQ(asUnprivileged([&] { return fs_file_copy(src.c_str(), dst.c_str(), 0, nullptr); }),
              -2);
    EXPECT_EQ(fstest::listFolder(dir.path()), (std::vector<std::string>{"dbg", "src"}));
    EXPECT_EQ(dmstest::readFile(src), "data");
    EXPECT_EQ(trace.count("chown error: errno=1"), 1);
}

TEST(FileMove, RenamesAndSetsTheModeLessTheUmask)
{
    TempDir dir;
    Trace trace(dir);
    Umask mask(022);
    dmstest::writeFile(dir / "src", "data");
    ASSERT_EQ(chmod((dir / "src").c_str(), 0600), 0);
    EXPECT_EQ(fs_file_move((dir / "src").c_str(), (dir / "dst").c_str(), -1), 0);
    EXPECT_FALSE(dmstest::exists(dir / "src"));
    EXPECT_EQ(dmstest::readFile(dir / "dst"), "data");
    EXPECT_EQ(modeOf(dir / "dst"), 0644u);
    EXPECT_EQ(trace.lines().back().rfind("<file_move: return=0 errno=", 0), 0u);
}

TEST(FileMove, AcrossFileSystemsCopiesAndRemovesTheSource)
{
    TempDir dir;
    Trace trace(dir);
    if (!dmstest::exists("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    const TempDir other("fslib-test", "/dev/shm");
    struct stat a, b;
    ASSERT_EQ(stat(other.path().c_str(), &a), 0);
    ASSERT_EQ(stat(dir.path().c_str(), &b), 0);
    const std::string src = other / "src";
    const std::string data = pattern(20000);
    dmstest::writeFile(src, data);
    const int result = fs_file_move(src.c_str(), (dir / "dst").c_str(), -1);
    const bool sourceLeft = dmstest::exists(src);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(sourceLeft);
    EXPECT_EQ(dmstest::readFile(dir / "dst"), data);
}

TEST(FileMove, NeverReplacesATarget)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "src", "data");
    dmstest::writeFile(dir / "dst", "old");
    EXPECT_EQ(fs_file_move((dir / "src").c_str(), (dir / "dst").c_str(), -1), -1);
    EXPECT_EQ(dmstest::readFile(dir / "src"), "data");
    EXPECT_EQ(dmstest::readFile(dir / "dst"), "old");
}

TEST(FileMove, MissingTargetFolderKeepsTheSource)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "src", "data");
    EXPECT_EQ(fs_file_move((dir / "src").c_str(), (dir / "none/dst").c_str(), -1), -1);
    EXPECT_EQ(dmstest::readFile(dir / "src"), "data");
}

// The owner is set before the rename: a failure leaves the move undone.
TEST(FileMove, FailedOwnerChangeKeepsTheSource)
{
    TempDir dir;
    Trace trace(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    EXPECT_EQ(asUnprivileged([&] {
                  dmstest::writeFile(src, "data");
                  return fs_file_move(src.c_str(), dst.c_str(), 0);
              }),
              -1);
    EXPECT_EQ(dmstest::readFile(src), "data");
    EXPECT_FALSE(dmstest::exists(dst));
}

// --- stored files under attack and faults ------------------------------------------------

// Runs fn in a child that is killed after a few seconds; gives fn's result, or INT_MIN when it
// did not end by itself (it waited for good).
int withinSeconds(const std::function<int()> &fn)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(fn() + 100);
    const int status = dmstest::waitChild(child, 5);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : INT_MIN;
}

struct AttackCase {
    const char *id;
    Swap swap;
    bool named;  // partial files keep a name on disk
};

const AttackCase kAttacks[] = {
    {"link to a root-only file", Swap::LinkToVictim, false},
    {"link to a root-only file, named partial", Swap::LinkToVictim, true},
    {"FIFO", Swap::Fifo, false},
    {"FIFO, named partial", Swap::Fifo, true},
    {"another file", Swap::OwnFile, false},
    {"another file, named partial", Swap::OwnFile, true},
    {"renamed away", Swap::RenameAway, false},
    {"renamed away, named partial", Swap::RenameAway, true},
};

// The two ways a stored file comes to be: a local copy of a source beside the target, and a
// received file, made by fs_create_partial, written through its descriptor and named by
// fs_name_partial. Each gives its result and the result of a naming that failed.
struct StoreWay {
    const char *id;
    int failed;
    int (*store)(const std::string &target, const std::string &data);
};

int storeByCopy(const std::string &target, const std::string &data)
{
    const std::string source = target + ".src";
    dmstest::writeFile(source, data);
    return fs_file_copy(source.c_str(), target.c_str(), -1, nullptr);
}

int storeByReceive(const std::string &target, const std::string &data)
{
    char partial[FS_PARTIAL_SIZE];
    if (fs_create_partial(target.c_str(), partial) != 0)
        return -100;
    if (write(fs_partial_fd(partial), data.data(), data.size()) !=
        static_cast<ssize_t>(data.size()))
        return -101;
    return fs_name_partial(partial, target.c_str());
}

const StoreWay kStoreWays[] = {
    {"copy", -1, storeByCopy},
    {"received", FSEWRITE, storeByReceive},
};

// Another user of the target's folder swaps the partial name the moment it appears: nothing
// but the stored file itself is written. A nameless file is stored whatever stands at its
// partial path; a named one whose name was taken away cannot be named and is not stored.
TEST(StoredFile, PartialNameSwappedByAnotherUser)
{
    for (const StoreWay &way : kStoreWays) {
        for (const AttackCase &c : kAttacks) {
            SCOPED_TRACE(std::string(way.id) + ", " + c.id);
            TempDir dir;
            Trace trace(dir);
            const Victim victim(dir / "root-only");
            const std::string target = dir / "target";
            const std::string data = pattern(20000);
            EXPECT_EQ(withinSeconds([&] {
                          const PartialNames names(c.named);
                          const Watch attacker(c.swap, FsEvent::PartialMade, victim.path);
                          return way.store(target, data);
                      }),
                      c.named ? way.failed : 0);
            if (c.named)
                EXPECT_FALSE(dmstest::exists(target));
            else
                EXPECT_TRUE(storetest::storedFile(target, data));
            EXPECT_TRUE(victim.untouched());
        }
    }
}

// The stored file is flushed before it takes its name, and its folder after: a power cut
// then leaves either no name or the whole file under it.
TEST(StoredFile, FlushesTheFileThenNamesItThenFlushesTheFolder)
{
    for (const StoreWay &way : kStoreWays) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(way.id) + (named ? ", named partial" : ", nameless partial"));
            TempDir dir;
            Trace trace(dir);
            const PartialNames names(named);
            const Watch watch;
            const std::string target = dir / "target";
            ASSERT_EQ(way.store(target, "data"), 0);
            const std::string partial = watch.pathOf(FsEvent::PartialMade);
            EXPECT_EQ(watch.stepsOf(partial),
                      (std::vector<FsEvent>{FsEvent::PartialMade, FsEvent::FileSynced}));
            EXPECT_EQ(watch.stepsOf(target),
                      (std::vector<FsEvent>{FsEvent::Named, FsEvent::FolderSynced}));
            EXPECT_EQ(watch.steps().back(), storetest::Step(FsEvent::FolderSynced, target));
        }
    }
}

// A move within one file system flushes the file before the rename, and after it the
// target's folder and, when it is another, the source's: a power cut then leaves the file
// whole under one of its names.
TEST(FileMove, FlushesTheFileThenRenamesItThenFlushesBothFolders)
{
    for (const bool otherFolder : {false, true}) {
        SCOPED_TRACE(otherFolder ? "into another folder" : "within its folder");
        TempDir dir;
        Trace trace(dir);
        const std::string src = dir / "src";
        const std::string dst = otherFolder ? dir / "sub/dst" : dir / "dst";
        dmstest::writeFile(src, "data");
        ASSERT_EQ(fs_prepare_path(dst.c_str()), 0);
        const Watch watch;
        ASSERT_EQ(fs_file_move(src.c_str(), dst.c_str(), -1), 0);
        std::vector<storetest::Step> expected = {{FsEvent::MoveOpened, src},
                                                 {FsEvent::FileSynced, src},
                                                 {FsEvent::Named, dst},
                                                 {FsEvent::FolderSynced, dst}};
        if (otherFolder)
            expected.push_back({FsEvent::FolderSynced, src});
        EXPECT_EQ(watch.steps(), expected);
    }
}

// A partial name that cannot be removed once the file has its target's name: the target's
// name goes again and the naming fails, so that no file is stored under two names.
TEST(NamePartial, PartialNameThatCannotBeRemovedStoresNothing)
{
    TempDir dir;
    Trace trace(dir);
    const PartialNames names(true);
    const std::string target = dir / "target";
    char partial[FS_PARTIAL_SIZE];
    ASSERT_EQ(fs_create_partial(target.c_str(), partial), 0);
    fs_TestFail(FsOp::Unlink, 1, EIO);
    EXPECT_EQ(fs_name_partial(partial, target.c_str()), FSEWRITE);
    fs_TestFail(FsOp::Unlink, 0, 0);
    EXPECT_FALSE(dmstest::exists(target));
    EXPECT_EQ(trace.count("cannot name " + target + ", errno 5"), 1);
    EXPECT_EQ(fs_partial_fd(partial), -1);
}

TEST(CreatePartial, RefusesATargetNamedLikeAPartialFile)
{
    TempDir dir;
    for (const std::string &target : {dir / partialName("x"), dir / partialName("")}) {
        char partial[FS_PARTIAL_SIZE] = "untouched";
        EXPECT_EQ(fs_create_partial(target.c_str(), partial), FSEWRITE);
        EXPECT_STREQ(partial, "");
    }
    EXPECT_TRUE(fs_is_partial_name((dir / partialName("x")).c_str()));
    EXPECT_FALSE(fs_is_partial_name((dir / ("x" + partialName(""))).c_str()));
    EXPECT_EQ(fstest::listFolder(dir.path()), std::vector<std::string>{});
}

struct MoveFaultCase {
    const char *id;
    FsOp op;
    int error;
    int owner;
    bool linkFallback;  // the rename that never replaces is refused: link, then unlink
};

const MoveFaultCase kMoveFaults[] = {
    {"mode cannot be set", FsOp::Fchmod, EIO, -1, false},
    {"owner cannot be set", FsOp::Fchown, EIO, 4321, false},
    {"source name cannot be removed after the link", FsOp::Unlink, EIO, -1, true},
    {"no fault, link fallback", FsOp::Count, 0, -1, true},
};

// A move that fails has changed nothing: the source is where it was, with its mode, and
// nothing stands at the target.
TEST(FileMove, FailureLeavesTheMoveUndone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "an owner change needs root";
    for (const MoveFaultCase &c : kMoveFaults) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        Umask mask(022);
        const std::string src = dir / "src";
        const std::string dst = dir / "dst";
        dmstest::writeFile(src, "data");
        ASSERT_EQ(chmod(src.c_str(), 0600), 0);
        if (c.linkFallback)
            fs_TestFail(FsOp::Rename, 1, EINVAL);
        if (c.op != FsOp::Count)
            fs_TestFail(c.op, 1, c.error);
        const int result = fs_file_move(src.c_str(), dst.c_str(), c.owner);
        fs_TestFail(FsOp::Rename, 0, 0);
        if (c.op != FsOp::Count)
            fs_TestFail(c.op, 0, 0);
        if (c.op == FsOp::Count) {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(dmstest::exists(src));
            EXPECT_EQ(modeOf(dst), 0644u);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(storetest::storedFile(src, "data"));
        EXPECT_EQ(modeOf(src), 0600u);
        EXPECT_FALSE(dmstest::exists(dst));
        EXPECT_EQ(trace.count("<file_move: return=-1 errno=5"), 1);
    }
}

// Across file systems the copy gets its owner before it takes its name, and a source that
// cannot be removed takes the copy back: a failed move leaves its source only.
TEST(FileMove, AcrossFileSystemsFailureKeepsTheSource)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "an owner change needs root";
    if (!dmstest::exists("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    const struct {
        const char *id;
        FsOp op;
    } cases[] = {{"owner cannot be set", FsOp::Fchown}, {"source cannot be removed", FsOp::Unlink}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        const TempDir other("fslib-test", "/dev/shm");
        struct stat a, b;
        ASSERT_EQ(stat(other.path().c_str(), &a), 0);
        ASSERT_EQ(stat(dir.path().c_str(), &b), 0);
        if (a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
        const std::string src = other / "src";
        dmstest::writeFile(src, "data");
        fs_TestFail(c.op, 1, EIO);
        EXPECT_EQ(fs_file_move(src.c_str(), (dir / "dst").c_str(), 4321), -1);
        fs_TestFail(c.op, 0, 0);
        EXPECT_TRUE(storetest::storedFile(src, "data"));
        EXPECT_EQ(fstest::listFolder(dir.path()), std::vector<std::string>{"dbg"});
    }
}

struct MoveSwapCase {
    const char *id;
    FsEvent at;  // the step at which another user swaps the path it reports for a link
};

const MoveSwapCase kMoveSwaps[] = {
    {"target swapped right after the rename", FsEvent::Named},
    {"source swapped after it was opened", FsEvent::MoveOpened},
};

// The moved file gets its mode and owner through its own descriptor: a link that takes the
// source's or the target's name makes no root-only file readable, and a move that did not put
// the opened file at the target fails.
TEST(FileMove, ModeAndOwnerNeverFollowALink)
{
    for (const MoveSwapCase &c : kMoveSwaps) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        const Victim victim(dir / "root-only");
        const std::string src = dir / "src";
        const std::string dst = dir / "dst";
        dmstest::writeFile(src, "data");
        int result = 0;
        {
            const Watch attacker(Swap::LinkToVictim, c.at, victim.path);
            result = fs_file_move(src.c_str(), dst.c_str(), geteuid() == 0 ? 4321 : -1);
        }
        EXPECT_TRUE(victim.untouched());
        EXPECT_EQ(ownerOf(victim.path), geteuid());
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(storetest::storedFile(dst, "data"));
    }
}

TEST(FileMove, SourceThatIsNoRegularFileStays)
{
    TempDir dir;
    Trace trace(dir);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(withinSeconds([&] { return fs_file_move(fifo.c_str(), (dir / "dst").c_str(), -1); }),
              -1);
    EXPECT_FALSE(dmstest::exists(dir / "dst"));
    EXPECT_EQ(modeOf(fifo), 0600u);
}

TEST(FileExist, ThreeAnswers)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "here", "x");
    EXPECT_EQ(fs_file_exist((dir / "here").c_str()), 1);
    EXPECT_EQ(fs_file_exist((dir / "none").c_str()), 0);
    EXPECT_EQ(fs_file_exist((dir / "here/below").c_str()), 0);
    EXPECT_EQ(trace.count("Exists!"), 1);
    EXPECT_EQ(trace.count("Does not exist: errno "), 2);
    EXPECT_EQ(trace.lines().front(), ">file_exist: ->" + (dir / "here") + "<-");
}

TEST(FileExist, PartialFilesAreNoStoredObjects)
{
    TempDir dir;
    Trace trace(dir);
    char partial[FS_PARTIAL_SIZE];
    ASSERT_EQ(fs_create_partial((dir / "target").c_str(), partial), 0);
    const std::string byHand = dir / partialName("by-hand");
    dmstest::writeFile(byHand, "x");
    EXPECT_EQ(fs_file_exist(partial), 0);
    EXPECT_EQ(fs_file_exist(byHand.c_str()), 0);
    EXPECT_EQ(trace.count("Does not exist: errno 2"), 2);
    EXPECT_EQ(fs_file_exist((dir / ("x" + partialName(""))).c_str()), 0);
    dmstest::writeFile(dir / ("x" + partialName("")), "x");
    EXPECT_EQ(fs_file_exist((dir / ("x" + partialName(""))).c_str()), 1);
}

struct KindCase {
    const char *id;
    const char *path;  // a fixed path, or nullptr for the test's entry
    std::function<void(const std::string &)> make;
    int exist;   // fs_file_exist
    int stored;  // fs_stored_file_exist
};

// Both answer at once whatever is there; only a regular file is a stored file.
TEST(FileExist, EveryKindOfFileAnsweredAtOnce)
{
    auto fifo = [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
    const KindCase cases[] = {
        {"regular file", nullptr, [](const std::string &p) { dmstest::writeFile(p, "x"); }, 1, 1},
        {"FIFO without a writer", nullptr, fifo, 1, 0},
        {"link to a FIFO", nullptr,
         [&](const std::string &p) {
             fifo(p + ".fifo");
             ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
         },
         1, 0},
        {"folder", nullptr, [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, 1,
         0},
        {"device", "/dev/null", [](const std::string &) {}, 1, 0},
        {"nothing", nullptr, [](const std::string &) {}, 0, 0},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        Trace trace(dir);
        const std::string path = c.path != nullptr ? std::string(c.path) : dir / "entry";
        c.make(path);
        alarm(20);
        EXPECT_EQ(fs_file_exist(path.c_str()), c.exist);
        EXPECT_EQ(fs_stored_file_exist(path.c_str()), c.stored);
        alarm(0);
        EXPECT_EQ(trace.count("Not a regular file"), c.exist == 1 && c.stored == 0 ? 1 : 0);
        EXPECT_EQ(trace.count(">file_exist: ->" + path + "<-"), 2);
    }
}

TEST(FileExist, UnreadableFileCannotBeTold)
{
    TempDir dir;
    Trace trace(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "secret";
    dmstest::writeFile(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(asUnprivileged([&] { return fs_file_exist(path.c_str()); }), -1);
    EXPECT_EQ(asUnprivileged([&] { return fs_stored_file_exist(path.c_str()); }), -1);
    EXPECT_EQ(trace.count("Cannot open file: errno 13"), 2);
    EXPECT_EQ(trace.count("<file_exist: return=-1"), 2);
}

TEST(FileDelete, RemovesOrSaysWhy)
{
    TempDir dir;
    Trace trace(dir);
    dmstest::writeFile(dir / "f", "x");
    EXPECT_EQ(fs_file_delete((dir / "f").c_str()), 0);
    EXPECT_FALSE(dmstest::exists(dir / "f"));
    EXPECT_EQ(fs_file_delete((dir / "f").c_str()), -1);
    EXPECT_EQ(trace.count("failed to delete file, errno 2, NetWareErrno 0"), 1);
    EXPECT_EQ(trace.lines().back(), "<file_delete: return=-1");
}

TEST(FileSize, OfAnOpenFile)
{
    TempDir dir;
    dmstest::writeFile(dir / "f", pattern(20000));
    const int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs_file_size(fd), 20000);
    close(fd);
    EXPECT_EQ(fs_file_size(fd), -1);
}

struct CaseCase {
    const char *in;
    const char *lower;
    const char *upper;
};

const CaseCase kCases[] = {
    {"", "", ""},
    {"AbC", "abc", "ABC"},
    {"a1-Z@[`{", "a1-z@[`{", "A1-Z@[`{"},
    {"\xc4\xe4", "\xc4\xe4", "\xc4\xe4"},
};

TEST(CaseConversion, AsciiLettersOnly)
{
    for (const CaseCase &c : kCases) {
        std::string lower = c.in;
        std::string upper = c.in;
        EXPECT_EQ(Lowercase(lower.data()), lower.data());
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(Uppercase(upper.data()), upper.data());
        EXPECT_EQ(upper, c.upper);
    }
}

}  // namespace
