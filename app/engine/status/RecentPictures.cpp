#include "status/RecentPictures.h"

#include "capture/CaptureCycle.h"
#include "capture/LeftoverPictures.h"
#include "capture/MCDSLRCmdInfo.h"
#include "upload/UploadQueue.h"

#include <QDir>
#include <QFileInfo>

namespace zembrak {

namespace {

QString SamePath(const QString& path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

RecentPictures::RecentPictures(CaptureCycle& cycle, UploadQueue& queue, LeftoverPictures& leftovers, QObject* parent)
    : QObject(parent), mState(cycle.captureState()) {
    connect(&cycle, &CaptureCycle::pictureSaved, this, [this](const MCDSLRCmdInfo& cmdInfo) { add(cmdInfo); });
    connect(&leftovers, &LeftoverPictures::pictureSaved, this, [this](const MCDSLRCmdInfo& cmdInfo) { add(cmdInfo); });
    connect(&queue, &UploadQueue::fileStored, this,
            [this](const QString& from, const QString& to) { fileStored(from, to); });
    connect(&cycle, &CaptureCycle::captureStateChanged, this, [this](int32_t state) {
        const bool started = mState == capturestate::Stopped && state != capturestate::Stopped;
        mState = state;
        if (started && !mPictures.empty()) {
            mPictures.clear();
            emit changed();
        }
    });
}

void RecentPictures::add(const MCDSLRCmdInfo& cmdInfo) {
    mPictures.push_back(Picture{cmdInfo.strDownloadPicPath(), cmdInfo.strDownloadThumPath(), cmdInfo.strPicDate(),
                                QDateTime::currentDateTime()});
    while (int(mPictures.size()) > kMaxPictures)
        mPictures.pop_front();
    emit changed();
}

void RecentPictures::fileStored(const QString& from, const QString& to) {
    bool moved = false;
    const QString gone = SamePath(from);
    for (Picture& picture : mPictures) {
        if (SamePath(picture.picPath) == gone) {
            picture.picPath = to;
            moved = true;
        }
        if (SamePath(picture.thumPath) == gone) {
            picture.thumPath = to;
            moved = true;
        }
    }
    if (moved)
        emit changed();
}

} // namespace zembrak
