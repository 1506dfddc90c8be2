// NFS path mapping with real symbolic links in a private tree and a fixture mount table, and
// the signal handler in child processes.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dmsapi.h"
#include "log.h"
#include "mnttab.h"
#include "testenv.h"

namespace {

// "@" in a case's texts stands for the private tree's root.
std::string expand(const std::string &text, const std::string &root)
{
    std::string out;
    for (char c : text) {
        if (c == '@')
            out += root;
        else
            out += c;
    }
    return out;
}

// One row of kPathCases. The mount text, both halves of each link, the path and the expected
// result all pass through expand, so "@" may be used in any of them.
struct PathCase {
    const char *name;
    const char *mounts;                                      // mount-table text
    std::vector<std::pair<std::string, std::string>> links;  // link path, target
    std::string path;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class PathTree : public ::testing::Test {
protected:
    // Only the path is set here. The file does not exist until writeMounts is called, so a test
    // that needs a readable table, even an empty one, must write it first.
    void SetUp() override { mnt_TestSetTablePath(table_.c_str()); }
    void TearDown() override { mnt_TestSetTablePath(nullptr); }

    std::string root() const { return dir_.path(); }
    void writeMounts(const std::string &text) { dmstest::writeFile(table_, expand(text, root())); }
    // Makes the link, and the folders above it.
    void link(const std::string &path, const std::string &target)
    {
        const std::filesystem::path where = expand(path, root());
        // symlink makes no folders itself. The target is not created either, so most links here
        // dangle, and the mapping has to work from the link texts alone.
        std::filesystem::create_directories(where.parent_path());
        // A failing ASSERT returns from this helper only; the test body goes on, already marked as
        // failed.
        ASSERT_EQ(symlink(expand(target, root()).c_str(), expand(path, root()).c_str()), 0)
            << path << ": " << std::strerror(errno);
    }

    // c0 -> c1 -> ... -> cN, each an absolute link; cN is no link.
    void makeChain(int links)
    {
        // makeChain(2) makes c0 to c1 and c1 to c2, and nothing is created at c2.
        for (int i = 0; i < links; ++i)
            link("@/c" + std::to_string(i), "@/c" + std::to_string(i + 1));
    }

    // Must stay above table_, whose initializer reads it.
    dmstest::TempDir dir_;
    std::string table_ = dir_ / "mounts";
};

class CliAbsolutePath : public PathTree, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CliAbsolutePath, ResolvesLinksAndMapsNfsMounts)
{
    const PathCase &c = GetParam();
    writeMounts(c.mounts);
    for (const auto &[path, target] : c.links)
        link(path, target);
    EXPECT_EQ(AbsolutePath(expand(c.path, root()).c_str()), expand(c.expected, root()));
}

// Has to go through writeMounts, which puts the private root in place of the "@".
constexpr const char *kHome = "srv1:/export/home @/home nfs rw 0 0\n";

// The deepest matching mount point wins in either table order, and of two equal ones the first. A
// match ends at a component boundary, so @/homework/x is not under @/home. Links are resolved
// before mounts are applied: with @/data pointing to @/home/data, @/data/f becomes @/home/data/f
// and then srv1:/export/home/data/f. A relative target is joined to the link's folder and its ".."
// is kept as text, and a cycle gives back the path as it was passed in.
const PathCase kPathCases[] = {
    {"no_link_no_mount", "", {}, "@/plain/f", "@/plain/f"},
    {"under_home", kHome, {}, "@/home/user/f", "srv1:/export/home/user/f"},
    {"home_itself", kHome, {}, "@/home", "srv1:/export/home"},
    {"home_with_slash", kHome, {}, "@/home/", "srv1:/export/home/"},
    {"homework_is_not_home", kHome, {}, "@/homework/x", "@/homework/x"},
    {"nested_mounts",
     "srv1:/export/home @/home nfs rw 0 0\nsrv2:/u @/home/user nfs rw 0 0\n",
     {},
     "@/home/user/f",
     "srv2:/u/f"},
    {"nested_mounts_longer_first",
     "srv2:/u @/home/user nfs rw 0 0\nsrv1:/export/home @/home nfs rw 0 0\n",
     {},
     "@/home/user/f",
     "srv2:/u/f"},
    {"same_mount_point_first_wins",
     "srvA:/a @/home nfs rw 0 0\nsrvB:/b @/home nfs rw 0 0\n",
     {},
     "@/home/f",
     "srvA:/a/f"},
    {"local_file_system", "/dev/sdb1 @/home ext4 rw 0 0\n", {}, "@/home/f", "@/home/f"},
    {"nfs4_counts_as_nfs", "srv4:/v4 @/home nfs4 rw 0 0\n", {}, "@/home/f", "srv4:/v4/f"},
    {"server_path_empty", "srv2: @/home nfs rw 0 0\n", {}, "@/home/f", "srv2:/f"},
    {"nfs_on_root_maps_root", "srv9:/export / nfs rw 0 0\n", {}, "/", "srv9:/export"},
    {"nfs_on_root_maps_nothing_else", "srv9:/export / nfs rw 0 0\n", {}, "@/x", "@/x"},
    {"link_inside_path", "", {{"@/data", "@/export/data"}}, "@/data/x", "@/export/data/x"},
    {"link_as_last_component", "", {{"@/data", "@/export/data"}}, "@/data", "@/export/data"},
    {"link_into_a_mount",
     kHome,
     {{"@/data", "@/home/data"}},
     "@/data/f",
     "srv1:/export/home/data/f"},
    {"link_inside_a_target", "", {{"@/a", "@/b/c"}, {"@/b", "@/real"}}, "@/a/f", "@/real/c/f"},
    {"relative_target_joins_the_link_directory",
     "",
     {{"@/d", "@/dir"}, {"@/dir/l", "t"}},
     "@/d/l/rest",
     "@/dir/t/rest"},
    {"relative_target_as_last_component", "", {{"@/l", "sub/t"}}, "@/l", "@/sub/t"},
    {"relative_target_with_parent", "", {{"@/l", "../x"}}, "@/l/f", "@/../x/f"},
    {"two_link_cycle", "", {{"@/p", "@/q"}, {"@/q", "@/p"}}, "@/p/f", "@/p/f"},
    {"self_link", "", {{"@/s", "s"}}, "@/s", "@/s"},
    {"relative_path_given", "", {}, "rel/path", "rel/path"},
    {"empty_path", "", {}, "", ""},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliAbsolutePath, ::testing::ValuesIn(kPathCases),
                         [](const auto &info) { return std::string(info.param.name); });

using CliPathLimits = PathTree;

TEST_F(CliPathLimits, ChainOf100LinksResolves)
{
    writeMounts("");
    makeChain(100);
    // One hundred replacements are still allowed, and the rest of the path, /f, is carried through
    // each of them.
    EXPECT_EQ(AbsolutePath((root() + "/c0/f").c_str()), root() + "/c100/f");
}

TEST_F(CliPathLimits, ChainOf101LinksStaysUnresolved)
{
    writeMounts("");
    makeChain(101);
    // With one link too many the work done so far is dropped: the result is the original c0/f, not
    // a half-resolved c100/f.
    EXPECT_EQ(AbsolutePath((root() + "/c0/f").c_str()), root() + "/c0/f");
}

TEST_F(CliPathLimits, PathsAtTheLengthLimit)
{
    writeMounts("");
    std::string longest = root() + "/";
    // Pads the path to exactly DMS_PATH_MAX characters, the closing NUL not counted. The private
    // root must be shorter than that, or the unsigned subtraction would wrap around.
    longest += std::string(static_cast<size_t>(DMS_PATH_MAX) - longest.size(), 'x');
    ASSERT_EQ(longest.size(), static_cast<size_t>(DMS_PATH_MAX));
    EXPECT_EQ(AbsolutePath(longest.c_str()), longest);
    // One character more gives an empty string, not a cut path.
    EXPECT_EQ(AbsolutePath((longest + "x").c_str()), std::string());
}

TEST_F(CliPathLimits, MappedResultBeyondTheLimitIsEmpty)
{
    // The device has 1005 characters. With /f the result has 1007 and fits; with a slash and 100
    // letters it has 1106 and comes back empty, although the path passed in is short. The limit is
    // thus applied to the mapped result as well as to the argument.
    const std::string device = "srv:/" + std::string(1000, 'd');
    writeMounts(device + " @/m nfs rw 0 0\n");
    const std::string shortRest = root() + "/m/f";
    EXPECT_EQ(AbsolutePath(shortRest.c_str()), device + "/f");
    const std::string longRest = root() + "/m/" + std::string(100, 'r');
    EXPECT_EQ(AbsolutePath(longRest.c_str()), std::string());
}

TEST_F(CliPathLimits, ReplacementBeyondTheLimitStaysUnresolved)
{
    writeMounts("");
    // The link's target is over 900 characters long, and with the 200 of the rest the replaced
    // path would pass the limit. Unlike an overlong mapped result, this gives back the original
    // path and not an empty string.
    link("@/l", "@/" + std::string(900, 't'));
    const std::string path = root() + "/l/" + std::string(200, 'r');
    EXPECT_EQ(AbsolutePath(path.c_str()), path);
}

TEST_F(CliPathLimits, UnreadableMountTableMapsNothing)
{
    // The failure to read the table is not reported to the caller; the path just comes back
    // unmapped.
    mnt_TestSetTablePath((table_ + ".absent").c_str());
    EXPECT_EQ(AbsolutePath("/home/user/f"), std::string("/home/user/f"));
}

TEST_F(CliPathLimits, SecondCallOverwritesTheFirstResult)
{
    writeMounts(kHome);
    const char *first = AbsolutePath((root() + "/home/a").c_str());
    // The text is copied before the second call, because both calls return the same buffer.
    const std::string firstText = first;
    const char *second = AbsolutePath((root() + "/other/b").c_str());
    EXPECT_EQ(firstText, "srv1:/export/home/a");
    // Both operands are const char pointers, so this compares addresses, not texts.
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), root() + "/other/b");
}

