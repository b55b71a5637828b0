/*
 * Tests the sign-in client Auth over the AuthBackend service: account creation and sign-in, hourly
 * tokens and their renewal, the error codes the sign-in screen tells apart, salted password
 * storage, sign-ins and accounts kept across restarts, password-reset requests, and which
 * addresses are refused. AuthFixture puts the service in a temporary folder on a fixed clock and
 * drives the client through a ManualDispatcher, so an answer arrives only when the test runs the
 * queue. AuthBackendResets calls the service directly, on a clock the test moves by changing
 * `now`.
 */
#include "RtdbTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/rtdb/Auth.h"
#include "platform/rtdb/AuthBackend.h"
#include "platform/foundation/FileUtilities.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

namespace qv::testing {
namespace {

class AuthFixture : public ::testing::Test {
protected:
    AuthBackend::Options serviceOptions()
    {
        // The clock stays at one instant, so no token ages in tests that use these options.
        return AuthBackend::Options{folder.path() / "service", 1000, [] { return std::int64_t{1'700'000'000'000}; }};
    }
    Auth::Options authOptions() { return Auth::Options{folder.path() / "signed-in.json"}; }
    // Every client launched here is given the same signed-in file, which is what lets a later
    // launch find the earlier sign-in.
    std::unique_ptr<Auth> launch() { return std::make_unique<Auth>(*service, queue, authOptions()); }

    // Signs in or creates, and returns the error code (0 on success).
    int run(bool create, const std::string& email, const std::string& password)
    {
        std::optional<int> code;
        auto done = [&](const std::optional<User>& user, const std::optional<AuthError>& error) {
            // Exactly one of user and error comes back with each answer.
            EXPECT_NE(user.has_value(), error.has_value());
            code = error ? static_cast<int>(error->code) : 0;
        };
        if (create)
            auth->createUser(email, password, done);
        else
            auth->signIn(email, password, done);
        // The drain runs whatever the answer queued, such as listener calls, so they are heard
        // before run() returns; -1 means no answer came.
        EXPECT_TRUE(queue.runUntil([&] { return code.has_value(); }));
        queue.drain();
        return code.value_or(-1);
    }

    // Declared in this order so each member is built from the ones above it; the client, built on
    // *service, is destroyed before the service.
    TemporaryFolder folder;
    ManualDispatcher queue;
    std::unique_ptr<AuthBackend> service = std::make_unique<AuthBackend>(serviceOptions());
    std::unique_ptr<Auth> auth = launch();
    std::vector<std::string> heard;
    // Records each state change: the user's email, or "-" when no one is signed in.
    Auth::Listener listener = [this](const std::optional<User>& user) { heard.push_back(user ? user->email : "-"); };
};

TEST_F(AuthFixture, TokensLastAnHourAndTheClientRenewsThem)
{
    std::int64_t nowMs = 1'700'000'000'000;
    // The client goes first, since it was built on the service about to be replaced.
    auth.reset();
    // This service reads nowMs by reference, so moving nowMs ages its tokens.
    service = std::make_unique<AuthBackend>(AuthBackend::Options{folder.path() / "timed", 1000, [&] { return nowMs; }});
    auth = launch();
    std::vector<std::string> tokens;
    auth->setTokenListener([&](const std::string& token) { tokens.push_back(token); });
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    const std::string first = auth->token();

    // Before the hour ends the client exchanges its token; the old one stops signing in.
    nowMs += 45 * 60'000;
    // Both clocks move 45 minutes: nowMs for the service, which judges a token's age, and the
    // queue (2700, counted here in seconds), which runs the client's pending work.
    queue.advance(45 * 60);
    ASSERT_TRUE(queue.runUntil([&] { return !tokens.empty(); }));
    EXPECT_EQ(tokens.back(), auth->token());
    EXPECT_NE(auth->token(), first);
    // The exchange ends the old session on the service.
    EXPECT_FALSE(service->resumeSession(first));
    EXPECT_TRUE(service->resumeSession(auth->token()));

    // A token past its hour signs nothing in, but a kept one is exchanged at the next launch.
    const std::string kept = auth->token();
    // The kept token was issued at 45 minutes; at 106 it is 61 minutes old, past its hour.
    nowMs += 61 * 60'000;
    EXPECT_FALSE(service->resumeSession(kept));
    // The new launch finds the kept sign-in and trades the expired token for a fresh one.
    auth = launch();
    ASSERT_TRUE(auth->currentUser());
    EXPECT_NE(auth->token(), kept);
    EXPECT_TRUE(service->resumeSession(auth->token()));

    // Unused for a month, the sign-in is gone.
    nowMs += std::int64_t{31} * 24 * 3'600'000;
    auth = launch();
    EXPECT_FALSE(auth->currentUser());
}

TEST_F(AuthFixture, CreateSignsInAndTheListenerHearsEachChange)
{
    auth->addAuthStateListener(listener);
    queue.drain();
    // Adding a listener reports the current state once the queue runs, here no one.
    EXPECT_EQ(heard, (std::vector<std::string>{"-"}));

    // The address is stored lower-cased, and a later sign-in matches it whatever its case.
    EXPECT_EQ(run(true, "Ann@Example.COM", "Secret123"), 0);
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->email, "ann@example.com");
    EXPECT_EQ(auth->currentUser()->uid.size(), 28u);
    EXPECT_FALSE(auth->currentUser()->emailVerified);
    // A false result from signOut is what a successful sign-out gives here; currentUser is checked
    // only after the queue drains.
    EXPECT_FALSE(auth->signOut());
    queue.drain();
    EXPECT_FALSE(auth->currentUser());
    EXPECT_EQ(run(false, "ANN@example.com", "Secret123"), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"-", "ann@example.com", "-", "ann@example.com"}));
}

