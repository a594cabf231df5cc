#include "log/LogCoalescer.h"

#include "log/ActivityLog.h"

namespace zembrak {

QString RepeatedErrorLine(const QString& text, int count, const QDateTime& last) {
    return QStringLiteral("%1 (%2 times, last at %3)")
        .arg(text, QString::number(count), last.toString(QStringLiteral("HH:mm:ss")));
}

LogCoalescer::LogCoalescer(ActivityLog& log, QObject* parent) : QObject(parent) {
    connect(&log, &ActivityLog::entryWritten, this,
            [this](const QString& entry, const QString& text, bool isErr) { onEntry(entry, text, isErr); });
}

void LogCoalescer::clear() {
    mCounts.clear();
    mOrder.clear();
}

int LogCoalescer::count(const QString& text) const {
    return mCounts.value(text, 0);
}

void LogCoalescer::onEntry(const QString& entry, const QString& text, bool isErr) {
    if (!isErr) {
        emit entryShown(entry, text, isErr);
        return;
    }
    auto found = mCounts.find(text);
    if (found != mCounts.end()) {
        ++found.value();
        emit errorRepeated(text, found.value(), QDateTime::currentDateTime());
        return;
    }
    if (int(mOrder.size()) >= kMaxTexts) {
        mCounts.remove(mOrder.front());
        mOrder.pop_front();
    }
    mCounts.insert(text, 1);
    mOrder.push_back(text);
    emit entryShown(entry, text, isErr);
}

} // namespace zembrak
