/*
 * Turns the engine's figures into short texts and colours and keeps them current in a row of
 * titled groups. The constructor builds the labels through addFigure() and then hooks refresh() to
 * the statistics' change signal and to a one-second timer; refresh() reads everything anew each
 * time and keeps no figures of its own. MarkLabel() holds a label's present look on the label
 * itself, so repeated refreshes cost no restyling. The upload switch and the exposure ramp are
 * attached afterwards and are optional: until a ramp is attached its group stays hidden and
 * refresh() passes it by.
 */
#include "windows/main/DashboardPanel.h"

#include "exposure/ExposureRampControl.h"
#include "status/RunStatistics.h"
#include "windows/main/ElidedLabel.h"
#include "windows/main/ExposurePlot.h"
#include "windows/main/HeldSizeLabel.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVariant>

namespace zembrak {

namespace {

constexpr qint64 kOneDay = 24 * 3600;

// Rounded up to whole seconds, so that a countdown reads "0 s" only when nothing is left: 1 ms
// gives (1 + 999) / 1000 = 1, and 19001 ms gives 20. A negative time means there is nothing to
// count down to and shows as a dash.
QString SecondsUntil(std::chrono::milliseconds left) {
    if (left.count() < 0)
        return QStringLiteral("—");
    return DurationText((left.count() + 999) / 1000);
}

// The palette's own colours for what needs attention: calm, and still plain from across the room. A style sheet
// set anew costs the whole window a new layout even when it is the same, so only a change of look sets it.
void MarkLabel(QLabel* label, const char* look) {
    const QString wanted = QString::fromLatin1(look);
    const QVariant current = label->property("look");
    // A label not marked before has no valid property. Without the isValid() test its empty text
    // would pass for the plain look, and the first plain marking would be skipped.
    if (current.isValid() && current.toString() == wanted)
        return;
    label->setProperty("look", wanted);
    if (qstrcmp(look, "error") == 0)
        label->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    else if (qstrcmp(look, "warning") == 0)
        label->setStyleSheet(QStringLiteral("color: #e65100; font-weight: bold;"));
    else if (qstrcmp(look, "good") == 0)
        label->setStyleSheet(QStringLiteral("color: #2e7d32; font-weight: bold;"));
    else
        label->setStyleSheet(QString());
    // Bold needs more room than the plain look.
    FitHeldSize(label);
}

} // namespace

// Shows the two largest units and drops the rest, without rounding: 3725 s is "1 h 02 min". Days
// start at two, so the plural always fits, and a time between one and two days stays in hours:
// 90000 s is "25 h 00 min", while 200000 s is "2 days 7 h".
QString DurationText(qint64 seconds) {
    if (seconds < 0)
        return QStringLiteral("—");
    if (seconds >= 2 * kOneDay)
        return QStringLiteral("%1 days %2 h").arg(seconds / kOneDay).arg((seconds % kOneDay) / 3600);
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 60)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 s").arg(seconds);
}