// The service, noting the tokens of the sessions it hands out.
class NotingService final : public AuthService {
public:
    explicit NotingService(AuthBackend& inner) : inner_(inner) {}
    std::variant<AuthSession, AuthError> createAccount(const std::string& email, const std::string& password) override
    {
        return note(inner_.createAccount(email, password));
    }
    std::variant<AuthSession, AuthError> signIn(const std::string& email, const std::string& password) override
    {
        return note(inner_.signIn(email, password));
    }
    std::variant<std::optional<User>, AuthError> checkSession(const std::string& token) override { return inner_.checkSession(token); }
    void endSession(const std::string& token) override { inner_.endSession(token); }
    std::optional<AuthError> requestPasswordReset(const std::string& email) override { return inner_.requestPasswordReset(email); }
    std::vector<std::string> tokens()
    {
        // A copy taken under the lock, so the test never reads tokens_ while note() appends to it.
        std::lock_guard guard(lock_);
        return tokens_;
    }

private:
    std::variant<AuthSession, AuthError> note(std::variant<AuthSession, AuthError> result)
    {
        // Only successful answers carry a session, so only those add a token.
        if (auto* session = std::get_if<AuthSession>(&result)) {
            std::lock_guard guard(lock_);
            tokens_.push_back(session->token);
        }
        return result;
    }
    AuthBackend& inner_;
    std::mutex lock_;
    std::vector<std::string> tokens_;
};

// A sign-in or sign-up still hashing when the user signs out must not sign anyone back in
// afterwards, nor leave a session open on the service that no one here uses.
TEST_F(AuthFixture, ASignInStillOnItsWayAtASignOutIsDropped)
{
    NotingService noting(*service);
    // Built without options, on the noting service, so every session it is handed is recorded.
    auto local = std::make_unique<Auth>(noting, queue);
    local->createUser("ann@example.com", "Secret123", {});
    ASSERT_TRUE(queue.runUntil([&] { return local->currentUser().has_value(); }));
    queue.drain();
    local->addAuthStateListener(listener);
    queue.drain();
    std::vector<std::string> dropped;
    // First a sign-in while Ann is signed in, then a sign-up once no one is.
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "a sign-up" : "a sign-in");
        heard.clear();
        const std::size_t before = noting.tokens().size();
        std::optional<AuthError> answer;
        bool answered = false;
        auto done = [&](const std::optional<User>& user, const std::optional<AuthError>& error) {
            EXPECT_FALSE(user);
            answer = error;
            answered = true;
        };
        if (create)
            local->createUser("bea@example.com", "Secret123", done);
        else
            local->signIn("ann@example.com", "Secret123", done);
        // The sign-out comes before the queue runs, so the request is still unanswered.
        EXPECT_FALSE(local->signOut());
        ASSERT_TRUE(queue.runUntil([&] { return answered; }));
        queue.drain();
        ASSERT_TRUE(answer);
        // The late request is answered with SignedOut, not with the user it made.
        EXPECT_EQ(answer->code, AuthErrorCode::SignedOut);
        EXPECT_FALSE(local->currentUser());
        EXPECT_TRUE(local->token().empty());
        // Only the sign-out is heard (none the second time: no one was signed in).
        EXPECT_EQ(heard, create ? std::vector<std::string>{} : std::vector<std::string>{"-"});
        const std::vector<std::string> tokens = noting.tokens();
        // The service did make one session per request; the client just never used it.
        ASSERT_EQ(tokens.size(), before + 1);
        dropped.push_back(tokens.back());
    }
    // The dropped sessions are ended on the service (the client finishes telling it as it goes).
    local.reset();
    for (const std::string& token : dropped)
        EXPECT_FALSE(service->resumeSession(token));
}

