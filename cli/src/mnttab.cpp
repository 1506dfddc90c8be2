// Reads the system mount table: /proc/self/mounts, which always reflects this process's
// mounts, or the file that a test names instead.
#include "mnttab.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mntent.h>

namespace {

constexpr const char *kSystemTable = "/proc/self/mounts";
constexpr int kMaxTablePath = 1023;
// getmntent_r's line buffer; a longer line is cut by the C library.
constexpr int kLineBuffer = 4096;

std::array<char, kMaxTablePath + 1> sTablePath{};

struct TableFile {
    FILE *fp;
    explicit TableFile(const char *path) : fp(setmntent(path, "r")) {}
    ~TableFile()
    {
        if (fp != nullptr)
            endmntent(fp);
    }
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;
};

bool isEmpty(const char *text)
{
    return text == nullptr || *text == '\0';
}

const char *reportedType(const char *type)
{
    return std::strcmp(type, "nfs4") == 0 ? "nfs" : type;
}

}  // namespace

int mnt_ForEach(MountVisitor visit, void *context)
{
    TableFile table(sTablePath[0] != '\0' ? sTablePath.data() : kSystemTable);
    if (table.fp == nullptr)
        return -1;
    mntent ent{};
    std::array<char, kLineBuffer> line{};
    while (getmntent_r(table.fp, &ent, line.data(), static_cast<int>(line.size())) != nullptr) {
        if (isEmpty(ent.mnt_fsname) || isEmpty(ent.mnt_dir) || isEmpty(ent.mnt_type))
            continue;
        const MountEntry entry{ent.mnt_fsname, ent.mnt_dir, reportedType(ent.mnt_type)};
        if (visit(entry, context) != 0)
            break;
    }
    return 0;
}

void mnt_TestSetTablePath(const char *path)
{
    sTablePath[0] = '\0';
    if (path == nullptr)
        return;
    std::strncpy(sTablePath.data(), path, kMaxTablePath);
    sTablePath[kMaxTablePath] = '\0';
}