// Units step by 1000, not 1024, and the C locale keeps the decimal point the same whatever the
// system's language. A negative size stands for one that is not known.
QString BytesText(qint64 bytes) {
    if (bytes < 0)
        return QStringLiteral("—");
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Below half a second the shutter is written as a fraction with a whole denominator: 0.008 s gives
// 1 / 0.008 = 125, so "1/125 s". From 0.5 s on it is written in seconds, as a denominator rounded
// to a whole number would be too coarse there. The aperture keeps two significant digits.
QString ExposureText(const Exposure& e) {
    const QString shutter = e.shutter < 0.5 ? QStringLiteral("1/%1 s").arg(qRound(1 / e.shutter))
                                            : QStringLiteral("%1 s").arg(QString::number(e.shutter, 'g', 3));
    return QStringLiteral("%1 f/%2 ISO %3").arg(shutter, QString::number(e.aperture, 'g', 2)).arg(qRound(e.iso));
}

// Each item is left out when the camera does not tell it: an empty battery text, or negative free
// bytes. Zero free bytes is a full card and is shown. A capacity of zero or less leaves just the
// free space on the line.
QString CameraDetailsText(const RunStatistics& s) {
    QStringList details;
    if (!s.cameraBattery().isEmpty())
        details << QStringLiteral("Battery: %1").arg(s.cameraBattery());
    if (s.cameraCardFreeBytes() >= 0)
        details << (s.cameraCardCapacityBytes() > 0
                        ? QStringLiteral("Card: %1 free of %2")
                              .arg(BytesText(s.cameraCardFreeBytes()), BytesText(s.cameraCardCapacityBytes()))
                        : QStringLiteral("Card: %1 free").arg(BytesText(s.cameraCardFreeBytes())));
    return details.join(QLatin1Char('\n'));
}

DashboardPanel::DashboardPanel(RunStatistics& statistics, QWidget* parent) : QWidget(parent), mStatistics(statistics) {
    setObjectName(QStringLiteral("mDashboardPanel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    // Three rows of two figures in each group; a long figure takes a row of its own.
    auto group = [row](const QString& title) {
        auto* box = new QGroupBox(title);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(8, 4, 8, 4);
        grid->setVerticalSpacing(2);
        // The values, in columns 1 and 3, share the spare width; the captions, in columns 0 and 2,
        // get no stretch.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        row->addWidget(box, 1);
        return grid;
    };
    QGridLayout* run = group(QStringLiteral("This run"));
    mTaken = addFigure(run, 0, 0, QStringLiteral("Pictures taken"), "dashTaken");
    mFailed = addFigure(run, 0, 2, QStringLiteral("Failed"), "dashFailed");
    mRunningFor = addFigure(run, 1, 0, QStringLiteral("Running for"), "dashRunningFor");
    mNextPicture = addFigure(run, 1, 2, QStringLiteral("Next picture in"), "dashNextPicture");
    mRecovered = addFigure(run, 2, 0, QStringLiteral("Recovered"), "dashRecovered");
    mRecovered->setToolTip(QStringLiteral("Pictures whose take or download failed and that were fetched from the "
                                          "camera later; they count among the pictures taken"));
    mFailed->setToolTip(QStringLiteral("Pictures lost for good: their take or download failed and they were not "
                                       "fetched from the camera later"));

    QGridLayout* uploads = group(QStringLiteral("Uploads"));
    mUploads = addFigure(uploads, 0, 0, QStringLiteral("Uploading"), "dashUploads");
    mWaiting = addFigure(uploads, 0, 2, QStringLiteral("Waiting"), "dashWaiting");
    // Spans columns 1 to 3, the rest of the row, since file names can be long.
    mSending = addFigure(uploads, 1, 0, QStringLiteral("Sending"), "dashSending", 3);
    mUploadError = addFigure(uploads, 2, 0, QStringLiteral("Last error"), "dashUploadError", 3);
    // The error's line and, where one is known, what to do about it.
    static_cast<ElidedLabel*>(mUploadError)->setShownLines(2);

    QGridLayout* storage = group(QStringLiteral("Storage and camera"));
    mFreeSpace = addFigure(storage, 0, 0, QStringLiteral("Free space"), "dashFreeSpace");
    mLasts = addFigure(storage, 0, 2, QStringLiteral("Lasts about"), "dashLasts");
    mCamera = addFigure(storage, 1, 0, QStringLiteral("Camera"), "dashCamera", 3);
    // Cut in its middle: the state at its end counts more than the whole of a long name.
    static_cast<ElidedLabel*>(mCamera)->setElideMode(Qt::ElideMiddle);

    QGridLayout* ramp = group(QStringLiteral("Exposure ramp"));
    // The grid was made on its group box, so its parent widget is the box that is shown and hidden
    // as a whole.
    mRampGroup = ramp->parentWidget();
    mRampGroup->setObjectName(QStringLiteral("dashRampGroup"));
    // The ramp's figures keep to columns 0 and 1: attachExposureRamp() puts the plot in column 2,
    // over all three rows.
    mRampExposure = addFigure(ramp, 0, 0, QStringLiteral("Exposure"), "dashRampExposure");
    mRampBrightness = addFigure(ramp, 1, 0, QStringLiteral("Brightness"), "dashRampBrightness");
    mRampRate = addFigure(ramp, 2, 0, QStringLiteral("Rate"), "dashRampRate");
    mRampGroup->setVisible(false);

    connect(&mStatistics, &RunStatistics::changed, this, &DashboardPanel::refresh);
    mClock = new QTimer(this);
    mClock->setInterval(1000);
    // Times such as the countdown move on without the statistics announcing a change, hence the
    // clock beside the signal.
    connect(mClock, &QTimer::timeout, this, &DashboardPanel::refresh);
    mClock->start();
    // Last, because refresh() writes to the labels made above.
    refresh();
}

QLabel* DashboardPanel::addFigure(QGridLayout* grid, int row, int column, const QString& caption, const char* name) {
    return addFigure(grid, row, column, caption, name, 1);
}

// Puts the caption at `column` and the value right after it, so a figure takes 1 + `valueColumns`
// columns. The value is returned as a QLabel but is an ElidedLabel: the static casts elsewhere in
// this panel rest on that, so another label type here would break them.
QLabel* DashboardPanel::addFigure(QGridLayout* grid, int row, int column, const QString& caption, const char* name,
                                  int valueColumns) {
    auto* captionLabel = new QLabel(caption + QLatin1Char(':'));
    // One line each, of the room the group gives it, whatever the figure: a long one is cut with "…" and told
    // whole in its tooltip, so no figure moves the window.
    auto* value = new ElidedLabel;
    value->setObjectName(QString::fromLatin1(name));
    QFont font = value->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    value->setFont(font);
    grid->addWidget(captionLabel, row, column);
    grid->addWidget(value, row, column + 1, 1, valueColumns);
    return value;
}

// The style applies to the checked state alone, so the switch keeps its usual look while off. The
// toggled signal does not come for the state the switch already has, so the caption is set once by
// hand at the end.
void DashboardPanel::attachUploadSwitch(QAbstractButton* uploadSwitch) {
    mUploadSwitch = uploadSwitch;
    mUploadSwitch->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: #2e7d32; color: white; "
                                                "font-weight: bold; border: 1px solid #1b5e20; border-radius: 3px; "
                                                "padding: 4px 10px; }"));
    connect(mUploadSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        showUploadSwitch(on);
        refresh();
    });
    showUploadSwitch(mUploadSwitch->isChecked());
}

