// Zembrak: makes the real adapters (settings file, credential store, message boxes), loads the main window
// and runs the event loop until the main window closes.

#include "Alerts.h"
#include "CredentialStore.h"
#include "MyController.h"
#include "PreferencesController.h"
#include "SystemLog.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    zembrak::InstallSystemLog();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zembrak"));
    QApplication::setOrganizationName(QStringLiteral("Zembrak"));
    QApplication::setDesktopFileName(QStringLiteral("zembrak"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("zembrak"), QIcon(QStringLiteral(":/icons/zembrak.png"))));
    // The main window's close ends the app, asked first while a picture is on its way; other windows closing
    // never does.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<QSettings> settings = zembrak::MakeUserSettingsStore();
    std::unique_ptr<zembrak::CredentialStore> credentials =
        zembrak::MakeUserCredentialStore(zembrak::SettingsFolder(*settings));
    zembrak::ModalRunState modalState;
    zembrak::MessageBoxAlertPresenter alerts(modalState);

    zembrak::MyController controller(
        {*settings, *credentials, modalState, alerts, [] { QCoreApplication::quit(); }, {}, {}});
    controller.loadMainWindow();
    controller.mainWindow()->show();
    return QApplication::exec();
}
