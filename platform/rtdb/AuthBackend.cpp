/*
 * Holds accounts, sign-in sessions and pending password-reset requests in memory under mutex_,
 * read once from accounts.json in the options' folder and written back whole after each change; an
 * empty folder keeps everything in memory. Passwords are kept as PBKDF2-HMAC-SHA256 hashes with a
 * per-account salt and iteration count, and sessions only as the SHA-256 of their random token.
 * Methods whose names end in Locked expect mutex_ held. Sign-up, sign-in and password reset
 * compute the slow hash outside the lock and look the account up again afterwards, since it may
 * have changed meanwhile.
 */
#include "platform/rtdb/AuthBackend.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/rtdb/DamagedFile.h"
#include "platform/rtdb/EmailAddress.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace qv {

namespace {

const char* const kAccountsName = "accounts.json";

// Each byte becomes two lowercase digits, high nibble first: 0xA3 gives "a3", so the text is twice
// the byte count.
std::string toHex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Throws rather than returning unfilled bytes when OpenSSL cannot supply them; randomHex(16) gives
// 32 hex digits.
std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return toHex(buffer.data(), bytes);
}

// 28 characters, each chosen by a random byte modulo the 62 letters and digits of the alphabet.
std::string randomUid()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char buffer[28];
    if (RAND_bytes(buffer, sizeof buffer) != 1)
        throw std::runtime_error("no random bytes");
    std::string uid;
    for (unsigned char byte : buffer)
        uid += alphabet[byte % 62];
    return uid;
}

// Derives 32 bytes, returned as 64 hex digits; the same password, salt and iteration count always
// give the same text, which sign-in compares.
std::string passwordHash(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    return toHex(out, sizeof out);
}

// EVP_Digest sets size to the digest length, 32 bytes for SHA-256, so the result is 64 hex digits;
// it is the key a session is stored under.
std::string sha256Hex(const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), out, &size, EVP_sha256(), nullptr);
    return toHex(out, size);
}

