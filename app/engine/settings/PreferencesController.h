#pragma once
// PreferencesController: every read and write of the app's settings, and the checks that decide whether
// capture and upload may start.
//
// The settings live in a QSettings store (MakeUserSettingsStore(): INI file in the XDG config folder) with a
// table of defaults held in memory: a key the user never saved reads as its default, and defaults are never
// written. Every accessor reads the store at the moment of the call, so a value saved by the preferences window
// is seen by the next call. The S3 secret key lives in the credential store (CredentialStore.h), never in the
// settings file. A value that an older version left under "azs3secretkey" in the settings file is moved out of it
// when the controller is made (see moveSecretKeyOutOfSettingsFile); while that cannot be done it is still read.
//
// The settings file names the bucket and the access key: it is kept readable by its owner only (mode 0600),
// from its creation on and after every write.
//
// Both stores come in through the constructor and must outlive the controller. Main thread only.

#include "upload/S3Service.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <functional>

#include <nlohmann/json_fwd.hpp>

class QObject;

namespace zembrak {

class AmazonS3UploadCommandLineController;
class CredentialStore;
class DSLRCommandLineController;
class PreferencesView;
class S3TestUpload;

// The settings keys. Their spelling is the stored form of the settings: spaces and " - 2" included.
namespace prefkeys {
inline constexpr const char* kAmazonS3Bucket = "azs3bucket";
inline constexpr const char* kAmazonS3RemotePath = "azs3remotepath";
inline constexpr const char* kAmazonS3SharedKey = "azs3sharedkey";
inline constexpr const char* kAmazonS3SecretKey = "azs3secretkey";
inline constexpr const char* kAmazonS3Access = "azs3accesskey";
inline constexpr const char* kAmazonS3DeleteAfter = "azs3deleteafter";
inline constexpr const char* kCameraObjHandle = "objCamera";
inline constexpr const char* kCameraName = "camera name";
inline constexpr const char* kCameraShownName = "camera shown name";
inline constexpr const char* kSaveDir = "save directory";
inline constexpr const char* kImageNamePat = "imagenamepat";
inline constexpr const char* kThumNamePat = "thumnamepat";
inline constexpr const char* kThumPct = "thumpct";
inline constexpr const char* kPictInterval = "picture interval";
inline constexpr const char* kFirstRun = "first run - 2";
// A network (PTP/IP) camera's address, "host[:port]"; "" for none.
inline constexpr const char* kNetworkCamera = "network camera";
// The S3 service: its address, the region that requests are signed for (Signature Version 4; "" for the older
// signature) and path-style addressing (0 or 1). The defaults are what uploads have always used.
inline constexpr const char* kAmazonS3Endpoint = "azs3endpoint";
inline constexpr const char* kAmazonS3Region = "azs3region";
inline constexpr const char* kAmazonS3PathStyle = "azs3pathstyle";
// Headless: a run that ended without a stop (RunMark.h) is resumed at the next start, uploading as it was (0 or 1).
inline constexpr const char* kResumeInterruptedRun = "resumeInterruptedRun";
} // namespace prefkeys

// The user's settings store: organisation and application "Zembrak", INI format, in $XDG_CONFIG_HOME
// (~/.config when unset).
std::unique_ptr<QSettings> MakeUserSettingsStore();
// A camera-list entry's "icao" as the unsigned 32-bit handle it stands for (0 when it has none), and its "ifil"
// name ("" when it has none).
uint32_t CameraListEntryHandle(const nlohmann::ordered_json& entry);
QString CameraListEntryName(const nlohmann::ordered_json& entry);
// The camera choice's item for the chosen camera while it is away: "Cam A (not connected)".
QString NotConnectedCameraItem(const QString& name);
// The folder that holds a settings store's file: the app's config folder, where the credential fallback lives.
QString SettingsFolder(const QSettings& settings);
// `path` with a leading "~" (alone or before "/") replaced by the home folder, and "~name" by that user's home.
QString ExpandTildeInPath(const QString& path);
// True when `text` holds a control character (below U+0020, or U+007F): one that would end up in file names,
// object keys and log lines.
bool HasControlCharacter(const QString& text);
// The remote path as uploads use it: each run of "/" made one, so "//a//b" uploads where "/a/b" always did and no
// object key gets an empty folder; a "/" at the end may stay or go, the keys are the same. A text that does not
// start with "/" comes back as it is.
QString NormalisedAmazonS3RemotePath(const QString& remotePath);

// What the preferences window's controls hold at one moment, for validateFormValues.
struct PreferencesFormValues {
    struct Camera {
        uint32_t icao = 0; // the camera-list entry's "icao" handle
        QString ifil;      // its "ifil" name
    };
    QString bucket, remotePath, sharedKey, secretKey;
    bool accessPrivate = true; // the first item ("Private") of the access choice is selected
    bool deleteAfter = false;
    QString pictInterval;
    std::optional<Camera> camera; // the item chosen from the camera list; the combo box's typed text never counts
    QString networkCamera;        // "host[:port]" of a network camera, or ""
    QString saveDir;              // as shown, "~" not expanded
    QString imageNamePat, thumNamePat, thumPct;
    S3Service service; // the S3 service's address, region and addressing; the defaults as in a fresh store
    // The schedule's fields, as the settings file's [schedule] group spells its values (schedule/ScheduleStore.h);
    // `windows` comma-separated, `noSunEvent` "" for the default. Empty: not set.
    struct Schedule {
        QString windows, latitude, longitude, nightInterval, start, stop, stopAfterPictures, stopAfter, noSunEvent;
    } schedule{};
    // The exposure ramp's switch and main limits, as the settings file's [ramp] group holds them
    // (exposure/ExposureRampControl.h). A text that is empty: not set, the ramp's own default.
    struct Ramp {
        bool enabled = false;
        QString longestShutter, highestIso, maxRate, nightDarken;
    } ramp{};
};

// Whether the user has filled in any of the S3 fields (the remote path "/" and the default service address are
// what an untouched form holds).
bool HasAmazonS3Values(const PreferencesFormValues& form);

// The ramp's limits of `ramp`, each with the settings key it stands for (exposure/ExposureRampControl.h).
std::array<std::pair<const char*, QString*>, 4> RampFormFields(PreferencesFormValues::Ramp& ramp);

// The schedule's fields of `schedule`, each with the settings key it stands for (schedule/ScheduleStore.h).
std::array<std::pair<const char*, QString*>, 9> ScheduleFormFields(PreferencesFormValues::Schedule& schedule);

// What the capture checks hand out for saving: the trimmed patterns and address, and the numbers as parsed.
struct CheckedCaptureValues {
    double pictInterval = 0;
    double thumPct = 0;
    QString networkCamera, imageNamePat, thumNamePat;
    // The ramp's limits by settings key: the number of one that passed, nothing for one left empty.
    struct RampLimit {
        const char* key = nullptr;
        std::optional<double> value;
        bool refused = false;
    };
    std::array<RampLimit, 4> ramp{};
};

class PreferencesController {
public:
    PreferencesController(QSettings& settings, CredentialStore& credentials);
    PreferencesController(const PreferencesController&) = delete;
    PreferencesController& operator=(const PreferencesController&) = delete;

