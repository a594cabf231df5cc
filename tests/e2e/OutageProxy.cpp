/*
 * Each accepted client is paired with a new upstream socket, and signal handlers copy bytes both
 * ways until one side ends, which closes both. The listener stays open throughout; mDown alone
 * decides whether a new connection is relayed or reset.
 */
#include "OutageProxy.h"

OutageProxy::OutageProxy(QString upstreamHost, quint16 upstreamPort, QObject* parent)
    : QObject(parent), mUpstreamHost(std::move(upstreamHost)), mUpstreamPort(upstreamPort) {
    connect(&mServer, &QTcpServer::newConnection, this, &OutageProxy::onNewConnection);
}

OutageProxy::~OutageProxy() {
    down();
}

bool OutageProxy::up(quint16 port) {
    mDown = false;
    // Once listening, a later call only clears mDown and ignores its port argument.
    if (mServer.isListening())
        return true;
    if (!mServer.listen(QHostAddress::LocalHost, port))
        return false;
    mPort = mServer.serverPort();
    return true;
}

void OutageProxy::down() {
    mDown = true;
    // abort() can emit disconnected and run closeBoth inside this loop; closeBoth defers deletion
    // and leaves mSockets alone, so the iteration stays valid.
    for (auto& socket : mSockets)
        if (socket)
            socket->abort();
    mSockets.clear();
}

void OutageProxy::onNewConnection() {
    while (QTcpSocket* client = mServer.nextPendingConnection()) {
        if (mDown) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++mConnectionsSeen;
        auto* upstream = new QTcpSocket(this);
        client->setParent(this);
        mSockets.emplace_back(client);
        mSockets.emplace_back(upstream);
        // Bytes that arrive from the client before the upstream connection stands are written once it does.
        connect(upstream, &QTcpSocket::connected, upstream, [client, upstream] {
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        // Until upstream connects, the bytes stay in client's buffer for the handler above.
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // Closing one socket can trigger this again for the other, hence the guarded pointers.
        // Upstream's last bytes are queued before disconnectFromHost(), which waits for pending
        // writes.
        auto closeBoth = [client = QPointer<QTcpSocket>(client), upstream = QPointer<QTcpSocket>(upstream)] {
            if (client && upstream && client->state() != QAbstractSocket::UnconnectedState)
                client->write(upstream->readAll());
            if (client) {
                client->disconnectFromHost();
                client->deleteLater();
            }
            if (upstream) {
                upstream->disconnectFromHost();
                upstream->deleteLater();
            }
        };
        connect(client, &QTcpSocket::disconnected, this, closeBoth);
        connect(upstream, &QTcpSocket::disconnected, this, closeBoth);
        // A refused connection never emits disconnected, so without this the client would stay
        // open.
        connect(upstream, &QTcpSocket::errorOccurred, this, closeBoth);
        upstream->connectToHost(mUpstreamHost, mUpstreamPort);
    }
}
