// The activity log in the main window: the engine's LogHistory mirrored line by line, newest at the bottom and
// always in view. The history keeps the first hour and the newest lines within its limit; the errors-only switch
// decides at logging time what is shown.

#include "windows/main/MyController.h"

#include "log/LogHistory.h"

#include <QBrush>
#include <QColor>
#include <QTextBlock>
#include <QTextDocument>

#include <QFont>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QtGlobal>

#include <algorithm>
#include <numeric>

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

int MyController::logLineBlock(int index) const {
    // Each line of the log takes a block for each line of its text, then the empty block after it.
    return std::accumulate(mLogLineBlocks.begin(), mLogLineBlocks.begin() + index, 0);
}

void MyController::insertLogLine(int index, const QString& entry, bool isErr) {
    if (!mLogTextView)
        return;
    QTextDocument* document = mLogTextView->document();
    QTextCursor cursor(document);
    if (index >= int(mLogLineBlocks.size()))
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(document->findBlockByNumber(logLineBlock(index)).position());
    cursor.beginEditBlock();
    cursor.insertText(entry, EntryFormat(isErr));
    cursor.endEditBlock();
    mLogLineBlocks.insert(mLogLineBlocks.begin() + std::min<qsizetype>(index, mLogLineBlocks.size()),
                          int(entry.count(QLatin1Char('\n'))));
    if (index < int(mLogLineBlocks.size()) - 1)
        return;

    // Every new entry comes into view, even when the user had scrolled up: first the whole way down, then the
    // last character made visible.
    mLogTextView->horizontalScrollBar()->setValue(mLogTextView->horizontalScrollBar()->minimum());
    QScrollBar* vertical = mLogTextView->verticalScrollBar();
    vertical->setValue(qBound(vertical->minimum(), 9999999, vertical->maximum()));
    QTextCursor last(document);
    last.movePosition(QTextCursor::End);
    mLogTextView->setTextCursor(last);
    mLogTextView->ensureCursorVisible();
}

// Selects the line whose first block is `firstBlock`: its text's blocks and the empty one after them, up to where
// the next line (or the document's last, empty block) begins.
static void SelectLogLine(QTextCursor& cursor, QTextDocument* document, int firstBlock, int blocks) {
    cursor.setPosition(document->findBlockByNumber(firstBlock).position());
    cursor.setPosition(document->findBlockByNumber(firstBlock + blocks).position(), QTextCursor::KeepAnchor);
}

void MyController::changeLogLine(int index, const QString& entry, bool isErr) {
    if (!mLogTextView || index < 0 || index >= int(mLogLineBlocks.size()))
        return;
    QTextDocument* document = mLogTextView->document();
    QTextCursor cursor(document);
    SelectLogLine(cursor, document, logLineBlock(index), mLogLineBlocks[size_t(index)]);
    cursor.beginEditBlock();
    cursor.insertText(entry, EntryFormat(isErr));
    cursor.endEditBlock();
    mLogLineBlocks[size_t(index)] = int(entry.count(QLatin1Char('\n')));
}

void MyController::removeLogLine(int index) {
    if (!mLogTextView || index < 0 || index >= int(mLogLineBlocks.size()))
        return;
    QTextDocument* document = mLogTextView->document();
    QTextCursor cursor(document);
    SelectLogLine(cursor, document, logLineBlock(index), mLogLineBlocks[size_t(index)]);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.endEditBlock();
    mLogLineBlocks.erase(mLogLineBlocks.begin() + index);
}

void MyController::onClearLog(QObject*) {
    if (mEngine)
        mEngine->logHistory().clear();
    clearLogView();
}

void MyController::clearLogView() {
    if (!mLogTextView)
        return;
    mLogLineBlocks.clear();
    QTextCursor cursor(mLogTextView->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace zembrak
