/*
 * Reads, checks and writes the app's preferences in a QSettings store, while the S3 secret key
 * goes through a CredentialStore. Stored values are read with a fallback to one table of defaults,
 * and the single-value saves write through to disk at once, with the settings file kept closed to
 * other users around the write. The same field checks serve the values already stored and the
 * texts of a preferences form; they append messages to a list and hand trimmed or parsed values
 * back through reference arguments. A form is filled by storedFormValues() and comes back through
 * validateFormValues(), which checks it and, when asked, saves it. The constructor first tries to
 * move a secret key found in the settings file into the credential store, so the accessors can
 * rely on that having been attempted.
 */
#include "settings/PreferencesController.h"

#include "common/MyAmazonS3Utils.h"
#include "common/MyUtils.h"
#include "exposure/ExposureRampControl.h"
#include "schedule/ScheduleStore.h"
#include "settings/CredentialStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>
#include <QtDebug>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zembrak {

namespace {

// Registered once per process, before the first read; never written to the store.
const QHash<QString, QVariant>& RegisteredDefaults() {
    using namespace prefkeys;
    // Built on the first call and shared from then on. Switches are held as 0 or 1, and the save
    // folder keeps its "~" until saveDir() expands it. The schedule, ramp and window-state keys
    // have no entry here: they are read straight from the store, where a missing key has to stay
    // recognisable as not set.
    static const QHash<QString, QVariant> defaults{
        {kAmazonS3Bucket, QString()},
        {kAmazonS3RemotePath, QStringLiteral("/")},
        {kAmazonS3SharedKey, QString()},
        {kAmazonS3SecretKey, QString()},
        {kAmazonS3Access, QStringLiteral("private")},
        {kAmazonS3DeleteAfter, 0},
        {kCameraObjHandle, 0},
        {kCameraName, QString()},
        {kCameraShownName, QString()},
        {kSaveDir, QStringLiteral("~/Pictures")},
        {kImageNamePat, QStringLiteral("%i_%d.%e")},
        {kThumNamePat, QStringLiteral("%i_%d.%e")},
        {kThumPct, 10.0},
        {kPictInterval, 60.0},
        {kFirstRun, 0},
        {kNetworkCamera, QString()},
        {kAmazonS3Endpoint, QString::fromLatin1(S3Service::kDefaultEndpoint)},
        {kAmazonS3Region, QString()},
        {kAmazonS3PathStyle, 0},
    };
    return defaults;
}

// Spaces and tabs only: a line end is part of the text and makes it fail later checks.
QString TrimSpacesAndTabs(const QString& text) {
    // Works on positions and copies once at the end. For text made of blanks alone the first loop
    // moves `begin` up to `end`, the second then has nothing to do, and the result is empty. "a\n"
    // comes back unchanged.
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A file name must survive the way to the file system's UTF-8 and back (a lone surrogate does not), hold no NUL,
// and name a file rather than a path: a "/" would put the picture into a folder that may not exist, and the
// upload queue would never find it.
bool IsUsableFileName(const QString& name) {
    // toUtf8() puts a substitute where a surrogate stands alone, so the text read back differs
    // from the name and the comparison catches it.
    const QByteArray utf8 = name.toUtf8();
    if (QString::fromUtf8(utf8) != name)
        return false;
    if (name.contains(u'/'))
        return false;
    // The explicit length carries a NUL inside the name along to the check; built from the bare
    // pointer, the string would end at the NUL and the check would see a shorter, harmless-looking
    // name.
    return IsValidFileName(std::string(utf8.constData(), size_t(utf8.size())));
}

// The UTF-8 bytes of `text` for the checks that take std::string. The length is passed on, so an
// embedded NUL does not cut the text short.
std::string ToStd(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// The ending of the message for a value with a control character in it; the value itself is not shown, since
// its line end or escape would break the message.
const QString& ControlCharacterEnding() {
    // Begins with a space because callers append it directly to the name of the field.
    static const QString ending =
        QStringLiteral(" contains control characters (such as a tab, a line end or an escape).");
    return ending;
}

// The settings file readable by its owner only: made so when missing, tightened when others may read it. Before a
// write, so that the settings library's atomic replacement, which takes over the mode of the file it replaces, writes
// it 0600 too; and after, for a file the library made itself.
void KeepSettingsFilePrivate(const QString& fileName) {
    // A store without a file name has nothing to protect.
    if (fileName.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat info {};
    // lstat() looks at the entry itself, so a symbolic link shows up as a link. It then fails the
    // regular-file test below, and chmod(), which would follow it, is not called.
    if (::lstat(path.constData(), &info) != 0) {
        // A missing file is the one case handled by creating it; after another error, such as a
        // folder that cannot be searched, nothing is known about the file and it is left alone.
        if (errno != ENOENT)
            return;
        // open() cannot create folders, and on a first start the config folder may not exist yet.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        // O_EXCL makes this fail if the file has appeared since lstat(), so a file just written by
        // another process is neither opened nor emptied. The mode is given at creation, which
        // leaves no moment in which others could read the file; the umask can take bits away but
        // not add any.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Clears the group and other bits and keeps the owner's: 0644 becomes 0600, 0700 stays as it
    // is. A file already closed to others is not touched.
    if (S_ISREG(info.st_mode) && (info.st_mode & 0077) != 0)
        ::chmod(path.constData(), info.st_mode & 0700);
}

// A "." or ".." between two "/" (or at the end): the upload would leave it in the object keys, where it names
// no folder.
bool HasDotSegment(const QString& remotePath) {
    // Compares whole segments: "/a/../b" splits into "", "a", ".." and "b" and is caught, while
    // "/a/..b" is an ordinary name and passes.
    const QStringList segments = remotePath.split(u'/');
    return segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral(".."));
}

// Looks up the home folder of a named user for ExpandTildeInPath(); an unknown user, a failed
// lookup or an entry without a folder gives an empty string. sysconf() may answer -1 for "no fixed
// limit", in which case 16384 bytes are used. The strings in `entry` point into `buffer`, so the
// folder has to be converted to a QString before the function returns.
QString HomeOfUser(const QString& user) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray name = user.toLocal8Bit();
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QString();
    return QString::fromLocal8Bit(found->pw_dir);
}

} // namespace

// The settings as an INI file in the user's own config folder, with "Zembrak" as both the
// organisation and the application name. Changing either name would make Qt look in another file,
// and the settings saved so far would seem lost.
std::unique_ptr<QSettings> MakeUserSettingsStore() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zembrak"),
                                       QStringLiteral("Zembrak"));
}