    // The store itself, for settings of other rooms that keep their keys in the same file (the alerts').
    QSettings& store() const { return mSettings; }

    // ---- Accessors: the stored value, or the default of a key never saved ----
    QString amazonS3Bucket() const;
    QString amazonS3RemotePath() const;
    QString amazonS3SharedKey() const;
    // From the credential store; while it holds none (or cannot be reached), the value an older version left in
    // the settings file, else "".
    QString amazonS3SecretKey() const;
    QString amazonS3Access() const;   // the stored text; "private" or "public" unless edited by hand
    bool amazonS3DeleteAfter() const; // any stored integer but 0 reads as true; a non-number as false
    uint32_t cameraObjHandle() const; // 0: no camera
    QString cameraName() const;
    QString cameraShownName() const;
    QString saveDir() const; // with a leading "~" expanded
    QString imageNamePat() const;
    QString thumNamePat() const;
    double thumPct() const;      // a stored value that is no number reads as the default
    double pictInterval() const; // likewise
    // The network camera's address, "host[:port]", as saved; "" when none is set.
    QString networkCamera() const;
    // The address the camera tool is given: the stored one when it passes validateNetworkCamera, else "" (an
    // address saved with its error is not handed on).
    QString networkCameraForTool() const;
    QString amazonS3Endpoint() const; // as stored; the environment's BUCKET_COURIER_ENDPOINT is not looked at here
    QString amazonS3Region() const;
    bool amazonS3PathStyle() const; // any stored integer but 0 reads as true; a non-number as false
    S3Service amazonS3Service() const;
    // True exactly once per settings store: the first call stores 1 under "first run - 2".
    bool isFirstRun();

