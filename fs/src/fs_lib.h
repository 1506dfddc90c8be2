// Object store of a file server: ini settings of the "FILESERVER" file, cookies and their
// paths under the file roots (section "Directories"), the cookie list, and the stamp and
// checks of a request (time window and digest).
#pragma once

#include <cstdio>

#include "fs.h"

// Longest cookie after leading "0"s and blanks and trailing blanks are dropped.
constexpr int FS_COOKIE_MAX = 31;
// Size of the destination of fs_cookie_to_file_map.
constexpr int FS_COOKIE_MAP_SIZE = 64;
// Longest cookie that the cookie list reports.
constexpr int FS_LIST_COOKIE_MAX = 8;
// Largest NumFileRoots: a root key "Fileroot" and the number fit 15 characters.
constexpr long FS_ROOTS_MAX = 9999999;
// Size of a digest buffer: 13 characters and the NUL.
constexpr int FS_AUTH_SIZE = 14;
// Window of an accepted request time, in seconds either way (exclusive).
constexpr long FS_TIME_WINDOW = 3600;

// get_ini on the file that "FILESERVER" names at the moment of the call (unset counts as a
// nullptr path). Same result and lifetime as get_ini.
char *fs_ini(const char *section, const char *key);

// Cookie number of a non-empty cookie: base-26 digits "A" = 0 ... "Z" = 25 (lower case as
// upper), wrapping modulo 2^32; the first character always counts, the next non-letter ends.
int fs_cookie2int(const char *cookie);

// Absolute path of the cookie's file under its root, in a static buffer of 1024 bytes that the
// next call overwrites; nullptr when NumFileRoots is missing or not in 1..FS_ROOTS_MAX, the
// root key is missing, or the cookie cannot be mapped.
char *fs_cookie_to_file(const char *cookie);

// Writes the relative path of the cookie ("/d../f..", lower case) into dest, which holds
// FS_COOKIE_MAP_SIZE bytes. Result 0, or -1 (dest then "/") when nothing or more than
// FS_COOKIE_MAX characters are left after dropping leading "0"s and blanks and trailing blanks.
int fs_cookie_to_file_map(const char *cookie, char *dest);

// Adds 1 to the cookie in place, base 26 over "A".."Z"; the length never changes and a carry
// out of the first character is dropped.
void fs_inc_cookie(char *cookie);

// Writes the list of every cookie under the file roots, one per line in upper case, to a new
// file of this call's own in TempDir: "cookie.lst." and six random characters, created
// exclusively (never through a link, never a file that was there), readable by the process's
// user only, so that lists made at the same time never meet. Result: the list's path in a
// static buffer of 1024 bytes that the next call overwrites (the caller removes the file when
// done), or nullptr on failure, with nothing left on disk. Changes the working directory of
// the process to each root in turn; it stays in the last one entered.
char *fs_create_cookie_list();

// Walks dir and writes the cookie (prefix followed by the name less its first letter) of every
// valid "f" entry to list, descending into valid "d" entries. Result 0, or -1 when a directory
// cannot be opened or read to its end, or the list cannot be written.
int fs_cookie_list(const char *dir, FILE *list, const char *prefix);

// Stores the current time in seconds since the epoch through place.
void fs_get_datetime(long *place);

// Writes the digest of req (13 characters) into dest, which holds FS_AUTH_SIZE bytes.
// Result 0; -1 when the salt setting ("Security" / "DigestSalt" of the "FILESERVER" file,
// "DM" when missing) is malformed or the digest cannot be computed (dest then empty).
int fs_create_authentication(const Request *req, char *dest);

// 0 when datetime lies less than FS_TIME_WINDOW seconds from the current time, -2 when not.
int fs_check_datetime(long datetime);

// 0 when req->authentication equals the digest computed from req's fields, -1 when not (also
// when the digest cannot be computed).
int fs_check_authentication(const Request *req);

// Test seam: the clock of fs_get_datetime and fs_check_datetime (nullptr restores time()).
void fs_TestSetClock(long (*clock)());
