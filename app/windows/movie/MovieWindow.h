#pragma once
// The "Make Movie…" window: which pictures (the save folder's pictures or thumbnails, or a folder the user
// chooses), the frame rate, the size, the movie file and smooth flicker; Make Movie runs the movie tool through a
// MovieRun and shows its progress (frames done, time left), Cancel stops it, and a failure is shown in the window
// (in place of the progress). Open plays the movie made in the desktop's default player; Close and Escape close
// the window, a movie being made going on.
//
// The movie file is named after the pictures chosen until the user names it: "timelapse 2027-01-04 0930-1745.mp4"
// in the save folder, from the dates of the first and the last picture. Sizes wider than the pictures are offered
// only when the user allows a larger size: a movie is never scaled up unless asked.
//
// The window is never modal, nor are its folder and file choosers: a modal window holds the app's timers, and
// capture and uploads go on while a movie is made.

#include "movie/MovieRun.h"
#include "settings/CaptureSettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QKeyEvent;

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
    // The movie the last run made, which Open plays; empty before one is made.
    QString madeMovie() const { return mMadeMovie; }

    // The glob that matches the names a picture name pattern gives: "%i" becomes `kind` ("pic" or "thum"),
    // "%e" becomes `extension` (a glob itself), every other code (the date) a "*".
    static QString GlobForPattern(const QString& pattern, const QString& kind,
                                  const QString& extension = QStringLiteral("jpg"));

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The pictures the window's choice names, in the movie's order; empty when there are none (or no folder).
    QStringList chosenPictures() const;
    // Reads the chosen pictures' dates and width again: the default name and the sizes offered follow them.
    void updateFromPictures();
    void updateSizeChoices();
    void makeMovie();
    void showRunning(bool running);
    void chooseFolder();
    void chooseOutput();

    std::unique_ptr<Ui::MovieWindow> mUi;
    std::function<CaptureSettings()> mCurrentSettings;
    MovieRun mRun;
    // The chosen pictures' facts, as last read.
    int mPictureWidth = 0;
    // The movie file's field holds the name the window gave it (not one the user typed or chose).
    bool mOutputNamed = false;
    QString mMadeMovie;
};

} // namespace zembrak
