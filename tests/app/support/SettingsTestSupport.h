#pragma once
// Shared pieces of the settings tests: an isolated settings store in a temporary folder (HOME pointed there too,
// so "~" never means the real home), and an in-memory credential store whose availability a test switches.

#include "TestSupport.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"

#include <QSettings>
#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>

namespace apptest {

using zembrak::CredentialStatus;
using zembrak::CredentialStore;
using zembrak::PreferencesController;

// A text as ctest shows it in a case name: printable ASCII as it is, every other byte as \xNN.
inline std::string Printable(const QString& text) {
    static const char hex[] = "0123456789abcdef";
    if (text.isEmpty())
        return "(empty)";
    std::string out;
    for (char ch : text.toStdString()) {
        const auto b = static_cast<unsigned char>(ch);
        if (b > 0x20 && b < 0x7f && b != '\\' && b != '"' && b != ';') {
            out += ch;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out.size() > 40 ? out.substr(0, 40) + "...(" + std::to_string(text.size()) + " characters)" : out;
}

// Lets gtest print QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<QString> secret;
    bool available = true;
    int stores = 0;

    CredentialStatus lookup(QString& outSecret, QString& outReason) override {
        if (!available)
            return unavailable(outReason);
        if (!secret)
            return CredentialStatus::NotFound;
        outSecret = *secret;
        return CredentialStatus::Ok;
    }
    CredentialStatus store(const QString& value, QString& outReason) override {
        if (!available)
            return unavailable(outReason);
        ++stores;
        secret = value;
        return CredentialStatus::Ok;
    }
    CredentialStatus remove(QString& outReason) override {
        if (!available)
            return unavailable(outReason);
        secret.reset();
        return CredentialStatus::Ok;
    }

private:
    static CredentialStatus unavailable(QString& outReason) {
        outReason = QStringLiteral("the test keyring is switched off");
        return CredentialStatus::Unavailable;
    }
};

// A settings store of its own per test, reopened by restart() as a later run of the app would.
class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"zembrak-settings"};
    std::string home = dir / "home";
    QString settingsPath = QString::fromStdString(dir / "config/Zembrak/Zembrak.ini");
    std::unique_ptr<QSettings> settings;
    MemoryCredentialStore credentials;
    std::unique_ptr<PreferencesController> prefs;

    void SetUp() override {
        const char* oldHome = getenv("HOME");
        savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
        mkdir(home.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        open();
    }
    void TearDown() override {
        prefs.reset();
        settings.reset();
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }
    void open() {
        settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
        prefs = std::make_unique<PreferencesController>(*settings, credentials);
    }
    void restart() {
        prefs.reset();
        settings.reset();
        open();
    }
    // What the settings file on disk holds.
    std::string settingsFileText() {
        settings->sync();
        const std::string path = settingsPath.toStdString();
        return testsupport::FileExists(path) ? testsupport::ReadFile(path) : std::string();
    }

private:
    std::optional<std::string> savedHome;
};

} // namespace apptest
