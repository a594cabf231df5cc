// The activity log: one entry per event, each an error or a progress message, newest at the bottom and always
// in view. It lives in memory only; the errors-only switch decides at logging time what is shown.

#include "MyController.h"

#include "InternalError.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QFont>
#include <QLoggingCategory>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QtGlobal>

#include <cstdlib>

namespace zembrak {

QString FormatLogDate(const QDateTime& dateTime) {
    int offset = dateTime.offsetFromUtc();
    const char sign = offset < 0 ? '-' : '+';
    offset = std::abs(offset);
    return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QString::asprintf(" %c%02d%02d", sign, offset / 3600, (offset % 3600) / 60);
}

QString PrintableForLog(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QString::asprintf("\\u%04X", c.unicode());
        else
            out += c;
    }
    return out;
}

namespace {

Q_LOGGING_CATEGORY(lcActivity, "zembrak.activity")

// Arial at 10 points where it is installed; elsewhere fontconfig gives its nearest sans-serif stand-in
// (Liberation Sans, which has Arial's metrics, on a stock Debian desktop).
QFont LogFont() {
    QFont font(QStringLiteral("Arial"), 10);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// A two-state switch as 0 (off) or 1 (on); a check box in its third state gives 2.
int SwitchState(const QAbstractButton* button) {
    if (auto* box = qobject_cast<const QCheckBox*>(button))
        return box->checkState() == Qt::Unchecked ? 0 : box->checkState() == Qt::Checked ? 1 : 2;
    return button->isChecked() ? 1 : 0;
}

} // namespace

bool MyController::shouldLogWithIsErr(bool isErr) const {
    const int errorsOnly = mbErrorsOnlyButton ? SwitchState(mbErrorsOnlyButton) : 0;
    ZEMBRAK_ASSERT(errorsOnly == 0 || errorsOnly == 1);
    return errorsOnly == 0 || isErr;
}

void MyController::writeToLogString(const QString& text, bool isErr) {
    if (!mLogTextView || !shouldLogWithIsErr(isErr))
        return;
    const QString entry = QStringLiteral("[%1] %2 \n\n").arg(FormatLogDate(QDateTime::currentDateTime()), text);
    // Also to the system log, so a session's history outlives the window.
    if (isErr)
        qCWarning(lcActivity, "%s", qUtf8Printable(text));
    else
        qCInfo(lcActivity, "%s", qUtf8Printable(text));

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
