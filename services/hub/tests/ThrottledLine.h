// A line between a client and the service's HTTP port for tests, of which the test holds the
// pace of uploads and which it can take down and bring back.
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/socket.h>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

namespace qv::hub::testing {

// The line between the program and the service's HTTP port: what an upload sends (a PUT's
// bytes, head and all) goes on only as far as the test grants, and answers come back at once.
// It can drop out: new connections are refused, and those already made stall, the way the
// test asks (DropOut), until it is back; or stall, new connections taken and stalling too; or
// cut the uploads under way. It runs on a thread of its own, so that a client that
// waits for an answer on the test's thread is answered.
class ThrottledLine {
public:
    // What a drop-out does to the connections already made.
    enum class DropOut {
        Sending,     // what the client sends waits; the service's answers still come back
        Both,        // nothing passes either way; once the line is back, what the service said
                     // meanwhile arrives, and its close after it
        Unanswered,  // nothing passes either way; once the line is back, a connection the service
                     // ended meanwhile is reset, its answer lost
        Stalled,     // as Both, but the line never closes: new connections are taken and stall too
    };

    explicit ThrottledLine(quint16 servicePort) : servicePort_(servicePort)
    {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        onLine([this] {
            server_ = std::make_unique<QTcpServer>();
            EXPECT_TRUE(server_->listen(QHostAddress::LocalHost));
            port_ = server_->serverPort();
            QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
                while (QTcpSocket* client = server_->nextPendingConnection())
                    link(client);
            });
        });
    }
    ~ThrottledLine()
    {
        onLine([this] {
            // Its sockets go before the server that owns the clients': nothing they say reaches
            // a link that is gone.
            for (auto& link : links_) {
                link->service->disconnect();
                if (link->client) {
                    link->client->disconnect();
                    link->client->abort();
                }
                link->service->abort();
            }
            links_.clear();
            server_.reset();
        });
        thread_.quit();
        thread_.wait();
        delete context_;
    }
    ThrottledLine(const ThrottledLine&) = delete;
    ThrottledLine& operator=(const ThrottledLine&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)); }
    // Lets each upload under way send `bytes` more.
    void grant(qint64 bytes)
    {
        onLine([this, bytes] {
            for (auto& link : links_)
                if (link->put) {
                    link->allowance += bytes;
                    pump(*link);
                }
        });
    }
    // Whether every upload under way has sent what it was granted, or was answered; or the line
    // is down.
    bool settled()
    {
        bool settled = false;
        onLine([&] {
            settled = isDown_ || std::all_of(links_.begin(), links_.end(), [](const auto& link) {
                          return !link->put || !link->client || link->allowance == 0 || link->answered;
                      });
        });
        return settled;
    }
    void down(DropOut dropOut = DropOut::Sending)
    {
        onLine([this, dropOut] {
            isDown_ = true;
            dropOut_ = dropOut;
            if (dropOut != DropOut::Stalled)
                server_->close();
        });
    }
    void up()
    {
        onLine([this] {
            for (auto& link : links_)
                passOn(*link, true);
            isDown_ = false;
            if (!server_->isListening()) {
                EXPECT_TRUE(server_->listen(QHostAddress::LocalHost, port_));
            }
            for (auto& link : links_)
                pump(*link);
        });
    }
    // While the line is down both ways: the connections the service ended meanwhile get what the
    // line kept of them (their answer and close, or a reset), as they do once the line carries
    // again for a moment; new connections are still refused, and the others still stall.
    void passOnEnded()
    {
        onLine([this] {
            for (auto& link : links_)
                passOn(*link, false);
        });
    }
    // Cuts every upload under way: its client's connection is reset, as a line that goes away
    // and comes back leaves it, and the service's closed.
    void cut()
    {
        onLine([this] {
            for (auto& link : links_)
                if (link->put && link->client) {
                    reset(*link->client);
                    link->service->abort();
                }
        });
    }
    int uploads() const { return uploads_; }
    // The bytes of uploads the line has let through, heads included.
    qint64 uploadBytes() const { return uploadBytes_; }
    // Whether the service has ended an upload since the line went down both ways.
    bool uploadEndedUnheard()
    {
        bool ended = false;
        onLine([&] {
            ended = std::any_of(links_.begin(), links_.end(),
                                [](const auto& link) { return link->put && link->serviceEnded && link->client; });
        });
        return ended;
    }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> service;
        bool decided = false;  // whether it carries an upload is known
        bool put = false;
        bool answered = false;
        qint64 allowance = 0;
        // While the line is down both ways: what the service said, and whether it closed.
        QByteArray heldAnswer;
        bool serviceEnded = false;
    };

    bool downBothWays() const { return isDown_ && dropOut_ != DropOut::Sending; }

    // What the line kept of a connection while it was down both ways: of one the service ended,
    // or of every one with `all`.
    void passOn(Link& link, bool all)
    {
        if (!link.client || !(link.serviceEnded || all))
            return;
        const bool ended = std::exchange(link.serviceEnded, false);
        if (ended && dropOut_ == DropOut::Unanswered)
            return reset(*link.client);
        if (!link.heldAnswer.isEmpty())
            link.client->write(std::exchange(link.heldAnswer, {}));
        if (ended)
            link.client->disconnectFromHost();
    }

    // Ends the client's connection with a reset, as a line that comes back to a connection its
    // far end has closed does.
    static void reset(QTcpSocket& client)
    {
        const linger abortive{1, 0};
        ::setsockopt(static_cast<int>(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        client.abort();
    }

    // Runs `task` on the line's thread and waits for it.
    void onLine(const std::function<void()>& task) { QMetaObject::invokeMethod(context_, task, Qt::BlockingQueuedConnection); }

    void link(QTcpSocket* client)
    {
        auto link = std::make_unique<Link>();
        Link* raw = link.get();
        raw->client = client;
        raw->service = std::make_unique<QTcpSocket>();
        raw->service->connectToHost(QHostAddress::LocalHost, servicePort_);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, raw] { pump(*raw); });
        QObject::connect(raw->service.get(), &QTcpSocket::connected, raw->service.get(), [this, raw] { pump(*raw); });
        QObject::connect(raw->service.get(), &QTcpSocket::readyRead, raw->service.get(), [this, raw] {
            raw->answered = true;
            if (downBothWays())
                raw->heldAnswer += raw->service->readAll();
            else if (raw->client)
                raw->client->write(raw->service->readAll());
        });
        QObject::connect(raw->service.get(), &QTcpSocket::disconnected, raw->service.get(), [this, raw] {
            if (downBothWays())
                raw->serviceEnded = true;
            else if (raw->client)
                raw->client->disconnectFromHost();
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, [raw] { raw->service->disconnectFromHost(); });
        links_.push_back(std::move(link));
    }
    void pump(Link& link)
    {
        if (!link.client || link.service->state() != QAbstractSocket::ConnectedState || isDown_)
            return;
        if (!link.decided && link.client->bytesAvailable() >= 4) {
            link.decided = true;
            link.put = link.client->peek(4) == "PUT ";
            uploads_ += link.put;
        }
        if (!link.decided)
            return;
        const qint64 bytes = link.put ? std::min(link.allowance, link.client->bytesAvailable()) : link.client->bytesAvailable();
        if (bytes <= 0)
            return;
        link.service->write(link.client->read(bytes));
        link.service->flush();
        if (link.put) {
            link.allowance -= bytes;
            uploadBytes_ += bytes;
        }
    }

    const quint16 servicePort_;
    QThread thread_;
    QObject* context_ = nullptr;
    // The line's thread's alone, but for the port, set before the constructor returns.
    quint16 port_ = 0;
    std::unique_ptr<QTcpServer> server_;
    bool isDown_ = false;
    DropOut dropOut_ = DropOut::Sending;
    std::atomic<int> uploads_ = 0;
    std::atomic<qint64> uploadBytes_ = 0;
    std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace qv::hub::testing
