// File-server support: the trace file, host names, and the file operations of the object
// store (directories, create, copy, move, exist, delete, size) done with system calls only.
// The trace is always on: one line per call appended to "/tmp/dbg", each "%6d " (process id)
// then four blanks per open entry line, then the text, its control bytes but TAB escaped.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <climits>

// Path of the trace file.
constexpr const char *FS_LOG_PATH = "/tmp/dbg";
// Longest host name kept by get_host_name.
constexpr int FS_HOST_MAX = 255;
// Longest path of the object store: a cookie's path, the cookie list's path, a file root, and
// the paths fs_prepare_path takes.
constexpr int FS_PATH_MAX = 1023;

// Appends one trace line. A format beginning with ">" is an entry line (it deepens the lines
// after it), one beginning with "<" an exit line (one level less deep, never below 0). The
// text's last byte, when it is a line end, ends the line; every other control byte of the text
// but TAB (a line end or a carriage return in an argument, say) is written as "\xHH" with two
// lower-case hex digits, so that a line holds nothing of a next one; other bytes, the
// backslash included, are written as they are.
// Result: 0 written; -1 the trace file cannot be opened, is a symbolic link, is no regular file
// or has a second name ("ERROR: cannot open '/tmp/dbg'" on standard error, the line lost, the
// depth unchanged), or the line could not be written, or no memory could be had for it (the
// line lost whole). Each line is one write on a descriptor opened for appending, so lines of
// several processes never mix.
int fs_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: writes the trace to path instead of FS_LOG_PATH (nullptr restores it).
// The text is not copied; it must live as long as it is in use.
void fs_TestSetLogPath(const char *path);

// Test seam: the nth next allocation of memory for a trace line (1: the very next) fails, as
// when no memory can be had. nth 0 cancels.
void fs_TestFailLogAllocation(int nth);

// This host's name, in a static buffer of FS_HOST_MAX + 1 bytes that every call overwrites;
// an empty text when the system cannot give it.
char *get_host_name();

// 0 when the two names name the same host (case ignored; a short name matches a full name
// that goes on with "."), 1 when not.
int fs_host_compare(const char *name1, const char *name2);

// Makes the directory of the file at path, and every missing one above it, with mode 0777
// less the umask, each new one flushed into its folder on stable storage. Result 0 when it
// exists or was made (also for a path with no directory part), -1 when one could not be made
// or flushed, or the path is longer than FS_PATH_MAX.
int fs_prepare_path(const char *path);

// Creates path as a new empty file (mode 0666 less the umask). Result 0; FSEWRITE (-12) when
// it exists already or cannot be created.
int fs_create_file(const char *path);

// Partial files. A received file is written under a partial name in its target's folder and
// takes the target's name only once it is whole and on stable storage, so that the target's
// name never shows a part of a file and a file reported stored outlives a power cut. A partial
// name begins with FS_PARTIAL_PREFIX: fs_file_exist reports no such path, no cookie maps to one
// (the name of a cookie's file has at most three characters), and the cookie list takes none
// for a cookie.
constexpr const char *FS_PARTIAL_PREFIX = ".fs-partial-";
// Size of the buffer that fs_create_partial fills: the longest path the system takes.
constexpr int FS_PARTIAL_SIZE = PATH_MAX;

// Creates a new empty file (mode 0666 less the umask) for target in target's folder and holds
// its descriptor until the file is named or dropped; writes the file's partial path, the key
// of the held file, into partial, which holds FS_PARTIAL_SIZE bytes. Where the file system
// allows, the file has no name at all until it is named (the partial path then names nothing
// on disk, and a killed process leaves nothing behind); elsewhere it is created exclusively
// under the partial path. Result 0; FSEWRITE (-12) when it cannot be created, when target's
// last component begins with FS_PARTIAL_PREFIX, or when FS_PARTIALS_HELD files are held
// already (partial is then empty).
int fs_create_partial(const char *target, char *partial);
// Partial files that one process holds at once.
constexpr int FS_PARTIALS_HELD = 8;

// Descriptor of the file held for partial (open for writing), or -1 when none is held. It
// stays the held file's: the caller neither closes it nor keeps it past the naming or drop.
int fs_partial_fd(const char *partial);

// Closes the file held for partial and removes its partial name, if it has one and that name
// is still the held file's. Result 0; -1 when no file is held for partial.
int fs_drop_partial(const char *partial);