TEST_F(AuthFixture, ErrorsTheSignInScreenTellsApart)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    auth->signOut();
    struct Case {
        bool create;
        std::string email;
        std::string password;
        AuthErrorCode code;
    };
    const Case cases[] = {
        {false, "ann@example.com", "secret123", AuthErrorCode::WrongPassword},
        {false, "bob@example.com", "Secret123", AuthErrorCode::UserNotFound},
        {false, "not an address", "Secret123", AuthErrorCode::InvalidEmail},
        {true, "ANN@example.com", "Other1234", AuthErrorCode::EmailAlreadyInUse},
        {true, "bob@example", "Secret123", AuthErrorCode::InvalidEmail},
        {true, "bob@example.com", "abc12", AuthErrorCode::WeakPassword},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.create, c.email, c.password), static_cast<int>(c.code)) << c.email << " " << c.password;
    // Pins WrongPassword's number, so changing the enum's values fails here.
    EXPECT_EQ(static_cast<int>(AuthErrorCode::WrongPassword), 17009);
    EXPECT_FALSE(auth->currentUser());
}

TEST_F(AuthFixture, PasswordsAreNeverStoredInClear)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    ASSERT_EQ(run(true, "bob@example.com", "Secret123"), 0);
    auto stored = readFile(folder.path() / "service" / "accounts.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("Secret123"), std::string::npos);
    // Salted: the same password gives two different hashes.
    auto json = nlohmann::json::parse(*stored);
    // Ann and Bob share a password; two distinct hashes show each account has its own salt.
    std::set<std::string> hashes;
    for (const auto& [uid, account] : json["accounts"].items())
        hashes.insert(account["hash"].get<std::string>());
    EXPECT_EQ(hashes.size(), 2u);
}

TEST_F(AuthFixture, TheSignInIsKeptAcrossLaunchesUntilSignOut)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    std::string uid = auth->currentUser()->uid;
    auth.reset();
    // A new service on the same folder stands for a restart: it must find both the account and the
    // open session.
    service = std::make_unique<AuthBackend>(serviceOptions());
    auth = launch();
    auth->addAuthStateListener(listener);
    queue.drain();
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->uid, uid);
    // Only the kept user is heard, with no signed-out state before it.
    EXPECT_EQ(heard, (std::vector<std::string>{"ann@example.com"}));

    auth->signOut();
    auth = launch();
    EXPECT_FALSE(auth->currentUser());
    // The account itself survives the restart of the service.
    EXPECT_EQ(run(false, "ann@example.com", "Secret123"), 0);
}

TEST_F(AuthFixture, StoredAccountsOfTheWrongShapeAreSkipped)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    auth.reset();
    service.reset();
    auto stored = nlohmann::json::parse(*readFile(folder.path() / "service" / "accounts.json"));
    // One account with each field of the wrong type, and pending resets in a shape the service
    // does not expect.
    stored["accounts"]["broken"] = {{"email", 7}, {"verified", "yes"}, {"iterations", "many"}};
    stored["password_resets"] = {{"x", 1}};
    replaceFile(folder.path() / "service" / "accounts.json", stored.dump());
    service = std::make_unique<AuthBackend>(serviceOptions());
    auth = launch();
    EXPECT_TRUE(auth->currentUser());
    // The malformed resets are dropped, and Ann's account still loads and signs in.
    EXPECT_TRUE(service->passwordResets().empty());
    auth->signOut();
    EXPECT_EQ(run(false, "ann@example.com", "Secret123"), 0);
}