// Worked out from the path alone, so it also answers before the settings file has been written.
QString SettingsFolder(const QSettings& settings) {
    return QFileInfo(settings.fileName()).absolutePath();
}

// Covers U+0000 to U+001F and U+007F, thus tab, line ends, escape and delete. Empty text has none.
bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The one place that pairs each schedule key with its form field; loading, checking and saving all
// go through it, so a new field added here reaches all three. The pointers lead into `s`, which
// must outlive the array and stay where it is.
std::array<std::pair<const char*, QString*>, 9> ScheduleFormFields(PreferencesFormValues::Schedule& s) {
    return {{{schedulekeys::kWindows, &s.windows},
             {schedulekeys::kLatitude, &s.latitude},
             {schedulekeys::kLongitude, &s.longitude},
             {schedulekeys::kNightInterval, &s.nightInterval},
             {schedulekeys::kStart, &s.start},
             {schedulekeys::kStop, &s.stop},
             {schedulekeys::kStopAfterPictures, &s.stopAfterPictures},
             {schedulekeys::kStopAfter, &s.stopAfter},
             {schedulekeys::kNoSunEvent, &s.noSunEvent}}};
}

// The same pairing for the ramp's limits, again with pointers into the argument. The order matters
// here: validateRampFormValues() matches these entries by index with its own table of names and
// rules, so both must be changed together or a value would be judged by another field's rule.
std::array<std::pair<const char*, QString*>, 4> RampFormFields(PreferencesFormValues::Ramp& r) {
    return {{{rampkeys::kLongestShutter, &r.longestShutter},
             {rampkeys::kHighestIso, &r.highestIso},
             {rampkeys::kMaxRate, &r.maxRate},
             {rampkeys::kNightDarken, &r.nightDarken}}};
}

// Collapses each run of "/" into one by skipping a slash that follows a slash: "//a///b/" becomes
// "/a/b/", the last slash being kept. A path that does not begin with "/" is returned as it is, so
// the check that demands the leading slash still sees what was typed.
QString NormalisedAmazonS3RemotePath(const QString& remotePath) {
    if (!remotePath.startsWith(u'/'))
        return remotePath;
    QString normalised;
    normalised.reserve(remotePath.size());
    for (const QChar c : remotePath) {
        if (c != u'/' || !normalised.endsWith(u'/'))
            normalised += c;
    }
    return normalised;
}

// Expands "~" and "~user" as a shell does. For "~/Pictures" the slash is at 1, the user is empty
// and the current home is used; for "~ann/x" the slash is at 4, which gives the user "ann" and the
// rest "/x"; a lone "~" has no slash and yields the home folder itself. A "~" further along in the
// path is left alone.
QString ExpandTildeInPath(const QString& path) {
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    QString home = user.isEmpty() ? QDir::homePath() : HomeOfUser(user);
    if (home.isEmpty())
        return path; // no such user: the text stays as typed
    // A home of "/" joined with "/Pictures" would give "//Pictures"; dropping the slash from the
    // home leaves "/Pictures".
    if (home.endsWith(u'/') && rest.startsWith(u'/'))
        home.chop(1);
    return home + rest;
}

// Both objects are used by reference and must outlive the controller. Construction can block when
// a key still sits in the settings file, since moving it asks the credential store, which may wait
// for an unlock prompt.
PreferencesController::PreferencesController(QSettings& settings, CredentialStore& credentials)
    : mSettings(settings), mCredentials(credentials) {
    RegisteredDefaults();
    moveSecretKeyOutOfSettingsFile();
}

// Moves the key in an order that does not lose it: look in the credential store, store the key
// there if needed, and take it out of the settings file after that has worked. If the move is
// interrupted in between, the key is in both places and the next start finishes the job.
void PreferencesController::moveSecretKeyOutOfSettingsFile() {
    // The existence test is needed because KeepSettingsFilePrivate() creates a missing file, and
    // merely starting the app should not leave an empty one behind.
    if (QFileInfo::exists(mSettings.fileName()))
        KeepSettingsFilePrivate(mSettings.fileName());
    const QString legacyKey = QString::fromLatin1(prefkeys::kAmazonS3SecretKey);
    if (!mSettings.contains(legacyKey))
        return;
    const QString file = mSettings.fileName();
    // A store that cannot say what it holds may still take the key (the app's falls back to its 0600 file).
    QString held, reason;
    // A key already in the credential store wins over the one in the file. An empty one does not
    // count as held, so the file's key is then stored over it.
    const bool heldAlready = mCredentials.lookup(held, reason) == CredentialStatus::Ok && !held.isEmpty();
    if (!heldAlready && mCredentials.store(mSettings.value(legacyKey).toString(), reason) != CredentialStatus::Ok) {
        qWarning("The S3 secret key left in %s stays there for now: the credential store could not take it (%s)",
                 qUtf8Printable(file), qUtf8Printable(reason));
        return;
    }
    mSettings.remove(legacyKey);
    // Without a completed write the old line may still be in the file, so neither message below
    // would be true; sync() has already given its own warning.
    if (!sync())
        return;
    if (heldAlready)
        qInfo("The S3 secret key left in %s was removed from it: the credential store already holds the key",
              qUtf8Printable(file));
    else
        qInfo("The S3 secret key left in %s was moved to the credential store", qUtf8Printable(file));
}

