#pragma once
// The photographer's dashboard in the main window: the engine's RunStatistics shown live, large enough to be
// read from across the room. This run (pictures taken, failed for good and recovered from the camera later,
// time since start, time to the next picture),
// the uploads (on or off, the backlog, the file being sent, the last error and the next try), the storage (free
// space and how long it lasts; a warning colour under a day, the error colour while the disk guard holds capture
// back) and the camera (name and state; its battery and card in the tooltip). The panel only shows: every figure comes
// from the engine.
//
// With the exposure ramp attached, a group of its own while the ramp is on in a run: the exposure of the newest
// picture (and the next one, when the ramp moves it), the picture's brightness against the ramp's aim in stops,
// how fast the exposure moved over the last hour, in stops per hour, and a small plot of the run (ExposurePlot).
//
// attachUploadSwitch gives the window's upload switch an unmistakable on state: its caption says ON or OFF and
// it is green while on.

#include <QWidget>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QTimer;

namespace zembrak {

class ExposureRampControl;
class RunStatistics;
struct Exposure;

// "1 h 05 min", "3 min 20 s", "42 s"; "—" below zero.
QString DurationText(qint64 seconds);
// "512 KB", "12.5 MB", "3.2 GB".
QString BytesText(qint64 bytes);
// "1/125 s f/8 ISO 400", "2.5 s f/2.8 ISO 3200".
QString ExposureText(const Exposure& exposure);
// What the camera tells of itself, one item a line ("Battery: 75%", "Card: 12.5 GB free of 32.0 GB"); empty when
// it tells nothing.
QString CameraDetailsText(const RunStatistics& statistics);

class DashboardPanel : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPanel(RunStatistics& statistics, QWidget* parent = nullptr);

    void attachUploadSwitch(QAbstractButton* uploadSwitch);
    void attachExposureRamp(ExposureRampControl& ramp);
    // Shows the figures as they are now; also once a second for the countdowns.
    void refresh();

private:
    QLabel* addFigure(QGridLayout* grid, int row, int column, const QString& caption, const char* name);
    // The value spans `valueColumns` columns of the grid.
    QLabel* addFigure(QGridLayout* grid, int row, int column, const QString& caption, const char* name,
                      int valueColumns);
    void showUploadSwitch(bool on);
    void showExposureRamp();

    RunStatistics& mStatistics;
    QTimer* mClock = nullptr;
    QAbstractButton* mUploadSwitch = nullptr;
    QLabel* mTaken = nullptr;
    QLabel* mFailed = nullptr;
    QLabel* mRecovered = nullptr;
    QLabel* mRunningFor = nullptr;
    QLabel* mNextPicture = nullptr;
    QLabel* mUploads = nullptr;
    QLabel* mWaiting = nullptr;
    QLabel* mSending = nullptr;
    QLabel* mUploadError = nullptr;
    QLabel* mFreeSpace = nullptr;
    QLabel* mLasts = nullptr;
    QLabel* mCamera = nullptr;
    ExposureRampControl* mRamp = nullptr;
    QWidget* mRampGroup = nullptr;
    QLabel* mRampExposure = nullptr;
    QLabel* mRampBrightness = nullptr;
    QLabel* mRampRate = nullptr;
};

} // namespace zembrak
