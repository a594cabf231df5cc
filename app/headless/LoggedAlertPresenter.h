#pragma once
// The alerts of a capture without a window: nobody is there to answer, so each one is logged, as one line with
// its title, message and detail, together with the answer taken: OK, for questions and notices alike (the
// capture goes on as it would for a user who clicked the default button).

#include "alerts/AlertPresenter.h"

namespace zembrak {

class LoggedAlertPresenter final : public AlertPresenter {
public:
    bool runOkCancelWarning(const QString& title, const QString& message, const QString& info) override;
    void runOkInfo(const QString& title, const QString& message, const QString& info) override;
};

} // namespace zembrak
