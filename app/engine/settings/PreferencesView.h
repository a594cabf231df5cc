#pragma once
// PreferencesView: the preferences window as PreferencesController sees it. The controller decides what the
// window shows, what its controls mean, whether it may close and what closing saves; the view only holds the
// controls, and speaks in plain values: texts, the camera list's names and the index of the one chosen. The app's
// view is the preferences window itself (app/windows/PreferencesWindowView), which also runs it modally; the
// engine never reaches a widget.
//
// The controller is told of its view by awakeFromNib, once the controls exist, and until forgetView the view
// must outlive it. Main thread only.

#include "settings/PreferencesController.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace zembrak {

class PreferencesView {
public:
    virtual ~PreferencesView() = default;

    // ---- The window ----
    virtual void setWindowTitle(const QString& title) = 0;
    // The items of the access choice, in order; the first stands for private access.
    virtual void setAccessChoices(const QStringList& items) = 0;
    // The note beside the service address that the environment overrides it; a null text hides the note.
    virtual void showEndpointOverride(const QString& text) = 0;

    // ---- The controls ----
    // What the controls hold. `camera` is left empty: the camera choice is selectedCamera(), an index into the
    // items of setCameraItems, and the controller knows which camera-list entry stands behind it.
    virtual PreferencesFormValues formValues() const = 0;
    // Fills every control but the camera choice (whose `camera` is ignored).
    virtual void showFormValues(const PreferencesFormValues& form) = 0;
    virtual void showSaveDirectory(const QString& path) = 0;

    // ---- The camera choice: one item per camera-list entry ----
    // Replaces the items; none is selected afterwards.
    virtual void setCameraItems(const QStringList& names) = 0;
    // Selects the item at `index` and shows its text; -1 selects none and shows "".
    virtual void selectCamera(int index) = 0;
    // The index of the selected item, -1 when none is; a text typed in the choice never counts.
    virtual int selectedCamera() const = 0;

    // ---- The test upload's line and button ----
    // The button waits and the line says what is being tried.
    virtual void showTestUploadRunning(const QString& line) = 0;
    // The line says what came of it and the button takes a press again.
    virtual void showTestUploadFinished(const QString& line) = 0;

    // ---- Questions, run modally with the app's timers held ----
    // The folder chooser; nothing when the user cancelled.
    virtual std::optional<QString> chooseDirectory(const QString& title, const QString& startDir) = 0;
    // The main window's title and OK/Cancel warning; true when OK was chosen.
    virtual QString getWindowTitleFromSubTitle(const QString& subTitle) const = 0;
    virtual bool showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo,
                                                  const QString& subTitle) = 0;
};

} // namespace zembrak
