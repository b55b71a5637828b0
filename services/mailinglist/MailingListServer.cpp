/*
 * Serves the subscribe endpoint over HTTP on loopback. Each POST body goes to the
 * SubscriptionBook, and its answer and status become the response. start() binds a free port and
 * runs the listen loop on a thread of its own, which the destructor stops and joins.
 */
#include "services/mailinglist/MailingListServer.h"

#include <httplib.h>

namespace qv {

MailingListServer::MailingListServer(QString apiKey) : book_(std::move(apiKey)), server_(std::make_unique<httplib::Server>())
{
    server_->Post("/2.0/lists/subscribe", [this](const httplib::Request& request, httplib::Response& response) {
        // Only a starting value: answer() sets status itself on every path.
        int status = 200;
        const QByteArray body = book_.answer(QByteArray::fromStdString(request.body), status);
        response.status = status;
        response.set_content(body.toStdString(), "application/json");
    });
}

MailingListServer::~MailingListServer()
{
    // listen_after_bind blocks until stop(), so stopping must come before the join or the join
    // would wait forever.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

bool MailingListServer::start()
{
    // httplib gives the port it chose, or -1 when no port could be bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; waiting for the loop makes a later stop() reach it.
    while (!server_->is_running())
        std::this_thread::yield();
    return true;
}

QString MailingListServer::apiAddressTemplate() const
{
    return QStringLiteral("http://127.0.0.1:%1/2.0/").arg(port_);
}

std::vector<MailingListServer::Subscription> MailingListServer::subscriptions() const
{
    return book_.subscriptions();
}

std::vector<QJsonObject> MailingListServer::requests() const
{
    return book_.requests();
}

}  // namespace qv
