#include "platform/rtdb/EmailAddress.h"

#include <QString>
#include <QUrl>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace qv {

namespace {

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The full stops a domain's mapping reads as its separator: the plain one, the ideographic one
// and the fullwidth and halfwidth forms.
bool isFullStop(QChar c)
{
    const char16_t code = c.unicode();
    return code == u'.' || code == u'\u3002' || code == u'\uFF0E' || code == u'\uFF61';
}

void chopFinalFullStops(QString& domain)
{
    while (!domain.isEmpty() && isFullStop(domain.back()))
        domain.chop(1);
}

// Composed, case-folded in full ("ß" as "ss"), and composed again, as folding may leave a
// sequence that composes.
std::string foldedLocalPart(std::string_view local)
{
    if (std::all_of(local.begin(), local.end(), [](unsigned char c) { return c < 0x80; }))
        return lowerAscii(local);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* composed = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return lowerAscii(local);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(local.data(), static_cast<int32_t>(local.size())));
    icu::UnicodeString folded = composed->normalize(text, status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    folded = composed->normalize(folded, status);
    if (U_FAILURE(status))
        return lowerAscii(local);
    std::string form;
    folded.toUTF8String(form);
    return form;
}

}  // namespace

std::string canonicalDomain(std::string_view domain)
{
    QString written = QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size())).trimmed();
    chopFinalFullStops(written);
    const bool ascii = std::all_of(written.begin(), written.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return lowerAscii(written.toStdString());
    // Mapped as a resolver maps it (case, width and compatibility forms folded); a domain it
    // cannot map is kept as written, in lower case. Its mapping may end in a full stop of its own.
    const QByteArray ace = QUrl::toAce(written.toLower());
    QString mapped = ace.isEmpty() ? written.toLower() : QString::fromLatin1(ace).toLower();
    chopFinalFullStops(mapped);
    return mapped.toStdString();
}

std::string canonicalEmail(std::string_view email)
{
    const auto at = email.rfind('@');
    if (at == std::string_view::npos)
        return foldedLocalPart(email);
    return foldedLocalPart(email.substr(0, at)) + "@" + canonicalDomain(email.substr(at + 1));
}

}  // namespace qv
