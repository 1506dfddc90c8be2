// Trace and error log: line layout, numbering, indentation, switching, and what reaches the
// system log (through a /dev/log listener in a private mount namespace).
#include "log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dmstest.h"

namespace {

// Scenarios run in a fresh process: this test program re-executes itself with
// DMS_LOG_CHILD set, and the scenario runs before GoogleTest starts.
constexpr const char *kChildVar = "DMS_LOG_CHILD";
// The scenario runs before main and receives no arguments, so the trace path reaches it through
// the environment.
constexpr const char *kTraceVar = "DMS_LOG_CHILD_TRACE";
// An exit status of its own, apart from 0 for a finished scenario and 127 for a failed exec, so
// that the parent can skip the test where namespaces are not permitted.
constexpr int kNamespaceRefused = 77;

const std::string kLongText(300, 'x');

// DMSLog_DebugOn is not called here, so the lines arrive only if the trace is on from the start of
// a process. The second line is an exit without an entry and must not push the depth below zero.
void childFirstLines()
{
    DMSLogFileName(getenv(kTraceVar));
    _DBGLog("first");
    _DBGLog("<closing %s", "nothing");
    _DBGLog("after");
}

// The name is set before the first ERRLog because the system log is opened under it; "renamed"
// comes too late to appear. The first error is sent with the trace off and must reach the system
// log only, the second reaches both, and the plain line goes to the trace alone.
void childSystemLog()
{
    DMSLog_SetProcName("/usr/bin/dmsprobe");
    DMSLogFileName(getenv(kTraceVar));
    DMSLog_DebugOff();
    ERRLog("off %s", "100%s %d%%n");
    DMSLog_DebugOn();
    DMSLog_SetProcName("renamed");
    ERRLog("on %s", kLongText.c_str());
    _DBGLog("plain");
}

// Without the variable this returns at once and the tests run as usual. With it the process ends
// here through _exit, so GoogleTest never starts and no exit handlers run.
int runChildScenario()
{
    const char *scenario = getenv(kChildVar);
    if (scenario == nullptr)
        return 0;
    if (strcmp(scenario, "first") == 0)
        childFirstLines();
    if (strcmp(scenario, "syslog") == 0)
        childSystemLog();
    _exit(0);
}

// Its initialization runs the scenario before main. Globals of this file are initialized in order
// of definition, so whatever a scenario uses, such as kLongText, must be defined above this line.
[[maybe_unused]] const int childScenario = runChildScenario();

using dmstest::readLines;
using dmstest::TraceLine;

constexpr const char *kDirName = "common_log_test";

// Five columns are a minimum width: 42 becomes "   42", while 1000000 keeps all seven digits.
std::string pidField(pid_t pid)
{
    char field[16];
    snprintf(field, sizeof field, "%5d", static_cast<int>(pid));
    return field;
}

class TraceFile : public ::testing::Test {
protected:
    dmstest::TempDir dir{kDirName};
    std::string trace = dir / "trace";

    // Only the file is new for each test. The line number and the depth belong to the process and
    // carry over, so tests compare numbers relative to an earlier line and must leave the depth at
    // zero.
    void SetUp() override { DMSLog_DebugOn(trace.c_str()); }

    // A line that cannot be parsed fails the test but still adds an empty entry, so that the
    // indexes of the later lines stay in step with the file.
    std::vector<TraceLine> lines()
    {
        std::vector<TraceLine> parsed;
        for (const std::string &text : readLines(trace)) {
            const std::optional<TraceLine> line = dmstest::parseTraceLine(text);
            EXPECT_TRUE(line) << "layout of: " << text;
            parsed.push_back(line.value_or(TraceLine{}));
        }
        return parsed;
    }

