#pragma once
// The photographer's dashboard in the main window: the engine's RunStatistics shown live, large enough to be
// read from across the room. This run (pictures taken and failed, time since start, time to the next picture),
// the uploads (on or off, the backlog, the file being sent, the last error and the next try), the storage (free
// space and how long it lasts; a warning colour under a day, the error colour while the disk guard holds capture
// back) and the camera (name and state). The panel only shows: every figure comes from the engine.
//
// attachUploadSwitch gives the window's upload switch an unmistakable on state: its caption says ON or OFF and
// it is green while on.

#include <QWidget>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QTimer;

namespace zembrak {

class RunStatistics;

// "1 h 05 min", "3 min 20 s", "42 s"; "—" below zero.
QString DurationText(qint64 seconds);
// "512 KB", "12.5 MB", "3.2 GB".
QString BytesText(qint64 bytes);

class DashboardPanel : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPanel(RunStatistics& statistics, QWidget* parent = nullptr);

    void attachUploadSwitch(QAbstractButton* uploadSwitch);
    // Shows the figures as they are now; also once a second for the countdowns.
    void refresh();

private:
    QLabel* addFigure(QGridLayout* grid, int row, int column, const QString& caption, const char* name);
    void showUploadSwitch(bool on);

    RunStatistics& mStatistics;
    QTimer* mClock = nullptr;
    QAbstractButton* mUploadSwitch = nullptr;
    QLabel* mTaken = nullptr;
    QLabel* mFailed = nullptr;
    QLabel* mRunningFor = nullptr;
    QLabel* mNextPicture = nullptr;
    QLabel* mUploads = nullptr;
    QLabel* mWaiting = nullptr;
    QLabel* mSending = nullptr;
    QLabel* mUploadError = nullptr;
    QLabel* mFreeSpace = nullptr;
    QLabel* mLasts = nullptr;
    QLabel* mCamera = nullptr;
};

} // namespace zembrak
