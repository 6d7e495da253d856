// What trap intake has to say about itself (a receive buffer smaller than asked for, traps
// the system dropped): one line on standard error and in the system log.
#pragma once

void LogIntake(const char* format, ...) __attribute__((format(printf, 1, 2)));