TEST_F(AuthFixture, PasswordResetIsRecordedByTheService)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    std::vector<int> codes;
    auto done = [&](const std::optional<AuthError>& error) { codes.push_back(error ? static_cast<int>(error->code) : 0); };
    // Mixed case finds Ann's account; the unknown address is refused and records nothing.
    auth->sendPasswordReset("Ann@example.com", done);
    auth->sendPasswordReset("nobody@example.com", done);
    EXPECT_TRUE(queue.runUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes, (std::vector<int>{0, static_cast<int>(AuthErrorCode::UserNotFound)}));
    auto resets = service->passwordResets();
    ASSERT_EQ(resets.size(), 1u);
    // The request is recorded under the lower-cased address.
    EXPECT_EQ(resets[0].email, "ann@example.com");
}

// A store in a folder of its own, on a clock the test moves, with the accounts of Ann and Bob.
class AuthBackendResets : public ::testing::Test {
protected:
    // Each account's session is kept in order, so tests reach Bob's as sessions[1].
    void SetUp() override
    {
        for (const char* email : {"ann@example.com", "bob@example.com"}) {
            auto made = backend->createAccount(email, "Secret123");
            ASSERT_TRUE(std::holds_alternative<AuthSession>(made));
            sessions.push_back(std::get<AuthSession>(made));
        }
    }

    TemporaryFolder folder;
    std::int64_t now = 1'700'000'000'000;
    // The clock reads `now` through `this`, so a test moves time by assigning to it; options is
    // declared after now and before backend, which is built from it.
    AuthBackend::Options options{folder.path(), 1000, [this] { return now; }};
    std::unique_ptr<AuthBackend> backend = std::make_unique<AuthBackend>(options);
    std::vector<AuthSession> sessions;
};

TEST_F(AuthBackendResets, ANewRequestLeavesTheAccountsEarlierResetsPendingUntilOneIsUsedOrAnHourPasses)
{
    // Anyone may ask: a request never undoes a link already mailed to the owner. Past the most an
    // account keeps, a request keeps nothing more.
    const std::int64_t first = now;
    // kMostPendingResets + 1 requests, one second apart; the last finds Ann's list full and keeps
    // nothing.
    for (std::size_t i = 0; i <= AuthBackend::kMostPendingResets; ++i) {
        EXPECT_FALSE(backend->requestPasswordReset("ann@example.com"));
        now += 1000;
    }
    EXPECT_FALSE(backend->requestPasswordReset("bob@example.com"));
    auto resets = backend->passwordResets();
    ASSERT_EQ(resets.size(), AuthBackend::kMostPendingResets + 1);
    // The earliest requests are the ones kept, at first, first + 1000, and so on.
    for (std::size_t i = 0; i < AuthBackend::kMostPendingResets; ++i) {
        EXPECT_EQ(resets[i].email, "ann@example.com");
        EXPECT_EQ(resets[i].requestedAt, first + std::int64_t(i) * 1000);
    }
    // Using one spends the account's others: their password is set.
    EXPECT_EQ(backend->resetPassword("ann@example.com", first + 1000, "NewSecret"), AuthBackend::ResetOutcome::Done);
    // The first request went with the second, so it is no longer pending.
    EXPECT_EQ(backend->resetPassword("ann@example.com", first, "Other1"), AuthBackend::ResetOutcome::NotPending);
    // Only Bob's request remains.
    ASSERT_EQ(backend->passwordResets().size(), 1u);
    // An hour after its request a reset is gone, also for a service started again.
    const std::int64_t bob = now;
    now = bob + AuthBackend::kPasswordResetLifetimeMs;
    // At exactly the lifetime the reset is still pending; one millisecond later it is gone.
    EXPECT_EQ(backend->passwordResets().size(), 1u);
    now += 1;
    EXPECT_TRUE(backend->passwordResets().empty());
    backend = std::make_unique<AuthBackend>(options);
    EXPECT_TRUE(backend->passwordResets().empty());
}