    std::vector<std::string> bodies()
    {
        std::vector<std::string> result;
        for (const TraceLine &line : lines())
            result.push_back(line.body);
        return result;
    }
};

struct IndentCase {
    const char *id;
    std::vector<const char *> formats;
    std::vector<std::string> bodies;
};

// An entry prints its brace at the current depth and then adds two columns; an exit takes two off
// first and then prints. An exit at depth zero leaves it at zero. Each row ends at depth zero,
// which the next test relies on.
const IndentCase kIndentCases[] = {
    {"nested", {">a", ">b", "<b", "<a"}, {"{ a", "  { b", "  } b", "} a"}},
    {"plain_inside", {">f", "inside", "<f done"}, {"{ f", "  inside", "} f done"}},
    {"exit_without_entry", {"<x", "y", ">z", "<z"}, {"} x", "y", "{ z", "} z"}},
    {"bare_marks", {">", "<"}, {"{ ", "} "}},
    {"two_exits_after_one_entry", {">a", "<a", "<b", "c"}, {"{ a", "} a", "} b", "c"}},
    {"mark_only_at_start", {"a>b", "a<b", "{x}"}, {"a>b", "a<b", "{x}"}},
    {"deep",
     {">1", ">2", ">3", "in", "<3", "<2", "<1"},
     {"{ 1", "  { 2", "    { 3", "      in", "    } 3", "  } 2", "} 1"}},
};

void PrintTo(const IndentCase &c, std::ostream *os)
{
    *os << c.id;
}

class TraceIndent : public TraceFile, public ::testing::WithParamInterface<IndentCase> {};

TEST_P(TraceIndent, MarksAndDepth)
{
    const IndentCase &c = GetParam();
    for (const char *format : c.formats)
        _DBGLog(format, 0);
    EXPECT_EQ(bodies(), c.bodies);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceIndent, ::testing::ValuesIn(kIndentCases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST_F(TraceFile, LayoutOfEntryAndExitLines)
{
    _DBGLog(">sql_Open");
    _DBGLog("<sql_Open returning %d", 0);
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pid, pidField(getpid()));
    EXPECT_EQ(got[0].body, "{ sql_Open");
    EXPECT_EQ(got[1].body, "} sql_Open returning 0");
    EXPECT_EQ(got[1].number, got[0].number + 1);
    // Line number: four digits, zero-padded, with a blank and "| " after it.
    std::vector<std::string> raw = readLines(trace);
    char number[16];
    snprintf(number, sizeof number, " %04d | ", got[0].number);
    std::string expected = " " + pidField(getpid()) + number + "{ sql_Open";
    // The first 8 characters are the clock field, which differs from run to run, so the comparison
    // starts after it.
    EXPECT_EQ(raw[0].substr(8), expected);
}

// A line after its clock field as the formats " %5d" (process id), " %04d | " (number) and
// "%*s" (depth) print it, followed by the mark and the text.
std::string afterClock(pid_t pid, int number, int depth, const std::string &markAndText)
{
    char head[32];
    snprintf(head, sizeof head, " %5d %04d | ", static_cast<int>(pid), number);
    return head + std::string(static_cast<size_t>(depth), ' ') + markAndText;
}

TEST_F(TraceFile, BytesAtLayoutEdges)
{
    struct Sent {
        std::string format, argument, markAndText;
    };
    // A text must pass through formatting exactly once. "%%" in a format becomes "%", whereas the
    // same characters inside an argument stay as they are. The last entry opens a level, so the
    // long lines that follow are written at depth 2.
    std::vector<Sent> sent = {
        {"100%% sure", "", "100% sure"},
        {"%s", "50%d%%s", "50%d%%s"},
        {">at %s%%", "5%", "{ at 5%%"},
    };
    // Whole lines around the writer's stack room, with and without a formatting pass.
    for (size_t length : {1000, 1001, 1002, 3000}) {
        const std::string text(length, 'x');
        sent.push_back({text, "", text});
        sent.push_back({"%s", text, text});
    }
    // Closes the level opened by ">at %s%%", so the climb below starts from depth zero.
    sent.push_back({"<", "", "} "});
    // Indentation that alone fills the stack room and goes past it.
    for (int level = 0; level < 520; ++level)
        sent.push_back({">%s", "e", "{ e"});
    sent.push_back({"deep 10%%", "", "deep 10%"});
    sent.push_back({"%s", std::string(2000, 'y'), std::string(2000, 'y')});
    // Takes back all 520 levels, which had reached 1040 columns. Without this the later tests
    // would find their lines indented.
    for (int level = 0; level < 520; ++level)
        sent.push_back({"<", "", "} "});

    for (const Sent &line : sent)
        _DBGLog(line.format.c_str(), line.argument.c_str());
    std::vector<std::string> raw = readLines(trace);
    ASSERT_EQ(raw.size(), sent.size());
    // Numbering starts wherever earlier tests left it. The first line supplies the start, and from
    // there each line must be exactly one higher.
    int number = lines().front().number;
    int depth = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        // Mirrors the writer's order: an exit lowers the depth before its own line is printed, an
        // entry raises it only afterwards.
        if (sent[i].format[0] == '<')
            depth -= 2;
        ASSERT_EQ(raw[i].substr(8), afterClock(getpid(), number++, depth, sent[i].markAndText))
            << "line " << i;
        if (sent[i].format[0] == '>')
            depth += 2;
    }
}

// A process id narrower than its column: the first process of a new process-id namespace.
TEST_F(TraceFile, ProcessIdOneIsRightAligned)
{
    // This line supplies the number from which the other process continues, so its own line is
    // expected one higher.
    _DBGLog("parent");
    const auto run = dmstest::runAsFirstProcess([] {
        _DBGLog("%s", "first");
        return true;
    });
    if (run == dmstest::FirstProcessRun::Refused)
        GTEST_SKIP() << "a new process-id namespace is refused here";
    ASSERT_EQ(run, dmstest::FirstProcessRun::Passed);
    std::vector<std::string> raw = readLines(trace);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[1].substr(8), afterClock(1, lines().front().number + 1, 0, "first"));
}

