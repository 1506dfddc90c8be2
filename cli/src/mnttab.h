// Mount table of this host: the platform function that enumerates the mounts (device field,
// mount point, file-system type) for the client library's logon and its NFS path mapping.
// It reads Linux's mount table with getmntent(3); the type "nfs4" is reported as "nfs", so
// callers test for exactly "nfs". Entries with an empty device, mount point or type are
// malformed and passed over.
#pragma once

// One entry; the texts live in the reader's buffer and are valid only during the visit.
struct MountEntry {
    const char *device;  // the mounted resource; for NFS "host:path"
    const char *mountPoint;
    const char *type;
};

// Called once per entry, in table order. A non-zero return stops the walk.
using MountVisitor = int (*)(const MountEntry &entry, void *context);

// Walks this host's mount table. Result: 0 after the whole table (or after a visitor stopped
// the walk); -1 when the table cannot be opened (no visit happened).
int mnt_ForEach(MountVisitor visit, void *context);

// Test-only: reads the table from `path` instead of the system's; nullptr restores the
// system's table. The path is copied (at most 1023 characters).
void mnt_TestSetTablePath(const char *path);
