#pragma once
// One file waiting in the upload folder: its absolute path and the modification date it had when the folder
// was scanned. The upload queue keeps these sorted with compareTo, oldest first, ties broken by path, so a
// picture and its thumbnail with equal dates go in a fixed order ("pic..." before "thum...").

#include <QDateTime>
#include <QString>

namespace zembrak {

enum class ComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

class MyFileInfo {
public:
    MyFileInfo() = default;
    MyFileInfo(const QString& filePath, const QDateTime& date) : mStrFilePath(filePath), mFileDate(date) {}

    const QString& strFilePath() const { return mStrFilePath; }
    void setStrFilePath(const QString& path) { mStrFilePath = path; }
    const QDateTime& fileDate() const { return mFileDate; }
    void setFileDate(const QDateTime& date) { mFileDate = date; }

    // Earlier date first; on equal dates the paths decide, compared code unit by code unit (case-sensitive).
    // A null date counts as earlier than any real one, so entries without one still sort deterministically.
    ComparisonResult compareTo(const MyFileInfo& other) const;

    // For std::sort and friends: true when this entry goes before `other`.
    bool operator<(const MyFileInfo& other) const { return compareTo(other) == ComparisonResult::Ascending; }

private:
    QString mStrFilePath;
    QDateTime mFileDate;
};

} // namespace zembrak
