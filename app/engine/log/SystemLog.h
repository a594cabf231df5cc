#pragma once
// The app's system log: Qt's messages (qInfo, qWarning, ...) as lines on standard error with the date, the
// program name and the process id, the form the tools use, so a desktop session's journal or a terminal shows
// the app and its tools alike.

namespace zembrak {

void InstallSystemLog();

} // namespace zembrak
