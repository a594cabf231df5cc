/*
 * Orders files by three tests, each reached only when the one before ties: whether the date is
 * valid, the date itself, then the path.
 */
#include "MyFileInfo.h"

namespace zembrak {

ComparisonResult MyFileInfo::compareTo(const MyFileInfo& other) const {
    const bool thisValid = mFileDate.isValid();
    const bool otherValid = other.mFileDate.isValid();
    if (thisValid != otherValid)
        return thisValid ? ComparisonResult::Descending : ComparisonResult::Ascending;
    // Two invalid dates skip this test and leave the decision to the paths.
    if (thisValid && mFileDate != other.mFileDate)
        return mFileDate < other.mFileDate ? ComparisonResult::Ascending : ComparisonResult::Descending;
    const int byPath = QString::compare(mStrFilePath, other.mStrFilePath, Qt::CaseSensitive);
    if (byPath < 0)
        return ComparisonResult::Ascending;
    return byPath > 0 ? ComparisonResult::Descending : ComparisonResult::Same;
}

} // namespace zembrak
