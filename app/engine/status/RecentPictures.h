#pragma once
// The last few pictures of this run, for the main window's film strip: the paths of each picture and its
// thumbnail as they are saved (fresh ones and left-over pictures fetched again), newest last, kMaxPictures at
// most. A file that the upload queue moves into the save folder is followed there; one deleted after its upload
// keeps its old path, and the window finds it gone. A new run (capture started) begins an empty list. Main thread
// only.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

namespace zembrak {

class CaptureCycle;
class LeftoverPictures;
class MCDSLRCmdInfo;
class UploadQueue;

class RecentPictures : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPictures = 6;

    struct Picture {
        QString picPath;
        QString thumPath;
        // The camera's date of the picture, as the log shows it.
        QString picDate;
        QDateTime savedAt;
    };

    RecentPictures(CaptureCycle& cycle, UploadQueue& queue, LeftoverPictures& leftovers, QObject* parent = nullptr);

    // Oldest first.
    const std::deque<Picture>& pictures() const { return mPictures; }

signals:
    void changed();

private:
    void add(const MCDSLRCmdInfo& cmdInfo);
    void fileStored(const QString& from, const QString& to);

    std::deque<Picture> mPictures;
    int32_t mState = 0;
};

} // namespace zembrak
