#include "runtime/sync/sleep.h"

#include <sys/select.h>

int selectSleep(long seconds, long microseconds) noexcept
{
    timeval tv{};
    tv.tv_sec = seconds + microseconds / 1000000;
    tv.tv_usec = microseconds % 1000000;
    return select(0, nullptr, nullptr, nullptr, &tv);
}