// A process id of seven digits widens its column.
TEST_F(TraceFile, SevenDigitProcessIdWidensItsColumn)
{
    // Seven digits are two more than the column's five, so the number has to push the rest of the
    // line to the right without being cut.
    constexpr pid_t kPid = 1000000;
    _DBGLog("parent");
    const auto run = dmstest::runWithProcessId(kPid, [] {
        _DBGLog("%s", "wide");
        return true;
    });
    if (run == dmstest::FirstProcessRun::Refused)
        GTEST_SKIP() << "process id 1000000 cannot be had here: it needs root, a new process-id "
                        "namespace with its own /proc, and a per-namespace pid_max above it";
    ASSERT_EQ(run, dmstest::FirstProcessRun::Passed);
    std::vector<std::string> raw = readLines(trace);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[1].substr(8), afterClock(kPid, lines().front().number + 1, 0, "wide"));
    EXPECT_EQ(lines().back().pid, "1000000");
}

// Control bytes of a text are escaped, so that no traced string ends its line or begins
// another; a TAB and a backslash stay as they are.
TEST_F(TraceFile, ControlBytesOfATextAreEscaped)
{
    std::vector<std::string> expected;
    for (const dmstest::EscapeCase &line : dmstest::escapeCases()) {
        _DBGLog(line.format.c_str(), line.argument.c_str());
        expected.push_back(line.written);
    }
    // Puts a zero byte into the formatted text itself. It must come out escaped and not end the
    // text early.
    _DBGLog("nul %c", 0);
    expected.push_back("nul \\x00");
    EXPECT_EQ(bodies(), expected);
}

using dmstest::kPlantedCases;
using dmstest::PlantedCase;

class TracePlanted : public TraceFile, public ::testing::WithParamInterface<PlantedCase> {};

