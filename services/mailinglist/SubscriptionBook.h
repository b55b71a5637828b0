// The subscriptions of the mailing-list API's "lists/subscribe", version 2.0: it answers a
// request body as the mailing-list service does and keeps what it accepted, in memory and, when
// given a file, one JSON line per subscription appended to it for the operator to read. Safe to
// use from several threads.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <vector>

namespace qv {

class SubscriptionBook {
public:
    struct Subscription {
        QString listId;
        QString email;
        QString firstName;
        QString lastName;
    };

    // Requests must carry `apiKey`; an empty key accepts any. `file`, when not empty, receives
    // every subscription accepted.
    explicit SubscriptionBook(QString apiKey = {}, QString file = {});

    // The answer's body to a request body; `status` gets its HTTP status.
    QByteArray answer(const QByteArray& body, int& status);

    std::vector<Subscription> subscriptions() const;
    // Every request body received, in order.
    std::vector<QJsonObject> requests() const;

private:
    bool record(const Subscription& subscription);

    QString apiKey_;
    QString file_;
    mutable std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
    std::vector<QJsonObject> requests_;
};

}  // namespace qv
