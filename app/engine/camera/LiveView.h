#pragma once
// The camera's live view for framing and focusing: the camera tool's stream (shutter_agent --live-view, through the
// tool runner's streamed runs) parsed (LiveViewStream), each frame decoded with its histogram on the runner's reader
// thread, and the newest one handed to the window. Frames the window cannot keep up with are dropped, never queued:
// only the newest decoded frame is kept, and at most one frameReady() waits in the main loop at a time.
//
// When it runs. Live view is wanted by the user (setWanted) and runs while the camera is free: while capture is
// stopped, and between pictures when the next take is more than roomBeforeTakeSeconds away, while no other request
// of the camera tool is on its way (`cameraBusy`). It ends roomBeforeTakeSeconds before each take, by closing the
// tool's input, so the tool ends cleanly and lets go of the camera before the take; a tool that has not ended after
// cleanEndSeconds is killed, and one still running when a take begins (START's first picture, a tick held for other
// work) gets SIGTERM then, and is killed after the same grace. Live view never holds a tick: a take is never delayed
// for it. It starts again once the picture is saved and the interval leaves room.
//
// A broken stream (a frame over LiveViewStream::kLargestFrameBytes, a broken length, bytes that are not a JPEG, a
// frame cut short) and a tool that fails end live view with one line in the log and stopped(reason); the user
// turns it on again. Main thread only, but for the reader's decoding.

#include "camera/Histogram.h"
#include "camera/LiveViewStream.h"
#include "tools/CommandLineController.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zembrak {

class ActivityLog;
class CaptureCycle;

struct LiveFrame {
    RgbImage image;
    Histogram histogram;
    std::uint64_t number = 0; // counts the frames of the stream, dropped ones included
};

struct LiveViewSeams {
    QString toolPath; // shutter_agent
    CaptureCycle& cycle;
    ActivityLog& log;
    std::function<std::uint32_t()> cameraHandle;         // the chosen camera; 0 for none
    std::function<bool()> cameraBusy{};                  // another request of the camera tool is on its way
    std::function<EnvironmentAdditions()> environment{}; // the tool's, as the camera client gives it
    // Unset: a runner of its own that delivers on the Qt main thread.
    std::shared_ptr<CommandLineController> runner{};
    double roomBeforeTakeSeconds = 2.0;
    double cleanEndSeconds = 1.0;
    double toolTimeOutSeconds = 300; // the tool's own --live-view-timeout; live view starts again after it
};

class LiveView : public QObject {
    Q_OBJECT
public:
    explicit LiveView(LiveViewSeams seams, QObject* parent = nullptr);
    // Kills a tool still running.
    ~LiveView() override;
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void setWanted(bool wanted);
    bool isWanted() const { return mWanted; }
    // A run of the tool is on its way (also while it ends).
    bool isRunning() const { return mRun != nullptr; }
    // The newest frame; null before the first.
    std::shared_ptr<const LiveFrame> latestFrame() const;

signals:
    // A newer frame than the last one told is there (latestFrame()).
    void frameReady();
    void runningChanged(bool running);
    // A run ended: `reason` is empty for an end live view asked for, else why the stream failed (also logged).
    void stopped(const QString& reason);

private:
    struct Run;
    class Completion;
    // Starts or ends the run as the capture cycle and the camera allow.
    void update();
    bool roomForLiveView() const;
    void start();
    void end();
    void onRunCompleted(const std::shared_ptr<Run>& run, const QString& stdErr, int32_t retCode, bool timedOut);
    void onFrameTold(const std::shared_ptr<Run>& run);

    LiveViewSeams mSeams;
    std::shared_ptr<CommandLineController> mRunner;
    std::shared_ptr<Completion> mCompletion;
    std::shared_ptr<Run> mRun;
    bool mWanted = false;
    mutable std::mutex mFrameMutex;
    std::shared_ptr<const LiveFrame> mLatest;
    QTimer mEndBeforeTake; // single shot: roomBeforeTakeSeconds before the next tick
    QTimer mKill;          // single shot: the clean end's grace
    QTimer mWatch;         // while wanted: other camera requests, a held tick
};

} // namespace zembrak
