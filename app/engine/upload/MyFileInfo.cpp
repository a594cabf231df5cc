#include "upload/MyFileInfo.h"

namespace zembrak {

ComparisonResult MyFileInfo::compareTo(const MyFileInfo& other) const {
    if (mDateKey != other.mDateKey)
        return mDateKey < other.mDateKey ? ComparisonResult::Ascending : ComparisonResult::Descending;
    const int byPath = QString::compare(mStrFilePath, other.mStrFilePath, Qt::CaseSensitive);
    if (byPath < 0)
        return ComparisonResult::Ascending;
    return byPath > 0 ? ComparisonResult::Descending : ComparisonResult::Same;
}

} // namespace zembrak
