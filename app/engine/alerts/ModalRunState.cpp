#include "alerts/ModalRunState.h"

namespace zembrak {

ModalRunState::ModalRunState(QObject* parent) : QObject(parent) {
    mPoll.setInterval(100);
    connect(&mPoll, &QTimer::timeout, this, &ModalRunState::checkResumed);
}

ModalRunState::~ModalRunState() = default;

void ModalRunState::beginModalRun() {
    ++mDepth;
}

void ModalRunState::endModalRun() {
    if (mDepth > 0)
        --mDepth;
    if (mDepth == 0 && mWatching)
        QTimer::singleShot(0, this, &ModalRunState::checkResumed);
}

bool ModalRunState::isPaused() const {
    if (mDepth > 0)
        return true;
    return mModalWindowShown && mModalWindowShown();
}

void ModalRunState::watchForResume() {
    mWatching = true;
    // Scopes say when they end; a window that Qt runs modally does not, so look at it now and then.
    if (mDepth == 0 && !mPoll.isActive())
        mPoll.start();
}

void ModalRunState::checkResumed() {
    if (!mWatching)
        return;
    if (isPaused()) {
        if (mDepth == 0 && !mPoll.isActive())
            mPoll.start();
        return;
    }
    mPoll.stop();
    mWatching = false;
    emit resumed();
}

} // namespace zembrak