    // ---- Saves: one per key, each written to disk at once; false when the settings file could not be written ----
    bool saveAmazonS3Bucket(const QString& bucket);
    bool saveAmazonS3RemotePath(const QString& remotePath);
    bool saveAmazonS3SharedKey(const QString& sharedKey);
    // Into the credential store; once it is held there, any old copy in the settings file is removed. False (and
    // the old copy kept) when the credential store could not take it; the reason is logged, the key never.
    bool saveAmazonS3SecretKey(const QString& secretKey);
    bool saveAmazonS3Access(const QString& access);
    bool saveAmazonS3DeleteAfter(bool deleteAfter);
    bool saveCameraObjHandle(uint32_t handle); // stored as the signed 32-bit number of the same bits
    bool saveCameraName(const QString& name);
    bool saveCameraShownName(const QString& shownName);
    bool saveSaveDir(const QString& saveDir); // as shown, "~" not expanded
    bool saveImageNamePat(const QString& pattern);
    bool saveThumNamePat(const QString& pattern);
    bool saveThumPct(double pct);
    bool savePictInterval(double seconds);
    bool saveNetworkCamera(const QString& address);
    bool saveAmazonS3Endpoint(const QString& endpoint);
    bool saveAmazonS3Region(const QString& region);
    bool saveAmazonS3PathStyle(bool pathStyle);

    // ---- Start ----
    // A secret key that an older version left in the settings file goes to the credential store (unless that
    // already holds one, which is kept) and out of the settings file, said once in the log, the key never; while
    // the credential store cannot take it, it stays where it is. A settings file readable by others is made
    // 0600. Run when the controller is made.
    void moveSecretKeyOutOfSettingsFile();

    // ---- Checks of the stored settings ----
    // A camera is stored (its name free of control characters), the save folder exists and is writable, both name
    // patterns pass and give different names. Messages discarded. The percent and the interval play no part.
    bool validateSavedCaptureValues() const;
    // The stored bucket, remote path, shared key and secret key pass the S3 checks, and so do the stored service
    // address and region.
    bool validateSavedUploadValues() const;

    // Replaces every "%i", then every "%d", then every "%e" (case-sensitive, each pass on the result of the one
    // before). Nothing else changes.
    static QString getNameFromPattern(const QString& pattern, const QString& iField, const QString& dField,
                                      const QString& eField);

