#pragma once
// An AlertPresenter for the app's tests: answers every alert from a script and keeps what was asked.

#include "alerts/AlertPresenter.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace apptest {

struct AlertRecord {
    bool okCancel; // false: the OK-only notice
    QString title, message, info;
};

// Answers every alert from a list (OK when the list runs out) and keeps what was asked.
class ScriptedAlerts final : public zembrak::AlertPresenter {
public:
    std::deque<bool> answers;
    std::vector<AlertRecord> asked;
    std::function<void()> onAlert; // runs while the "alert" is up, e.g. to check that timers hold still

    bool runOkCancelWarning(const QString& title, const QString& message, const QString& info) override {
        asked.push_back({true, title, message, info});
        if (onAlert)
            onAlert();
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void runOkInfo(const QString& title, const QString& message, const QString& info) override {
        asked.push_back({false, title, message, info});
        if (onAlert)
            onAlert();
    }
};

} // namespace apptest
