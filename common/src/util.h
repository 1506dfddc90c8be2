// String helpers: this host's name, integer-to-text conversion, bounded copy, case and blank
// operations, path and host-name comparisons, concatenation, and the run's transaction date.
// No operation reports a failure; results in static buffers are process-wide and
// single-threaded.
#pragma once

#include <cstdarg>

// Longest host name kept.
constexpr int UTL_HOST_MAX = 255;
// Bytes a utl_ltoa destination needs: sign, ten digits, terminator.
constexpr int UTL_LTOA_SIZE = 12;
// Longest substr result.
constexpr int UTL_SUBSTR_MAX = 98;

// Gives this host's name (at most UTL_HOST_MAX characters, always terminated) in a static
// buffer that the next call refills. A failing system call is not reported.
char *getHostName();

// Reverses the text in place.
void reverse(char *text);

// Writes value as decimal text into dest (UTL_LTOA_SIZE bytes): "-" and the digits for a
// negative value, no leading zeros, "0" for zero.
void utl_ltoa(int value, char *dest);

// Copies at most n - 1 characters of src into dest and terminates it; n of 0 or less writes
// nothing. A null src counts as empty.
void DMSStrncpy(char *dest, const char *src, int n);

// Turns a-z into A-Z (strToUpper) or A-Z into a-z (strToLower) in place; other bytes stay.
void strToUpper(char *text);
void strToLower(char *text);

// Removes the space characters at the end of the text in place; any other character stops it.
void removeTrailingBlanks(char *text);

// Gives the first length characters of src (fewer at its end, at most UTL_SUBSTR_MAX; none
// for a negative length) in a static buffer that the next call overwrites.
char *substr(const char *src, int length);

// Appends the texts after dest, up to the null pointer, to the text in dest; dest must have
// room for the whole result.
void strcaat(char *dest, ...) __attribute__((sentinel));

// Like strcaat for an argument list of texts ended by a null pointer. Gives dest.
char *vstrcaat(char *dest, va_list texts);

// Gives 0 when the two host names are equal, 1 when not. Names are compared without regard
// to case over the shorter one's length, and then equal when the longer one ends there or
// has a "." there: "alpha" equals "ALPHA.x" but not "alphabet".
int hostNameCompare(const char *a, const char *b);

// Gives the last component of path as a pointer into it: "a/b" gives "b", "a/b/" gives
// "b/", "/" and "//" give "/". A missing or empty path gives a constant empty text.
const char *utl_Basename(const char *path);

// Takes the current local time as the run's transaction date.
void dms_NewTransDate();

// Gives the transaction date as a stamp: the empty text before the first dms_NewTransDate,
// afterwards the stamp it took, until it is called again.
char *dms_GetTransDate();
