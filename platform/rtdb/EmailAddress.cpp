#include "platform/rtdb/EmailAddress.h"

#include <QString>
#include <QUrl>

#include <algorithm>

namespace qv {

namespace {

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::string canonicalDomain(std::string_view domain)
{
    QString written = QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size())).trimmed();
    while (written.endsWith('.'))
        written.chop(1);
    const bool ascii = std::all_of(written.begin(), written.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return lowerAscii(written.toStdString());
    // Mapped as a resolver maps it (case, width and compatibility forms folded); a domain it
    // cannot map is kept as written, in lower case.
    const QByteArray ace = QUrl::toAce(written.toLower());
    return ace.isEmpty() ? written.toLower().toStdString() : lowerAscii(ace.toStdString());
}

std::string canonicalEmail(std::string_view email)
{
    const auto at = email.rfind('@');
    if (at == std::string_view::npos)
        return lowerAscii(email);
    return lowerAscii(email.substr(0, at)) + "@" + canonicalDomain(email.substr(at + 1));
}

}  // namespace qv
