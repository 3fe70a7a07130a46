/*
 * Wraps localtime_r, which fills the caller's struct, not a shared one.
 */
#include "serial/local_time.h"

bool LocalTime(std::time_t when, std::tm& local)
{
    return ::localtime_r(&when, &local) != nullptr;
}
