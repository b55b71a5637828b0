/*
 * Keeps one signed-in user and its token in memory, restores them at start from a JSON state file
 * whose token is first renewed with the service, and writes them back after each sign-in and
 * renewal. Sign-up, sign-in, renewal and password reset run their service call on the private
 * serial worker and finish on the main queue. The shared alive_ flag lets queued callbacks notice
 * that this object is gone, and the dropped_ count lets signOut void sign-ins still in flight.
 */
#include "platform/rtdb/Auth.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/FileUtilities.h"

#include <nlohmann/json.hpp>

namespace qv {

// An unreadable file, non-object JSON or a missing string "token" yields none without asking the
// service; uid, email and verified are optional, and a non-boolean verified reads as false.
std::optional<Auth::KeptSignIn> Auth::readKeptSignIn(AuthService& service, const std::filesystem::path& stateFile)
{
    if (stateFile.empty())
        return std::nullopt;
    auto bytes = readFile(stateFile);
    if (!bytes)
        return std::nullopt;
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    auto token = json.is_object() ? json.find("token") : json.end();
    if (!json.is_object() || token == json.end() || !token->is_string())
        return std::nullopt;
    KeptSignIn kept;
    kept.token = token->get<std::string>();
    auto uid = json.find("uid");
    auto email = json.find("email");
    auto verified = json.find("verified");
    // The user is known only when uid is a string; without it, a service error cannot keep the
    // sign-in later.
    if (uid != json.end() && uid->is_string())
        kept.user = User{uid->get<std::string>(), email != json.end() && email->is_string() ? email->get<std::string>() : "",
                         verified != json.end() && verified->is_boolean() && verified->get<bool>()};
    // The kept token may be past its hour: it is exchanged for a fresh one.
    kept.answer = service.renewSession(kept.token);
    return kept;
}

Auth::Auth(AuthService& service, Dispatcher& mainQueue, Options options)
    : Auth(service, mainQueue, options, readKeptSignIn(service, options.stateFile))
{
}

Auth::Auth(AuthService& service, Dispatcher& mainQueue, Options options, std::optional<KeptSignIn> kept)
    : service_(service), mainQueue_(mainQueue), options_(std::move(options))
{
    if (!kept)
        return;
    // A renewed session wins: it is saved at once so the file holds the fresh token, and renewal
    // is scheduled.
    if (auto* session = std::get_if<std::optional<AuthSession>>(&kept->answer); session && *session) {
        user_ = std::move((*session)->user);
        token_ = std::move((*session)->token);
        saveState();
        scheduleRenewal();
        return;
    }
    // A service that cannot be reached has not ended the sign-in: keep it as it was kept.
    if (std::holds_alternative<AuthError>(kept->answer) && kept->user) {
        logWarning("auth: the service cannot be reached; keeping the sign-in as it was");
        user_ = std::move(kept->user);
        token_ = std::move(kept->token);
        scheduleRenewal();
        return;
    }
    // Reached when the service answered with no session, or with an error for a file that named no
    // user: the object starts signed out.
    logInfo("auth: the kept sign-in is no longer valid");
}

// Queued callbacks capture alive_ and see false from here on, so none of them touches the
// destroyed object.
Auth::~Auth()
{
    *alive_ = false;
    if (renewal_)
        mainQueue_.cancel(*renewal_);
}

// Cancels any earlier timer first, so at most one renewal timer runs; renew then repeats every
// renewSeconds, 2700 by default.
void Auth::scheduleRenewal()
{
    if (renewal_)
        mainQueue_.cancel(*renewal_);
    renewal_ = mainQueue_.every(options_.renewSeconds, [this] { renew(); });
}

void Auth::renew()
{
    if (!user_)
        return;
    // The token is copied into the worker's task so the worker never reads token_; old records
    // which token this renewal was for.
    hashing_.run(
        mainQueue_, [&service = service_, token = token_] { return service.renewSession(token); },
        [this, alive = alive_, old = token_](std::variant<std::optional<AuthSession>, AuthError> result) {
            // A sign-out or another sign-in meanwhile has made this answer moot.
            if (!*alive || !user_ || token_ != old)
                return;
            if (std::holds_alternative<AuthError>(result))
                return;  // the service cannot be asked: the next turn tries again
            auto& session = std::get<std::optional<AuthSession>>(result);
            // No session means the service no longer knows this token: the sign-in ends here, the
            // state file goes and listeners hear of no user, with no endSession since there is
            // nothing left to end.
            if (!session) {
                logInfo("auth: the service ended this sign-in");
                user_.reset();
                token_.clear();
                forgetKeptSignIn();
                notifyListeners();
                return;
            }
            // The user stays the same, so auth-state listeners are not told; only the token
            // listener hears the new token, after it is saved.
            token_ = session->token;
            saveState();
            if (tokenListener_)
                tokenListener_(token_);
        });
}

std::filesystem::path Auth::defaultStateFile()
{
    return applicationDataFolder() / "signed-in.json";
}

Auth::ListenerHandle Auth::addAuthStateListener(Listener listener)
{
    ListenerHandle handle = nextListener_++;
    // Held by shared_ptr so a queued call still has the listener; the count check inside skips it
    // if it was removed before the call runs, and the user passed is the one at registration.
    auto shared = std::make_shared<Listener>(std::move(listener));
    listeners_[handle] = shared;
    mainQueue_.async([this, alive = alive_, handle, shared, user = user_] {
        if (*alive && listeners_.count(handle))
            (*shared)(user);
    });
    return handle;
}

void Auth::removeAuthStateListener(ListenerHandle handle) { listeners_.erase(handle); }

void Auth::createUser(const std::string& email, const std::string& password, SignInCompletion completion)
{
    signInWith([&service = service_, email, password] { return service.createAccount(email, password); },
               std::move(completion));
}

void Auth::signIn(const std::string& email, const std::string& password, SignInCompletion completion)
{
    signInWith([&service = service_, email, password] { return service.signIn(email, password); },
               std::move(completion));
}

void Auth::signInWith(std::function<std::variant<AuthSession, AuthError>()> request, SignInCompletion completion)
{
    hashing_.run(mainQueue_, std::move(request),
                 [this, alive = alive_, dropped = dropped_, completion = std::move(completion)](auto result) {
                     if (!*alive)
                         return;
                     if (dropped == dropped_) {
                         finishSignIn(std::move(result), completion);
                         return;
                     }
                     // The user signed out meanwhile: this sign-in must not sign anyone back in,
                     // nor keep a session open on the service that no one here uses.
                     if (auto* session = std::get_if<AuthSession>(&result))
                         hashing_.run([&service = service_, token = session->token] { service.endSession(token); });
                     // Called directly, already on the main queue, with no user and a SignedOut
                     // error; the session-ending listener is not told, since that session never
                     // became current.
                     if (completion)
                         completion(std::nullopt, AuthError{AuthErrorCode::SignedOut, "Signed out before the sign-in was done."});
                 });
}

void Auth::sendPasswordReset(const std::string& email, Completion completion)
{
    // A service over the network answers slowly: ask from the worker, never the main thread.
    hashing_.run(
        mainQueue_, [&service = service_, email] { return service.requestPasswordReset(email); },
        [alive = alive_, completion = std::move(completion)](std::optional<AuthError> error) {
            if (*alive && completion)
                completion(error);
        });
}

// Drops in-flight sign-ins even when no one is signed in, so one started earlier cannot sign back
// in. Both paths return none.
std::optional<AuthError> Auth::signOut()
{
    dropPendingSignIns();
    if (!user_)
        return std::nullopt;
    endSession(token_);
    user_.reset();
    token_.clear();
    forgetKeptSignIn();
    notifyListeners();
    return std::nullopt;
}

void Auth::endSession(const std::string& token)
{
    if (sessionEndingListener_)
        sessionEndingListener_();
    // The service may answer slowly: the sign-out here is done at once, the service is told
    // from the worker (which finishes it before this object goes).
    hashing_.run([&service = service_, token] { service.endSession(token); });
}

// Cancels renewal so no later turn renews a session that is gone; the error_code overload keeps a
// missing or unremovable file silent.
void Auth::forgetKeptSignIn()
{
    if (renewal_)
        mainQueue_.cancel(*renewal_);
    renewal_.reset();
    if (!options_.stateFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(options_.stateFile, ec);
    }
}

// Errors reach the completion at once; on success the completion is posted after the listener
// calls, with the user just set.
void Auth::finishSignIn(std::variant<AuthSession, AuthError> result, SignInCompletion completion)
{
    if (auto* error = std::get_if<AuthError>(&result)) {
        if (completion)
            completion(std::nullopt, *error);
        return;
    }
    auto& session = std::get<AuthSession>(result);
    // Replacing a sign-in ends the old session: token t1 of one user, then t2 of another, ends t1;
    // the same token given again is not ended.
    if (!token_.empty() && token_ != session.token)
        endSession(token_);
    user_ = session.user;
    token_ = session.token;
    saveState();
    scheduleRenewal();
    notifyListeners();
    if (completion)
        mainQueue_.async([alive = alive_, completion, user = user_] {
            if (*alive)
                completion(user, std::nullopt);
        });
}

// Each listener gets its own queued call with the user at this moment; one removed before its call
// runs is skipped.
void Auth::notifyListeners()
{
    for (const auto& [handle, listener] : listeners_)
        mainQueue_.async([this, alive = alive_, handle = handle, listener = listener, user = user_] {
            if (*alive && listeners_.count(handle))
                (*listener)(user);
        });
}

// Requires user_ to hold a user, since it is dereferenced without a check; callers save only right
// after setting one. A failed write is logged and the in-memory sign-in stays.
void Auth::saveState() const
{
    if (options_.stateFile.empty())
        return;
    nlohmann::json json = {{"uid", user_->uid}, {"email", user_->email}, {"verified", user_->emailVerified}, {"token", token_}};
    std::string error = replaceFile(options_.stateFile, json.dump());
    if (!error.empty())
        logWarning("auth: cannot keep the sign-in: " + error);
}

}  // namespace qv