// Unequal lengths return at once; equal lengths go to CRYPTO_memcmp, whose time does not depend on
// where the texts differ.
bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lowerCase(std::string text)
{
    // Bytes reach tolower as unsigned char so that bytes above 127 are not passed as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An address as an account keeps it: as written but for ASCII case and the dot that may end a
// fully qualified domain.
std::string storedAddress(const std::string& email)
{
    std::string address = lowerCase(email);
    while (address.ends_with('.'))
        address.pop_back();
    return address;
}

// One "@" with something before it and a dotted domain after it, no blanks or controls.
bool plausibleEmail(const std::string& email)
{
    // Rejects a missing "@", one at the very start, and a second "@".
    auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
        return false;
    auto dot = email.find('.', at + 2);
    if (dot == std::string::npos || dot + 1 >= email.size())
        return false;
    // Any byte up to space, or DEL, fails; bytes above 127 pass.
    return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

// Codes without their own text here get the generic message.
AuthError error(AuthErrorCode code)
{
    switch (code) {
    case AuthErrorCode::EmailAlreadyInUse:
        return {code, "An account with this e-mail address already exists."};
    case AuthErrorCode::InvalidEmail:
        return {code, "The e-mail address is not valid."};
    case AuthErrorCode::WrongPassword:
        return {code, "The password is incorrect."};
    case AuthErrorCode::UserNotFound:
        return {code, "There is no account with this e-mail address."};
    case AuthErrorCode::WeakPassword:
        return {code, "The password must have at least 6 characters."};
    case AuthErrorCode::NetworkError:
    case AuthErrorCode::TooManyAttempts:
        break;  // only the remote client reports them, with the service's or the failure's own text
    case AuthErrorCode::SignedOut:
        break;  // only this computer's side reports it
    }
    return {code, "Authentication failed."};
}

}  // namespace

// The clock is set before load, which reads it for sessions and resets; load throws when the
// stored file is damaged and cannot be moved aside.
AuthBackend::AuthBackend(Options options) : options_(std::move(options))
{
    if (!options_.clock)
        options_.clock = systemMilliseconds;
    load();
}

std::filesystem::path AuthBackend::defaultFolder()
{
    return applicationDataFolder() / "auth";
}

// An account whose stored address equals the given one in storedAddress form wins; otherwise the
// first account, in accounts_ order, whose canonicalEmail key matches, or null. Callers hold
// mutex_.
const AuthBackend::Account* AuthBackend::findByEmail(const std::string& email) const
{
    const std::string written = storedAddress(email);
    const std::string key = canonicalEmail(email);
    const Account* sharingKey = nullptr;
    for (const auto& [uid, account] : accounts_) {
        if (account.user.email == written)
            return &account;
        if (!sharingKey && account.key == key)
            sharingKey = &account;
    }
    return sharingKey;
}

std::variant<AuthBackend::Session, AuthError> AuthBackend::createAccount(const std::string& email,
                                                                          const std::string& password)
{
    // Validation and the slow hash run before locking; the stored form means case and trailing
    // dots cannot make a second account.
    std::string address = storedAddress(email);
    if (!plausibleEmail(address) || address.size() > kLongestEmail || address.front() == '-')
        return error(AuthErrorCode::InvalidEmail);
    if (password.size() < kMinimumPasswordLength)
        return error(AuthErrorCode::WeakPassword);
    Account account;
    account.user = User{randomUid(), address, false};
    account.key = canonicalEmail(address);
    account.salt = randomHex(16);
    account.iterations = options_.hashIterations;
    account.hash = passwordHash(password, account.salt, account.iterations);
    // The duplicate check shares the insert's lock, so two concurrent sign-ups for one address
    // cannot both succeed.
    std::lock_guard lock(mutex_);
    if (findByEmail(address))
        return error(AuthErrorCode::EmailAlreadyInUse);
    // A uid already in use is drawn again until it is free.
    while (accounts_.count(account.user.uid))
        account.user.uid = randomUid();
    User user = account.user;
    accounts_[user.uid] = std::move(account);
    // The new account is signed in at once, and account and session are saved together.
    std::string token = openSessionLocked(user.uid);
    saveLocked();
    return Session{user, token};
}

std::variant<AuthBackend::Session, AuthError> AuthBackend::signIn(const std::string& email, const std::string& password)
{
    // Only lowercased here; findByEmail applies storedAddress itself, so a trailing dot still
    // finds the account.
    std::string address = lowerCase(email);
    if (!plausibleEmail(address))
        return error(AuthErrorCode::InvalidEmail);
    std::string salt, hash;
    int iterations;
    {
        std::lock_guard lock(mutex_);
        Account* account = findByEmail(address);
        if (!account)
            return error(AuthErrorCode::UserNotFound);
        salt = account->salt;
        hash = account->hash;
        iterations = account->iterations;
    }
    // The slow hash runs unlocked so that other callers are not held up.
    if (!sameText(passwordHash(password, salt, iterations), hash))
        return error(AuthErrorCode::WrongPassword);
    // Looked up again after relocking: the account may have been deleted while the hash ran, which
    // then reports UserNotFound.
    std::lock_guard lock(mutex_);
    Account* account = findByEmail(address);
    if (!account)
        return error(AuthErrorCode::UserNotFound);
    std::string token = openSessionLocked(account->user.uid);
    saveLocked();
    return Session{account->user, token};
}

// A session counts as expired once its age reaches maxAgeMs: issued at 1000 with a limit of
// 3600000, it fails from 3601000 on. A session whose account is gone also yields null.
const AuthBackend::Account* AuthBackend::accountOfSessionLocked(const std::string& token, std::int64_t maxAgeMs) const
{
    auto session = sessions_.find(sha256Hex(token));
    if (session == sessions_.end() || options_.clock() - session->second.issuedAt >= maxAgeMs)
        return nullptr;
    auto account = accounts_.find(session->second.uid);
    return account == accounts_.end() ? nullptr : &account->second;
}

std::optional<User> AuthBackend::resumeSession(const std::string& token, std::int64_t* expiresAt) const
{
    std::lock_guard lock(mutex_);
    const Account* account = accountOfSessionLocked(token, options_.tokenLifetimeMs);
    if (!account)
        return std::nullopt;
    // at cannot throw here: the lookup above just found this digest under the same lock.
    if (expiresAt)
        *expiresAt = sessions_.at(sha256Hex(token)).issuedAt + options_.tokenLifetimeMs;
    return account->user;
}

// An unknown or already ended token changes nothing and writes nothing.
void AuthBackend::endSession(const std::string& token)
{
    std::lock_guard lock(mutex_);
    if (sessions_.erase(sha256Hex(token)))
        saveLocked();
}

// Uses renewableMs as the age limit, not tokenLifetimeMs; the old token is erased, so each token
// renews at most once, and the fresh one ages from now.
std::optional<AuthBackend::Session> AuthBackend::refreshSession(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const Account* account = accountOfSessionLocked(token, options_.renewableMs);
    if (!account)
        return std::nullopt;
    sessions_.erase(sha256Hex(token));
    std::string fresh = openSessionLocked(account->user.uid);
    saveLocked();
    return Session{account->user, fresh};
}

bool AuthBackend::hasAccount(const std::string& email) const
{
    return accountByEmail(email).has_value();
}

std::optional<User> AuthBackend::accountByEmail(const std::string& email) const
{
    std::lock_guard lock(mutex_);
    const Account* account = findByEmail(email);
    return account ? std::optional<User>(account->user) : std::nullopt;
}

std::optional<User> AuthBackend::accountOf(const std::string& uid) const
{
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(uid);
    if (account == accounts_.end())
        return std::nullopt;
    return account->second.user;
}

// Unknown addresses get UserNotFound; a request is recorded under the account's stored address,
// not the text given.
std::optional<AuthError> AuthBackend::requestPasswordReset(const std::string& email)
{
    std::string address = lowerCase(email);
    if (!plausibleEmail(address))
        return error(AuthErrorCode::InvalidEmail);
    std::lock_guard lock(mutex_);
    const Account* account = findByEmail(address);
    if (!account)
        return error(AuthErrorCode::UserNotFound);
    const std::int64_t now = options_.clock();
    forgetExpiredResetsLocked(now);
    // Earlier links stay good: the owner may be about to use one. At the most, no new one is
    // made and the latest is the one to mail again.
    const auto pending = std::count_if(resets_.begin(), resets_.end(),
                                       [&](const PasswordReset& reset) { return reset.email == account->user.email; });
    // At the cap the call still reports success, so a caller cannot tell a new request from a
    // repeated one.
    if (static_cast<std::size_t>(pending) >= kMostPendingResets)
        return std::nullopt;
    resets_.push_back({account->user.email, now});
    saveLocked();
    return std::nullopt;
}

// Filters without erasing, since this method is const; a request exactly kPasswordResetLifetimeMs
// old still counts, as forgetExpiredResetsLocked erases only older ones.
std::vector<AuthBackend::PasswordReset> AuthBackend::passwordResets() const
{
    std::lock_guard lock(mutex_);
    const std::int64_t now = options_.clock();
    std::vector<PasswordReset> pending;
    for (const auto& reset : resets_)
        if (now - reset.requestedAt <= kPasswordResetLifetimeMs)
            pending.push_back(reset);
    return pending;
}

void AuthBackend::forgetExpiredResetsLocked(std::int64_t nowMs)
{
    std::erase_if(resets_, [&](const PasswordReset& reset) { return nowMs - reset.requestedAt > kPasswordResetLifetimeMs; });
}

// A reset is named by address and requestedAt together; the given address, lowercased, must equal
// the stored address recorded with the request.
AuthBackend::ResetOutcome AuthBackend::resetPassword(const std::string& email, std::int64_t requestedAt,
                                                     const std::string& password)
{
    const std::string address = lowerCase(email);
    // Searched afresh at each call, always under mutex_, since resets_ may change between the two
    // locked sections.
    auto pending = [&] {
        return std::find_if(resets_.begin(), resets_.end(), [&](const PasswordReset& reset) {
            return reset.email == address && reset.requestedAt == requestedAt;
        });
    };
    // Taken before locking; the iteration count follows the current options, so a reset moves the
    // account to the current cost.
    std::string salt = randomHex(16);
    int iterations = options_.hashIterations;
    {
        std::lock_guard lock(mutex_);
        forgetExpiredResetsLocked(options_.clock());
        if (pending() == resets_.end() || !findByEmail(address))
            return ResetOutcome::NotPending;
    }
    // Checked only after the link is known pending, so a spent link reports NotPending even with a
    // short password.
    if (password.size() < kMinimumPasswordLength)
        return ResetOutcome::WeakPassword;
    // The slow hash runs unlocked so that other callers are not held up.
    std::string hash = passwordHash(password, salt, iterations);
    std::lock_guard lock(mutex_);
    // Checked again: the same link may have been used meanwhile.
    auto reset = pending();
    Account* account = findByEmail(address);
    if (reset == resets_.end() || !account)
        return ResetOutcome::NotPending;
    // The password the account's other links were asked for is set: they are spent too.
    std::erase_if(resets_, [&](const PasswordReset& pending) { return pending.email == account->user.email; });
    account->salt = std::move(salt);
    account->hash = std::move(hash);
    account->iterations = iterations;
    // Every session of the account ends, so each token holder must sign in again with the new
    // password.
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.uid == account->user.uid; });
    saveLocked();
    return ResetOutcome::Done;
}

