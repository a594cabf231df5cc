// The activity log in the main window: the engine's entries (ActivityLog), newest at the bottom and always in
// view. The window keeps the newest kLogMaxEntries; the errors-only switch decides at logging time what is shown.

#include "MyController.h"

#include "LogCoalescer.h"

#include <QBrush>
#include <QColor>
#include <QTextBlock>
#include <QTextDocument>

#include <QFont>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QtGlobal>

namespace zembrak {

namespace {

// Arial at 10 points where it is installed; elsewhere fontconfig gives its nearest sans-serif stand-in
// (Liberation Sans, which has Arial's metrics, on a stock Debian desktop).
QFont LogFont() {
    QFont font(QStringLiteral("Arial"), 10);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Errors stand out from the progress messages: the same font, in a dark red and bold.
QTextCharFormat EntryFormat(bool isErr) {
    QTextCharFormat format;
    format.setFont(LogFont());
    if (isErr) {
        format.setForeground(QBrush(QColor(0xc6, 0x28, 0x28)));
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

} // namespace

void MyController::showLogEntry(const QString& entry, bool isErr) {
    if (!mLogTextView)
        return;
    const QTextCharFormat format = EntryFormat(isErr);
    // Each line break of the entry starts a block.
    mLogBlocksAppended += entry.count(QLatin1Char('\n'));
    QTextCursor cursor(mLogTextView->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(entry, format);
    cursor.endEditBlock();

    // Every new entry comes into view, even when the user had scrolled up: first the whole way down, then the
    // last character made visible.
    mLogTextView->horizontalScrollBar()->setValue(mLogTextView->horizontalScrollBar()->minimum());
    QScrollBar* vertical = mLogTextView->verticalScrollBar();
    vertical->setValue(qBound(vertical->minimum(), 9999999, vertical->maximum()));
    QTextCursor last(mLogTextView->document());
    last.movePosition(QTextCursor::End);
    mLogTextView->setTextCursor(last);
    mLogTextView->ensureCursorVisible();
}

void MyController::showRepeatedError(const QString& text, int count, const QDateTime& last) {
    if (!mLogTextView)
        return;
    // An entry "[date] text \n\n" takes a block for each line of its text, then the empty block after it.
    QTextDocument* document = mLogTextView->document();
    const auto found = mErrorEntries.constFind(text);
    const qint64 dropped = mLogBlocksAppended - document->blockCount();
    const qint64 first = found == mErrorEntries.cend() ? -1 : found.value() - dropped;
    const qint64 lastLine = first + text.count(QLatin1Char('\n'));
    const QString line = RepeatedErrorLine(text, count, last);
    if (first < 0 || lastLine >= document->blockCount()) {
        // Its line has gone with the oldest entries: the repeat gets a line of its own again.
        mErrorEntries.insert(text, mLogBlocksAppended - 1);
        showLogEntry(QStringLiteral("[%1] %2 \n\n").arg(FormatLogDate(last), line), true);
        return;
    }
    const QTextBlock firstBlock = document->findBlockByNumber(int(first));
    const QTextBlock lastBlock = document->findBlockByNumber(int(lastLine));
    const QString old = firstBlock.text();
    // Keep the first one's date: "[date] text " becomes "[date] text (n times, last at hh:mm:ss) ", with as many
    // line breaks as before.
    const int close = old.indexOf(QStringLiteral("] "));
    const QString replaced = (close >= 0 ? old.left(close + 2) : QString()) + line + QLatin1Char(' ');
    QTextCursor cursor(document);
    cursor.setPosition(firstBlock.position());
    cursor.setPosition(lastBlock.position() + lastBlock.length() - 1, QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(replaced, EntryFormat(true));
    cursor.endEditBlock();
}

void MyController::onClearLog(QObject*) {
    if (!mLogTextView)
        return;
    mLogBlocksAppended = 1;
    mErrorEntries.clear();
    if (mEngine)
        mEngine->logCoalescer().clear();
    QTextCursor cursor(mLogTextView->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace zembrak
