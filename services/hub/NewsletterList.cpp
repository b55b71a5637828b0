/*
 * Keeps the newsletter list in memory, keyed by lower-case address, and rewrites its JSON-lines
 * file after every change. The constructor loads the file and mounts the two routes. Each request
 * goes through answer, which counts it against the client's address, and then through take, which
 * checks the sign-in token and the address before changing the map. Changes are made under the
 * mutex. A failed file write puts the map back as it was, and remove does the same for closed
 * accounts.
 */
#include "services/hub/NewsletterList.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TextPrefix.h"
#include "services/hub/HubServer.h"
#include "services/hub/WaitText.h"

#include <QDateTime>
#include <QJsonDocument>

#include <optional>

namespace qv::hub {

NewsletterList::NewsletterList(HubServer& server, std::filesystem::path dataFolder) : server_(server)
{
    if (!dataFolder.empty())
        file_ = dataFolder / "newsletter" / "subscriptions.jsonl";
    // Without a folder, file_ stays empty: nothing is read, and saveLocked then writes nothing, so
    // the list lives only in memory.
    if (const auto text = file_.empty() ? std::nullopt : readFile(file_)) {
        // A file of an earlier version may name an address more than once: its last line stands.
        for (const QByteArray& line : QByteArray::fromStdString(*text).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            // Lines that are not JSON objects or that carry no address are skipped. Keying by
            // lower case makes "Ann@x" and "ann@x" one entry.
            if (const QString email = entry.value("email").toString(); !email.isEmpty())
                lines_[email.toLower().toStdString()] = entry;
        }
    }
    // Off the service's thread: each answer writes the list's file.
    for (const bool subscribe : {true, false})
        server_.router().add("POST", subscribe ? "/2.0/lists/subscribe" : "/2.0/lists/unsubscribe",
                             [this, subscribe](const HttpRequest& request) { return answer(subscribe, request); },
                             HttpRouter::Runs::OffThread, kMaxBodyBytes);
}

HttpResponse NewsletterList::answer(bool subscribe, const HttpRequest& request)
{
    // Only a request taken counts against its address: refused ones, which anyone may send,
    // would otherwise keep an address's signed-in users out.
    const std::string peer = request.peer.toStdString();
    const std::int64_t now = server_.database().now();
    if (const std::int64_t wait = requests_.reserve(peer, now); wait > 0) {
        HttpResponse refused = HttpResponse::error(
            429, "too_many_requests",
            QString::fromStdString("Too many newsletter requests from this address. Try again in " + minutesText(wait) + "."));
        // The wait is in milliseconds, and Retry-After takes whole seconds rounded up, so a wait
        // of 1500 becomes 2.
        refused.headers["Retry-After"] = QByteArray::number((wait + 999) / 1000);
        return refused;
    }
    HttpResponse answer = take(subscribe, request);
    // A refused take hands back its reservation, so only answers of 200 stay counted against the
    // address.
    if (answer.status != 200)
        requests_.cancel(peer, now);
    return answer;
}

HttpResponse NewsletterList::take(bool subscribe, const HttpRequest& request)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return HttpResponse::error(400, "invalid_request", "The request is not a JSON object.");
    const QJsonObject params = document.object();
    // A missing or empty token yields no account, and the request gets 401 before anything else is
    // looked at.
    const std::optional<User> account = server_.accounts().resumeSession(params.value("token").toString().toStdString());
    if (!account)
        return HttpResponse::error(401, "unauthenticated",
                                   "Sign in to subscribe to the newsletter: the request carries no valid sign-in token.");
    // The address sits inside an "email" object of the request. It must match the signed-in
    // account's address, ignoring case.
    const QString email = params.value("email").toObject().value("email").toString().trimmed();
    if (email.compare(QString::fromStdString(account->email), Qt::CaseInsensitive) != 0)
        return HttpResponse::error(403, "permission_denied",
                                   "Only the signed-in account's own address may be subscribed or unsubscribed.");
    const std::string key = email.toLower().toStdString();
    const QJsonObject merge = params.value("merge_vars").toObject();
    // The line stores the account's own spelling of the address, not the request's. The list id
    // and the names are cut to kLongestName characters.
    const QJsonObject line{{"list", textPrefix(params.value("id").toString(), kLongestName)},
                           {"email", QString::fromStdString(account->email)},
                           {"first_name", textPrefix(merge.value("FNAME").toString(), kLongestName)},
                           {"last_name", textPrefix(merge.value("LNAME").toString(), kLongestName)},
                           {"subscribed", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(key);
    // The previous line, or its absence, is copied so that a failed write restores the map
    // exactly.
    const std::optional<QJsonObject> before = found == lines_.end() ? std::nullopt : std::optional(found->second);
    if (subscribe)
        lines_[key] = line;
    else
        lines_.erase(key);
    // The save happens while the mutex is still held, so the file always matches the map that
    // another thread will see next.
    if (const std::string error = saveLocked(); !error.empty()) {
        if (before)
            lines_[key] = *before;
        else
            lines_.erase(key);
        logError("service: the newsletter list could not be written: " + error);
        return HttpResponse::error(503, "storage_failed", "The subscription could not be stored. Try again later.");
    }
    // Unsubscribing an address that is not on the list still rewrites the file and answers
    // complete.
    if (!subscribe)
        return HttpResponse::json(200, R"({"complete":true})");
    const QJsonObject reply{{"email", QString::fromStdString(account->email)}};
    return HttpResponse::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

bool NewsletterList::remove(const std::string& email)
{
    const std::string key = QString::fromStdString(email).toLower().toStdString();
    std::lock_guard lock(mutex_);
    auto found = lines_.find(key);
    // An address that is not on the list needs no write and counts as removed.
    if (found == lines_.end())
        return true;
    const QJsonObject line = found->second;
    lines_.erase(found);
    if (const std::string error = saveLocked(); !error.empty()) {
        lines_[key] = line;
        logError("service: " + email + " could not be taken off the newsletter list: " + error);
        return false;
    }
    return true;
}

std::map<std::string, QJsonObject> NewsletterList::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string NewsletterList::saveLocked() const
{
    if (file_.empty())
        return {};
    QByteArray text;
    for (const auto& [email, line] : lines_)
        text += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // The whole map is written in one replacement. Lines come out in address order, since std::map
    // is sorted, and any error text from replaceFile is handed back as it is.
    return replaceFile(file_, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

}  // namespace qv::hub