// Passes the registered default to QSettings as the fallback. A key found in neither place gives
// an invalid QVariant, which the accessors turn into an empty text or a failed number conversion.
QVariant PreferencesController::storedValue(const char* key) const {
    const QString name = QString::fromLatin1(key);
    return mSettings.value(name, RegisteredDefaults().value(name));
}

// Text that is no number, as in a settings file edited by hand, gives the registered default: a
// stored "abc" for the picture interval reads as 60. The range is not checked here, so a stored -1
// comes back as -1.
double PreferencesController::storedDouble(const char* key) const {
    bool ok = false;
    const double value = storedValue(key).toDouble(&ok);
    return ok ? value : RegisteredDefaults().value(QString::fromLatin1(key)).toDouble();
}

// Writes pending changes to disk and reports whether that worked. The mode is handled on both
// sides of the write, so even a sync with nothing to write creates the file if it is missing.
bool PreferencesController::sync() {
    KeepSettingsFilePrivate(mSettings.fileName());
    mSettings.sync();
    KeepSettingsFilePrivate(mSettings.fileName());
    if (mSettings.status() != QSettings::NoError) {
        qWarning("The settings could not be written to %s", qUtf8Printable(mSettings.fileName()));
        return false;
    }
    return true;
}

// Writes one value through to disk. When this returns false, the QSettings object still holds the
// new value, so the accessors go on returning it during this run although it did not reach the
// file.
bool PreferencesController::setAndSync(const char* key, const QVariant& value) {
    mSettings.setValue(QString::fromLatin1(key), value);
    return sync();
}

// Window states have no registered default: a key that was never saved gives an empty array, which
// callers must accept.
QByteArray PreferencesController::windowState(const char* key) const {
    return mSettings.value(QString::fromLatin1(key)).toByteArray();
}

bool PreferencesController::saveWindowState(const char* key, const QByteArray& state) {
    return setAndSync(key, state);
}

// ---- Accessors ----

QString PreferencesController::amazonS3Bucket() const {
    return storedValue(prefkeys::kAmazonS3Bucket).toString();
}
QString PreferencesController::amazonS3RemotePath() const {
    return storedValue(prefkeys::kAmazonS3RemotePath).toString();
}
QString PreferencesController::amazonS3SharedKey() const {
    return storedValue(prefkeys::kAmazonS3SharedKey).toString();
}

// Asks the credential store on each call and keeps no copy, so a call may block and callers should
// hold on to the result rather than ask repeatedly. A found but empty secret, a missing one and a
// store that does not answer all lead on to the settings file; the last of these is logged with
// its reason.
QString PreferencesController::amazonS3SecretKey() const {
    QString secret, reason;
    switch (mCredentials.lookup(secret, reason)) {
    case CredentialStatus::Ok:
        if (!secret.isEmpty())
            return secret;
        break;
    case CredentialStatus::NotFound:
        break;
    case CredentialStatus::Unavailable:
        qWarning("The S3 secret key could not be read from the credential store: %s", qUtf8Printable(reason));
        break;
    }
    // The copy an older version kept in the settings file, until the key is saved again.
    const QString legacyKey = QString::fromLatin1(prefkeys::kAmazonS3SecretKey);
    return mSettings.contains(legacyKey) ? mSettings.value(legacyKey).toString() : QString();
}

QString PreferencesController::amazonS3Access() const {
    return storedValue(prefkeys::kAmazonS3Access).toString();
}

bool PreferencesController::amazonS3DeleteAfter() const {
    bool ok = false;
    // Text that is not a whole number, such as "true", fails the conversion and reads as off; any
    // number but 0 reads as on. amazonS3PathStyle() follows the same rule.
    const qlonglong value = storedValue(prefkeys::kAmazonS3DeleteAfter).toLongLong(&ok);
    return ok && value != 0;
}

uint32_t PreferencesController::cameraObjHandle() const {
    // Written as a signed 32-bit number; the same bits read back as the unsigned handle.
    bool ok = false;
    // saveCameraObjHandle() stores the handle 4294967294 as -2; widened to 64 bits and cut back to
    // the low 32, the -2 gives 4294967294 again. Unreadable text gives 0, which the rest of the
    // class takes as no camera.
    const qlonglong value = storedValue(prefkeys::kCameraObjHandle).toLongLong(&ok);
    return ok ? static_cast<uint32_t>(static_cast<unsigned long long>(value)) : 0;
}

QString PreferencesController::cameraName() const {
    return storedValue(prefkeys::kCameraName).toString();
}
QString PreferencesController::cameraShownName() const {
    return storedValue(prefkeys::kCameraShownName).toString();
}
QString PreferencesController::saveDir() const {
    // The tilde is expanded on reading and not on saving. storedFormValues() bypasses this
    // accessor so that the form shows the path as the user typed it.
    return ExpandTildeInPath(storedValue(prefkeys::kSaveDir).toString());
}
QString PreferencesController::imageNamePat() const {
    return storedValue(prefkeys::kImageNamePat).toString();
}
QString PreferencesController::thumNamePat() const {
    return storedValue(prefkeys::kThumNamePat).toString();
}
double PreferencesController::thumPct() const {
    return storedDouble(prefkeys::kThumPct);
}
double PreferencesController::pictInterval() const {
    return storedDouble(prefkeys::kPictInterval);
}

QString PreferencesController::networkCamera() const {
    return storedValue(prefkeys::kNetworkCamera).toString();
}

QString PreferencesController::networkCameraForTool() const {
    // The address as validateNetworkCamera() leaves it, trimmed and checked. An invalid address
    // gives the same empty result as none at all, and the messages are dropped.
    QStringList errors;
    QString address = networkCamera();
    return validateNetworkCamera(errors, address) ? address : QString();
}

