#pragma once
// A TCP relay on a loopback port in front of the local S3 gateway, for the end-to-end test. Taking it down
// cuts the open connections and resets each new one at once, as a stopped gateway would; bringing it up again lets
// the app's next upload through. The port stays its own throughout (it keeps listening while down), so another
// process on the machine cannot take it in between. The shared gateway itself keeps running for the other tests.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

class OutageProxy : public QObject {
    Q_OBJECT
public:
    OutageProxy(QString upstreamHost, quint16 upstreamPort, QObject* parent = nullptr);
    ~OutageProxy() override;

    // Relays again; the first call listens on `port` (0: a free one). False when the port cannot be had.
    bool up(quint16 port = 0);
    // Cuts every open relay and resets new connections until up() is called.
    void down();
    bool isUp() const { return mServer.isListening() && !mDown; }
    quint16 port() const { return mPort; }
    int connectionsSeen() const { return mConnectionsSeen; }

private:
    void onNewConnection();

    QString mUpstreamHost;
    quint16 mUpstreamPort;
    quint16 mPort = 0;
    int mConnectionsSeen = 0;
    bool mDown = false;
    QTcpServer mServer;
    std::vector<QPointer<QTcpSocket>> mSockets;
};
