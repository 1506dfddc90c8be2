// Mount-table enumeration on fixture tables.
#include "mnttab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmstest.h"

namespace {

struct Row {
    std::string device, mountPoint, type;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << r.device << " " << r.mountPoint << " " << r.type;
}

// Copies the strings into a Row, so the rows can be read after the walk has ended. ctx must point
// to a std::vector<Row>, as the cast is unchecked.
int collect(const MountEntry &e, void *ctx)
{
    static_cast<std::vector<Row> *>(ctx)->push_back({e.device, e.mountPoint, e.type});
    return 0;
}

// Stores the entry first, then returns a nonzero value, which ends the walk.
int stopAfterFirst(const MountEntry &e, void *ctx)
{
    collect(e, ctx);
    return 1;
}

class CliMountTable : public ::testing::Test {
protected:
    // The table path outlives the fixture object, so it is reset here for the tests that follow.
    void TearDown() override { mnt_TestSetTablePath(nullptr); }
    void write(const std::string &text)
    {
        dmstest::writeFile(path_, text);
        mnt_TestSetTablePath(path_.c_str());
    }
    dmstest::TempDir dir_{"cli_mnttab"};
    std::string path_ = dir_ / "mounts";
};

TEST_F(CliMountTable, ReportsEntriesInOrderWithNfs4AsNfs)
{
    // Nine lines give five rows: the comment, the blank line and the two lines with fewer than
    // three fields are skipped, and the octal escape \040 is decoded to a blank.
    write("srv1:/export/home /home nfs rw 0 0\n"
          "# a comment line\n"
          "\n"
          "srv3:/vol /mnt/v4 nfs4 rw 0 0\n"
          "/dev/sda1 / ext4 rw 0 0\n"
          "srv2: /mnt/e nfs rw 0 0\n"
          "srv4:/with\\040blank /mnt/with\\040blank nfs rw 0 0\n"
          "lonely\n"
          "dev /only-two\n");
    std::vector<Row> rows;
    ASSERT_EQ(mnt_ForEach(collect, &rows), 0);
    const std::vector<Row> expected = {
        {"srv1:/export/home", "/home", "nfs"},
        {"srv3:/vol", "/mnt/v4", "nfs"},
        {"/dev/sda1", "/", "ext4"},
        {"srv2:", "/mnt/e", "nfs"},
        {"srv4:/with blank", "/mnt/with blank", "nfs"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(CliMountTable, EmptyTableVisitsNothing)
{
    write("");
    std::vector<Row> rows;
    EXPECT_EQ(mnt_ForEach(collect, &rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(CliMountTable, VisitorCanStopTheWalk)
{
    write("a:/x /x nfs rw 0 0\nb:/y /y nfs rw 0 0\n");
    std::vector<Row> rows;
    // A walk ended by the visitor still returns 0, so the result alone does not tell it from a
    // full walk.
    EXPECT_EQ(mnt_ForEach(stopAfterFirst, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].device, "a:/x");
}

TEST_F(CliMountTable, MissingTableFails)
{
    mnt_TestSetTablePath((dir_ / "absent").c_str());
    std::vector<Row> rows;
    // An unreadable table gives -1, which sets it apart from an empty one, where the result is 0.
    EXPECT_EQ(mnt_ForEach(collect, &rows), -1);
    EXPECT_TRUE(rows.empty());
}

TEST_F(CliMountTable, SystemTableHasTheRootMount)
{
    // nullptr selects the machine's own table, whose contents vary, so the test looks only for the
    // mount at /.
    mnt_TestSetTablePath(nullptr);
    std::vector<Row> rows;
    ASSERT_EQ(mnt_ForEach(collect, &rows), 0);
    bool root = false;
    for (const Row &r : rows)
        root = root || r.mountPoint == "/";
    EXPECT_TRUE(root);
}

}  // namespace