QString PreferencesController::amazonS3Endpoint() const {
    return storedValue(prefkeys::kAmazonS3Endpoint).toString();
}
QString PreferencesController::amazonS3Region() const {
    return storedValue(prefkeys::kAmazonS3Region).toString();
}
bool PreferencesController::amazonS3PathStyle() const {
    bool ok = false;
    const qlonglong value = storedValue(prefkeys::kAmazonS3PathStyle).toLongLong(&ok);
    return ok && value != 0;
}
S3Service PreferencesController::amazonS3Service() const {
    // Gathers the three stored values as they are; validateAmazonS3Service() is the place where
    // the address and the region are judged.
    S3Service service;
    service.endpoint = amazonS3Endpoint();
    service.region = amazonS3Region();
    service.pathStyle = amazonS3PathStyle();
    return service;
}

bool PreferencesController::isFirstRun() {
    // Answers true once and records that at the same moment, so a second call already gets false
    // and the caller must keep the result. A stored value that is not a number counts as an
    // earlier run. If the mark cannot be written to disk, the next start is taken for a first run
    // again.
    bool ok = false;
    const qlonglong value = storedValue(prefkeys::kFirstRun).toLongLong(&ok);
    if (!ok || value != 0)
        return false;
    setAndSync(prefkeys::kFirstRun, 1);
    return true;
}

// ---- Saves ----

bool PreferencesController::saveAmazonS3Bucket(const QString& bucket) {
    return setAndSync(prefkeys::kAmazonS3Bucket, bucket);
}
bool PreferencesController::saveAmazonS3RemotePath(const QString& remotePath) {
    return setAndSync(prefkeys::kAmazonS3RemotePath, remotePath);
}
bool PreferencesController::saveAmazonS3SharedKey(const QString& sharedKey) {
    return setAndSync(prefkeys::kAmazonS3SharedKey, sharedKey);
}

// The credential store comes first: if it refuses the key, the copy in the settings file stays and
// the old key keeps working. After a success that copy has to go, because amazonS3SecretKey()
// falls back to it when the held secret is empty, and a key the user had cleared would come back.
bool PreferencesController::saveAmazonS3SecretKey(const QString& secretKey) {
    QString reason;
    if (mCredentials.store(secretKey, reason) != CredentialStatus::Ok) {
        qWarning("The S3 secret key could not be saved in the credential store: %s", qUtf8Printable(reason));
        return false;
    }
    const QString legacyKey = QString::fromLatin1(prefkeys::kAmazonS3SecretKey);
    if (!mSettings.contains(legacyKey))
        return true;
    mSettings.remove(legacyKey);
    return sync();
}

bool PreferencesController::saveAmazonS3Access(const QString& access) {
    return setAndSync(prefkeys::kAmazonS3Access, access);
}
bool PreferencesController::saveAmazonS3DeleteAfter(bool deleteAfter) {
    return setAndSync(prefkeys::kAmazonS3DeleteAfter, deleteAfter ? 1 : 0);
}
bool PreferencesController::saveCameraObjHandle(uint32_t handle) {
    // Goes through a signed number, so handles of 2147483648 and above are written as negative
    // ones; cameraObjHandle() reverses this.
    return setAndSync(prefkeys::kCameraObjHandle, static_cast<qint32>(static_cast<int32_t>(handle)));
}
bool PreferencesController::saveCameraName(const QString& name) {
    return setAndSync(prefkeys::kCameraName, name);
}
bool PreferencesController::saveCameraShownName(const QString& shownName) {
    return setAndSync(prefkeys::kCameraShownName, shownName);
}
bool PreferencesController::saveSaveDir(const QString& saveDir) {
    return setAndSync(prefkeys::kSaveDir, saveDir);
}
bool PreferencesController::saveImageNamePat(const QString& pattern) {
    return setAndSync(prefkeys::kImageNamePat, pattern);
}
bool PreferencesController::saveThumNamePat(const QString& pattern) {
    return setAndSync(prefkeys::kThumNamePat, pattern);
}
bool PreferencesController::saveThumPct(double pct) {
    return setAndSync(prefkeys::kThumPct, pct);
}
bool PreferencesController::savePictInterval(double seconds) {
    return setAndSync(prefkeys::kPictInterval, seconds);
}
bool PreferencesController::saveNetworkCamera(const QString& address) {
    return setAndSync(prefkeys::kNetworkCamera, address);
}

bool PreferencesController::saveAmazonS3Endpoint(const QString& endpoint) {
    return setAndSync(prefkeys::kAmazonS3Endpoint, endpoint);
}
bool PreferencesController::saveAmazonS3Region(const QString& region) {
    return setAndSync(prefkeys::kAmazonS3Region, region);
}
bool PreferencesController::saveAmazonS3PathStyle(bool pathStyle) {
    return setAndSync(prefkeys::kAmazonS3PathStyle, pathStyle ? 1 : 0);
}

// ---- Checks of the stored settings ----

bool PreferencesController::validateSavedCaptureValues() const {
    // Answers yes or no and stops at the first failure. The messages go to a local list that is
    // thrown away, which is why the field names passed below can be empty.
    QStringList errors;
    if (cameraObjHandle() == 0 || HasControlCharacter(cameraName()))
        return false;
    if (!validateSaveDir(errors, saveDir()))
        return false;
    // A local copy, because validateNamePattern() trims its argument in place; the comparison of
    // the two patterns further down then works on the trimmed texts.
    QString imagePattern = imageNamePat();
    if (!validateNamePattern(errors, imagePattern, QString()))
        return false;
    QString thumPattern = thumNamePat();
    if (!validateNamePattern(errors, thumPattern, QString()))
        return false;
    if (!validateNamePatternPair(errors, imagePattern, thumPattern))
        return false;
    return errors.isEmpty();
}

