#pragma once
// Folds repeated errors of the activity log for showing: the first entry of an error text is shown as it is;
// each later error with the same text is told as a repeat (its count so far and the time of the last one), for
// the window to update the line it already shows instead of adding one more. An upload outage that fails every
// pass thus takes a line per file, not one per try, and the history before it stays in the window. Every entry
// still goes to the system log (standard error) as it comes. Progress messages are never folded.
//
// At most kMaxTexts error texts are remembered; beyond that the oldest are forgotten and shown anew.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>

namespace zembrak {

class ActivityLog;

// The text a repeated error is shown with: "text (12 times, last at 03:14:07)".
QString RepeatedErrorLine(const QString& text, int count, const QDateTime& last);

class LogCoalescer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTexts = 500;

    explicit LogCoalescer(ActivityLog& log, QObject* parent = nullptr);

    // The window's log was emptied: every error text is new again.
    void clear();
    // How often `text` has been logged as an error since it was last new (0: never).
    int count(const QString& text) const;

signals:
    // An entry to show as a new line: `entry` as ActivityLog::entryWritten gives it.
    void entryShown(const QString& entry, const QString& text, bool isErr);
    // An error already shown came again: its count and the time of this one.
    void errorRepeated(const QString& text, int count, const QDateTime& last);

private:
    void onEntry(const QString& entry, const QString& text, bool isErr);

    QHash<QString, int> mCounts;
    std::deque<QString> mOrder;
};

} // namespace zembrak
