#include "date.h"

#include <climits>
#include <cstring>
#include <ctime>

static const char pattern[] = "%Y%m%d%H%M%S";
// February has its leap-year length here; date_IsValid narrows it for other years.
static constexpr int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static TimeStamp sCurrDate;

namespace {

constexpr int kSecondsPerDay = 86400;
// From this many days on the count of seconds no longer fits an int.
constexpr int kMaxDays = 24854;

bool hasLength(const char *stamp)
{
    return stamp != nullptr && strnlen(stamp, DATE_STAMP_SIZE) == DATE_STAMP_LEN;
}

bool digitsOnly(const char *text, int n)
{
    for (int i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool isFullStamp(const char *stamp)
{
    return hasLength(stamp) && digitsOnly(stamp, DATE_STAMP_LEN);
}

// The two-digit decimal field starting at stamp[at].
int field(const char *stamp, int at)
{
    return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0');
}

int secondOfDay(const char *stamp)
{
    return field(stamp, 8) * 3600 + field(stamp, 10) * 60 + field(stamp, 12);
}

}  // namespace

char *date_CurrDate()
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr ||
        strftime(sCurrDate, sizeof sCurrDate, pattern, &local) == 0)
        sCurrDate[0] = '\0';
    return sCurrDate;
}

int date_DateToInt(const char *stamp)
{
    if (!hasLength(stamp) || !digitsOnly(stamp, 8))
        return -1;
    int cc = field(stamp, 0), yy = field(stamp, 2), mm = field(stamp, 4), dd = field(stamp, 6);
    int q = (mm + 9) / 12;
    int m = (mm + 9) % 12;
    int a = 100 * cc + yy - 1 + q;
    int c = a / 100;
    int y = a % 100;
    return (146097 * c) / 4 + (1461 * y) / 4 + (153 * m + 2) / 5 + dd;
}

int date_DaysBetween(const char *a, const char *b)
{
    return date_DateToInt(a) - date_DateToInt(b);
}

int date_IsValid(const char *stamp)
{
    if (!isFullStamp(stamp))
        return -1;
    int century = field(stamp, 0), year = field(stamp, 2), month = field(stamp, 4);
    int day = field(stamp, 6), hour = field(stamp, 8), minute = field(stamp, 10);
    int second = field(stamp, 12);
    if (month < 1 || month > 12 || day > days[month - 1])
        return -1;
    if (month == 2 && day > 28 + date_LeapDays(century, year))
        return -1;
    if (hour > 24 || minute > 59 || second > 59)
        return -1;
    return 0;
}

int date_LeapDays(int century, int year)
{
    if (year != 0)
        return year % 4 == 0 ? 1 : 0;
    return century % 4 == 0 ? 1 : 0;
}

int date_SecondsBetween(const char *a, const char *b)
{
    if (!isFullStamp(a) || !isFullStamp(b))
        return INT_MAX;
    int d = date_DaysBetween(a, b);
    if (d >= kMaxDays)
        return INT_MAX;
    long long seconds =
        static_cast<long long>(d) * kSecondsPerDay + secondOfDay(a) - secondOfDay(b);
    return seconds < INT_MIN ? INT_MIN : static_cast<int>(seconds);
}