// The panel keeps a plain pointer to the ramp and does not own it. refresh() uses that pointer
// every second, so the ramp has to outlive the panel. To be called once: each call adds another
// plot and another set of connections.
void DashboardPanel::attachExposureRamp(ExposureRampControl& ramp) {
    mRamp = &ramp;
    auto* plot = new ExposurePlot(ramp.series());
    // Beside the figures, so that the ramp's group is no taller than the others.
    plot->setMaximumHeight(3 * mRampExposure->sizeHint().height());
    auto* grid = static_cast<QGridLayout*>(mRampGroup->layout());
    grid->addWidget(plot, 0, 2, 3, 1);
    // The figures take two thirds of the group's width, the plot the rest.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);
    plot->setMinimumWidth(plot->sizeHint().width() / 3);
    // update() is overloaded in QWidget; qOverload<>() picks the one without arguments.
    connect(mRamp, &ExposureRampControl::recorded, plot, qOverload<>(&QWidget::update));
    connect(mRamp, &ExposureRampControl::recorded, this, &DashboardPanel::showExposureRamp);
    showExposureRamp();
}

// Runs after each recorded picture and from every refresh(). The group shows only with a ramp
// attached, switched on and in a run; otherwise the method ends before it reads the ramp's data.
// The record and the decision may each be empty, so each is tested before use, and a missing
// figure becomes a dash.
void DashboardPanel::showExposureRamp() {
    const bool shown = mRamp && mRamp->isOn() && mStatistics.isRunning();
    if (mRampGroup->isVisible() != shown)
        mRampGroup->setVisible(shown);
    if (!shown)
        return;
    const auto& record = mRamp->lastRecord();
    const auto& decision = mRamp->lastDecision();
    QString exposure = record && record->exposure ? ExposureText(*record->exposure) : QStringLiteral("—");
    if (decision && decision->changed)
        exposure += QStringLiteral(", next %1").arg(ExposureText(decision->exposure));
    SetTextHoldingSize(mRampExposure, exposure);

    // The sign is always written, so that above and below are told apart: 0.33 gives "+0.3" and -1
    // gives "-1.0".
    const auto stops = [](double value) { return QString::asprintf("%+.1f", value); };
    QString brightness = record && record->brightness
                             ? stops(record->brightness->stopsFromGrey()) + QStringLiteral(" stops")
                             : QStringLiteral("—");
    // While the decision is holding, its aim is not shown as a number. With a brightness of -0.5
    // and an aim of 0.2 the line otherwise reads "-0.5 stops, target +0.2".
    if (decision && decision->holding)
        brightness += QStringLiteral(", target being learnt");
    else if (decision)
        brightness += QStringLiteral(", target %1").arg(stops(decision->aim));
    if (decision && decision->atLimit)
        brightness += QStringLiteral(", at the ramp's limits");
    SetTextHoldingSize(mRampBrightness, brightness);
    MarkLabel(mRampBrightness, decision && decision->atLimit ? "warning" : "");

    const std::optional<double> rate = mRamp->series().rate();
    SetTextHoldingSize(mRampRate, rate ? QString::asprintf("%+.1f stops per hour", *rate) : QStringLiteral("—"));
}