    // ---- Field checks: each appends its messages to the list it is given ----
    void validateAmazonS3PrefForBucket(const QString& bucket, const QString& remotePath, const QString& sharedKey,
                                       const QString& secretKey, QStringList& withErr) const;
    // The service's address must be http(s)://host[:port]; the region empty or a region name. Appends one message
    // for each that fails.
    void validateAmazonS3Service(const QString& endpoint, const QString& region, QStringList& withErr) const;
    // `dPictInterval` receives the parsed number, or the stored interval when the text is no number.
    bool validatePictInterval(QStringList& errors, const QString& strPictInterval, double& dPictInterval) const;
    bool validateSaveDir(QStringList& errors, const QString& strSaveDir) const;
    // `strPattern` comes back trimmed of spaces and tabs at both ends; `fieldName` starts the message.
    bool validateNamePattern(QStringList& errors, QString& strPattern, const QString& fieldName) const;
    // `dPct` receives the parsed number (also when out of range), or the stored percent when the text is no
    // number.
    bool validateThumPercent(const QString& text, double& dPct, QStringList& err) const;
    // The picture and the thumbnail pattern (both passing validateNamePattern) must give different names.
    bool validateNamePatternPair(QStringList& errors, const QString& imagePattern, const QString& thumPattern) const;
    // An empty address (no network camera) or "host[:port]": a host name or an IPv4 address, and a port from 1 to
    // 65535. `strAddress` comes back trimmed of spaces and tabs at both ends.
    static bool validateNetworkCamera(QStringList& errors, QString& strAddress);
    // The ramp's limits: each empty (the ramp's default) or a number, the longest shutter and the largest rate
    // above 0, the highest ISO at least the lowest (the stored one, else the ramp's own), the night's darkening from
    // 0 to 10 stops. Appends a message for each that fails; `checked` receives the numbers of those that pass.
    void validateRampFormValues(const PreferencesFormValues::Ramp& ramp, QStringList& errors,
                                CheckedCaptureValues& checked) const;

    // The checks of what capture depends on, in the window's order: the picture interval, the camera chosen (and
    // its name), the network camera, the save folder, the name patterns and their pair, the thumbnail percent,
    // the exposure ramp's limits.
    // The window's form check runs them after the S3 checks and headless over storedFormValues(), so the same
    // values are refused with the same messages wherever they are read.
    CheckedCaptureValues validateCaptureFormValues(const PreferencesFormValues& form, QStringList& errors) const;
    // The stored settings as the window's controls would hold them: the save folder as stored ("~" not
    // expanded), the numbers in full (so that what was stored is what is checked), the stored camera when a
    // handle is stored. The secret key is left empty: the credential store, which may block or ask for an
    // unlock, is asked only by those who need the key (amazonS3SecretKey).
    PreferencesFormValues storedFormValues() const;

    // The form check over a snapshot of the window's controls: the checks in the window's order, so the messages
    // come in that order. `errors` receives the messages when there are any and is left untouched otherwise.
    // With `andSave`, every key is then saved in the fixed order, whether or not there were messages: the
    // trimmed patterns, the numbers as the checks hand them out, and with no camera chosen, 0 as the handle, ""
    // as the shown name and the remembered camera name unchanged. True when there was no message.
    bool validateFormValues(const PreferencesFormValues& form, QStringList& errors, bool andSave);

    // ==== Camera list (PreferencesController_CameraList.cpp, no window needed) ====
    // The camera tool client that rescans use; held weakly, set once by the engine that owns both.
    void setCameraClient(const std::shared_ptr<DSLRCommandLineController>& client) { mCameraClient = client; }
    // The upload tool client that test uploads use (the engine's one); held weakly, set once by the engine.
    void setUploadClient(const std::shared_ptr<AmazonS3UploadCommandLineController>& client) { mUploadClient = client; }
    std::shared_ptr<AmazonS3UploadCommandLineController> uploadClient() const { return mUploadClient.lock(); }
    // Asks the camera tool for the camera list, unless a request of the client is in progress.
    void onReScanCameras(QObject* sender);
    // Stores the stored camera's handle from the last list, found by name; the window's camera choice follows. A
    // chosen camera that is not in the list (or before the first list) is kept by name: the choice shows it as
    // NotConnectedCameraItem after the list's cameras, and saving keeps its name and its handle.
    void updateCameraComboFromPrefData();
    // The camera list's completion (the camera tool client's delegate call, through a small forwarding object).
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData);
    // The items of a view's camera choice: one per camera-list entry, showing its "ifil" name. Any view (or none)
    // gets the same items.
    int32_t numberOfItemsInComboBox(const PreferencesView* comboBox) const;
    QString comboBox(const PreferencesView* comboBox, int32_t objectValueForItemAtIndex) const;
    // Told after each camera list received, once the stored handle has followed it.
    void setCameraListReceived(std::function<void()> received) { mCameraListReceived = std::move(received); }
    // Told the name of the camera chosen because it was the only one in a list while none had ever been chosen.
    void setOnlyCameraChosen(std::function<void(const QString& name)> chosen) { mOnlyCameraChosen = std::move(chosen); }
    // A window's own state (a splitter's, say) under `key`, kept in the settings file beside the settings but not one
    // of them; written as the settings are (the file stays private). Empty when none was kept.
    QByteArray windowState(const char* key) const;
    bool saveWindowState(const char* key, const QByteArray& state);
    // Whether uploading is switched on now; the form check looks at the S3 fields then, or when any of them is
    // filled in (HasAmazonS3Values). Unset: off.
    void setUploadSwitchedOn(std::function<bool()> on) { mUploadSwitchedOn = std::move(on); }
    // The last camera list received, or null before the first one.
    std::shared_ptr<const nlohmann::ordered_json> cameraList() const { return mArrICACameraInfo; }