// What stands at the trace path in place of a trace file is never written or waited for: the
// line is dropped as for a file that cannot be opened, using up no number and no depth.
TEST_P(TracePlanted, LineIsDroppedAndNothingWaits)
{
    const std::string planted = dir / "planted";
    dmstest::PlantedPath plant(GetParam().kind, planted, dir / "victim");
    _DBGLog("before");
    // The writing is done in a child so that a writer blocked on the planted path can be stopped
    // after the time limit and does not hang the whole test program.
    const pid_t child = fork();
    if (child == 0) {
        DMSLogFileName(planted.c_str());
        // An entry mark is used on purpose: if the dropped line still counted, "after" would be
        // indented or its number would be two higher than that of "before".
        _DBGLog(">planted %s", "line");
        DMSLogFileName(trace.c_str());
        _DBGLog("after");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const int status = dmstest::waitChild(child, 5);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was stopped";
    EXPECT_TRUE(plant.untouched());
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].number, got[0].number + 1);
    EXPECT_EQ(got[1].body, "after");
}

INSTANTIATE_TEST_SUITE_P(Cases, TracePlanted, ::testing::ValuesIn(kPlantedCases),
                         dmstest::plantedCaseName);

// A line for which no memory can be had is dropped whole and uses up no number.
TEST_F(TraceFile, LineWithoutMemoryIsDroppedWhole)
{
    for (const dmstest::NoMemoryCase &c : dmstest::noMemoryCases()) {
        SCOPED_TRACE(c.id);
        // Empties the trace for each case, so that exactly the lines "before" and "next" are
        // expected.
        dmstest::writeFile(trace, "");
        _DBGLog("before");
        DMSLog_TestFailAllocation(c.nth);
        _DBGLog(c.format.c_str(), c.argument.c_str());
        // Ends the forced failure before the next line is written; only the one call in between
        // may run out of memory.
        DMSLog_TestFailAllocation(0);
        _DBGLog("next");
        std::vector<TraceLine> got = lines();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].number, got[0].number + 1);
        EXPECT_EQ(got[1].body, "next");
    }
}

TEST_F(TraceFile, LongTextsAndDeepLevelsArriveWhole)
{
    // Lengths around the writer's stack room and far beyond it.
    const size_t lengths[] = {0, 1, 990, 1000, 1003, 1004, 1005, 1023, 1024, 1025, 5000};
    for (size_t length : lengths)
        _DBGLog("%s", std::string(length, 'x').c_str());
    // Read before the climb starts, since the count is compared with the lengths alone.
    std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), std::size(lengths));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::string(lengths[i], 'x'));

    for (int level = 0; level < 600; ++level)
        _DBGLog(">e");
    _DBGLog("deep %s", "text");
    got = bodies();
    // 600 open levels of two columns each give 1200 blanks, more than the longest indentation in
    // the test of the layout edges.
    EXPECT_EQ(got.back(), std::string(1200, ' ') + "deep text");
    for (int level = 0; level < 600; ++level)
        _DBGLog("<e");  // the depth is process-wide
}

TEST_F(TraceFile, NumberTakesFiveDigitsFromTenThousand)
{
    _DBGLog("probe");
    int last = lines().back().number;
    // The line with number 9999 must be written by the loop below. If this process is already that
    // far, the change from four to five digits can no longer be observed here.
    if (last >= 9999)
        GTEST_SKIP() << "this process has written 9999 lines already";
    for (int number = last + 1; number <= 10000; ++number)
        _DBGLog("n");
    std::vector<std::string> raw = readLines(trace);
    ASSERT_GE(raw.size(), 2u);
    std::string prefix = " " + pidField(getpid()) + " ";
    EXPECT_EQ(raw[raw.size() - 2].substr(8), prefix + "9999 | n");
    EXPECT_EQ(raw.back().substr(8), prefix + "10000 | n");
}

TEST_F(TraceFile, SwitchedOffUsesNoNumber)
{
    _DBGLog("before");
    DMSLog_DebugOff();
    _DBGLog("dropped");
    // An entry mark is among the dropped lines, so an unindented "after" shows that the depth did
    // not move while the trace was off.
    _DBGLog(">dropped entry");
    DMSLog_DebugOn();
    _DBGLog("after");
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].number, got[0].number + 1);
    EXPECT_EQ(got[1].body, "after");
}

