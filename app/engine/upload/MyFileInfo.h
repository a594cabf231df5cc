#pragma once
// One file waiting in the upload folder: its absolute path and the modification date it had when the folder
// was scanned. The upload queue keeps these sorted with compareTo, oldest first, ties broken by path, so a
// picture and its thumbnail with equal dates go in a fixed order ("pic..." before "thum...").

#include <QDateTime>
#include <QString>

#include <limits>

namespace zembrak {

enum class ComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

class MyFileInfo {
public:
    MyFileInfo() = default;
    MyFileInfo(const QString& filePath, const QDateTime& date)
        : mStrFilePath(filePath), mFileDate(date), mDateKey(KeyOf(date)) {}

    const QString& strFilePath() const { return mStrFilePath; }
    void setStrFilePath(const QString& path) { mStrFilePath = path; }
    const QDateTime& fileDate() const { return mFileDate; }
    void setFileDate(const QDateTime& date) {
        mFileDate = date;
        mDateKey = KeyOf(date);
    }

    // Earlier date first; on equal dates the paths decide, compared code unit by code unit (case-sensitive).
    // A null date counts as earlier than any real one, so entries without one still sort deterministically.
    ComparisonResult compareTo(const MyFileInfo& other) const;

    // For std::sort and friends: true when this entry goes before `other`.
    bool operator<(const MyFileInfo& other) const { return compareTo(other) == ComparisonResult::Ascending; }

private:
    // The date as milliseconds since the epoch, the order QDateTime itself gives, kept beside it so that sorting
    // a full upload folder does not convert dates at every comparison. A null date sorts first.
    static qint64 KeyOf(const QDateTime& date) {
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    }

    QString mStrFilePath;
    QDateTime mFileDate;
    qint64 mDateKey = std::numeric_limits<qint64>::min();
};

} // namespace zembrak
