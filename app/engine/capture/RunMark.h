#pragma once
// The mark of a time-lapse under way: a small file in the app's state folder ("capture-running.json") that stands
// from START until capture is stopped, so that the next start of the app can tell a run that ended without a stop
// (the app killed, a crash, the power cut) from one that was stopped. It holds when the run started, how many
// pictures it had saved, when it last changed and whether uploading was on. Written whole or not at all
// (WriteFileAtomically): at START flushed to disk, so that a power cut cannot lose it; after each picture (once the
// log has said it was saved) only replaced, as the count may lag a picture behind.
//
// STOP asked (the button, the window closed, which asks first, a headless stop, the schedule's end) takes the mark
// away at once, before the picture on its way is saved: a run that was asked to stop is never "interrupted". A mark
// found when the engine is made is the interrupted run's; it stays on disk until a new run replaces it or forget()
// is called (the user chose not to resume), so that an app that ends again before either still tells it next time.
//
// The app's state folder: $XDG_STATE_HOME/zembrak when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/zembrak. Main thread only.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace zembrak {

class ActivityLog;
class CaptureCycle;
class UploadQueue;

// What the mark of a run holds.
struct RunMarkValue {
    QDateTime startedAt;
    QDateTime changedAt; // the last picture saved, or the start
    int pictures = 0;
    bool uploading = false;

    bool operator==(const RunMarkValue&) const = default;
};

// The mark's file in the app's state folder, as the environment names it.
QString DefaultRunMarkPath();
// The mark's file of the run kept by the settings file `settingsFile`: DefaultRunMarkPath() for the user's own
// settings file (or none named), else a file of that settings file's own beside it (named from a digest of its path),
// so that several rigs on one computer, each with its `--settings FILE`, keep their marks apart.
QString RunMarkPathFor(const QString& settingsFile);

// The line the log gets for an interrupted run: "The last time-lapse was interrupted at <time> after N pictures."
QString InterruptedRunLine(const RunMarkValue& run);

class RunMark : public QObject {
    Q_OBJECT
public:
    // `path` empty: no mark is kept or read (for tests of other things).
    RunMark(QString path, CaptureCycle& cycle, UploadQueue& queue, ActivityLog& log, QObject* parent = nullptr);

    // The run an earlier app left under way, read when this was made; unset when there was none, or once forgotten.
    const std::optional<RunMarkValue>& interrupted() const { return mInterrupted; }
    // The interrupted run is not to be resumed: its mark goes (unless a new run has replaced it).
    void forget();
    // The mark of the run under way now, if any.
    const std::optional<RunMarkValue>& current() const { return mCurrent; }
    QString path() const { return mPath; }

private:
    void onCaptureState(int32_t state);
    void write(bool flush);
    void remove();
    void removeFile();

    QString mPath;
    CaptureCycle& mCycle;
    UploadQueue& mQueue;
    ActivityLog& mLog;
    std::optional<RunMarkValue> mInterrupted;
    std::optional<RunMarkValue> mCurrent;
    bool mbMarked = false; // the current run's mark is on disk
    bool mbWriteErrorSaid = false;
};

} // namespace zembrak