bool PreferencesController::validateSavedUploadValues() const {
    // Runs both checks to the end and looks only at whether a message came out. Fetching the
    // secret key asks the credential store, so this can block as amazonS3SecretKey() does.
    QStringList errors;
    validateAmazonS3PrefForBucket(amazonS3Bucket(), amazonS3RemotePath(), amazonS3SharedKey(), amazonS3SecretKey(),
                                  errors);
    validateAmazonS3Service(amazonS3Endpoint(), amazonS3Region(), errors);
    return errors.isEmpty();
}

QString PreferencesController::getNameFromPattern(const QString& pattern, const QString& iField, const QString& dField,
                                                  const QString& eField) {
    // Fills the placeholders one after the other over the whole name: "%i_%d.%e" with "pic", a
    // date and "jpg" becomes "pic_<date>.jpg". Since each pass sees the result of the one before,
    // a "%d" or "%e" inside `iField` would be replaced as well. Other "%" sequences stay as they
    // are.
    QString name = pattern;
    name.replace(QStringLiteral("%i"), iField, Qt::CaseSensitive);
    name.replace(QStringLiteral("%d"), dField, Qt::CaseSensitive);
    name.replace(QStringLiteral("%e"), eField, Qt::CaseSensitive);
    return name;
}

// ---- Field checks ----

void PreferencesController::validateAmazonS3PrefForBucket(const QString& bucket, const QString& remotePath,
                                                          const QString& sharedKey, const QString& secretKey,
                                                          QStringList& withErr) const {
    // Bucket, path and the two keys are judged separately, so a form gets all its messages in one
    // go. The messages for the keys do not quote them, which keeps the secret out of windows and
    // logs.
    if (!IsValidAmazonS3BucketNameStr(ToStd(bucket)))
        withErr << QStringLiteral("Amazon S3 bucket name is not valid (refer to Amazon docs).");
    // The three tests of the path form one chain, so the path gets one message at most, the most
    // basic one first.
    if (!IsValidAmazonS3RemotePathStr(ToStd(remotePath)))
        withErr << QStringLiteral(
            "Amazon S3 remote path is not valid (must start with '/', and refer to Amazon docs).");
    else if (HasControlCharacter(remotePath))
        withErr << QStringLiteral("Amazon S3 remote path") + ControlCharacterEnding();
    else if (HasDotSegment(remotePath))
        withErr << QStringLiteral("Amazon S3 remote path cannot hold a '.' or '..' folder (each part between two '/' "
                                  "must be a name).");
    if (!IsValidAmazonS3KeyStr(ToStd(sharedKey)))
        withErr << QStringLiteral("Amazon S3 shared key is not valid (refer to Amazon docs).");
    if (!IsValidAmazonS3KeyStr(ToStd(secretKey)))
        withErr << QStringLiteral("Amazon S3 secret key is not valid (refer to Amazon docs).");
}

void PreferencesController::validateAmazonS3Service(const QString& endpoint, const QString& region,
                                                    QStringList& withErr) const {
    if (!IsS3EndpointText(endpoint))
        withErr << QStringLiteral("Amazon S3 service address is not valid (must be http:// or https:// followed by a "
                                  "host name and an optional :port, such as https://s3.amazonaws.com).");
    // An empty region is a valid choice, not a missing value: it selects signature version 2.
    if (!region.isEmpty() && !IsS3RegionNameText(region))
        withErr << QStringLiteral("Amazon S3 region is not a region name (up to 63 lower-case letters, digits, '-' "
                                  "and '_', such as eu-central-1; leave it empty for signature version 2).");
}

bool PreferencesController::validatePictInterval(QStringList& errors, const QString& strPictInterval,
                                                 double& dPictInterval) const {
    // Starts from the stored interval and hands out whatever ValidateDouble() leaves in `value`.
    // `dPictInterval` is therefore set on both paths, and the return value tells whether the text
    // was accepted.
    double value = pictInterval();
    const bool ok = ValidateDouble(ToStd(strPictInterval), value);
    if (!ok)
        errors << QStringLiteral("The Picture Interval is not a valid floating point number.");
    dPictInterval = value;
    return ok;
}

bool PreferencesController::validateSaveDir(QStringList& errors, const QString& strSaveDir) const {
    // The disk is asked about the expanded path, since the file system knows nothing of "~".
    const std::string path = ToStd(ExpandTildeInPath(strSaveDir));
    FSRef ref;
    // Existence is tested before permission, as access() would fail for a missing folder too and
    // the user would be told the wrong reason. Each test returns at once, so the field gets a
    // single message.
    if (!MakeFSRefFromNSString(ref, path)) {
        errors << QStringLiteral("The Save Directory does not exist.");
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        errors << QStringLiteral("You don't have permission to write files to the Save Directory.");
        return false;
    }
    // Tests the text as typed, not the expanded path. Such a folder may exist and be writable, so
    // the two tests above do not rule it out.
    if (HasControlCharacter(strSaveDir)) {
        errors << QStringLiteral("The Save Directory") + ControlCharacterEnding();
        return false;
    }
    return true;
}

