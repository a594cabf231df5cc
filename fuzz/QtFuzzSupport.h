#pragma once
// What the fuzz targets of the app's readers share: the Qt application they need, quiet, a credential store
// that holds nothing, and the app's side that the readers run in.

#include "capture/PictureNaming.h"
#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>

#include <string>

namespace zembrak_fuzz {

// Makes the process's QCoreApplication, named `name`, with every logging category off: the readers' messages are
// not what is fuzzed, and the system log would only slow each input down. Call once, from LLVMFuzzerInitialize.
inline void StartQuietCoreApplication(const char* name) {
    static int argc = 1;
    static std::string shownName(name);
    static char* argv[] = {shownName.data(), nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

// A credential store without keys: the readers never reach a keyring.
class NoCredentials final : public zembrak::CredentialStore {
public:
    zembrak::CredentialStatus lookup(QString&, QString&) override { return zembrak::CredentialStatus::NotFound; }
    zembrak::CredentialStatus store(const QString&, QString&) override { return zembrak::CredentialStatus::Ok; }
    zembrak::CredentialStatus remove(QString&) override { return zembrak::CredentialStatus::Ok; }
};

// The app's side of a reader: its log and settings, the preferences kept in the settings file `settingsFile`
// (without keys), and the picture naming, with uploading on or off as `uploading` says.
struct AppSide {
    zembrak::ActivityLog log;
    zembrak::CaptureSettings settings;
    NoCredentials credentials;
    QSettings store;
    zembrak::PreferencesController prefs;
    zembrak::PictureNaming naming;
    AppSide(const QString& settingsFile, bool uploading)
        : store(settingsFile, QSettings::IniFormat), prefs(store, credentials),
          naming(settings, log, [uploading] { return uploading; }) {}
};

} // namespace zembrak_fuzz
