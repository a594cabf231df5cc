// The activity log in the main window: the engine's LogHistory mirrored line by line, newest at the bottom and
// always in view. The history keeps the first hour and the newest lines within its limit; the errors-only switch
// decides at logging time what is shown.
//
// The view is a plain text view, without a rich text view's layout of the whole document. Each line of the history is
// one paragraph of the view (its text's line breaks and the one that ends it are breaks inside the paragraph), so a
// line's paragraph is found by its index, and a history at its limit costs a paragraph and its layout a line, not
// one for each line of its text and one for the empty line after it. The view's text is still the entries one after
// another, "[date] text \n\n" each.

#include "windows/main/MyController.h"

#include "log/LogHistory.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

// The paragraph of an entry: its text without the line break that ends the paragraph, the other breaks kept as
// breaks inside it (the plain text of the view gives each back as a line break).
QString ParagraphText(const QString& entry) {
    QString text = entry.endsWith(QLatin1Char('\n')) ? entry.chopped(1) : entry;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Selects the text of a line's paragraph, without the break that ends it.
void SelectParagraph(QTextCursor& cursor, const QTextBlock& block) {
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
}

} // namespace

void MyController::insertLogLine(int index, const QString& entry, bool isErr) {
    if (!mLogTextView)
        return;
    QTextDocument* document = mLogTextView->document();
    // The document's last paragraph is the empty one after every line.
    const int lines = document->blockCount() - 1;
    QTextCursor cursor(document);
    const bool atEnd = index >= lines;
    if (atEnd)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(document->findBlockByNumber(qMax(index, 0)).position());
    cursor.beginEditBlock();
    cursor.insertText(ParagraphText(entry), EntryFormat(isErr));
    cursor.insertBlock();
    cursor.endEditBlock();
    if (!atEnd)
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

void MyController::changeLogLine(int index, const QString& entry, bool isErr) {
    if (!mLogTextView || index < 0 || index >= mLogTextView->document()->blockCount() - 1)
        return;
    QTextDocument* document = mLogTextView->document();
    QTextCursor cursor(document);
    SelectParagraph(cursor, document->findBlockByNumber(index));
    cursor.beginEditBlock();
    cursor.insertText(ParagraphText(entry), EntryFormat(isErr));
    cursor.endEditBlock();
}

void MyController::removeLogLine(int index) {
    if (!mLogTextView || index < 0 || index >= mLogTextView->document()->blockCount() - 1)
        return;
    QTextDocument* document = mLogTextView->document();
    QTextCursor cursor(document);
    cursor.setPosition(document->findBlockByNumber(index).position());
    cursor.setPosition(document->findBlockByNumber(index + 1).position(), QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void MyController::onClearLog(QObject*) {
    if (mEngine)
        mEngine->logHistory().clear();
    clearLogView();
}

void MyController::clearLogView() {
    if (!mLogTextView)
        return;
    QTextCursor cursor(mLogTextView->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace zembrak
