// Test-only clock, preloaded into a program under test: while TESTCLOCK_EPOCH holds a number
// of seconds since the epoch, the wall clock stands still at that second, so a test knows the
// run's time stamp in advance. Without the variable the real clock is used.
#include <dlfcn.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

bool frozenNow(time_t *now)
{
    const char *value = getenv("TESTCLOCK_EPOCH");
    if (value == nullptr || *value == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    long long seconds = strtoll(value, &end, 10);
    if (*end != '\0' || errno != 0)
        return false;
    *now = static_cast<time_t>(seconds);
    return true;
}

bool isWallClock(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" time_t time(time_t *out)
{
    time_t now;
    if (!frozenNow(&now)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr)
        *out = now;
    return now;
}

extern "C" int clock_gettime(clockid_t id, timespec *ts)
{
    time_t now;
    if (isWallClock(id) && frozenNow(&now)) {
        ts->tv_sec = now;
        ts->tv_nsec = 0;
        return 0;
    }
    using ClockGettime = int (*)(clockid_t, timespec *);
    static auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, ts);
}

extern "C" int gettimeofday(timeval *tv, void *tz)
{
    time_t now;
    if (frozenNow(&now)) {
        tv->tv_sec = now;
        tv->tv_usec = 0;
        return 0;
    }
    using GetTimeOfDay = int (*)(timeval *, void *);
    static auto real = reinterpret_cast<GetTimeOfDay>(dlsym(RTLD_NEXT, "gettimeofday"));
    return real(tv, tz);
}
