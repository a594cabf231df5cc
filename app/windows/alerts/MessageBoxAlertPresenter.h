#pragma once
// The alerts as QMessageBoxes, with the app's timers held while one is up. They sit above the main window once
// the window has been made (setParentWindow).

#include "alerts/AlertPresenter.h"

#include <QPointer>
#include <QWidget>

namespace zembrak {

class ModalRunState;

class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(ModalRunState& modalState) : mModalState(modalState) {}
    void setParentWindow(QWidget* parent) { mParent = parent; }
    bool runOkCancelWarning(const QString& title, const QString& message, const QString& info) override;
    void runOkInfo(const QString& title, const QString& message, const QString& info) override;

private:
    ModalRunState& mModalState;
    QPointer<QWidget> mParent;
};

} // namespace zembrak
