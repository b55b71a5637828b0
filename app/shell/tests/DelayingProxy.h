// A service far away, for tests: a TCP proxy on 127.0.0.1 that hands every byte on to a port of
// this machine, and every answer back, a fixed time after it came. It runs on a thread of its
// own, so that a program that holds its own thread still meets the delay and nothing more.
#pragma once

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace qv::shell {

class DelayingProxy {
public:
    // Forwards to 127.0.0.1:`target`, `delayMs` milliseconds each way.
    DelayingProxy(quint16 target, int delayMs) : target_(target), delayMs_(delayMs)
    {
        thread_.start();
        anchor_ = new QObject;
        anchor_->moveToThread(&thread_);
        QMetaObject::invokeMethod(anchor_, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    ~DelayingProxy()
    {
        QMetaObject::invokeMethod(anchor_, [this] { delete anchor_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    quint16 port() const { return port_; }

private:
    // Runs on the proxy's thread.
    void listen()
    {
        auto* server = new QTcpServer(anchor_);
        server->listen(QHostAddress::LocalHost, 0);
        port_ = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
            while (QTcpSocket* client = server->nextPendingConnection()) {
                client->setParent(anchor_);
                auto* upstream = new QTcpSocket(anchor_);
                upstream->connectToHost(QHostAddress::LocalHost, target_);
                relay(client, upstream);
                relay(upstream, client);
            }
        });
    }

    // Hands what `from` receives, and its end, to `to` after the delay, in the order it came.
    void relay(QTcpSocket* from, QTcpSocket* to)
    {
        QObject::connect(from, &QTcpSocket::readyRead, to, [this, from, to] {
            const QByteArray bytes = from->readAll();
            QTimer::singleShot(delayMs_, to, [to, bytes] { to->write(bytes); });
        });
        QObject::connect(from, &QTcpSocket::disconnected, to, [this, to] {
            QTimer::singleShot(delayMs_, to, [to] { to->disconnectFromHost(); });
        });
    }

    quint16 target_;
    int delayMs_;
    quint16 port_ = 0;
    QThread thread_;
    QObject* anchor_ = nullptr;
};

}  // namespace qv::shell
