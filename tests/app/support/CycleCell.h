#pragma once
// A cell of the capture cycle's table, for the tests that go through every one (with and without the main
// window), and its run on a rig with the held stand-in tools.

#include "support/EngineRig.h"

#include <QString>
#include <QStringList>
#include <QTest>

namespace apptest {

// From a state, an event ("button": START/STOP, "tick", and for the request on its way "done" or "failed"), the
// camera tool perhaps gone when it comes; the state it leads to, whether the capture timer runs after it, the one
// camera tool command it starts ("" for none), and a text of the log it gives ("" for none).
struct CycleCell {
    int from;
    QString event;
    bool toolGone;
    int to;
    bool timerAfter;
    QString started;
    QString logged;

    // The columns of a table of cells, which a test may follow with columns of its own.
    static void addColumns() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("event"); // button, tick, done, failed
        QTest::addColumn<bool>("toolGone"); // the camera tool cannot be started when the event comes
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("timerAfter");
        QTest::addColumn<QString>("started"); // the camera tool command the event starts, or ""
        QTest::addColumn<QString>("logged");  // what the log shows of the event, or ""
    }
    // The current row's cell.
    static CycleCell fetch() {
        QFETCH(int, from);
        QFETCH(QString, event);
        QFETCH(bool, toolGone);
        QFETCH(int, to);
        QFETCH(bool, timerAfter);
        QFETCH(QString, started);
        QFETCH(QString, logged);
        return {from, event, toolGone, to, timerAfter, started, logged};
    }
};

// A cell run on a rig with the held stand-ins: the tool's answers for the event, and the cycle driven into the
// cell's state through the real paths; then the event, and the calls it made of the camera tool.
class CellRun {
public:
    CellRun(EngineRig& rig, const CycleCell& cell) : mRig(rig), mCell(cell) {
        const bool takeFails = failing() && cell.from <= 3;
        rig.tool.answer("take", takeFails ? "" : kTakeJSon, takeFails ? "no camera" : "", takeFails ? 255 : 0);
        rig.tool.answer("download", "", failing() ? "no camera" : "", failing() ? 255 : 0);
        rig.tool.answer("list", "[]");
        rig.driveTo(cell.from);
    }

    // The runs of the way into the cell have ended, their results held; what the tool was asked so far is noted.
    bool ready() {
        if (!mRig.runsEnded(mCell.from >= 2 ? 1 : 0))
            return false;
        mCallsBefore = mRig.tool.calls().size();
        mHeldBefore = mRig.cameraPoster->held();
        return true;
    }
    // The event.
    bool fire() {
        if (mCell.toolGone)
            mRig.tool.remove();
        zembrak::CaptureCycle& cycle = mRig.engine().cycle();
        if (mCell.event == "button") {
            mRig.pressStartStop();
        } else if (mCell.from <= 1) {
            // No request is outstanding in 0 and 1: a timer event is a tick, or the machine's own error event.
            if (mCell.event == "tick" && cycle.captureTimer())
                mRig.tick();
            else
                cycle.transitionRunWithTransition(zembrak::captureevent::Timer, nullptr, failing());
        } else {
            return mRig.cameraPoster->deliverNext();
        }
        return true;
    }
    // After the event: the runs it started have ended, and it started the cell's one command and no other.
    bool startedItsCommandAlone() {
        const size_t startedRuns = mCell.started.isEmpty() ? 0 : 1;
        const size_t delivered = mCell.from >= 2 && mCell.event != "button" ? 1 : 0;
        if (!mRig.runsEnded(mHeldBefore - delivered + startedRuns))
            return false;
        const QStringList calls = eventCalls();
        return mCell.started.isEmpty() ? calls.isEmpty() : calls.size() == 1 && calls[0].startsWith(mCell.started);
    }
    // The camera tool's calls since ready().
    QStringList eventCalls() const { return mRig.tool.calls().mid(qsizetype(mCallsBefore)); }

private:
    bool failing() const { return mCell.event == "failed"; }

    EngineRig& mRig;
    const CycleCell mCell;
    size_t mCallsBefore = 0;
    size_t mHeldBefore = 0;
};

} // namespace apptest