void DashboardPanel::showUploadSwitch(bool on) {
    mUploadSwitch->setText(on ? QStringLiteral("Upload: ON") : QStringLiteral("Upload: OFF"));
}

// Safe to call at any time after construction, as it only reads the statistics. A label keeps its
// look from one call to the next, so each branch that may colour a label needs a counterpart that
// sets it back to plain; without it a warning would outlast its cause.
void DashboardPanel::refresh() {
    const RunStatistics& s = mStatistics;
    SetTextHoldingSize(mTaken, QString::number(s.picturesTaken()));
    SetTextHoldingSize(
        mFailed,
        s.picturesLeftOnCamera() > 0
            ? QStringLiteral("%1 (%2 left on the camera)").arg(s.picturesFailed()).arg(s.picturesLeftOnCamera())
            : QString::number(s.picturesFailed()));
    MarkLabel(mFailed, s.picturesFailed() > 0 ? "warning" : "");
    SetTextHoldingSize(mRecovered, QString::number(s.picturesRecovered()));
    SetTextHoldingSize(mRunningFor, s.isRunning() ? DurationText(s.runningFor().count()) : QStringLiteral("stopped"));
    const QString scheduleStatus = s.scheduleStatus();
    // A status text from the schedule, when there is one, takes the place of the countdown.
    SetTextHoldingSize(mNextPicture, scheduleStatus.isEmpty() ? SecondsUntil(s.nextPictureIn()) : scheduleStatus);

    SetTextHoldingSize(mUploads, s.uploadsOn() ? QStringLiteral("ON") : QStringLiteral("OFF"));
    MarkLabel(mUploads, s.uploadsOn() ? "good" : "");
    SetTextHoldingSize(mWaiting, QStringLiteral("%1 files, %2").arg(s.filesWaiting()).arg(BytesText(s.bytesWaiting())));
    // Three cases: a dash when no file is being sent, the bare name when the percentage is
    // negative and so not known, and otherwise both, as in "name (40%)".
    SetTextHoldingSize(mSending, s.fileBeingSent().isEmpty() ? QStringLiteral("—")
                                 : s.sendingPercent() < 0
                                     ? s.fileBeingSent()
                                     : QStringLiteral("%1 (%2%)").arg(s.fileBeingSent()).arg(s.sendingPercent()));
    if (s.lastUploadError().isEmpty()) {
        mUploadError->setText(QStringLiteral("—"));
        MarkLabel(mUploadError, "");
    } else {
        // A negative time means that no next try is set, and the part in brackets is left out;
        // zero still shows, as "0 s". Advice goes after a line break, which is why this label was
        // given two lines.
        const auto next = s.nextUploadTryIn();
        const QString advice = s.lastUploadAdvice();
        mUploadError->setText((next.count() >= 0
                                   ? QStringLiteral("%1 (next try in %2)").arg(s.lastUploadError(), SecondsUntil(next))
                                   : s.lastUploadError()) +
                              (advice.isEmpty() ? QString() : QLatin1Char('\n') + advice));
        MarkLabel(mUploadError, "error");
    }

    // The disk guard's pause: the save folder's disk cannot hold the next picture.
    if (s.diskFull()) {
        SetTextHoldingSize(mFreeSpace,
                           BytesText(s.freeBytes()) +
                               (s.isRunning() ? QStringLiteral(": full, capture paused") : QStringLiteral(": full")));
        MarkLabel(mFreeSpace, "error");
    } else {
        SetTextHoldingSize(mFreeSpace, BytesText(s.freeBytes()));
        MarkLabel(mFreeSpace, "");
    }
    const qint64 lasts = s.storageLasts().count();
    SetTextHoldingSize(mLasts, DurationText(lasts));
    // Warns from 0 to 86399 seconds; exactly one day is plain again. A negative value means the
    // time is not known: it shows as a dash and must not count as "under a day".
    MarkLabel(mLasts, lasts >= 0 && lasts < kOneDay ? "warning" : "");

    QString camera = s.cameraName().isEmpty() ? QStringLiteral("(none chosen)") : s.cameraName();
    const RunStatistics::CameraState cameraState = s.cameraState();
    // A busy camera is left to the switch below, so it reads "busy" in the plain look even while
    // the statistics count it as not connected.
    if (s.isCameraNotConnected() && cameraState != RunStatistics::CameraState::Busy) {
        camera += QStringLiteral(": not connected");
        MarkLabel(mCamera, "error");
    } else {
        switch (cameraState) {
        case RunStatistics::CameraState::Ready:
            camera += QStringLiteral(": ready");
            MarkLabel(mCamera, "");
            break;
        case RunStatistics::CameraState::Busy:
            camera += QStringLiteral(": busy");
            MarkLabel(mCamera, "");
            break;
        case RunStatistics::CameraState::NotFound:
            // The time last seen is added only when it is valid; a camera not seen so far has none
            // to show.
            camera += s.cameraLastSeen().isValid() ? QStringLiteral(": not found (last seen %1)")
                                                         .arg(s.cameraLastSeen().toString(QStringLiteral("HH:mm:ss")))
                                                   : QStringLiteral(": not found");
            MarkLabel(mCamera, "error");
            break;
        // Nothing is known to add, so the name stands alone, and the look is set back to plain.
        case RunStatistics::CameraState::Unknown:
            MarkLabel(mCamera, "");
            break;
        }
    }
    // The name and the state on one line; what the camera tells of itself in the tooltip.
    mCamera->setText(camera);
    static_cast<ElidedLabel*>(mCamera)->setDetails(CameraDetailsText(s));
    // Needed besides the ramp's own signal: that one comes with a recorded picture, whereas the
    // group must also appear or go when a run starts or stops.
    if (mRamp)
        showExposureRamp();
}

} // namespace zembrak
