#pragma once
// For the preferences window tests: a real MyController with its main window (offscreen), an isolated settings
// file and credential file in a temporary folder, alerts answered from a script, and the stand-in tools of
// ToolStandIns.h.

#include "MainWindowProbe.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"
#include "ToolStandIns.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "tools/CommandLineController.h"
#include "windows/MessageBoxAlertPresenter.h"
#include "windows/MyController.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace windowtest {
// A MyController on an isolated settings store. Settings are written with `preset` before start(), which loads
// the main window; the first-run notice is marked as shown unless the test wants it.
class AppHarness {
public:
    testsupport::TempDir dir{"zembrak-window"};
    std::string saveDir = dir / "save";
    QSettings settings{QString::fromStdString(dir / "config/Zembrak.ini"), QSettings::IniFormat};
    zembrak::FileCredentialStore credentials{QString::fromStdString(dir / "config/azs3secretkey")};
    zembrak::ModalRunState modalState;
    ScriptedAlerts alerts;
    std::function<std::shared_ptr<zembrak::AmazonS3UploadCommandLineController>()> makeUploadClient;
    std::function<std::shared_ptr<zembrak::DSLRCommandLineController>()> makeCameraClient;
    std::unique_ptr<zembrak::CaptureEngine> engine;
    std::unique_ptr<zembrak::MyController> controller;
    bool ended = false;

    explicit AppHarness(bool firstRunDone = true) {
        mkdir(saveDir.c_str(), 0700);
        preset(zembrak::prefkeys::kSaveDir, QString::fromStdString(saveDir));
        if (firstRunDone)
            preset(zembrak::prefkeys::kFirstRun, 1);
    }
    ~AppHarness() {
        controller.reset();
        engine.reset();
        // Let the runs still in flight finish, so no child outlives its folder.
        QTest::qWait(0);
    }

    void preset(const char* key, const QVariant& value) {
        settings.setValue(QString::fromLatin1(key), value);
        settings.sync();
    }
    // Valid upload settings for `bucket`, with the secret in the credential file.
    void presetUpload(const QString& remotePath = QStringLiteral("/pics"), bool deleteAfter = false) {
        preset(zembrak::prefkeys::kAmazonS3Bucket, QStringLiteral("zembrak-test"));
        preset(zembrak::prefkeys::kAmazonS3RemotePath, remotePath);
        preset(zembrak::prefkeys::kAmazonS3SharedKey, QStringLiteral("AKIDTEST"));
        preset(zembrak::prefkeys::kAmazonS3DeleteAfter, deleteAfter ? 1 : 0);
        QString reason;
        credentials.store(QStringLiteral("secret/key+test"), reason);
    }

    void start() {
        engine = std::make_unique<zembrak::CaptureEngine>(
            zembrak::CaptureEngineSeams{settings, credentials, modalState, alerts, makeUploadClient, makeCameraClient});
        controller = std::make_unique<zembrak::MyController>(
            *engine, zembrak::MyControllerSeams{modalState, alerts, [this] { ended = true; }});
        controller->loadMainWindow();
    }

    template <typename T> T* child(const char* name) const {
        return testsupport::MainWindowChild<T>(*controller, name);
    }
    QAbstractButton* uploadButton() const { return child<QAbstractButton>("mUploadButton"); }
    QLabel* uploadLabel() const { return child<QLabel>("mUploadLabel"); }
    QString logText() const { return testsupport::MainWindowLogText(*controller); }
    // The log's entries without their dates, in order.
    QStringList logEntries() const { return testsupport::MainWindowLogEntries(*controller); }
    void switchUploadOn() {
        uploadButton()->setChecked(true);
        controller->onUploadButton(uploadButton());
    }
};

} // namespace windowtest