bool PreferencesController::validateNamePattern(QStringList& errors, QString& strPattern,
                                                const QString& fieldName) const {
    // The trimmed text goes back to the caller whether or not it passes. The rules are applied to
    // a sample name rather than to the pattern, because what counts is the file name that results:
    // "%i_%d.%e" is tested as "pic_2010-01-22_09-12-23.jpg".
    const QString trimmed = TrimSpacesAndTabs(strPattern);
    strPattern = trimmed;
    const QString sample = getNameFromPattern(trimmed, QStringLiteral("pic"), QStringLiteral("2010-01-22_09-12-23"),
                                              QStringLiteral("jpg"));
    QString ending;
    // An empty pattern ends up here too, as its sample is empty. The first rule that fails decides
    // the ending, so ".%i" gives ".pic" and is reported for its leading dot.
    if (sample.isEmpty() || !IsUsableFileName(sample) || !IsValidAmazonS3KeyStr(ToStd(sample)))
        ending = QStringLiteral(" contains illegal special characters.");
    else if (sample.startsWith(u'.'))
        ending = QStringLiteral(" cannot start with a '.'");
    else if (sample.startsWith(u'-'))
        ending = QStringLiteral(" cannot start with a '-'");
    if (ending.isEmpty() && HasControlCharacter(trimmed)) {
        errors << fieldName + ControlCharacterEnding();
        return false;
    }
    if (ending.isEmpty())
        return true;
    errors << fieldName + QStringLiteral(" \"") + trimmed + QStringLiteral("\"") + ending;
    return false;
}

bool PreferencesController::validateNamePatternPair(QStringList& errors, const QString& imagePattern,
                                                    const QString& thumPattern) const {
    // The names of one picture, as the naming makes them: a thumbnail named like its picture takes the
    // picture's place, and the save of every picture fails.
    const QString date = QStringLiteral("2010-01-22_09-12-23");
    const QString jpg = QStringLiteral("jpg");
    // The two defaults are the same pattern, "%i_%d.%e", and still pass, since "%i" becomes "pic"
    // in one name and "thum" in the other. With "%d.%e" in both fields the names are equal and the
    // pair is refused.
    if (getNameFromPattern(imagePattern, QStringLiteral("pic"), date, jpg) !=
        getNameFromPattern(thumPattern, QStringLiteral("thum"), date, jpg))
        return true;
    errors << QStringLiteral("The Image Name Pattern and the Thumbnail Name Pattern must give different names.");
    return false;
}

bool PreferencesController::validateThumPercent(const QString& text, double& dPct, QStringList& err) const {
    // Begins with the stored percent, as validatePictInterval() does with the interval. Both
    // bounds belong to the range: 10 and 100 pass, while 9.5 and 101 are refused.
    double value = thumPct();
    bool ok = ValidateDouble(ToStd(text), value);
    if (!ok) {
        err << QStringLiteral("The Thumbnail percent is not a valid floating point number.");
    } else if (value < 10.0 || value > 100.0) {
        err << QStringLiteral("The Thumbnail percent must be between 10 and 100");
        ok = false;
    }
    dPct = value;
    return ok;
}

namespace {

// A host name (letters, digits and "-" in dot-separated labels of 1 to 63 characters, none beginning or ending
// with "-") or a dotted IPv4 address; at most 253 characters.
bool IsValidHostName(const QString& host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QString& label : host.split(u'.')) {
        // Splitting at the dots gives an empty label for a leading, trailing or doubled dot, so
        // "camera..local" and "camera." are refused here.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            if (!letterOrDigit && c != u'-')
                return false;
        }
    }
    // All digits and dots: it must be an IPv4 address of four numbers up to 255.
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    if (!digitsAndDots.match(host).hasMatch())
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        if (part.size() > 3 || part.toInt(&ok) > 255 || !ok)
            return false;
    }
    return true;
}

} // namespace

bool PreferencesController::validateNetworkCamera(QStringList& errors, QString& strAddress) {
    // Trimmed in place, so the caller's copy becomes the text to save or to use. An address that
    // is empty after that is valid and means that no network camera is set.
    strAddress = TrimSpacesAndTabs(strAddress);
    if (strAddress.isEmpty())
        return true;
    // Splits at the first colon, which rules out IPv6 text: "fe80::1" gives the host "fe80" and
    // the port ":1", and that port is refused.
    const qsizetype colon = strAddress.indexOf(u':');
    const QString host = colon < 0 ? strAddress : strAddress.left(colon);
    bool valid = IsValidHostName(host);
    if (valid && colon >= 0) {
        // Five digits at most keep toInt() from overflowing; the range test then removes 0 and
        // 65536 to 99999. A colon with nothing after it leaves an empty port, which does not
        // match.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const QString port = strAddress.mid(colon + 1);
        valid = digits.match(port).hasMatch() && port.toInt() >= 1 && port.toInt() <= 65535;
    }
    if (!valid)
        errors << QStringLiteral("The Network Camera \"") + strAddress +
                      QStringLiteral("\" is not a valid address (must be host or host:port, such as 192.168.1.20 or "
                                     "camera.local:15740).");
    return valid;
}

CheckedCaptureValues PreferencesController::validateCaptureFormValues(const PreferencesFormValues& form,
                                                                      QStringList& errors) const {
    // Runs every check, without stopping at a failure, so that the user sees all problems at once.
    // The result is filled in even when messages were added, since validateFormValues() also saves
    // from it.
    CheckedCaptureValues checked;
    validatePictInterval(errors, form.pictInterval, checked.pictInterval);
    if (!form.camera)
        errors << QStringLiteral("No camera is selected.");
    else if (HasControlCharacter(form.camera->ifil))
        errors << QStringLiteral("The camera name") + ControlCharacterEnding();
    // The address and the two patterns are copied into `checked` before their checks, because
    // those trim in place and the form is const.
    checked.networkCamera = form.networkCamera;
    validateNetworkCamera(errors, checked.networkCamera);
    validateSaveDir(errors, form.saveDir);
    checked.imageNamePat = form.imageNamePat;
    const bool imageOk = validateNamePattern(errors, checked.imageNamePat, QStringLiteral("Image Name Pattern"));
    checked.thumNamePat = form.thumNamePat;
    const bool thumOk = validateNamePattern(errors, checked.thumNamePat, QStringLiteral("Thumbnail Name Pattern"));
    // Comparing the patterns makes sense only when both are usable; otherwise the user would get a
    // further message about a text that was already refused.
    if (imageOk && thumOk)
        validateNamePatternPair(errors, checked.imageNamePat, checked.thumNamePat);
    validateThumPercent(form.thumPct, checked.thumPct, errors);
    validateRampFormValues(form.ramp, errors, checked);
    return checked;
}

