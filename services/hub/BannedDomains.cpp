#include "services/hub/BannedDomains.h"

#include <QFile>
#include <QString>

namespace qv::hub {

namespace {

// A domain as mail reaches it however it is written: in lower case, without the dot that may end
// a fully qualified name ("Banned.Test." is "banned.test").
std::string normalisedDomain(const QString& written)
{
    QString domain = written.trimmed().toLower();
    while (domain.endsWith('.'))
        domain.chop(1);
    return domain.toStdString();
}

}  // namespace

BannedDomains::BannedDomains(std::filesystem::path dataFolder)
    : file_(dataFolder.empty() ? std::filesystem::path() : dataFolder / "banned-domains.txt")
{
}

bool BannedDomains::bans(const std::string& email)
{
    const auto at = email.rfind('@');
    if (at == std::string::npos || file_.empty())
        return false;
    std::string domain = normalisedDomain(QString::fromStdString(email.substr(at + 1)));
    std::lock_guard lock(mutex_);
    readIfChangedLocked();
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
            domains_.insert(normalisedDomain(line.startsWith('@') ? line.mid(1) : line));
    }
    readAt_ = modified;
    readSize_ = size;
}

}  // namespace qv::hub
