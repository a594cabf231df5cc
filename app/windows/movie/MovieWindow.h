#pragma once
// The "Make Movie…" window: which pictures (the save folder's pictures or thumbnails, or a folder the user
// chooses), the frame rate, the size, the movie file and smooth flicker; Make Movie runs the movie tool through a
// MovieRun and shows its progress (frames done, time left), Cancel stops it, and a failure is shown in the window.
//
// The window is never modal, nor are its folder and file choosers: a modal window holds the app's timers, and
// capture and uploads go on while a movie is made.

#include "movie/MovieRun.h"
#include "settings/CaptureSettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class MovieWindow;
}

namespace zembrak {

class MovieWindow : public QWidget {
    Q_OBJECT
public:
    // `toolPath`: the movie tool (null when not found). `currentSettings` gives the save folder, the name
    // patterns and the thumbnail factor each time they are needed.
    MovieWindow(QString toolPath, std::function<CaptureSettings()> currentSettings, QWidget* parent = nullptr);
    ~MovieWindow() override;

    // Fills the picture choices from the current settings; the app calls it before showing the window.
    void refreshFromSettings();
    MovieRun& run() { return mRun; }
    // The request the window's fields make; empty `output` when the fields are not complete (`why` says why).
    MovieRequest request(QString& why) const;

    // The glob that matches the names a picture name pattern gives: "%i" becomes `kind` ("pic" or "thum"),
    // "%e" becomes "jpg", every other code (the date) a "*".
    static QString GlobForPattern(const QString& pattern, const QString& kind);

private:
    void makeMovie();
    void showRunning(bool running);
    void chooseFolder();
    void chooseOutput();

    std::unique_ptr<Ui::MovieWindow> mUi;
    std::function<CaptureSettings()> mCurrentSettings;
    MovieRun mRun;
};

} // namespace zembrak