TEST_F(TraceFile, UnwritablePathDropsLineAndNumber)
{
    _DBGLog("one");
    std::string missing = dir / "no/such/dir/trace";
    // Changes the path only; the trace stays on. Each line is lost because its file cannot be
    // opened, and the numbering resumes without a gap once the path is usable again.
    DMSLogFileName(missing.c_str());
    _DBGLog("lost");
    _DBGLog(">lost entry");
    DMSLogFileName(trace.c_str());
    _DBGLog("two");
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].number, got[0].number + 1);
    EXPECT_EQ(got[1].body, "two");
}

// Switching back on without a path goes on with the file set earlier, here the one from SetUp.
TEST_F(TraceFile, DebugOnWithoutPathKeepsFile)
{
    DMSLog_DebugOff();
    DMSLog_DebugOn();
    _DBGLog("kept");
    EXPECT_EQ(bodies(), std::vector<std::string>{"kept"});
}

TEST_F(TraceFile, DebugOnWithPathSwitchesFile)
{
    std::string other = dir / "other";
    DMSLog_DebugOn(other.c_str());
    _DBGLog("moved");
    EXPECT_TRUE(readLines(trace).empty());
    EXPECT_EQ(readLines(other).size(), 1u);
}

// The 304 characters arrive whole, since the limit of the system log does not apply to the trace.
// Entry marks are looked for in the format only, so a ">" that comes from an argument is printed
// as it is.
TEST_F(TraceFile, ErrorLineReachesTraceWhole)
{
    ERRLog("err %s", kLongText.c_str());
    ERRLog("%s", ">not an entry when an argument");
    EXPECT_EQ(bodies(),
              (std::vector<std::string>{"err " + kLongText, ">not an entry when an argument"}));
}

// An error reported while the trace is off uses up no trace number either, so the two lines around
// it are numbered consecutively.
TEST_F(TraceFile, ErrorLineWhileOffLeavesTraceAlone)
{
    _DBGLog("before");
    DMSLog_DebugOff();
    ERRLog("off");
    DMSLog_DebugOn();
    _DBGLog("after");
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].number, got[0].number + 1);
}

TEST_F(TraceFile, ArgumentsWithPercentStayText)
{
    _DBGLog("value %s end", "50%d%s");
    EXPECT_EQ(bodies(), std::vector<std::string>{"value 50%d%s end"});
}

// A path longer than DMSLOG_NAME_MAX is shortened, not refused, and the file appears under the
// shortened name. The test needs a temporary directory whose own path is shorter than that limit,
// so that the cut falls inside the file name.
TEST_F(TraceFile, LongPathIsCut)
{
    std::string longPath = dir / std::string(200, 'p');
    DMSLogFileName(longPath.c_str());
    _DBGLog("cut");
    std::string cut = longPath.substr(0, DMSLOG_NAME_MAX);
    EXPECT_EQ(readLines(cut).size(), 1u);
}

TEST_F(TraceFile, ForkedChildWritesItsOwnPid)
{
    _DBGLog("parent");
    pid_t child = fork();
    if (child == 0) {
        _DBGLog("child");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting here fixes the order of the lines: the child's line is in the file before the parent
    // writes again.
    waitpid(child, &status, 0);
    _DBGLog("parent again");
    std::vector<TraceLine> got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pid, pidField(getpid()));
    EXPECT_EQ(got[1].pid, pidField(child));
    EXPECT_EQ(got[1].body, "child");
    EXPECT_EQ(got[2].pid, pidField(getpid()));
}

