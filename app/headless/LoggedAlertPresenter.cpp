#include "headless/LoggedAlertPresenter.h"

#include <QtGlobal>

namespace zembrak {

bool LoggedAlertPresenter::runOkCancelWarning(const QString& title, const QString& message, const QString& info) {
    qWarning("alert \"%s\": %s %s -- answered OK (headless)", qUtf8Printable(title), qUtf8Printable(message),
             qUtf8Printable(info));
    return true;
}

void LoggedAlertPresenter::runOkInfo(const QString& title, const QString& message, const QString& info) {
    qWarning("alert \"%s\": %s %s -- answered OK (headless)", qUtf8Printable(title), qUtf8Printable(message),
             qUtf8Printable(info));
}

} // namespace zembrak
