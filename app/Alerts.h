#pragma once
// The app's modal alerts. MyController asks its questions through an AlertPresenter handed to it when it is
// made, so tests answer them without a person and the app shows real message boxes.

#include <QString>

class QWidget;

namespace zembrak {

class ModalRunState;

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // A warning with the buttons "OK" (first, the default) and "Cancel", run modally; true when OK was chosen.
    virtual bool runOkCancelWarning(QWidget* parent, const QString& title, const QString& message,
                                    const QString& info) = 0;
    // A notice with the one button "OK", run modally.
    virtual void runOkInfo(QWidget* parent, const QString& title, const QString& message, const QString& info) = 0;
};

// QMessageBox, with the app's timers held while it is up.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(ModalRunState& modalState) : mModalState(modalState) {}
    bool runOkCancelWarning(QWidget* parent, const QString& title, const QString& message,
                            const QString& info) override;
    void runOkInfo(QWidget* parent, const QString& title, const QString& message, const QString& info) override;

private:
    ModalRunState& mModalState;
};

} // namespace zembrak