void PreferencesController::validateRampFormValues(const PreferencesFormValues::Ramp& ramp, QStringList& errors,
                                                   CheckedCaptureValues& checked) const {
    // The lowest ISO has no field in the form, so the bound for the highest one comes from the
    // settings file, or from the ramp's own default when the entry is missing, is no number, or is
    // infinite or nan.
    double lowestIso = RampSettings{}.lowestIso;
    if (bool ok = false; mSettings.contains(QLatin1String(rampkeys::kLowestIso))) {
        const double stored = mSettings.value(QLatin1String(rampkeys::kLowestIso)).toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(stored))
            lowestIso = stored;
    }
    // Each field's name in the messages, and why a number that parsed cannot be used (empty: it can).
    struct Field {
        const char* name;
        std::function<QString(double)> refuse;
    };
    const std::array<Field, 4> fields{{
        {"Longest Shutter",
         [](double v) { return v > 0 ? QString() : QStringLiteral("must be more than 0 seconds."); }},
        {"Highest ISO",
         [lowestIso](double v) {
             // With a lowest ISO of 100, a typed 50 is refused with "must be at least the lowest
             // ISO (100)." The fixed notation keeps large values readable, without an exponent.
             return v >= lowestIso ? QString()
                                   : QStringLiteral("must be at least the lowest ISO (%1).")
                                         .arg(QString::number(lowestIso, 'f', QLocale::FloatingPointShortest));
         }},
        {"Largest Rate",
         [](double v) { return v > 0 ? QString() : QStringLiteral("must be more than 0 stops per hour."); }},
        {"Night Darkening",
         [](double v) { return v <= 10 ? QString() : QStringLiteral("must be between 0 and 10 stops."); }},
    }};
    // RampFormFields() hands out writable pointers and so needs a copy of the const argument.
    // `texts` has to live as long as `keys`, which points into it.
    PreferencesFormValues::Ramp texts = ramp;
    const auto keys = RampFormFields(texts);
    for (size_t i = 0; i < fields.size(); ++i) {
        // Each limit ends in one of three states that decide what a save does. " 20 " in the
        // shutter field is trimmed and gives a value, which is written; an empty field keeps this
        // starting state, and its key is removed; "0" is marked as refused, and the stored limit
        // stays.
        checked.ramp[i] = {keys[i].first, std::nullopt, false};
        const QString text = TrimSpacesAndTabs(*keys[i].second);
        if (text.isEmpty())
            continue;
        double value = 0;
        QString why;
        // The field's own rule is asked only about text that parsed, so it never judges the
        // placeholder 0.
        if (!ValidateDouble(ToStd(text), value))
            why = QStringLiteral("is not a valid floating point number.");
        else
            why = fields[i].refuse(value);
        if (!why.isEmpty()) {
            errors << QStringLiteral("The %1 %2").arg(QLatin1String(fields[i].name), why);
            checked.ramp[i].refused = true;
            continue;
        }
        checked.ramp[i].value = value;
    }
}

PreferencesFormValues PreferencesController::storedFormValues() const {
    // In full and in the C locale's form, so that a stored -1, nan or 100000 is refused as typed would be.
    auto number = [](double value) { return QString::number(value, 'f', QLocale::FloatingPointShortest); };
    // Fills a form with what is stored, unchecked, so that bad values show up in the window and
    // can be corrected. The secret key is not filled in, while validateFormValues() stores
    // whatever the form holds for it when saving: a caller that saves this form must put the key
    // in first.
    PreferencesFormValues form;
    form.bucket = amazonS3Bucket();
    form.remotePath = amazonS3RemotePath();
    form.sharedKey = amazonS3SharedKey();
    form.deleteAfter = amazonS3DeleteAfter();
    // A stored access other than the two the window writes (an edited settings file) counts as "Private": the
    // window saves what it shows, and an access nobody chose must not make the pictures public.
    form.accessPrivate = amazonS3Access() != QLatin1String("public");
    form.service = amazonS3Service();
    // Read past saveDir() on purpose: the form holds the text as typed, and saving it again must
    // not turn "~/Pictures" into an absolute path.
    form.saveDir = storedValue(prefkeys::kSaveDir).toString();
    form.imageNamePat = imageNamePat();
    form.thumNamePat = thumNamePat();
    form.thumPct = number(thumPct());
    form.pictInterval = number(pictInterval());
    form.networkCamera = networkCamera();
    // A stored handle of 0 leaves the form without a camera, which the check then reports as none
    // selected.
    if (cameraObjHandle() != 0)
        form.camera = PreferencesFormValues::Camera{cameraObjHandle(), cameraName()};
    for (const auto& [key, field] : ScheduleFormFields(form.schedule)) {
        // A missing key gives an empty text, which the schedule check treats as not set. The
        // windows are stored as a list and shown joined with ", "; validateFormValues() splits
        // them at the commas again.
        const QVariant value = mSettings.value(QLatin1String(key));
        *field = std::strcmp(key, schedulekeys::kWindows) == 0 ? value.toStringList().join(QStringLiteral(", "))
                                                               : value.toString();
    }
    form.ramp.enabled = mSettings.value(QLatin1String(rampkeys::kEnabled), false).toBool();
    for (const auto& [key, field] : RampFormFields(form.ramp))
        *field = mSettings.value(QLatin1String(key)).toString();
    return form;
}

