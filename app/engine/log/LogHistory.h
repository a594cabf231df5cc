#pragma once
// The activity log as a window shows it, kept within kMaxLines lines: the lines of the LogCoalescer (an error
// repeated with the same text updates its line), each with the time it came.
//
// A run of days writes far more than a window can hold. What matters most after a night is how the run began and
// how it stands now, so when the history is full it keeps its first hour (at most kMaxFirstLines lines of it) and
// the newest lines, and drops the oldest line after the first hour. One line in their place says how many were
// dropped and between which times: "… 26 entries dropped between 01:00:03 and 02:14:07 …". Every entry still
// goes to the system log as it comes (ActivityLog).
//
// Observers mirror the lines by their index: lineInserted, lineChanged and lineRemoved, and cleared(). Main
// thread only.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

namespace zembrak {

class LogCoalescer;

class LogHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10000;
    // The lines of the first hour kept at most, so that a flood in the first hour still leaves room for the newest.
    static constexpr int kMaxFirstLines = kMaxLines / 2;
    static constexpr qint64 kFirstSpanSeconds = 3600;

    struct Line {
        // As the window shows it: "[date] text \n\n".
        QString entry;
        bool isErr = false;
        QDateTime at;
    };

    // `now` tells the time of a line; unset: the clock.
    explicit LogHistory(LogCoalescer& coalescer, std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    int lineCount() const;
    // The line at `index`, counting the first hour's, the line of the dropped ones (if any), then the newest.
    const Line& line(int index) const;
    // Lines dropped since the history began, and the times of the first and last of them.
    qint64 droppedCount() const { return mDropped; }
    // Empties the history, and the folding of repeated errors with it; the next line begins its first hour.
    void clear();

    // "… N entries dropped between HH:MM:SS and HH:MM:SS …" (with the dates when they differ).
    static QString DroppedLineText(qint64 count, const QDateTime& first, const QDateTime& last);

signals:
    void lineInserted(int index, const QString& entry, bool isErr);
    void lineChanged(int index, const QString& entry, bool isErr);
    void lineRemoved(int index);
    void cleared();

private:
    struct Kept {
        Line line;
        uint64_t id = 0;
        // The error text this line shows, for its repeats; empty for progress lines.
        QString errorText;
    };
    void add(const QString& entry, const QString& text, bool isErr);
    void repeat(const QString& text, int count, const QDateTime& last);
    void dropOldest();
    // The index of the line with `id`, or -1.
    int indexOf(uint64_t id) const;
    QDateTime now() const;

    LogCoalescer& mCoalescer;
    std::function<QDateTime()> mNow;
    std::deque<Kept> mFirst;
    Kept mDroppedLine;
    std::deque<Kept> mNewest;
    QDateTime mStartedAt;
    qint64 mDropped = 0;
    QDateTime mFirstDropped;
    QDateTime mLastDropped;
    uint64_t mNextId = 1;
    QHash<QString, uint64_t> mErrorLines;
};

} // namespace zembrak
