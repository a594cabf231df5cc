#include "log/InternalError.h"

#include <QtGlobal>

namespace zembrak {

void InternalError(const char* failedCondition, const char* file, int line) {
    qFatal("Assertion failed: (%s), file %s, line %d.", failedCondition, file, line);
}

} // namespace zembrak
