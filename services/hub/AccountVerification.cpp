/*
 * Verifies e-mail addresses through signed links: a link's code is an HMAC-SHA256 of the uid under
 * a key kept in the data folder, and the link is written to the log instead of being mailed.
 * Verifying sets the flag in the accounts store and raises users/<uid>/status to
 * kVerifiedAccountStatus. signedIn restores a missing status, and keepVerifiedStatus rewrites
 * client writes so that a verified account's status cannot be dropped or lowered. accountCreated
 * either verifies at once or logs the link, and the resend route maps a scrambled token back to
 * the uid and logs the link again.
 */
#include "services/hub/AccountVerification.h"

#include "platform/foundation/Log.h"
#include "services/hub/HubServer.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <openssl/crypto.h>

namespace qv::hub {

namespace {

constexpr const char* kKeyName = "verification-key";

// Fills 32 bytes from the system generator as eight 32-bit words and returns 64 hex characters;
// the hex text itself is the key, as it is when read from the file.
QByteArray randomKey()
{
    QByteArray key(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
    return key.toHex();
}

}  // namespace

// With no data folder the key lives only in memory, so every link stops working once the service
// stops.
AccountVerification::AccountVerification(HubServer& server, bool verifyAtOnce, const std::filesystem::path& dataFolder,
                                         std::function<QString()> baseUrl)
    : server_(server), verifyAtOnce_(verifyAtOnce), key_(dataFolder.empty() ? randomKey() : key(dataFolder, true)),
      baseUrl_(std::move(baseUrl))
{
    server_.router().add("GET", "/auth/verify", [this](const HttpRequest& request) {
        const std::string uid = request.query.queryItemValue("account").toStdString();
        const QByteArray given = request.query.queryItemValue("code").toLatin1();
        const std::optional<User> account = server_.accounts().accountOf(uid);
        // The account must exist and the code must match its uid; an empty code is refused before
        // any comparison.
        if (!account || given.isEmpty() || !sameCode(given, code(key_, uid)))
            return HttpResponse::error(403, "invalid_link", "This verification link is not valid.");
        verify(uid);
        return HttpResponse{200, "text/plain; charset=utf-8",
                            QByteArray::fromStdString(account->email) + " is verified.\n", {}};
    });
    server_.router().add("GET", "/resend-welcome-email", [this](const HttpRequest& request) {
        // A token of the wrong length gives no uid and gets the same 404 as an unknown account.
        const auto uid = uidOfLinkToken(request.query.queryItemValue("token").toStdString());
        const std::optional<User> account = uid ? server_.accounts().accountOf(*uid) : std::nullopt;
        if (!account)
            return HttpResponse::error(404, "unknown_account", "No account has this link.");
        // A verified account needs no welcome any more.
        if (!account->emailVerified)
            logVerificationLink(*account);
        // The answer is the same whether or not a link was logged.
        return HttpResponse{200, "text/plain; charset=utf-8", "The welcome e-mail is on its way.\n", {}};
    });
}

// Example: "AAAAAAABBBBBBBCCCCCCCDDDDDDD" (28 characters) gives "DDDDDDD" + "BBBBBBB" + "AAAAAAA"
// + "CCCCCCC"; any other length gives nothing.
std::optional<std::string> AccountVerification::uidOfLinkToken(const std::string& token)
{
    constexpr std::size_t kGroup = 7;
    if (token.size() != 4 * kGroup)
        return std::nullopt;
    // The token is the identifier's groups in the order 3, 2, 4, 1.
    return token.substr(3 * kGroup, kGroup) + token.substr(kGroup, kGroup) + token.substr(0, kGroup)
        + token.substr(2 * kGroup, kGroup);
}

QByteArray AccountVerification::code(const QByteArray& key, const std::string& uid)
{
    return QMessageAuthenticationCode::hash(QByteArray::fromStdString(uid), key, QCryptographicHash::Sha256).toHex();
}

bool AccountVerification::sameCode(const QByteArray& given, const QByteArray& expected)
{
    // The lengths are compared first, then CRYPTO_memcmp compares in constant time, so timing does
    // not show how many leading characters matched.
    return given.size() == expected.size() && CRYPTO_memcmp(given.constData(), expected.constData(), expected.size()) == 0;
}

QByteArray AccountVerification::key(const std::filesystem::path& dataFolder, bool make)
{
    QFile file(QString::fromStdString((dataFolder / kKeyName).string()));
    // A key already kept wins; trimming drops a trailing newline the file may have gained.
    if (file.open(QIODevice::ReadOnly))
        return file.readAll().trimmed();
    if (!make)
        return {};
    const QByteArray made = randomKey();
    // If the key cannot be written it is still returned and used for this run.
    if (!file.open(QIODevice::WriteOnly) || file.write(made) != made.size())
        logWarning("service: the verification key could not be kept; links last until the service stops");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return made;
}

void AccountVerification::accountCreated(User& user)
{
    if (verifyAtOnce_) {
        verify(user.uid);
        // The caller's record is marked too, so whoever created the account sees it verified.
        user.emailVerified = true;
        return;
    }
    logVerificationLink(user);
}

void AccountVerification::logVerificationLink(const User& user)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("account"), QString::fromStdString(user.uid));
    query.addQueryItem(QStringLiteral("code"), QString::fromLatin1(code(key_, user.uid)));
    logInfo("service: verify " + user.email + " at " + baseUrl_().toStdString() + "/auth/verify?"
            + query.toString(QUrl::FullyEncoded).toStdString());
}