// Runs this program again with a scenario; private_dev makes a mount namespace in which
// listenerPath is bind-mounted over /dev/log. Gives the child's pid and wait status.
std::pair<pid_t, int> runChild(const char *scenario, const std::string &tracePath,
                               const std::string *listenerPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (listenerPath != nullptr) {
            // The mount tree is made private first, so that the mounts below do not spread to the
            // rest of the system. The empty tmpfs then hides the real /dev from this child alone.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
                _exit(kNamespaceRefused);
            // A bind mount needs an existing target, and the fresh tmpfs has none, so an empty
            // file is created for the socket to cover.
            int placeholder = open("/dev/log", O_CREAT | O_WRONLY, 0666);
            if (placeholder < 0)
                _exit(kNamespaceRefused);
            close(placeholder);
            if (mount(listenerPath->c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
                _exit(kNamespaceRefused);
        }
        // Set after the fork, so the test program's own environment never holds these variables.
        setenv(kChildVar, scenario, 1);
        setenv(kTraceVar, tracePath.c_str(), 1);
        // Starts the same program file again, which gives the scenario a line counter and depth
        // that no earlier test has touched.
        execl("/proc/self/exe", "common_log_test", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {pid, status};
}

TEST(TraceProcess, FirstLineIsNumberOneAtDepthZero)
{
    dmstest::TempDir dir{kDirName};
    std::string trace = dir / "trace";
    auto [pid, status] = runChild("first", trace, nullptr);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> raw = readLines(trace);
    ASSERT_EQ(raw.size(), 3u);
    std::string prefix = " " + pidField(pid) + " ";
    EXPECT_EQ(raw[0].substr(8), prefix + "0001 | first");
    EXPECT_EQ(raw[1].substr(8), prefix + "0002 | } closing nothing");
    EXPECT_EQ(raw[2].substr(8), prefix + "0003 | after");
}

// Holds a datagram socket bound at the given path. A failed bind leaves fd at -1, which the test
// has to check before it goes on. Each message arrives as one datagram, so one receive gives one
// log line.
struct Listener {
    int fd = -1;
    explicit Listener(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // Five seconds at most for a message; without the limit a missing line would block the
        // test for good.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    // The next datagram, or "" after the time limit.
    std::string receive()
    {
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "";
        std::string message(buffer, static_cast<size_t>(n));
        // A sender may end its message with a newline or a zero byte. Both are removed so that the
        // end of the text can be compared exactly.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\0'))
            message.pop_back();
        return message;
    }
};

// "<27>" is facility LOG_DAEMON with priority LOG_ERR; the ident carries the pid.
void expectSystemLogLine(const std::string &message, pid_t pid, const std::string &text)
{
    EXPECT_EQ(message.substr(0, 4), "<27>") << message;
    std::string tail = "dmsprobe[" + std::to_string(pid) + "]: " + text;
    ASSERT_GE(message.size(), tail.size()) << message;
    // Only the end is compared, because what stands between the priority and the name, such as a
    // time, is not fixed.
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

TEST(SystemLog, TextReachesLogUnchangedAndCut)
{
    dmstest::TempDir dir{kDirName};
    std::string socketPath = dir / "log";
    // The socket must be bound before the child starts, since it is the child's /dev/log. The
    // messages wait in its queue until they are read after the child has ended.
    Listener listener(socketPath);
    ASSERT_GE(listener.fd, 0);
    std::string trace = dir / "trace";
    auto [pid, status] = runChild("syslog", trace, &socketPath);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNamespaceRefused)
        GTEST_SKIP() << "a private mount namespace over /dev is refused here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    expectSystemLogLine(listener.receive(), pid, "off 100%s %d%%n");
    // Cut to 255 characters; the name stays the one the log was opened under.
    expectSystemLogLine(listener.receive(), pid, ("on " + kLongText).substr(0, DMSLOG_LINE_MAX));

    // The trace file got the line written while the trace was on, whole, as line 0001.
    std::vector<std::string> raw = readLines(trace);
    // Two lines, although three calls were made: the error sent while the trace was off is missing
    // here and has used no number.
    ASSERT_EQ(raw.size(), 2u);
    std::string prefix = " " + pidField(pid) + " ";
    EXPECT_EQ(raw[0].substr(8), prefix + "0001 | on " + kLongText);
    EXPECT_EQ(raw[1].substr(8), prefix + "0002 | plain");
}

}  // namespace
