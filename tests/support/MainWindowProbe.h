#pragma once
// For the tests that drive a real MyController: the named widgets of its main window and the entries of its log.

#include "windows/main/MyController.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

namespace testsupport {

// The main window's widget called `name`; a missing one ends the test run.
template <typename T> T* MainWindowChild(const zembrak::MyController& controller, const char* name) {
    T* widget = controller.mainWindow()->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s in the main window", name);
    return widget;
}

// The whole text of the main window's log.
inline QString MainWindowLogText(const zembrak::MyController& controller) {
    return MainWindowChild<QPlainTextEdit>(controller, "mLogScrollView")->toPlainText();
}

// The log's entries without their dates, in order.
inline QStringList MainWindowLogEntries(const zembrak::MyController& controller) {
    QStringList out;
    for (const QString& block : MainWindowLogText(controller).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const int close = block.indexOf(QStringLiteral("] "));
        out << (close >= 0 ? block.mid(close + 2).trimmed() : block.trimmed());
    }
    return out;
}

} // namespace testsupport
