/*
 * Answers whether an address's domain is banned, with one mutex guarding the list. Each call first
 * rereads the list file if its modification time or size differs from the last read. It then puts
 * the address's domain through canonicalDomain, as each listed line was, and looks it up.
 */
#include "services/hub/BannedDomains.h"

#include "platform/rtdb/EmailAddress.h"

#include <QFile>
#include <QString>

namespace qv::hub {

BannedDomains::BannedDomains(std::filesystem::path dataFolder)
    : file_(dataFolder.empty() ? std::filesystem::path() : dataFolder / "banned-domains.txt")
{
}

bool BannedDomains::bans(const std::string& email)
{
    const auto at = email.rfind('@');
    // No "@", or no data folder: nothing is banned and no file is read.
    if (at == std::string::npos || file_.empty())
        return false;
    std::string domain = canonicalDomain(email.substr(at + 1));
    std::lock_guard lock(mutex_);
    readIfChangedLocked();
    // For "a.example.com" the loop tries "a.example.com", "example.com" and "com", then stops on
    // the empty string.
    while (!domain.empty()) {
        if (domains_.count(domain))
            return true;
        const auto dot = domain.find('.');
        domain = dot == std::string::npos ? std::string() : domain.substr(dot + 1);
    }
    return false;
}

void BannedDomains::readIfChangedLocked()
{
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(file_, error);
    const auto size = error ? 0 : std::filesystem::file_size(file_, error);
    // A missing file clears the list, lifting every ban.
    if (error) {
        domains_.clear();
        readAt_ = {};
        readSize_ = 0;
        return;
    }
    if (modified == readAt_ && size == readSize_ && !domains_.empty())
        return;
    QFile file(QString::fromStdString(file_.string()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    domains_.clear();
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            domains_.insert(canonicalDomain((line.startsWith('@') ? line.mid(1) : line).toStdString()));
    }
    readAt_ = modified;
    readSize_ = size;
}

}  // namespace qv::hub