// Flushes the file held for partial to stable storage, gives it the name target, never
// replacing anything there, removes its partial name and flushes target's folder. Result 0;
// FSEEXISTS (-11) target exists; FSEWRITE (-12) no file is held for partial, the file or its
// new name cannot be flushed, the name cannot be given, the partial name cannot be removed,
// or the file has a name besides target (its partial name, moved away by another user). On
// every outcome the file is no longer held; on a failure it is removed under either name,
// and what stands at target is left as it was.
int fs_name_partial(const char *partial, const char *target);

// True when the last component of path begins with FS_PARTIAL_PREFIX: no stored object has
// such a name.
bool fs_is_partial_name(const char *path);

// Copies source to a new target (never onto an existing one) and, unless owner is negative,
// gives the target that owner (group unchanged). Stores the source's size through size when
// it is not nullptr. The copy is made as fs_create_partial makes a partial file, reached only
// through its descriptor, and takes the target's name as fs_name_partial gives it: only when
// whole, owned and flushed to stable storage (the file, then its folder), never replacing a
// file that appeared there meanwhile.
// Result: 0; -1 failed (an existing target is left alone); -2 owner not set. On every failure
// the partial file is removed and the target's name is left as it was. A source that is no
// regular file fails (-1) before anything is read or created.
int fs_file_copy(const char *source, const char *target, int owner, long *size);

// Moves source to target, never replacing a file at target: within one file system the
// source, opened without following a link, is given mode 0666 less the umask and, unless owner
// is negative, that owner (group unchanged) through its descriptor, flushed to stable storage
// and renamed, and then the target's folder and the source's are flushed; across
// file systems it is copied as fs_file_copy copies (mode and owner set before the copy takes
// its name) and then removed. Result: 0; -1 failed: the source stays where it was, with its
// mode and owner, and nothing new stands at target. A source that is not a regular file fails.
int fs_file_move(const char *source, const char *target, int owner);

// 1 path exists and can be read; 0 nothing is there, or path is a partial file; -1 cannot
// tell (no permission, ...). Never waits: a FIFO or a device is opened without waiting for
// its other end or for data.
int fs_file_exist(const char *path);

// As fs_file_exist, for a path that must be a stored file (the source of a copy or move): 0
// also when what is there is no regular file (a FIFO, a device, a folder). The same trace
// lines, with "Not a regular file" for that case.
int fs_stored_file_exist(const char *path);

// Removes path; a partial path that fs_create_partial holds is dropped (fs_drop_partial).
// Result 0, or -1 when it could not be removed.
int fs_file_delete(const char *path);

// Size in bytes of the open file fd, or -1 when it cannot be had.
long fs_file_size(int fd);

// The next entry of the open folder dir (readdir): nullptr with errno 0 at its end, nullptr
// with errno set when it cannot be read. The entry lives until the next read of dir.
const dirent *fs_read_entry(DIR *dir);

// Operations that a test can make fail.
enum class FsOp {
    Tmpfile,  // a file without a name is refused (as by a file system that has none)
    Rename,   // the rename that never replaces is refused (as where the system lacks it)
    Unlink,   // an old name cannot be removed
    Fchmod,   // a mode change
    Fchown,   // an owner change
    ReadDir,  // the read of a folder's next entry
    Count
};

// Test seam: the nth next call (1: the very next) of op fails with errno error, doing
// nothing else; with FS_TEST_EVERY every call fails until cancelled. nth 0 cancels.
constexpr int FS_TEST_EVERY = -1;
void fs_TestFail(FsOp op, int nth, int error);

// Steps of storing a file that a test can watch, each reported as it happens with the path
// it concerns.
enum class FsEvent {
    PartialMade,   // a partial file was made for a target (its partial path)
    FileSynced,    // the stored file was flushed (its partial path)
    Named,         // the stored file took its name (the target)
    FolderSynced,  // the folder of a new name was flushed (the name: a target, a new folder)
    MoveOpened,    // a move's source was opened (the source)
    Count
};

// Test seam: watch is called at each step (nullptr stops it). It may act on the folder as
// another user would, such as swapping the partial path for a link.
void fs_TestWatch(void (*watch)(FsEvent event, const char *path));

// Turn ASCII letters of text to lower or upper case in place; other bytes stay.
// Result: text.
char *Lowercase(char *text);
char *Uppercase(char *text);
