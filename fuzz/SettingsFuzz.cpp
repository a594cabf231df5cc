// The app's settings file as it reads it back at start: any bytes as the INI file of the settings store (a file
// edited by hand, cut short by a full disk, or left by another version). The settings are read as the engine
// reads them (ReadCaptureSettings and the values it reads at the moment it needs them), checked as capture and
// upload check them before they start, and one value is written back, as a rescan does with the camera's handle,
// so the store also writes out whatever it read.

#include "FuzzSupport.h"
#include "QtFuzzSupport.h"
#include "settings/CaptureSettings.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// No secret service in a fuzz run: the store answers that it holds none, so the settings file's own copy of the
// secret (left there by an older version) is read, as it would be then.
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zembrak_fuzz::StartQuietCoreApplication("fuzz_settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = zembrak_fuzz::ScratchFolder() + "/Zembrak.ini";
    // The store keeps what it parsed of a file and parses it again only when its size or time changed: each input
    // gets a time of its own, so no input is judged by an earlier one's parse.
    static long stamp = 1000000000;
    zembrak_fuzz::WriteFileOrDie(path, data, size);
    const timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);

    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    zembrak_fuzz::NoCredentials credentials;
    zembrak::PreferencesController prefs(settings, credentials);
    const zembrak::CaptureSettings capture = zembrak::ReadCaptureSettings(prefs);
    prefs.cameraObjHandle();
    prefs.cameraName();
    prefs.amazonS3SharedKey();
    prefs.amazonS3SecretKey();
    prefs.networkCameraForTool();
    prefs.validateSavedCaptureValues();
    prefs.validateSavedUploadValues();
    zembrak::PreferencesController::getNameFromPattern(capture.imageNamePat, QStringLiteral("pic"),
                                                       QStringLiteral("2026-12-22_11-27-25"), QStringLiteral("jpg"));
    prefs.saveCameraObjHandle(prefs.cameraObjHandle() + 1);
    return 0;
}