// Removes the account with its sessions and, by stored address, its pending resets, then saves
// once; an unknown uid changes nothing and returns false.
bool AuthBackend::deleteAccount(const std::string& uid)
{
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(uid);
    if (account == accounts_.end())
        return false;
    const std::string email = account->second.user.email;
    accounts_.erase(account);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.uid == uid; });
    std::erase_if(resets_, [&](const PasswordReset& reset) { return reset.email == email; });
    saveLocked();
    return true;
}

// Saves even when the flag already had this value.
bool AuthBackend::setEmailVerified(const std::string& uid, bool verified)
{
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(uid);
    if (account == accounts_.end())
        return false;
    account->second.user.emailVerified = verified;
    saveLocked();
    return true;
}

// 32 random bytes give a 64-digit token; only its digest is stored, with the issue time, so the
// saved file holds no token that signs in. Callers hold mutex_ and save afterwards.
std::string AuthBackend::openSessionLocked(const std::string& uid)
{
    std::string token = randomHex(32);
    sessions_[sha256Hex(token)] = {uid, options_.clock()};
    return token;
}

void AuthBackend::load()
{
    // An empty folder means nothing is stored; a file that cannot be read leaves the store empty.
    if (options_.folder.empty())
        return;
    auto bytes = readFile(options_.folder / kAccountsName);
    if (!bytes)
        return;
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        std::string error;
        // Moving the damaged file aside keeps the next save from replacing its contents; when that
        // fails, construction throws instead of starting empty.
        auto aside = setDamagedFileAside(options_.folder / kAccountsName, error);
        if (aside.empty())
            throw std::runtime_error("auth: the stored accounts cannot be read, nor set aside: " + error);
        logError("auth: the stored accounts cannot be read; kept as " + aside.string());
        return;
    }
    // Fields of the wrong kind read as absent rather than stopping the service.
    auto text = [](const nlohmann::json& object, const char* key) {
        auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto flag = [](const nlohmann::json& object, const char* key) {
        auto found = object.find(key);
        return found != object.end() && found->is_boolean() && found->get<bool>();
    };
    auto number = [](const nlohmann::json& object, const char* key) {
        auto found = object.find(key);
        return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : std::int64_t{0};
    };
    // Missing sections read as empty.
    const auto accounts = json.value("accounts", nlohmann::json::object());
    const auto sessions = json.value("sessions", nlohmann::json::object());
    const auto resets = json.value("password_resets", nlohmann::json::array());
    for (const auto& [uid, entry] : accounts.items()) {
        if (!entry.is_object())
            continue;
        Account account;
        account.user = User{uid, text(entry, "email"), flag(entry, "verified")};
        account.key = canonicalEmail(account.user.email);
        account.salt = text(entry, "salt");
        account.hash = text(entry, "hash");
        std::int64_t iterations = number(entry, "iterations");
        // Counts above INT32_MAX are clamped so the cast to int stays in range; accounts with no
        // email, or a count of zero or less, are skipped.
        account.iterations = static_cast<int>(std::min<std::int64_t>(iterations, INT32_MAX));
        if (!account.user.email.empty() && iterations > 0)
            accounts_[uid] = std::move(account);
    }
    // Addresses compared more loosely than when these accounts were made: each keeps signing in
    // with its own address, and the operator is told which ones a new spelling can no longer tell
    // apart.
    std::map<std::string, std::vector<std::string>> byKey;
    // Groups accounts by key only to log each key that two or more share; nothing is merged or
    // dropped.
    for (const auto& [uid, account] : accounts_)
        byKey[account.key].push_back(account.user.email + " (" + uid + ")");
    for (const auto& [key, sharing] : byKey) {
        if (sharing.size() < 2)
            continue;
        std::string list;
        for (const auto& one : sharing)
            list += (list.empty() ? "" : ", ") + one;
        logWarning("auth: " + std::to_string(sharing.size()) + " accounts are one mailbox, " + key + ": " + list
                   + "; each signs in and resets its password with its address as stored, any other spelling "
                     "reaches the first listed");
    }
    for (const auto& [digest, entry] : sessions.items()) {
        // A token kept before tokens had a lifetime counts as issued now.
        if (entry.is_string())
            sessions_[digest] = {entry.get<std::string>(), options_.clock()};
        else if (entry.is_object() && !text(entry, "uid").empty())
            sessions_[digest] = {text(entry, "uid"), number(entry, "issued_at")};
    }
    // Pending resets are read as listed, then those past their lifetime are dropped from memory;
    // the file keeps them until the next save.
    for (const auto& reset : resets)
        if (reset.is_object())
            resets_.push_back({text(reset, "email"), number(reset, "requested_at")});
    forgetExpiredResetsLocked(options_.clock());
}

// Rewrites the whole state each time, sessions as uid and issued_at under their digest. A failed
// write is logged and memory keeps the change, so the next save that succeeds writes it.
void AuthBackend::saveLocked() const
{
    if (options_.folder.empty())
        return;
    nlohmann::json json;
    json["accounts"] = nlohmann::json::object();
    for (const auto& [uid, account] : accounts_)
        json["accounts"][uid] = {{"email", account.user.email},
                                 {"verified", account.user.emailVerified},
                                 {"salt", account.salt},
                                 {"hash", account.hash},
                                 {"iterations", account.iterations}};
    json["sessions"] = nlohmann::json::object();
    for (const auto& [digest, record] : sessions_)
        json["sessions"][digest] = {{"uid", record.uid}, {"issued_at", record.issuedAt}};
    json["password_resets"] = nlohmann::json::array();
    for (const auto& reset : resets_)
        json["password_resets"].push_back({{"email", reset.email}, {"requested_at", reset.requestedAt}});
    std::string error = replaceFile(options_.folder / kAccountsName, json.dump());
    if (!error.empty())
        logError("auth: " + error);
}

}  // namespace qv
