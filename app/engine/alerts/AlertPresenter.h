#pragma once
// The app's modal alerts. The engine asks its questions through an AlertPresenter handed to it when it is made:
// the main window shows real message boxes, the headless runner logs the question with the answer it takes, and
// tests answer from a script.

#include <QString>

namespace zembrak {

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // A warning with the buttons "OK" (first, the default) and "Cancel", run modally; true when OK was chosen.
    virtual bool runOkCancelWarning(const QString& title, const QString& message, const QString& info) = 0;
    // A notice with the one button "OK", run modally.
    virtual void runOkInfo(const QString& title, const QString& message, const QString& info) = 0;
};

// The title of an alert or window: the app's title and the subtitle, "Zembrak:  Warning".
inline QString getWindowTitleFromSubTitle(const QString& subTitle) {
    return QStringLiteral("Zembrak:  %1").arg(subTitle);
}

} // namespace zembrak
