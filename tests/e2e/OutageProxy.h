#pragma once
// A TCP relay on a loopback port in front of the local S3 gateway, for the end-to-end test. Taking it down
// refuses new connections and cuts the open ones, as a stopped gateway would; bringing it up again on the same
// port lets the app's next upload through. The shared gateway itself keeps running for the other tests.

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

    // Listens on `port` (0: a free one, kept for later restarts). False when the port cannot be had.
    bool up(quint16 port = 0);
    // Stops listening and cuts every open relay.
    void down();
    bool isUp() const { return mServer.isListening(); }
    quint16 port() const { return mPort; }
    int connectionsSeen() const { return mConnectionsSeen; }

private:
    void onNewConnection();

    QString mUpstreamHost;
    quint16 mUpstreamPort;
    quint16 mPort = 0;
    int mConnectionsSeen = 0;
    QTcpServer mServer;
    std::vector<QPointer<QTcpSocket>> mSockets;
};
