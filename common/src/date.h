// Time stamps and day arithmetic. A stamp is the local date and time as 14 digits,
// YYYYMMDDHHMMSS, in a 15-byte buffer; the empty text stands for a missing date. Fixed widths
// make stamps compare in time order as plain text. Day numbers count the days of the Gregorian
// calendar extended backwards (0001-01-01 is day 307, 1970-01-01 day 719469). Years 1 to 9999;
// the year is not checked. The module writes no trace.
#pragma once

// Characters of a stamp, and the buffer that holds one with its terminator.
constexpr int DATE_STAMP_LEN = 14;
constexpr int DATE_STAMP_SIZE = DATE_STAMP_LEN + 1;

// A time stamp in its buffer.
typedef char TimeStamp[DATE_STAMP_SIZE];

// Gives the current local time as a stamp, in a module buffer overwritten by the next call.
char *date_CurrDate();

// Gives the day number of the stamp's date (the time of day does not count), or -1 for a
// missing stamp, one that is not exactly 14 characters long, or one whose date fields are not
// all decimal digits.
int date_DateToInt(const char *stamp);

// Gives date_DateToInt(a) - date_DateToInt(b); a stamp it refuses counts as -1.
int date_DaysBetween(const char *a, const char *b);

// Gives 0 for a valid stamp, -1 otherwise. Valid: 14 decimal digits, month 1 to 12, day at
// most the month's length (February 28, or 29 in a leap year; day 00 passes), hour 0 to 24,
// minute and second 0 to 59. Century and year may be anything.
int date_IsValid(const char *stamp);

// Gives 1 when the year 100 * century + year is a Gregorian leap year, else 0.
int date_LeapDays(int century, int year);

// Gives the seconds from b to a (positive when a is later). INT_MAX when the day difference
// is 24854 or more, or when either argument is not 14 decimal digits; INT_MIN when the count
// falls below the range of int (possible from 24855 days back).
int date_SecondsBetween(const char *a, const char *b);
