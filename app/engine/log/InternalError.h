#pragma once
// States that no input can reach (a capture state outside its table, a third state of a two-state switch, a
// request type the app never makes) are internal errors: the app stops at once with the failed condition, its
// source place, and a core dump for the developer, rather than go on in a state nobody designed.

namespace zembrak {

[[noreturn]] void InternalError(const char* failedCondition, const char* file, int line);

} // namespace zembrak

// Stops the app when `cond` is false. The condition's own text is the message, as written in the source.
#define ZEMBRAK_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::zembrak::InternalError(#cond, __FILE__, __LINE__))