void AccountVerification::signedIn(const User& user)
{
    // Only a status missing: one the service or the operator wrote lower stands.
    if (user.emailVerified && server_.database().root().at(DatabasePath::parse("users/" + user.uid + "/status")).isNull())
        raiseStatus(user.uid);
}

void AccountVerification::verify(const std::string& uid)
{
    server_.accounts().setEmailVerified(uid, true);
    raiseStatus(uid);
}

void AccountVerification::raiseStatus(const std::string& uid)
{
    const std::string status = "users/" + uid + "/status";
    // Whatever the record holds: an account made over HTTP, or whose record the program has not
    // written yet, has no status, and the program reads only the status.
    const DatabaseValue current = server_.database().root().at(DatabasePath::parse(status));
    // A status that is missing or not a number counts as below and is replaced; a number at or
    // above the verified value stands.
    if (!current.isNumber() || current.toInt() < kVerifiedAccountStatus)
        server_.serviceWrite(status, DatabaseValue(kVerifiedAccountStatus));
}

// Edits the group in place; the account store is asked at most once, and only when some write
// would drop or lower the status.
void AccountVerification::keepVerifiedStatus(const std::string& uid, std::vector<DatabaseWrite>& writes) const
{
    const DatabasePath account = DatabasePath::parse("users/" + uid);
    const DatabasePath status = DatabasePath::parse("users/" + uid + "/status");
    auto below = [](const DatabaseValue& value) { return value.isNumber() && value.toInt() < kVerifiedAccountStatus; };
    bool checked = false;
    bool verified = false;
    for (DatabaseWrite& write : writes) {
        // A whole record replaces the one kept: one without a status would drop it.
        const DatabaseValue written = write.value.child("status");
        // A whole-record write counts only when it is a map whose status is missing or below the
        // verified value; any other value at users/<uid> is left alone.
        const bool whole = write.path == account && write.value.isMap() && (written.isNull() || below(written));
        if (!whole && !(write.path == status && below(write.value)))
            continue;
        if (!checked) {
            const std::optional<User> user = server_.accounts().accountOf(uid);
            verified = user && user->emailVerified;
            checked = true;
        }
        // For an unverified account every write of the group is left as it was.
        if (!verified)
            return;
        // A whole record keeps its other fields and gets the verified status, while a direct
        // status write is replaced by the verified value.
        write.value = whole ? write.value.withChild("status", DatabaseValue(kVerifiedAccountStatus))
                            : DatabaseValue(kVerifiedAccountStatus);
    }
}

}  // namespace qv::hub