// ---- signal handler

constexpr int kChildSeconds = 10;

class CliInterruptHandler : public ::testing::Test {
protected:
    // Runs body in a child with interruptHandler installed for sig and the trace in the
    // private folder; the child exits 0 when body returns true, else 1.
    pid_t runChild(int sig, bool (*body)(int))
    {
        // The signal is raised in a child because it may end the process. If fork fails, -1 is
        // returned, which the callers catch with ASSERT_GT.
        const pid_t child = fork();
        if (child == 0) {
            DMSLogFileName(trace_.c_str());
            std::signal(sig, interruptHandler);
            // _exit skips the exit handlers and stdio buffers inherited from the test process,
            // which would otherwise run or be flushed a second time.
            _exit(body(sig) ? 0 : 1);
        }
        return child;
    }
    std::vector<std::string> childTrace(pid_t child) const { return traceTexts(trace_, child); }

    dmstest::TempDir dir_;
    std::string trace_ = dir_ / "trace";
};

bool raiseOnce(int sig)
{
    // The child has one thread, so an unblocked signal is delivered before kill returns. The
    // return below is reached only if the handler let the process live.
    kill(getpid(), sig);
    return true;
}

bool raiseTwiceAndCheckHandler(int sig)
{
    // The second round shows that the handler still works after it has run once.
    for (int i = 0; i < 2; ++i) {
        kill(getpid(), sig);
        struct sigaction now {};
        // With a null new action sigaction changes nothing and only reports the current handler.
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != interruptHandler)
            return false;
    }
    return true;
}

TEST_F(CliInterruptHandler, SignalThatEndsTheProcessEndsItAfterTheTraceLine)
{
    const pid_t child = runChild(SIGTERM, raiseOnce);
    ASSERT_GT(child, 0);
    const int status = dmstest::waitChild(child, kChildSeconds);
    // The child has to die of the signal itself. An exit with status 0 would mean that the handler
    // had swallowed SIGTERM.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(childTrace(child), std::vector<std::string>{"client received unexpected signal: " +
                                                          std::to_string(SIGTERM)});
}

TEST_F(CliInterruptHandler, SignalIgnoredByDefaultLeavesTheHandlerInPlace)
{
    // The default action of SIGURG is to ignore it, so the child survives both signals and leaves
    // one trace line for each.
    const pid_t child = runChild(SIGURG, raiseTwiceAndCheckHandler);
    ASSERT_GT(child, 0);
    const int status = dmstest::waitChild(child, kChildSeconds);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string line = "client received unexpected signal: " + std::to_string(SIGURG);
    EXPECT_EQ(childTrace(child), (std::vector<std::string>{line, line}));
}

}  // namespace
