#include "log/SystemLog.h"

#include "common/MyLog.h"

#include <QString>
#include <QtGlobal>

namespace zembrak {

namespace {

void WriteMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const char* level = "";
    switch (type) {
    case QtDebugMsg:
        level = "debug: ";
        break;
    case QtInfoMsg:
        level = "";
        break;
    case QtWarningMsg:
        level = "warning: ";
        break;
    case QtCriticalMsg:
        level = "critical: ";
        break;
    case QtFatalMsg:
        level = "fatal: ";
        break;
    }
    MyLog("%s%s", level, qUtf8Printable(message));
}

} // namespace

void InstallSystemLog() {
    qInstallMessageHandler(WriteMessage);
}

} // namespace zembrak
