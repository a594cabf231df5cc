// The activity log in the main window: the engine's entries (ActivityLog), newest at the bottom and always in
// view. The window keeps the newest kLogMaxEntries; the errors-only switch decides at logging time what is shown.

#include "MyController.h"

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

} // namespace

void MyController::showLogEntry(const QString& entry) {
    if (!mLogTextView)
        return;
    QTextCharFormat format;
    format.setFont(LogFont());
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

void MyController::onClearLog(QObject*) {
    if (!mLogTextView)
        return;
    QTextCursor cursor(mLogTextView->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace zembrak
