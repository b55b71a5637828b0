/*
 * Tracks which account was handed the upload address of each file. Each entry is kept in the tree
 * under upload_accounts and in three indexes that forget keeps in step: entries_ by file,
 * byAccount_ by account and byTime_ ordered by hand time. The constructor rebuilds them from the
 * tree. hold refreshes an entry or adds one, refusing accounts at maxPerAccount_. An entry leaves
 * once kKeepMs has passed since it was handed, or once the file's record names its holder. A true
 * answer from serviceWrite is taken here as a failed write.
 */
#include "services/hub/UploadHolders.h"

#include "platform/foundation/Log.h"
#include "services/hub/AccessRules.h"

#include <algorithm>
#include <vector>

namespace qv::hub {

namespace {

DatabaseValue entryValue(const std::string& uid, std::int64_t handedAt)
{
    return DatabaseValue::object({{"account", uid}, {"handed", handedAt}});
}

}  // namespace

UploadHolders::UploadHolders(HubServer& server, int maxPerAccount) : server_(server), maxPerAccount_(maxPerAccount)
{
    const std::int64_t now = server_.database().now();
    const DatabaseValue tree = server_.database().root();
    const DatabaseValue held = tree.child("upload_accounts");
    std::vector<std::string> untimed;
    for (const auto entry : held.children()) {
        const std::string& file = entry.key;
        const std::string uid = uploadHolder(tree, file);
        if (uid.empty())
            continue;
        const DatabaseValue handed = entry.value.child("handed");
        // A time in the future is clamped to now. A missing one becomes now and is written back
        // below, so every entry still expires kKeepMs after it was handed.
        const std::int64_t handedAt = handed.isInt() ? std::min(handed.toInt(), now) : now;
        if (!handed.isInt())
            untimed.push_back(file);
        entries_[file] = {uid, handedAt};
        byAccount_[uid].insert(file);
        byTime_.insert({handedAt, file});
    }
    for (const std::string& file : untimed)
        if (server_.serviceWrite(path(file), entryValue(entries_.at(file).uid, now)))
            logWarning("service: the time of the upload holder of " + file + " could not be kept");
}

std::optional<HttpResponse> UploadHolders::hold(const std::string& file, const std::string& uid)
{
    const std::int64_t now = server_.database().now();
    forgetExpired(now);
    if (auto found = entries_.find(file); found != entries_.end()) {
        // Asked again: its upload may come until the new address expires.
        if (server_.serviceWrite(path(file) + "/handed", now))
            return HttpResponse::error(500, "storage_failed", "The upload could not be recorded; try again.");
        // byTime_ is keyed by the pair of time and file, so the old time must be erased before it
        // is replaced.
        byTime_.erase({found->second.handedAt, file});
        found->second.handedAt = now;
        byTime_.insert({now, file});
        return std::nullopt;
    }
    auto& own = byAccount_[uid];
    // At the limit, entries whose record already names this account are dropped first, since they
    // no longer hold a slot.
    if (static_cast<int>(own.size()) >= maxPerAccount_) {
        std::vector<std::string> done;
        for (const std::string& held : own)
            if (recorded(held, entries_.at(held)))
                done.push_back(held);
        for (const std::string& held : done)
            forget(held);
    }
    auto& remaining = byAccount_[uid];
    if (static_cast<int>(remaining.size()) >= maxPerAccount_) {
        std::int64_t oldest = now;
        for (const std::string& held : remaining)
            oldest = std::min(oldest, entries_.at(held).handedAt);
        // Rounds up to whole seconds. If the oldest address has 1500 ms left, (1500 + 999) / 1000
        // gives 2 seconds, and never less than 1.
        const std::int64_t waitSeconds = std::max<std::int64_t>(1, (oldest + kKeepMs - now + 999) / 1000);
        HttpResponse refused = HttpResponse::error(
            429, "too_many_uploads",
            QStringLiteral("This account holds the upload addresses of %1 files whose records are not written, as many "
                           "as one account may. Write their records, or try again later.").arg(maxPerAccount_));
        refused.headers["Retry-After"] = QByteArray::number(waitSeconds);
        return refused;
    }
    // The tree is written before the indexes, so a refused write leaves memory unchanged.
    if (server_.serviceWrite(path(file), entryValue(uid, now)))
        return HttpResponse::error(500, "storage_failed", "The upload could not be recorded; try again.");
    entries_[file] = {uid, now};
    remaining.insert(file);
    byTime_.insert({now, file});
    return std::nullopt;
}

void UploadHolders::forgetSettled()
{
    forgetExpired(server_.database().now());
    std::vector<std::string> done;
    for (const auto& [file, entry] : entries_)
        if (recorded(file, entry))
            done.push_back(file);
    for (const std::string& file : done)
        forget(file);
}

void UploadHolders::forgetExpired(std::int64_t now)
{
    // byTime_ runs oldest first, so the loop stops at the first entry still inside kKeepMs.
    while (!byTime_.empty() && now - byTime_.begin()->first >= kKeepMs) {
        // A copy: forgetting the file takes its name out of byTime_.
        const std::string file = byTime_.begin()->second;
        forget(file);
    }
}

bool UploadHolders::recorded(const std::string& file, const Entry& entry) const
{
    // A record naming another account leaves the entry be: the upload is still the holder's.
    return server_.database().value("files/" + file).child("owner").toString() == entry.uid;
}

void UploadHolders::forget(const std::string& file)
{
    auto found = entries_.find(file);
    if (found == entries_.end())
        return;
    // A failed removal is only logged. The entry is forgotten in memory anyway, so it does not
    // block the account's limit.
    if (server_.serviceWrite(path(file), DatabaseValue()))
        logWarning("service: the upload holder of " + file + " could not be removed from the tree");
    byTime_.erase({found->second.handedAt, file});
    if (auto account = byAccount_.find(found->second.uid); account != byAccount_.end()) {
        account->second.erase(file);
        if (account->second.empty())
            byAccount_.erase(account);
    }
    entries_.erase(found);
}

}  // namespace qv::hub
