// The newsletter list the program's sign-up box subscribes to, answered in the mailing-list API's
// form: `POST /2.0/lists/subscribe` and `POST /2.0/lists/unsubscribe`. A request carries the
// sign-in token of an account as `token`, and only that account's own address may be subscribed
// or unsubscribed; the API key is not checked, as every copy of the program holds the same one.
// The list keeps one line per address in `<dataFolder>/newsletter/subscriptions.jsonl`, for the
// operator to read: a new subscription of the same address replaces its line, and an unsubscribe
// or a closed account removes it. Bodies are small; the requests taken are counted against their
// address, and nothing of a refused request is kept or counted. Safe from any thread.
#pragma once

#include "services/hub/HttpRouter.h"
#include "services/hub/SignUpLimit.h"

#include <QJsonObject>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace qv::hub {

class HubServer;

class NewsletterList {
public:
    // The largest body the routes read (bytes): the form's fields, two names of 100 characters
    // and a token, with room to spare.
    static constexpr qint64 kMaxBodyBytes = 8 << 10;
    // Requests one address may have taken in an hour; refused ones do not count.
    static constexpr int kRequestsPerAddressPerHour = 20;
    // Characters kept of each name.
    static constexpr int kLongestName = 100;

    // Mounts the routes on the server's router and reads the list kept in `dataFolder` (none
    // without a folder).
    NewsletterList(HubServer& server, std::filesystem::path dataFolder);

    // Takes the address `email` off the list, if it is on it; false when the file could not be
    // written.
    bool remove(const std::string& email);
    // The addresses on the list and their lines, by address in lower case.
    std::map<std::string, QJsonObject> lines() const;

private:
    HttpResponse answer(bool subscribe, const HttpRequest& request);
    // The answer once the address may ask: what it changes on the list, or why nothing.
    HttpResponse take(bool subscribe, const HttpRequest& request);
    // Writes the list whole, one line an address; an error text, empty on success.
    std::string saveLocked() const;

    HubServer& server_;
    std::filesystem::path file_;
    SignUpLimit requests_{kRequestsPerAddressPerHour};
    mutable std::mutex mutex_;
    std::map<std::string, QJsonObject> lines_;
};

}  // namespace qv::hub
