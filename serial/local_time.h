#pragma once
#include <ctime>

// The thread-safe local-time conversion of the platform (local_time_<os>.cpp).
// False when `when` cannot be converted.
bool LocalTime(std::time_t when, std::tm& local);