bool HasAmazonS3Values(const PreferencesFormValues& form) {
    // Decides whether the user has begun to fill in the S3 fields. The values a fresh form starts
    // with do not count, so a remote path of "/" and the default service address give false, while
    // "/pics" gives true. Trimming affects this test alone and leaves the form as it is.
    const QString remotePath = form.remotePath.trimmed();
    const QString endpoint = form.service.endpoint.trimmed();
    return !form.bucket.trimmed().isEmpty() || !form.sharedKey.trimmed().isEmpty() ||
           !form.secretKey.trimmed().isEmpty() || !form.service.region.trimmed().isEmpty() ||
           (!remotePath.isEmpty() && remotePath != QLatin1String("/")) ||
           (!endpoint.isEmpty() && endpoint != QLatin1String(S3Service::kDefaultEndpoint));
}

bool PreferencesController::validateFormValues(const PreferencesFormValues& form, QStringList& errors, bool andSave) {
    // Collected apart from the caller's list: `errors` is replaced when something failed and left
    // untouched when all passed.
    QStringList messages;
    // The S3 fields matter once uploading is on or the user has begun to fill them in; left empty while uploading is
    // off, they say no more than that this rig does not upload.
    if ((mUploadSwitchedOn && mUploadSwitchedOn()) || HasAmazonS3Values(form)) {
        // Reached when the callback reports uploading as on, or when the form holds S3 values.
        // Where no callback was set, the form's values alone decide.
        validateAmazonS3PrefForBucket(form.bucket, form.remotePath, form.sharedKey, form.secretKey, messages);
        validateAmazonS3Service(form.service.endpoint, form.service.region, messages);
    }
    const QString access = form.accessPrivate ? QStringLiteral("private") : QStringLiteral("public");
    const CheckedCaptureValues checked = validateCaptureFormValues(form, messages);
    const double interval = checked.pictInterval;
    const QString& networkCamera = checked.networkCamera;
    const QString& imagePattern = checked.imageNamePat;
    const QString& thumPattern = checked.thumNamePat;
    const double pct = checked.thumPct;

    // The schedule's values, checked as they are read at start.
    PreferencesFormValues::Schedule schedule = form.schedule;
    // Points into the local copy `schedule`, so both must stay in scope while `scheduleValue` is
    // in use, down to the saves at the end.
    const auto scheduleFields = ScheduleFormFields(schedule);
    const auto scheduleValue = [&scheduleFields](const char* key) -> QVariant {
        for (const auto& [fieldKey, field] : scheduleFields) {
            // A blank field is passed over and ends in the invalid QVariant returned below, which
            // stands for "not set" both in the check and in the save.
            if (std::strcmp(fieldKey, key) != 0 || field->trimmed().isEmpty())
                continue;
            if (std::strcmp(key, schedulekeys::kWindows) != 0)
                return field->trimmed();
            QStringList windows;
            // SkipEmptyParts drops "" but not " ", hence the second test: "a, ,b" gives the list
            // "a", "b".
            for (const QString& window : field->split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!window.trimmed().isEmpty())
                    windows << window.trimmed();
            return windows;
        }
        return {};
    };
    // The reader that interprets the schedule also does the checking, and it gets its values from
    // the same function as the save below, so what was checked is what gets written.
    for (const QString& error : ReadScheduleSettings(scheduleValue, QTimeZone::systemTimeZone()).errors)
        messages << QStringLiteral("Schedule: ") + error;

    const bool passed = messages.isEmpty();
    if (!passed)
        errors = messages;
    // From here on the form is saved whether or not it passed. The return value speaks of the
    // checks alone; a write that fails shows up in the log.
    if (!andSave)
        return passed;

    saveAmazonS3Bucket(form.bucket);
    saveAmazonS3RemotePath(form.remotePath);
    saveAmazonS3SharedKey(form.sharedKey);
    saveAmazonS3SecretKey(form.secretKey);
    saveAmazonS3Access(access);
    saveAmazonS3DeleteAfter(form.deleteAfter);
    // Without a camera the handle becomes 0 and the shown name is emptied, while the name saved
    // under kCameraName stays that of the last camera.
    saveCameraObjHandle(form.camera ? form.camera->icao : 0);
    if (form.camera)
        saveCameraName(form.camera->ifil);
    saveCameraShownName(form.camera ? form.camera->ifil : QString());
    saveSaveDir(form.saveDir);
    saveImageNamePat(imagePattern);
    saveThumNamePat(thumPattern);
    saveThumPct(pct);
    savePictInterval(interval);
    saveNetworkCamera(networkCamera);
    // The S3 service, after the keys of before.
    saveAmazonS3Endpoint(form.service.endpoint);
    saveAmazonS3Region(form.service.region);
    saveAmazonS3PathStyle(form.service.pathStyle);
    // These keys and the ramp's are set without a sync of their own and reach the disk together
    // with the sync() at the end. A field left blank removes its key, so that a later read finds
    // it missing rather than empty.
    for (const char* key : kScheduleKeys) {
        const QVariant value = scheduleValue(key);
        if (value.isValid())
            mSettings.setValue(QLatin1String(key), value);
        else
            mSettings.remove(QLatin1String(key));
    }
    // The ramp's switch (off is its default, not written) and the limits that passed; a field left empty gives
    // the ramp's default back, a refused one keeps what was stored.
    if (form.ramp.enabled)
        mSettings.setValue(QLatin1String(rampkeys::kEnabled), true);
    else
        mSettings.remove(QLatin1String(rampkeys::kEnabled));
    // Limits are written as plain decimal text, 100000 and not 1e+05, and storedFormValues() shows
    // that text unchanged.
    for (const CheckedCaptureValues::RampLimit& limit : checked.ramp) {
        if (limit.value)
            mSettings.setValue(QLatin1String(limit.key),
                               QString::number(*limit.value, 'f', QLocale::FloatingPointShortest));
        else if (!limit.refused)
            mSettings.remove(QLatin1String(limit.key));
    }
    sync();
    return passed;
}

} // namespace zembrak
