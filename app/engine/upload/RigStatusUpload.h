#pragma once
// The rig's word to the bucket, for the fleet view: beside its pictures, under the remote folder, a status object
// (.zembrak/status.json: the dashboard's figures, with the rig's name, the app's version, the last picture, the time
// written and how often it is written) and the newest thumbnail (.zembrak/latest.jpg). They replace the objects of
// the last write by design, so they go without "--no-replace"; the pictures never do.
//
// A write goes at most once every `every` (a minute), and at once when the rig's state changes (capture started or
// stopped, the camera found or lost, the disk full or not), never while a picture's upload is in flight. It goes on
// the upload queue's idle turn, and, while a backlog is being sent, in the gap between two pictures (the queue's
// between turn): there one object only, the status object, and the next picture waits for that one small request;
// the thumbnail, when new, takes the next gap. So a rig that is catching up still says so once a period, and its
// pictures keep their order. The status object is made from the figures at the moment it is sent and never waits
// in a queue: at most one write is under way, and a write that is not due is not made. A failed write is dropped,
// not kept: the next write, a period later, says what is true then. The thumbnail is copied when its picture is
// saved (it may be deleted after its own upload), and sent after a status object that was stored, when it is new.
// Uploading off: nothing is written. Main thread only.

#include "tools/AmazonS3UploadCommandLineController.h"

#include "common/FileUtils.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zembrak {

class CaptureEngine;

class RigStatusUpload : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEvery{60 * 1000};
    // The objects' keys under the remote folder.
    static constexpr const char* kStatusName = ".zembrak/status.json";
    static constexpr const char* kLatestName = ".zembrak/latest.jpg";

    // `figures` gives the dashboard's figures as the status file holds them (StatusFile::figures). `engine` must
    // outlive this object, which hooks itself into the engine's upload queue.
    RigStatusUpload(CaptureEngine& engine, std::function<QJsonObject()> figures,
                    std::chrono::milliseconds every = kEvery, QObject* parent = nullptr);
    ~RigStatusUpload() override;
    RigStatusUpload(const RigStatusUpload&) = delete;
    RigStatusUpload& operator=(const RigStatusUpload&) = delete;

    // The figures a write sends now: `figures`, and the rig's name, the version, the last picture, the period and
    // the thumbnails' name pattern.
    QJsonObject statusObject() const;
    bool isWriting() const { return mWriting != Writing::None; }
    // The clock of the period, in milliseconds from any fixed point (the default: the steady clock).
    void setClock(std::function<int64_t()> msecsNow) { mClock = std::move(msecsNow); }

    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData);

signals:
    // A write has started: the status object is on its way.
    void writeStarted();
    // An object has been sent, or failed (then the write ends there).
    void objectWritten(const QString& key, bool stored);
    // The write has ended, whichever way.
    void writeEnded();

private:
    enum class Writing { None, Status, Latest };
    class Delegate;
    // The queue's idle turn: a write starts when one is due.
    void onIdleTurn();
    // The gap before the next picture of a backlog: true while an object of this gap is on its way.
    bool onBetweenTurn();
    // Whether the objects can go now, and whether a status write is due (then marked as made).
    bool canWrite() const;
    bool takeDueWrite();
    // Writes the status object of this moment and sends it; false when it could not be started.
    bool startStatusWrite();
    // What makes a write due at once when it changes.
    QString stateOf(const QJsonObject& figures) const;
    void copyLatestThumbnail();
    bool send(const QString& localPath, const char* name);
    void endWrite();

    CaptureEngine& mEngine;
    std::function<QJsonObject()> mFigures;
    std::chrono::milliseconds mEvery;
    std::function<int64_t()> mClock;
    std::shared_ptr<Delegate> mDelegate;
    PrivateTemporaryFolder mFolder{"zembrak-status"};
    Writing mWriting = Writing::None;
    // The write under way holds the queue's next picture: the queue is asked to go on when it ends.
    bool mbHoldsQueue = false;
    // A status object went in the last gap; the new thumbnail, if any, takes the next one.
    bool mbLatestInNextGap = false;
    bool mbEverWritten = false;
    int64_t mLastWriteAt = 0;
    QString mLastState;
    QString mLatestThumbnail; // the file name of the thumbnail copied last
    bool mbLatestSent = true;
    QString mLastPicture;
    QString mLastPictureAt;
};

} // namespace zembrak
