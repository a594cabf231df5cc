/*
 * Turns the fields of a window into a MovieRequest, hands it to a MovieRun and shows what the run
 * reports. A change of the picture choice goes through updateFromPictures, which lists the
 * pictures, reads their facts, refreshes the size choices and renames the output unless the user
 * has named it. makeMovie builds the request, locks the fields and starts the run; control then
 * comes back through the run's signals, and finished, failed and cancelled each unlock the fields
 * again. mPictureWidth and mOutputNamed carry state between these steps, so the size checks are
 * only as fresh as the last updateFromPictures.
 */
#include "windows/movie/MovieWindow.h"

#include "capture/PictureNaming.h"
#include "common/RawPicture.h"
#include "ui_MovieWindow.h"
#include "windows/movie/MoviePictures.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QUrl>

#include <cmath>

namespace zembrak {

namespace {

// Stored as the item data of the size box, which is filled in this same order; code reads the
// data, not the row.
enum SizeChoice { kOwnSize, k3840, k1920, kThumbnails };

// The width a size choice makes; 0 for those no wider than the pictures.
int ChoiceWidth(int choice) {
    // The 0 for the other two choices makes every "wider than the pictures" test false for them,
    // so they are never refused.
    return choice == k3840 ? 3840 : choice == k1920 ? 1920 : 0;
}

QString ChoiceText(int choice) {
    switch (choice) {
    case k3840:
        return QStringLiteral("3840 wide");
    case k1920:
        return QStringLiteral("1920 wide");
    case kThumbnails:
        return QStringLiteral("The thumbnails'");
    default:
        return QStringLiteral("The pictures' own");
    }
}

// Glob's own characters in a literal part of a name match only themselves.
QString EscapeGlob(const QString& text) {
    // A one-character set stands for that character alone: "a[1]*" becomes "a[[]1][*]". A closing
    // bracket needs no escape once its opening one is escaped.
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            out += QLatin1Char('[') + c + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

} // namespace

// Walks the pattern once, copying literal characters escaped and replacing each two-character
// code. With kind "pic" and extension "jpg", "%Y%m%d_%i.%e" gives "*_pic.jpg". The extension goes
// in unescaped, so that a caller can pass "*" for any extension.
QString MovieWindow::GlobForPattern(const QString& pattern, const QString& kind, const QString& extension) {
    QString glob;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A lone "%" at the very end has no code after it and counts as a literal character.
        if (pattern[i] != QLatin1Char('%') || i + 1 == pattern.size()) {
            glob += EscapeGlob(QString(pattern[i]));
            continue;
        }
        // The increment consumes the code's letter, so the loop does not see it again as a
        // literal.
        const QChar code = pattern[++i];
        // Neighbouring codes share one "*". A literal star cannot be mistaken for it, since its
        // escaped form ends in "]".
        if (code == QLatin1Char('i'))
            glob += EscapeGlob(kind);
        else if (code == QLatin1Char('e'))
            glob += extension;
        else if (!glob.endsWith(QLatin1Char('*')))
            glob += QLatin1Char('*');
    }
    return glob;
}

// The connections are made before the closing refreshFromSettings, which calls currentSettings;
// the callback must therefore already work during construction, and must stay valid as long as the
// window does.
MovieWindow::MovieWindow(QString toolPath, std::function<CaptureSettings()> currentSettings, QWidget* parent)
    : QWidget(parent, Qt::Window), mUi(std::make_unique<Ui::MovieWindow>()),
      mCurrentSettings(std::move(currentSettings)), mRun(std::move(toolPath)) {
    mUi->setupUi(this);
    for (int fps : {24, 25, 30, 60})
        mUi->mFpsCombo->addItem(QString::number(fps), fps);
    // Row 2 of the list above is 30 frames a second; a new rate put before it would shift the
    // default.
    mUi->mFpsCombo->setCurrentIndex(2);
    for (int choice : {kOwnSize, k3840, k1920, kThumbnails})
        mUi->mSizeCombo->addItem(ChoiceText(choice), choice);
    // Row 2 is k1920, by the order of the loop above. updateSizeChoices may move the choice to the
    // pictures' own size if they are narrower.
    mUi->mSizeCombo->setCurrentIndex(2);
    // A range of 0 to 0 would make Qt show a busy bar, so an idle bar gets 0 to 1.
    mUi->mProgressBar->setRange(0, 1);

    connect(mUi->mMakeButton, &QPushButton::clicked, this, &MovieWindow::makeMovie);
    // Cancel only asks the run to stop; the fields stay locked until one of the run's closing
    // signals arrives.
    connect(mUi->mCancelButton, &QPushButton::clicked, &mRun, &MovieRun::cancel);
    connect(mUi->mChooseFolderButton, &QPushButton::clicked, this, &MovieWindow::chooseFolder);
    connect(mUi->mChooseOutputButton, &QPushButton::clicked, this, &MovieWindow::chooseOutput);
    // The exposure steps are evened out only as part of the smoothing.
    connect(mUi->mSmoothFlickerCheck, &QCheckBox::toggled, mUi->mExposureStepsCheck, &QWidget::setEnabled);
    // textEdited comes from the user's typing only, not from setText, so chooseFolder has to check
    // the radio button itself.
    connect(mUi->mFolderEdit, &QLineEdit::textEdited, this, [this] { mUi->mOtherFolderRadio->setChecked(true); });
    connect(mUi->mCloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(mUi->mOpenButton, &QPushButton::clicked, this, [this] {
        if (!mMadeMovie.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(mMadeMovie));
    });
    // The name and the sizes follow the pictures chosen.
    connect(mUi->mSaveFolderRadio, &QRadioButton::toggled, this, &MovieWindow::updateFromPictures);
    connect(mUi->mPatternCombo, &QComboBox::currentIndexChanged, this, &MovieWindow::updateFromPictures);
    // textChanged, unlike textEdited, also fires for setText, so a folder picked in the dialog is
    // read as well.
    connect(mUi->mFolderEdit, &QLineEdit::textChanged, this, &MovieWindow::updateFromPictures);
    connect(mUi->mAllowLargerCheck, &QCheckBox::toggled, this, &MovieWindow::updateSizeChoices);
    // A name the user types or chooses stays; an emptied field takes the window's name again.
    connect(mUi->mOutputEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Because setText does not emit textEdited, the window's own naming does not land here and
        // clear the flag. With the field emptied, updateFromPictures fills it and sets the flag
        // again.
        mOutputNamed = false;
        if (text.trimmed().isEmpty())
            updateFromPictures();
    });

    connect(&mRun, &MovieRun::measuring, this, [this](int done, int total) {
        // At least 1, since a total of 0 would turn the bar into a busy indicator.
        mUi->mProgressBar->setRange(0, std::max(1, total));
        mUi->mProgressBar->setValue(done);
        mUi->mProgressLabel->setText(
            QStringLiteral("Measuring the brightness: %1 of %2 pictures").arg(done).arg(total));
    });
    connect(&mRun, &MovieRun::started, this, [this](int total, int width, int height, int fps) {
        mUi->mProgressBar->setRange(0, std::max(1, total));
        mUi->mProgressBar->setValue(0);
        mUi->mProgressLabel->setText(
            QStringLiteral("0 of %1 frames (%2 x %3, %4 frames a second)").arg(total).arg(width).arg(height).arg(fps));
    });
    connect(&mRun, &MovieRun::progress, this, [this](int done, int total, double secondsLeft) {
        mUi->mProgressBar->setRange(0, std::max(1, total));
        mUi->mProgressBar->setValue(done);
        // Rounded up, so a running movie does not show 0 s while a fraction is left: 0.2 gives "1
        // s", 89.5 gives 90 and so "1 min 30 s".
        const int left = int(std::ceil(secondsLeft));
        mUi->mProgressLabel->setText(QStringLiteral("%1 of %2 frames, about %3 left")
                                         .arg(done)
                                         .arg(total)
                                         .arg(left >= 60 ? QStringLiteral("%1 min %2 s").arg(left / 60).arg(left % 60)
                                                         : QStringLiteral("%1 s").arg(left)));
    });
    connect(&mRun, &MovieRun::finished, this, [this](const QString& output, int frames, int skipped) {
        // Has to come before the bar is filled: it turns a busy 0 to 0 range into 0 to 1, without
        // which the maximum would be 0.
        showRunning(false);
        mMadeMovie = output;
        mUi->mOpenButton->setEnabled(true);
        mUi->mProgressBar->setValue(mUi->mProgressBar->maximum());
        QString text = QStringLiteral("The movie is ready: %1 (%2 frames").arg(output).arg(frames);
        if (skipped > 0)
            text += QStringLiteral(", %1 unreadable pictures skipped").arg(skipped);
        mUi->mMessageLabel->setText(text + QStringLiteral(")."));
    });
    connect(&mRun, &MovieRun::failed, this, [this](const QString& message) {
        showRunning(false);
        // The failure in place of the progress: nothing is being read or made any more.
        mUi->mProgressBar->setValue(0);
        mUi->mProgressLabel->clear();
        // The red stays until makeMovie clears the style sheet at the next attempt.
        mUi->mMessageLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
        mUi->mMessageLabel->setText(message);
    });
    connect(&mRun, &MovieRun::cancelled, this, [this] {
        showRunning(false);
        mUi->mProgressBar->setValue(0);
        mUi->mProgressLabel->clear();
        mUi->mMessageLabel->setText(QStringLiteral("Cancelled: no movie was written."));
    });
    refreshFromSettings();
}

MovieWindow::~MovieWindow() = default;

// Rebuilds the two picture choices, whose labels show the globs of the current name patterns, and
// keeps the row chosen before. The item data "pic" and "thum" is what chosenPictures and request
// go by, not the label.
void MovieWindow::refreshFromSettings() {
    const CaptureSettings settings = mCurrentSettings();
    const int index = mUi->mPatternCombo->currentIndex();
    mUi->mPatternCombo->clear();
    mUi->mPatternCombo->addItem(
        QStringLiteral("pictures (%1)").arg(GlobForPattern(settings.imageNamePat, QStringLiteral("pic"))),
        QStringLiteral("pic"));
    mUi->mPatternCombo->addItem(QStringLiteral("thumbnails, for a quick preview (%1)")
                                    .arg(GlobForPattern(settings.thumNamePat, QStringLiteral("thum"))),
                                QStringLiteral("thum"));
    {
        const QSignalBlocker blocker(mUi->mPatternCombo);
        // A box without a selection has index -1, which becomes the first row. The signal is
        // blocked because updateFromPictures is called just below anyway.
        mUi->mPatternCombo->setCurrentIndex(std::max(0, index));
    }
    updateFromPictures();
}

// Lists the files afresh at each call, so the result follows pictures arriving while the window is
// open. updateFromPictures takes the facts from it, and request takes the picture list itself,
// though only for the save folder.
QStringList MovieWindow::chosenPictures() const {
    QStringList pictures;
    const CaptureSettings settings = mCurrentSettings();
    if (mUi->mSaveFolderRadio->isChecked()) {
        // An empty path would make QDir list the program's working directory.
        if (settings.saveDir.isEmpty())
            return {};
        const bool thumbnails = mUi->mPatternCombo->currentData().toString() == QLatin1String("thum");
        const QString glob = thumbnails ? GlobForPattern(settings.thumNamePat, QStringLiteral("thum"))
                                        : GlobForPattern(settings.imageNamePat, QStringLiteral("pic"));
        // A camera set to RAW saves its pictures under the same pattern with their own extension; the movie tool
        // takes the JPEG of a RAW+JPEG press and a RAW alone through its preview.
        const bool rawToo = !thumbnails && settings.imageNamePat.contains(QLatin1String("%e"));
        const QString rawGlob = GlobForPattern(settings.imageNamePat, QStringLiteral("pic"), QStringLiteral("*"));
        // While uploading is on, the newest pictures wait in the upload folder: they belong to the movie too.
        for (const QString& folder :
             {settings.saveDir, settings.saveDir + QLatin1Char('/') + QLatin1String(kUploadPendingFolderName)}) {
            const QDir dir(folder);
            QStringList names = dir.entryList({glob}, QDir::Files | QDir::Readable, QDir::Name);
            if (rawToo) {
                // The "*" extension matches the JPEGs too; the RAW test keeps them from being
                // listed twice.
                for (const QString& name : dir.entryList({rawGlob}, QDir::Files | QDir::Readable, QDir::Name))
                    if (zembrak::IsRawFileName(name.toStdString()))
                        names << name;
                // The RAW names were appended after the JPEGs, so sorting again puts each among
                // its neighbours in time order of the names.
                names.sort();
            }
            for (const QString& name : names)
                pictures << dir.filePath(name);
        }
        return pictures;
    }
    const QString folder = mUi->mFolderEdit->text().trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QDir dir(folder);
    for (const QString& name : dir.entryList(
             {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.JPG"), QStringLiteral("*.JPEG")},
             QDir::Files | QDir::Readable, QDir::Name))
        pictures << dir.filePath(name);
    return pictures;
}

// Refreshes the sizes first, whatever becomes of the name. The name is then replaced only if the
// window gave it or the field is blank.
void MovieWindow::updateFromPictures() {
    const QStringList pictures = chosenPictures();
    const MoviePictures facts = ReadMoviePictures(pictures);
    mPictureWidth = facts.width;
    updateSizeChoices();
    if (!mOutputNamed && !mUi->mOutputEdit->text().trimmed().isEmpty())
        return;
    // In the save folder, else beside the pictures.
    const CaptureSettings settings = mCurrentSettings();
    const QString folder = !settings.saveDir.isEmpty() ? settings.saveDir
                           : !pictures.isEmpty()       ? QFileInfo(pictures.first()).absolutePath()
                                                       : QString();
    // With neither a save folder nor pictures there is no place to name, and the field stays as it
    // is.
    if (folder.isEmpty())
        return;
    // With a save folder but no pictures the dates are invalid, and the name is plain
    // "timelapse.mp4".
    mUi->mOutputEdit->setText(QDir(folder).filePath(DefaultMovieName(facts)));
    mOutputNamed = true;
}

// Marks and disables the rows wider than the pictures. At a picture width of 3000, 3840 is refused
// and 1920 stays; at width 0, which means unknown, nothing is refused.
void MovieWindow::updateSizeChoices() {
    // A combo box uses a QStandardItemModel by default; with another model the cast gives null and
    // the rows are only relabelled.
    auto* model = qobject_cast<QStandardItemModel*>(mUi->mSizeCombo->model());
    const bool allowLarger = mUi->mAllowLargerCheck->isChecked();
    for (int row = 0; row < mUi->mSizeCombo->count(); ++row) {
        const int choice = mUi->mSizeCombo->itemData(row).toInt();
        const bool larger = mPictureWidth > 0 && ChoiceWidth(choice) > mPictureWidth;
        mUi->mSizeCombo->setItemText(
            row, larger ? ChoiceText(choice) + QStringLiteral(" (larger than the pictures, %1 wide)").arg(mPictureWidth)
                        : ChoiceText(choice));
        if (model)
            model->item(row)->setEnabled(!larger || allowLarger);
    }
    // A size now refused gives way to the pictures' own.
    const int current = mUi->mSizeCombo->currentData().toInt();
    // Disabling a row does not deselect it, so the choice has to be moved by hand. It does not
    // move back when larger sizes are allowed later.
    if (!allowLarger && mPictureWidth > 0 && ChoiceWidth(current) > mPictureWidth)
        mUi->mSizeCombo->setCurrentIndex(mUi->mSizeCombo->findData(kOwnSize));
}

// Checks the fields in turn and gives up at the first that will not do, with the reason in `why`.
// The output path is filled in last, and makeMovie takes an empty one as the sign of failure.
MovieRequest MovieWindow::request(QString& why) const {
    MovieRequest request;
    const CaptureSettings settings = mCurrentSettings();
    // The pattern box counts only while the save folder is chosen; for another folder its leftover
    // selection is ignored.
    const bool thumbnails =
        mUi->mSaveFolderRadio->isChecked() && mUi->mPatternCombo->currentData().toString() == QLatin1String("thum");
    if (mUi->mSaveFolderRadio->isChecked()) {
        if (settings.saveDir.isEmpty()) {
            why = QStringLiteral("No save folder is set: choose one in the preferences, or choose a folder here.");
            return {};
        }
        request.pictures = chosenPictures();
        if (request.pictures.isEmpty()) {
            const QString glob = thumbnails ? GlobForPattern(settings.thumNamePat, QStringLiteral("thum"))
                                            : GlobForPattern(settings.imageNamePat, QStringLiteral("pic"));
            why = QStringLiteral("The save folder %1 holds no pictures named %2.").arg(settings.saveDir, glob);
            return {};
        }
    } else {
        // For another folder the request carries the folder itself, and its picture list stays
        // empty.
        request.folder = mUi->mFolderEdit->text().trimmed();
        if (request.folder.isEmpty() || !QFileInfo(request.folder).isDir()) {
            why = QStringLiteral("Choose the folder that holds the pictures.");
            return {};
        }
    }
    const int sizeChoice = mUi->mSizeCombo->currentData().toInt();
    if (mPictureWidth > 0 && ChoiceWidth(sizeChoice) > mPictureWidth && !mUi->mAllowLargerCheck->isChecked()) {
        why = QStringLiteral("%1 is larger than the pictures (%2 wide): choose a smaller size, or allow a larger one.")
                  .arg(ChoiceText(sizeChoice))
                  .arg(mPictureWidth);
        return {};
    }
    request.fps = mUi->mFpsCombo->currentData().toInt();
    switch (sizeChoice) {
    case k3840:
        request.width = 3840;
        break;
    case k1920:
        request.width = 1920;
        break;
    case kThumbnails:
        // Thumbnails already have the thumbnails' size; pictures are scaled by the thumbnail factor.
        if (!thumbnails)
            request.scale = settings.thumPct > 0 ? std::min(1.0, settings.thumPct / 100.0) : 0.1;
        break;
    default:
        break;
    }
    request.smoothFlicker = mUi->mSmoothFlickerCheck->isChecked();
    request.exposureSteps = mUi->mExposureStepsCheck->isChecked();
    request.overwrite = mUi->mOverwriteCheck->isChecked();
    QString output = mUi->mOutputEdit->text().trimmed();
    if (output.isEmpty()) {
        why = QStringLiteral("Choose the movie file.");
        return {};
    }
    // "clip" becomes "clip.mp4" and "clip.MP4" stays, while "clip.mov" becomes "clip.mov.mp4". A
    // relative path is then resolved against the working directory.
    if (!output.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        output += QStringLiteral(".mp4");
    request.output = QFileInfo(output).absoluteFilePath();
    return request;
}

void MovieWindow::makeMovie() {
    if (mRun.isRunning())
        return;
    mUi->mMessageLabel->setStyleSheet(QString());
    QString why;
    const MovieRequest movie = request(why);
    // Open stays off until a run finishes, even when the fields are refused below.
    mUi->mOpenButton->setEnabled(false);
    if (movie.output.isEmpty()) {
        mUi->mProgressLabel->clear();
        mUi->mMessageLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
        mUi->mMessageLabel->setText(why);
        return;
    }
    mUi->mMessageLabel->setText(QStringLiteral("Making %1…").arg(movie.output));
    mUi->mProgressLabel->setText(QStringLiteral("Reading the pictures…"));
    // The total is not known yet, so the bar shows busy until the run's first report sets a real
    // range.
    mUi->mProgressBar->setRange(0, 0);
    // The window is put into its running state before the start, so that a failure reported from
    // within start would not be overwritten by it.
    showRunning(true);
    mRun.start(movie);
}

void MovieWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MovieWindow::showRunning(bool running) {
    mUi->mMakeButton->setEnabled(!running);
    mUi->mCancelButton->setEnabled(running);
    mUi->picturesGroup->setEnabled(!running);
    mUi->movieGroup->setEnabled(!running);
    // Ends the busy display of a run that stopped before it reported a total; a real range is left
    // alone.
    if (!running && mUi->mProgressBar->maximum() == 0)
        mUi->mProgressBar->setRange(0, 1);
}

void MovieWindow::chooseFolder() {
    // show returns at once, so the dialog lives on the heap, deletes itself on closing and
    // delivers its choice through fileSelected. Cancelling it changes nothing here.
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose the pictures' folder"), mUi->mFolderEdit->text());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        mUi->mFolderEdit->setText(folder);
        mUi->mOtherFolderRadio->setChecked(true);
    });
    dialog->show();
}

void MovieWindow::chooseOutput() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Save the movie as"), mUi->mOutputEdit->text(),
                                   QStringLiteral("MP4 movies (*.mp4)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("mp4"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        mUi->mOutputEdit->setText(file);
        // setText does not emit textEdited, so the flag is cleared by hand; otherwise the next
        // updateFromPictures would replace the chosen name.
        mOutputNamed = false;
        // The file dialog has asked whether to replace an existing file.
        mUi->mOverwriteCheck->setChecked(QFileInfo::exists(file));
    });
    dialog->show();
}

} // namespace zembrak
