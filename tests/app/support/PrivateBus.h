#pragma once
// A private D-Bus of a test's own: dbus-daemon with a configuration written here (anyone may own any name and
// send anything), stopped at the end. Stand-ins for the desktop's services register on it; the engine is given a
// connection to it in place of the system or session bus.

#include "TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace apptest {

class PrivateBus {
public:
    PrivateBus() {
        const std::string config = dir / "bus.conf";
        testsupport::WriteFile(
            config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:path=" +
                        (dir / "bus") +
                        "</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                        "<allow own=\"*\"/></policy></busconfig>\n");
        mDaemon.setProgram(QStringLiteral("dbus-daemon"));
        mDaemon.setArguments({QStringLiteral("--config-file=") + QString::fromStdString(config),
                              QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        mDaemon.start();
        // The daemon prints its address once it listens.
        while (mDaemon.waitForReadyRead(30000) && !mDaemon.canReadLine()) {
        }
        address = QString::fromUtf8(mDaemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        mDaemon.terminate();
        mDaemon.waitForFinished(30000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // A new connection of its own to the bus, under `name` (the same one again for a name connected before).
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }

    testsupport::TempDir dir{"zembrak-bus"};
    QString address;

private:
    QProcess mDaemon;
};

} // namespace apptest
