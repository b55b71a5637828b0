/*
 * Turns a subscribe request body into a compact JSON answer and an HTTP status. It parses the
 * body, logs it, checks the key and then the email, and stores the subscription first in the
 * optional file and then in memory. The reply holds the email, a short hash id and a running
 * count. requests_ and subscriptions_ share one mutex, which answer() holds from the logging
 * through to the reply.
 */
#include "services/mailinglist/SubscriptionBook.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace qv {
namespace {

// Every error answer has this one shape; its HTTP status stays the 500 that answer() sets first.
QByteArray errorBody(int code, const char* name, const QString& message)
{
    const QJsonObject error{{"status", "error"}, {"code", code}, {"name", name}, {"error", message}};
    return QJsonDocument(error).toJson(QJsonDocument::Compact);
}

}  // namespace

SubscriptionBook::SubscriptionBook(QString apiKey, QString file) : apiKey_(std::move(apiKey)), file_(std::move(file)) {}

QByteArray SubscriptionBook::answer(const QByteArray& body, int& status)
{
    // Each early return leaves 500; only the path that stores the subscription sets 200.
    status = 500;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject())
        return errorBody(-100, "ValidationError", QStringLiteral("The request is not a JSON object"));
    const QJsonObject params = document.object();
    // The lock is taken only after parsing, so a body that is not a JSON object is never added to
    // requests_.
    std::lock_guard lock(mutex_);
    requests_.push_back(params);
    const QString key = params.value("apikey").toString();
    // A request with an empty key is always refused; when apiKey_ is empty, any non-empty key
    // passes.
    if (key.isEmpty() || (!apiKey_.isEmpty() && key != apiKey_))
        return errorBody(104, "Invalid_ApiKey", QStringLiteral("Invalid API key: %1").arg(key));
    const QString email = params.value("email").toObject().value("email").toString().trimmed();
    // The check runs on the trimmed address: "a@b@c" has two '@' and is refused, as is anything
    // over 254 characters.
    if (email.count('@') != 1 || email.size() > 254)
        return errorBody(-100, "ValidationError", QStringLiteral("An email address must contain a single @"));
    const QJsonObject merge = params.value("merge_vars").toObject();
    const Subscription subscription{params.value("id").toString(), email, merge.value("FNAME").toString().left(100),
                                    merge.value("LNAME").toString().left(100)};
    // The file is written before memory, so a failed write leaves subscriptions_ unchanged and the
    // two stay in step.
    if (!record(subscription))
        return errorBody(-99, "Unknown_Exception", QStringLiteral("The subscription could not be stored"));
    subscriptions_.push_back(subscription);
    status = 200;
    // The first 10 hex digits of the MD5 of the lower-cased email, so "A@x" and "a@x" get the same
    // euid; leid is the count after the push, so the first subscription gets 1.
    const QString euid = QString::fromLatin1(
        QCryptographicHash::hash(email.toLower().toUtf8(), QCryptographicHash::Md5).toHex().left(10));
    const QJsonObject reply{{"email", email}, {"euid", euid}, {"leid", qint64(subscriptions_.size())}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

bool SubscriptionBook::record(const Subscription& subscription)
{
    // With no file, every subscription counts as recorded.
    if (file_.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QFile file(file_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QJsonObject line{{"list", subscription.listId},
                           {"email", subscription.email},
                           {"first_name", subscription.firstName},
                           {"last_name", subscription.lastName},
                           {"subscribed", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // A short write or a failed flush counts as failure, and the caller then answers -99.
    return file.write(text) == text.size() && file.flush();
}

std::vector<SubscriptionBook::Subscription> SubscriptionBook::subscriptions() const
{
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

std::vector<QJsonObject> SubscriptionBook::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace qv
