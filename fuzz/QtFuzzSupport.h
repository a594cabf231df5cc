#pragma once
// What the fuzz targets of the app's readers share: the Qt application they need, quiet, and a credential store
// that holds nothing.

#include "CredentialStore.h"

#include <QCoreApplication>
#include <QLoggingCategory>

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

} // namespace zembrak_fuzz
