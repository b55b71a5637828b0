/*
 * Adds minutes to an account's balance through a route that only a holder of the operator code may
 * use. The constructor derives the code once from the key in the data folder and mounts the route.
 * Each request is checked in this order: the code, then the minutes, then the account. Only then
 * is the balance at users/<uid>/mins_bal read, added to and written back through the server.
 */
#include "services/hub/MinuteGrants.h"

#include "platform/foundation/Log.h"
#include "services/hub/AccountVerification.h"
#include "services/hub/HubServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace qv::hub {

MinuteGrants::MinuteGrants(HubServer& server, const std::filesystem::path& dataFolder)
    : server_(server), code_(dataFolder.empty() ? QByteArray() : operatorCode(dataFolder))
{
    // The handler sees the header name in lower case, so the request's "Authorization" header is
    // looked up as "authorization".
    server_.router().add("POST", "/operator/grant-minutes", [this](const HttpRequest& request) {
        const auto given = request.headers.find("authorization");
        const QByteArray expected = "Operator " + code_;
        // With no code (no data folder, or no key in it) every request gets 403 whatever its
        // header carries. Otherwise the whole header, including its "Operator " prefix, must equal
        // the expected text as judged by sameCode.
        if (code_.isEmpty() || given == request.headers.end() || !AccountVerification::sameCode(given->second, expected))
            return HttpResponse::error(403, "not_operator", "Only the operator of this service may grant minutes.");
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QJsonValue minutes = body.value("minutes");
        const double count = minutes.toDouble(0);
        // Only whole numbers from 1 to kMaxGrant pass. A missing or text value fails isDouble, and
        // 2.5 cuts down to 2, which differs from 2.5 and is refused.
        if (!minutes.isDouble() || count < 1 || count > kMaxGrant || count != static_cast<double>(static_cast<std::int64_t>(count)))
            return HttpResponse::error(400, "invalid_minutes", QStringLiteral("The minutes must be a whole number from 1 to %1.").arg(kMaxGrant));
        const QString email = body.value("email").toString();
        const std::optional<User> account = server_.accounts().accountByEmail(email.toStdString());
        if (!account)
            return HttpResponse::error(404, "unknown_account", "There is no account with the e-mail address " + email + ".");
        const std::string balancePath = "users/" + account->uid + "/mins_bal";
        const DatabaseValue current = server_.database().value(balancePath);
        // A balance that is missing or not an integer counts as 0, so a first grant of 30 minutes
        // leaves a balance of 30.
        const std::int64_t balance = (current.isInt() ? current.toInt() : 0) + static_cast<std::int64_t>(count);
        if (auto error = server_.serviceWrite(balancePath, DatabaseValue(balance)))
            return HttpResponse::error(500, "storage_failed", QString::fromStdString(error->message));
        logInfo("service: " + std::to_string(static_cast<std::int64_t>(count)) + " minutes granted to " + account->email);
        QJsonObject answer{{"email", QString::fromStdString(account->email)}, {"mins_bal", static_cast<double>(balance)}};
        return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    });
}

QByteArray MinuteGrants::operatorCode(const std::filesystem::path& dataFolder)
{
    const QByteArray key = AccountVerification::key(dataFolder, false);
    if (key.isEmpty())
        return {};
    // The code is the HMAC-SHA256 of the word "operator" under the key, written as 64 hex
    // characters. An empty key gives no code, which refuses every grant.
    return QMessageAuthenticationCode::hash("operator", key, QCryptographicHash::Sha256).toHex();
}

}  // namespace qv::hub
