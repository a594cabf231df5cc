#pragma once
// The log facility of the tools: one line per message on standard error, prefixed with the local date and time,
// the program name and the process id, as a system log would show it. From the camera tool these lines reach the
// app inside the tool's standard-error text. The line is written with a single write so that lines from several
// threads never interleave.

#include <cstdarg>

namespace zembrak {

void MyLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void MyLogV(const char* format, va_list args);

} // namespace zembrak