    // ==== Preferences window (PreferencesController_Window.cpp) ====
    // What the window shows and what its controls mean, through the PreferencesView that holds them. The window
    // itself, its modal run and the folder chooser belong to the view; until the view is there, every operation
    // that touches a control skips it.

    // The view's controls exist: from now on the controller fills them, reads them and decides their closing.
    // Sets the title and the access choice, fills the controls and the camera choice, and rescans when no camera
    // list is held yet. Once per view.
    void awakeFromNib(PreferencesView& view);
    // The view is going away; the controls no longer exist for the controller.
    void forgetView(const PreferencesView& view);
    // The rescan control: a valid network camera typed in the window is looked for at once (it is saved only when
    // the window closes), then onReScanCameras.
    void onReScanCamerasFromWindow(QObject* sender);
    // The choose-directory control: the folder chooser opens at the folder shown (or the nearest one above it
    // that exists); a folder chosen is shown, nothing is saved.
    void onChooseSaveDirectory(QObject* sender);
    void updateUIFromPrefData();
    // The view's delegate: whether it may close, after the closing dialogue, and that it closes.
    bool windowShouldClose(PreferencesView* window);
    void windowWillClose(PreferencesView* window);
    // The window closes without its settings (Cancel): nothing is saved, the controls show the stored settings
    // again, and the camera tool looks for the stored network camera, not one typed before a rescan.
    void windowCancelled(PreferencesView* window);
    // The form check of the window's controls; with `andSave`, every setting is saved and the controls refilled.
    bool validateGetErr(QStringList& errors, bool andSave);
    // The test upload button: puts a small text object under the remote path with the S3 values the window holds,
    // saving nothing, and shows the upload tool's answer in one line in the window.
    void onTestUpload(QObject* sender);
    // The test upload of the window, or null before the first one.
    S3TestUpload* testUpload() const { return mTestUpload.get(); }

    bool awokeFromNib() const { return mbAwokeFromeNib; }
    const QString& windowSubTitle() const { return mStrWindowSubTitle; }

private:
    // While no camera has ever been chosen, a list of exactly one camera chooses it.
    void chooseTheOnlyCamera();
    void reloadCameraCombo();
    PreferencesFormValues formValuesFromWindow() const;
    std::optional<PreferencesFormValues::Camera> selectedCamera() const;

    std::weak_ptr<DSLRCommandLineController> mCameraClient;
    std::weak_ptr<AmazonS3UploadCommandLineController> mUploadClient;
    std::shared_ptr<S3TestUpload> mTestUpload;
    PreferencesView* mView = nullptr;
    QString mStrWindowSubTitle = QStringLiteral("Preferences");
    std::shared_ptr<const nlohmann::ordered_json> mArrICACameraInfo;
    std::function<void(const QString&)> mOnlyCameraChosen;
    std::function<void()> mCameraListReceived;
    std::function<bool()> mUploadSwitchedOn;
    bool mbAwokeFromeNib = false; // the view is there: mView is set
    // Camera lists in flight hold a weak share: a list that arrives after this controller has gone is dropped.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);

    QVariant storedValue(const char* key) const;
    bool setAndSync(const char* key, const QVariant& value);
    double storedDouble(const char* key) const;
    bool sync();

    QSettings& mSettings;
    CredentialStore& mCredentials;
};

} // namespace zembrak
