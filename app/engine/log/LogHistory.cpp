#include "log/LogHistory.h"

#include "log/ActivityLog.h"
#include "log/InternalError.h"
#include "log/LogCoalescer.h"

#include <algorithm>

namespace zembrak {

LogHistory::LogHistory(LogCoalescer& coalescer, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), mCoalescer(coalescer), mNow(std::move(now)) {
    connect(&coalescer, &LogCoalescer::entryShown, this,
            [this](const QString& entry, const QString& text, bool isErr) { add(entry, text, isErr); });
    connect(&coalescer, &LogCoalescer::errorRepeated, this,
            [this](const QString& text, int count, const QDateTime& last) { repeat(text, count, last); });
}

QDateTime LogHistory::now() const {
    return mNow ? mNow() : QDateTime::currentDateTime();
}

int LogHistory::lineCount() const {
    return int(mFirst.size()) + (mDropped > 0 ? 1 : 0) + int(mNewest.size());
}

const LogHistory::Line& LogHistory::line(int index) const {
    ZEMBRAK_ASSERT(index >= 0 && index < lineCount());
    if (index < int(mFirst.size()))
        return mFirst[size_t(index)].line;
    index -= int(mFirst.size());
    if (mDropped > 0) {
        if (index == 0)
            return mDroppedLine.line;
        --index;
    }
    return mNewest[size_t(index)].line;
}

QString LogHistory::DroppedLineText(qint64 count, const QDateTime& first, const QDateTime& last) {
    const QString form =
        first.date() == last.date() ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral("… %1 %2 dropped between %3 and %4 …")
        .arg(QString::number(count), count == 1 ? QStringLiteral("entry") : QStringLiteral("entries"),
             first.toString(form), last.toString(form));
}

void LogHistory::clear() {
    mCoalescer.clear();
    mFirst.clear();
    mNewest.clear();
    mDroppedLine = Kept{};
    mStartedAt = QDateTime();
    mDropped = 0;
    mFirstDropped = QDateTime();
    mLastDropped = QDateTime();
    mErrorLines.clear();
    emit cleared();
}

void LogHistory::add(const QString& entry, const QString& text, bool isErr) {
    const QDateTime at = now();
    if (!mStartedAt.isValid())
        mStartedAt = at;
    Kept kept{Line{entry, isErr, at}, mNextId++, isErr ? text : QString()};
    if (isErr)
        mErrorLines.insert(text, kept.id);
    // A line belongs to the first hour only while nothing later has been kept, so the order stays that of time.
    const bool first = mNewest.empty() && mDropped == 0 && int(mFirst.size()) < kMaxFirstLines &&
                       mStartedAt.secsTo(at) < kFirstSpanSeconds;
    int index = 0;
    if (first) {
        mFirst.push_back(std::move(kept));
        index = int(mFirst.size()) - 1;
    } else {
        mNewest.push_back(std::move(kept));
        index = lineCount() - 1;
    }
    emit lineInserted(index, entry, isErr);
    while (lineCount() > kMaxLines)
        dropOldest();
}

void LogHistory::dropOldest() {
    ZEMBRAK_ASSERT(!mNewest.empty());
    const int index = int(mFirst.size()) + (mDropped > 0 ? 1 : 0);
    const Kept gone = std::move(mNewest.front());
    mNewest.pop_front();
    if (!gone.errorText.isEmpty()) {
        const auto found = mErrorLines.constFind(gone.errorText);
        if (found != mErrorLines.cend() && found.value() == gone.id)
            mErrorLines.erase(found);
    }
    emit lineRemoved(index);

    const bool firstDrop = mDropped == 0;
    if (firstDrop)
        mFirstDropped = gone.line.at;
    mLastDropped = gone.line.at;
    ++mDropped;
    const QString text = DroppedLineText(mDropped, mFirstDropped, mLastDropped);
    mDroppedLine.line =
        Line{QStringLiteral("[%1] %2 \n\n").arg(FormatLogDate(mFirstDropped), text), false, mFirstDropped};
    if (firstDrop)
        emit lineInserted(int(mFirst.size()), mDroppedLine.line.entry, false);
    else
        emit lineChanged(int(mFirst.size()), mDroppedLine.line.entry, false);
}

int LogHistory::indexOf(uint64_t id) const {
    auto byId = [](const Kept& kept, uint64_t wanted) { return kept.id < wanted; };
    const auto inFirst = std::lower_bound(mFirst.begin(), mFirst.end(), id, byId);
    if (inFirst != mFirst.end() && inFirst->id == id)
        return int(inFirst - mFirst.begin());
    const auto inNewest = std::lower_bound(mNewest.begin(), mNewest.end(), id, byId);
    if (inNewest != mNewest.end() && inNewest->id == id)
        return int(mFirst.size()) + (mDropped > 0 ? 1 : 0) + int(inNewest - mNewest.begin());
    return -1;
}

void LogHistory::repeat(const QString& text, int count, const QDateTime& last) {
    const QString shown = RepeatedErrorLine(text, count, last);
    const auto found = mErrorLines.constFind(text);
    const int index = found == mErrorLines.cend() ? -1 : indexOf(found.value());
    if (index < 0) {
        // Its line has been dropped: the repeat gets a line of its own again.
        add(QStringLiteral("[%1] %2 \n\n").arg(FormatLogDate(last), shown), text, true);
        return;
    }
    Kept& kept = index < int(mFirst.size()) ? mFirst[size_t(index)]
                                            : mNewest[size_t(index - int(mFirst.size()) - (mDropped > 0 ? 1 : 0))];
    // The first one's date stays: "[date] text (n times, last at hh:mm:ss) ".
    const QString& old = kept.line.entry;
    const int close = old.indexOf(QStringLiteral("] "));
    kept.line.entry = (close >= 0 ? old.left(close + 2) : QString()) + shown + QStringLiteral(" \n\n");
    emit lineChanged(index, kept.line.entry, true);
}

} // namespace zembrak