TEST_F(AuthBackendResets, AFloodOfRequestsForOtherAccountsLeavesAnAccountsResetPending)
{
    // Held in memory, with a cheap hash: the accounts file is not what is looked at here.
    backend = std::make_unique<AuthBackend>(AuthBackend::Options{{}, 1, [this] { return now; }});
    ASSERT_TRUE(std::holds_alternative<AuthSession>(backend->createAccount("ann@example.com", "Secret123")));
    EXPECT_FALSE(backend->requestPasswordReset("ann@example.com"));
    const std::int64_t requested = now;
    // More accounts asking, each after the one before, than any bound a service might have set.
    constexpr int kOthers = 1200;
    for (int i = 0; i < kOthers; ++i) {
        const std::string email = "other" + std::to_string(i) + "@example.com";
        ASSERT_TRUE(std::holds_alternative<AuthSession>(backend->createAccount(email, "Secret123")));
        now += 1;
        ASSERT_FALSE(backend->requestPasswordReset(email));
    }
    // All 1201 requests stay pending: no global bound pushes out Ann's earliest one.
    EXPECT_EQ(backend->passwordResets().size(), std::size_t{kOthers} + 1);
    EXPECT_EQ(backend->resetPassword("ann@example.com", requested, "NewSecret"), AuthBackend::ResetOutcome::Done);
}

TEST_F(AuthBackendResets, NoAccountIsMadeForAnAddressAMailProgramWouldMisread)
{
    // 64 + 1 + (kLongestEmail - 70) + 5 characters: exactly kLongestEmail long.
    const std::string longest = std::string(64, 'a') + "@" + std::string(AuthBackend::kLongestEmail - 65 - 5, 'e') + ".test";
    // Refused: addresses beginning with '-', and one character past the longest.
    for (const std::string& email : {std::string("-oQ/tmp/x@example.com"), std::string("-@example.com"), longest + "x"}) {
        const auto made = backend->createAccount(email, "Secret123");
        ASSERT_TRUE(std::holds_alternative<AuthError>(made)) << email;
        EXPECT_EQ(std::get<AuthError>(made).code, AuthErrorCode::InvalidEmail) << email;
    }
    // The longest address itself, and a hyphen inside the local part, are accepted.
    EXPECT_TRUE(std::holds_alternative<AuthSession>(backend->createAccount(longest, "Secret123")));
    EXPECT_TRUE(std::holds_alternative<AuthSession>(backend->createAccount("a-b@example.com", "Secret123")));
}

TEST_F(AuthBackendResets, ANewPasswordAndAClosedAccountOutlastARestart)
{
    const AuthSession& bob = sessions[1];
    EXPECT_FALSE(backend->requestPasswordReset("ann@example.com"));
    EXPECT_EQ(backend->resetPassword("ann@example.com", now, "NewSecret"), AuthBackend::ResetOutcome::Done);
    // A reset is used once: the same request again is NotPending.
    EXPECT_EQ(backend->resetPassword("ann@example.com", now, "Other123"), AuthBackend::ResetOutcome::NotPending);
    EXPECT_TRUE(backend->deleteAccount(bob.user.uid));

    // A new service on the same folder must see the changed password and Bob's account gone.
    backend = std::make_unique<AuthBackend>(options);
    EXPECT_TRUE(std::holds_alternative<AuthSession>(backend->signIn("ann@example.com", "NewSecret")));
    EXPECT_FALSE(std::holds_alternative<AuthSession>(backend->signIn("ann@example.com", "Secret123")));
    EXPECT_FALSE(backend->hasAccount("bob@example.com"));
    // Deleting the account also ended Bob's session.
    EXPECT_FALSE(backend->resumeSession(bob.token));
}

TEST_F(AuthFixture, TheVerifiedFlagComesFromTheService)
{
    ASSERT_EQ(run(true, "ann@example.com", "Secret123"), 0);
    // The flag is set on the service only; the client learns it at the next sign-in.
    ASSERT_TRUE(service->setEmailVerified(auth->currentUser()->uid, true));
    auth->signOut();
    ASSERT_EQ(run(false, "ann@example.com", "Secret123"), 0);
    EXPECT_TRUE(auth->currentUser()->emailVerified);
}

}  // namespace
}  // namespace qv::testing
