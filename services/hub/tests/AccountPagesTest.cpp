// What the program's browser links reach on the service, and the operator's controls behind them:
// the help, terms, privacy and minutes pages, closing an account, resetting a password, the
// banned e-mail domains, presence left from before a restart and `qv-hub --grant-minutes`.
#include "HubTestSupport.h"

#include "platform/foundation/tests/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace qv::hub::testing {
namespace {

// The first three characters of an answer, which begin with the status code, as the whole `"200
// <html>..."` answer compared below shows. An answer shorter than three characters comes back
// whole, and an empty one stays empty.
std::string statusOf(const std::string& answer) { return answer.substr(0, 3); }

// The percent-encoded form of `fields` as a browser sends it.
std::string form(std::initializer_list<std::pair<const char*, std::string>> fields)
{
    // Names are put in as given and only values are encoded. For example, `{"email", "a b"}` gives
    // `email=a%20b`. An empty list gives an empty body, and every field after the first is
    // preceded by `&`.
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + std::string(name) + "="
            + QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    return body;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent folder is made first, so files under `pages/` or `objects/` can be written before
    // the service has made those folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE in a void helper leaves only this helper. The calling test goes on, and its
    // later checks fail instead.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class AccountPages : public ServiceFixture {
protected:
    void SetUp() override
    {
        // The clock is installed before the base SetUp runs, so whatever that setup starts already
        // reads the test's `now` rather than real time.
        clock = [this] { return now.load(); };
        ServiceFixture::SetUp();
    }
    // The port is read on every call, so requests after `stopService`/`startService` reach the
    // service that is running at that moment.
    std::string get(const std::string& target) { return http(service->port(), "GET", target); }
    std::string post(const std::string& target, const std::string& body) { return http(service->port(), "POST", target, body); }
    bool signsIn(const std::string& email, const std::string& password)
    {
        // The address and password are spliced into the JSON unescaped, so they must hold no quote
        // or backslash. Only a 200 answer counts as signed in.
        return statusOf(post("/auth/sign-in", R"({"email":")" + email + R"(","password":")" + password + "\"}")) == "200";
    }
    // The path and query of the reset link last logged for `email`.
    std::string loggedResetLink(const std::string& email)
    {
        // The lines are scanned from the newest back, so when several links were logged for one
        // address the latest wins. The result runs from `/reset-password?` to the end of that
        // line, and it is empty when no line matches.
        const std::vector<std::string> logged = log.lines();
        for (auto line = logged.rbegin(); line != logged.rend(); ++line)
            if (line->find("password of " + email + " at http://127.0.0.1:") != std::string::npos)
                return line->substr(line->find("/reset-password?"));
        return {};
    }
    std::string requestReset(const std::string& email)
    {
        // EXPECT rather than ASSERT lets the calling test decide whether an empty link ends it.
        // The link is logged after the 200 answer, hence the polling with the assignment inside
        // the lambda.
        EXPECT_EQ(statusOf(post("/auth/password-reset", R"({"email":")" + email + "\"}")), "200");
        std::string link;
        EXPECT_TRUE(waitFor([&] { return !(link = loggedResetLink(email)).empty(); }));
        return link;
    }
    // The hidden fields of the reset form at `link`, with the two passwords given.
    static std::string resetForm(const std::string& link, const std::string& password, const std::string& confirm)
    {
        // The link is only a path and query. FullyDecoded turns `%40` back into `@`, so `form`
        // encodes each value exactly once again.
        const QUrlQuery query(QUrl(QString::fromStdString(link)).query());
        auto field = [&](const char* name) { return query.queryItemValue(name, QUrl::FullyDecoded).toStdString(); };
        // The three fields from the link are sent back unchanged beside the two passwords, as the
        // reset page's hidden fields would be.
        return form({{"account", field("account")}, {"at", field("at")}, {"code", field("code")},
                     {"password", password}, {"confirm", confirm}});
    }
    std::size_t sessions()
    {
        std::size_t count = 0;
        // The count is read inside `service->run`, which hands the lambda the running HubServer,
        // and is copied out through the captured reference.
        service->run([&](HubServer& server) { count = server.sessionCount(); });
        return count;
    }

    // Milliseconds, advanced by hand in the tests. For example, 1000 is the "1 second" of the
    // throttle messages. It is atomic because the service reads it while the test thread changes
    // it.
    std::atomic<std::int64_t> now = 1'760'000'000'000;
    LogCapture log;  // outlives the service, which TearDown stops
};

TEST_F(AccountPages, EveryPageTheProgramOpensIsServedAndTheOperatorsOwnReplacesIt)
{
    const std::pair<const char*, const char*> pages[] = {
        {"/support/", "<h1>Help</h1>"},
        {"/support/843503-Video-Tutorials", "<h1>Video Tutorials</h1>"},
        {"/support/submit_ticket?name=Ann%20Lee&email=ann%40example.com", "ann@example.com"},
        {"/site/terms-of-service/", "<h1>Terms of Service</h1>"},
        {"/site/privacy-policy/", "<h1>Privacy Policy</h1>"},
        {"/buy-minutes?uid=abc", "--grant-minutes"},
        {"/close-account", "<form method=\"post\" action=\"/close-account\">"},
    };
    for (const auto& [path, shows] : pages) {
        const std::string answer = get(path);
        EXPECT_EQ(statusOf(answer), "200") << path;
        EXPECT_NE(answer.find("<!DOCTYPE html>"), std::string::npos) << path;
        // Each built-in page is a full HTML document answered with 200, and the failing path and
        // answer are printed beside any miss.
        EXPECT_NE(answer.find(shows), std::string::npos) << path << ": " << answer;
    }
    // The minutes page names the command for this very service.
    EXPECT_NE(get("/buy-minutes").find("--address 127.0.0.1 --port " + std::to_string(service->port())), std::string::npos);
    // What a query brings is shown as text, never as markup.
    EXPECT_NE(get("/support/submit_ticket?email=%3Cb%3Ex").find("&lt;b&gt;x"), std::string::npos);

    // A file of the operator's under `pages/` replaces the built-in terms page whole: the answer
    // is exactly `200 ` followed by the file. The privacy page, with no such file, keeps its
    // built-in text.
    writeFile(folder.filePath("pages/terms-of-service.html"), "<html><body>Our own terms.</body></html>");
    EXPECT_EQ(get("/site/terms-of-service/"), "200 <html><body>Our own terms.</body></html>");
    EXPECT_NE(get("/site/privacy-policy/").find("<h1>Privacy Policy</h1>"), std::string::npos);
}

TEST_F(AccountPages, OddPathsReachNoFileOfTheService)
{
    // An account is made so that `accounts.json` holds its address. An answer naming that address
    // would show that an account file was read.
    service->signUp("ann@example.com");
    // A page of the operator's is written so that a path reaching the `pages` folder directly
    // would show its text.
    writeFile(folder.filePath("pages/help.html"), "help of our own");
    // The paths include raw and percent-encoded dot segments, a direct path into `pages/`, an
    // encoded slash and a doubled final slash. Each must answer 404 with the not-served sentence,
    // showing neither file.
    for (const char* path : {"/support/../accounts/accounts.json", "/site/%2e%2e/%2e%2e/verification-key",
                             "/site/terms-of-service/../../accounts/accounts.json", "/pages/help.html",
                             "/support/..%2fpages%2fhelp.html", "/site/privacy-policy//"}) {
        const std::string answer = get(path);
        EXPECT_EQ(statusOf(answer), "404") << path;
        EXPECT_NE(answer.find("Nothing is served at"), std::string::npos) << path;
        EXPECT_EQ(answer.find("ann@example.com"), std::string::npos) << path;
        EXPECT_EQ(answer.find("help of our own"), std::string::npos) << path;
    }
}

TEST_F(AccountPages, ClosingRefusesWithoutThePasswordOrTheConfirmationAndDeletesNothing)
{
    std::string uid;
    service->signUp("ann@example.com", &uid);
    // A field of the account is written so that any deletion by a refused attempt would show in
    // the final check.
    service->serviceWrite("users/" + uid + "/first_name", DatabaseValue("Ann"));
    const struct {
        std::string body;
        const char* status;
        const char* sentence;
    } refused[] = {
        {form({{"email", "ann@example.com"}, {"confirm", "yes"}}), "400", "Give the e-mail address and the password"},
        {form({{"password", "secret-password"}, {"confirm", "yes"}}), "400", "Give the e-mail address and the password"},
        {form({{"email", "ann@example.com"}, {"password", "secret-password"}}), "400", "Tick the box to confirm"},
        {form({{"email", "ann@example.com"}, {"password", "wrong-password"}, {"confirm", "yes"}}), "403",
         "The e-mail address or the password is not right."},
        {form({{"email", "bob@example.com"}, {"password", "secret-password"}, {"confirm", "yes"}}), "403",
         "The e-mail address or the password is not right."},
    };
    for (const auto& attempt : refused) {
        const std::string answer = post("/close-account", attempt.body);
        EXPECT_EQ(statusOf(answer), attempt.status) << attempt.body;
        EXPECT_NE(answer.find(attempt.sentence), std::string::npos) << answer;
        // Every refusal must also say that nothing was deleted.
        EXPECT_NE(answer.find("Nothing was deleted."), std::string::npos) << answer;
    }
    // After all the refusals the account still signs in with its password and keeps its field.
    EXPECT_TRUE(signsIn("ann@example.com", "secret-password"));
    EXPECT_EQ(service->value("users/" + uid + "/first_name"), DatabaseValue("Ann"));
}

TEST_F(AccountPages, WrongPasswordsAtTheCloseFormCountWithThoseAtSignIn)
{
    std::string uid;
    service->signUp("ann@example.com", &uid);
    auto close = [&](const char* password) {
        return post("/close-account", form({{"email", "ann@example.com"}, {"password", password}, {"confirm", "yes"}}));
    };
    auto signIn = [&](const char* password) {
        return post("/auth/sign-in", std::string(R"({"email":"ann@example.com","password":")") + password + "\"}");
    };
    // The guesses free of any wait, here and there, then one more starts the wait.
    for (int i = 0; i < SignInThrottle::kFreeAccountFailures; ++i)
        EXPECT_EQ(statusOf(close("wrong-password")), "403");
    // The free guesses were all spent at the close form, and this one wrong guess at sign-in is
    // the one that starts the wait. The two forms share one count per account.
    EXPECT_EQ(statusOf(signIn("wrong-password")), "400");
    const struct {
        const char* what;
        std::string answer;
        const char* status;
    } waiting[] = {
        {"sign-in", signIn("secret-password"), "400"},
        {"the close form", close("secret-password"), "429"},
    };
    for (const auto& refused : waiting) {
        EXPECT_EQ(statusOf(refused.answer), refused.status) << refused.what << ": " << refused.answer;
        EXPECT_NE(refused.answer.find("Too many wrong passwords. Try again in 1 second."), std::string::npos) << refused.answer;
    }
    // Exactly the one-second wait passes. The next wrong guess is checked again (403) and
    // lengthens the wait to 2 seconds, which the right password then hears about.
    now += 1000;
    EXPECT_EQ(statusOf(close("wrong-password")), "403");
    const std::string longer = close("secret-password");
    EXPECT_NE(longer.find("Try again in 2 seconds. Nothing was deleted."), std::string::npos) << longer;
    // The refused right password deleted nothing, so the account is still known by its uid.
    service->run([&](HubServer& server) { EXPECT_TRUE(server.accounts().accountOf(uid).has_value()); });

    // Once the 2-second wait is over, the right password closes the account.
    now += 2000;
    EXPECT_EQ(statusOf(close("secret-password")), "200");
}

TEST_F(AccountPages, ClosingDeletesTheAccountWithWhatItHoldsAndEndsItsConnectionsOnly)
{
    std::string ann, bob;
    const std::string annToken = service->signUp("ann@example.com", &ann);
    const std::string bobToken = service->signUp("bob@example.com", &bob);
    // Two file ids of 32 characters, one per account, so that anything left over or wrongly
    // deleted points to a single account.
    const std::string annFile = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", bobFile = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    for (const auto& [uid, file] : {std::pair{ann, annFile}, std::pair{bob, bobFile}}) {
        // Each account gets a profile field, its file index, the file's owner, a transcript, a
        // charge, a stats mark keyed by its uid and the stored media. Everything the close should
        // or should not remove is present for both accounts.
        service->serviceWrite("users/" + uid + "/first_name", DatabaseValue("Someone"));
        service->serviceWrite("users/" + uid + "/files/" + file, DatabaseValue(true));
        service->serviceWrite("files/" + file + "/owner", DatabaseValue(uid));
        service->serviceWrite("transcripts/" + file + "/words/w1/name", DatabaseValue("Hello"));
        service->serviceWrite("charges/" + file, DatabaseValue(3));
        service->serviceWrite("stats/os_version/v14/" + uid, DatabaseValue(true));
        writeFile(folder.filePath(QString::fromStdString("objects/" + file + ".m4a")), "audio");
        // A file whose media is stored and whose record is not written yet.
        const std::string pending = file.substr(0, 31) + "P";
        // The pending id is the file id with its last character replaced by "P": still 32
        // characters, and distinct from the finished file. Both records and its media name the
        // account.
        service->serviceWrite("upload_accounts/" + pending, DatabaseValue::object({{"account", uid}, {"handed", now.load()}}));
        service->serviceWrite("object_accounts/" + pending, DatabaseValue(uid));
        writeFile(folder.filePath(QString::fromStdString("objects/" + pending + ".m4a")), "audio");
    }
    for (const auto& [email, token] : {std::pair{"ann@example.com", annToken}, std::pair{"bob@example.com", bobToken}}) {
        const std::string subscription = std::string("{\"email\":{\"email\":\"") + email + "\"},\"token\":\"" + token + "\"}";
        // Both addresses are put on the newsletter list, so that afterwards exactly one line must
        // be left.
        EXPECT_EQ(statusOf(post("/2.0/lists/subscribe", subscription)), "200");
    }
    auto annClient = connectClient(annToken);
    auto bobClient = connectClient(bobToken);
    // Both clients must hold a session before the close, so the later drop from 2 to 1 shows that
    // only the closed account's connection ended.
    ASSERT_TRUE(waitFor([&] { return sessions() == 2; }));
    // Writes of each client, which the service marks as applied under the client's account.
    for (const auto& [client, uid] : {std::pair{annClient.get(), ann}, std::pair{bobClient.get(), bob}}) {
        // The write must be acknowledged before going on, so the service has already stored its
        // mark of the applied write, which the final database check looks for.
        bool written = false;
        client->reference("users/" + uid + "/last_name").setValue(DatabaseValue("Lee"), [&](const DatabaseResult& error) {
            written = !error;
        });
        ASSERT_TRUE(waitFor([&] { return written; }));
    }

    // The address is typed in another case than at sign-up and still finds the account.
    const std::string answer = post("/close-account", form({{"email", "Ann@Example.com"}, {"password", "secret-password"},
                                                            {"confirm", "yes"}}));
    EXPECT_EQ(statusOf(answer), "200") << answer;
    EXPECT_NE(answer.find("is closed"), std::string::npos);

    EXPECT_TRUE(waitFor([&] { return sessions() == 1; }));
    // Deletion goes on after the answer, so the file record is polled for before the other paths
    // are checked at once.
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + annFile).isNull(); }));
    // The same last-character swap gives each account's pending id again.
    const std::string annPending = annFile.substr(0, 31) + "P", bobPending = bobFile.substr(0, 31) + "P";
    for (const std::string& path : {"users/" + ann, "transcripts/" + annFile, "charges/" + annFile, "stats/os_version/v14/" + ann,
                                    "upload_accounts/" + annPending, "object_accounts/" + annPending})
        EXPECT_TRUE(service->value(path).isNull()) << path;
    for (const std::string& file : {annFile, annPending})
        EXPECT_FALSE(QFile::exists(folder.filePath(QString::fromStdString("objects/" + file + ".m4a")))) << file;
    // One line must be left in the newsletter list, and that line must be the other account's
    // address.
    QFile list(folder.filePath("newsletter/subscriptions.jsonl"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll().count('\n'), 1) << "Bob's line alone";
    list.seek(0);
    EXPECT_EQ(QJsonDocument::fromJson(list.readLine()).object().value("email").toString(), "bob@example.com");
    // After the close, the password signs nothing in, the old token is refused and closing again
    // answers 403 as for an unknown address.
    EXPECT_FALSE(signsIn("ann@example.com", "secret-password"));
    EXPECT_EQ(statusOf(post("/auth/session", R"({"token":")" + annToken + "\"}")), "401");
    EXPECT_EQ(statusOf(post("/close-account", form({{"email", "ann@example.com"}, {"password", "secret-password"},
                                                     {"confirm", "yes"}}))), "403");

    // Bob's account is as it was.
    for (const std::string& path : {"users/" + bob + "/first_name", "files/" + bobFile + "/owner", "transcripts/" + bobFile,
                                    "charges/" + bobFile, "stats/os_version/v14/" + bob, "upload_accounts/" + bobPending,
                                    "object_accounts/" + bobPending})
        EXPECT_FALSE(service->value(path).isNull()) << path;
    // The other account keeps its media files, both finished and pending, and still signs in.
    for (const std::string& file : {bobFile, bobPending})
        EXPECT_TRUE(QFile::exists(folder.filePath(QString::fromStdString("objects/" + file + ".m4a")))) << file;
    EXPECT_TRUE(signsIn("bob@example.com", "secret-password"));

    // Nothing the service keeps names the closed account any more: neither the tree nor the
    // marks of the writes it applied.
    annClient.reset();
    // Both clients and the service are stopped before the database file is opened, so the service
    // no longer has it open while the rows are read directly.
    bobClient.reset();
    stopService();
    sqlite3* db = nullptr;
    const auto file = std::filesystem::path(folder.path().toStdString()) / "database" / "tree.sqlite";
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const std::string& uid : {ann, bob}) {
        sqlite3_stmt* named = nullptr;
        // A single number: the rows of `applied` whose origin contains the uid, plus the rows of
        // `leaves` whose path or value contains it. `?1` appears three times and is bound once.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM applied WHERE instr(origin, ?1) > 0)"
                                         " + (SELECT count(*) FROM leaves WHERE instr(path, ?1) > 0 OR instr(value, ?1) > 0)",
                                     -1, &named, nullptr),
                  SQLITE_OK);
        // SQLITE_TRANSIENT makes SQLite copy the uid text when it is bound.
        sqlite3_bind_text(named, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(named), SQLITE_ROW);
        // Zero rows for the closed account. The open account must show more than zero, which shows
        // that the query does find an account that is still there.
        if (uid == ann)
            EXPECT_EQ(sqlite3_column_int(named, 0), 0) << "rows naming the closed account";
        else
            EXPECT_GT(sqlite3_column_int(named, 0), 0) << "rows naming the open account";
        sqlite3_finalize(named);
    }
    sqlite3_close(db);
}

TEST_F(AccountPages, TheResetLinkSetsANewPasswordOnceAndTheOldOneStopsWorking)
{
    const std::string token = service->signUp("ann@example.com");
    // A connected session is kept so that the reset can be seen ending it.
    auto client = connectClient(token);
    ASSERT_TRUE(waitFor([&] { return sessions() == 1; }));
    const std::string link = requestReset("ann@example.com");
    ASSERT_FALSE(link.empty());

    const std::string page = get(link);
    EXPECT_EQ(statusOf(page), "200");
    // The reset page names the account's address in bold.
    EXPECT_NE(page.find("Choose a new password for <b>ann@example.com</b>"), std::string::npos) << page;

    // Passwords that differ are refused before any strength rule, and the old password stays.
    std::string answer = post("/reset-password", resetForm(link, "new-password-1", "new-password-2"));
    EXPECT_EQ(statusOf(answer), "400");
    EXPECT_NE(answer.find("The two passwords are not the same."), std::string::npos);
    // The rule of the program's sign-up form, whose sign-in takes nothing shorter.
    for (const char* weak : {"Short1", "Short12", "new-password-1", "NEW-PASSWORD-1", "New-password", "Nouveau-mot-de-passé1",
                             "New password 1"}) {
        // Each of these fails the rule. For example, "Short1" has 6 characters and "Short12" has
        // 7, "new-password-1" has no uppercase letter, "NEW-PASSWORD-1" has no lowercase letter
        // and "New-password" has no number.
        answer = post("/reset-password", resetForm(link, weak, weak));
        EXPECT_EQ(statusOf(answer), "400") << weak;
        EXPECT_NE(answer.find("at least 8 characters, among them a number, an uppercase and a lowercase letter"),
                  std::string::npos) << weak;
    }
    // The refused attempts left the old password in place.
    EXPECT_TRUE(signsIn("ann@example.com", "secret-password"));

    // Spaces around it are dropped, as the program's sign-in drops them.
    answer = post("/reset-password", resetForm(link, "  New-password-1\t", "New-password-1 "));
    // Trimming makes `"  New-password-1\t"` and `"New-password-1 "` both `New-password-1`, so they
    // match and are set.
    EXPECT_EQ(statusOf(answer), "200") << answer;
    EXPECT_NE(answer.find("Sign in with the new password."), std::string::npos);
    EXPECT_FALSE(signsIn("ann@example.com", "secret-password"));
    EXPECT_TRUE(signsIn("ann@example.com", "New-password-1"));
    // Whoever was signed in with the old password is not any more.
    EXPECT_EQ(statusOf(post("/auth/session", R"({"token":")" + token + "\"}")), "401");
    EXPECT_TRUE(waitFor([&] { return sessions() == 0; }));

    // The link is used up.
    for (const std::string& reused : {get(link), post("/reset-password", resetForm(link, "Third-password-3", "Third-password-3"))}) {
        // Both opening the used link and posting its form answer 410 with one sentence, which
        // covers a used, replaced or expired link alike.
        EXPECT_EQ(statusOf(reused), "410");
        EXPECT_NE(reused.find("has been used, the account's password has been set with another of its links since, or it has "
                              "expired"),
                  std::string::npos);
    }
    EXPECT_TRUE(signsIn("ann@example.com", "New-password-1"));
}

TEST_F(AccountPages, ForgedReplacedAndExpiredResetLinksAreRefused)
{
    std::string bob;
    service->signUp("ann@example.com");
    service->signUp("bob@example.com", &bob);
    // A second apart, two requests for one account give two different links.
    const std::string first = requestReset("ann@example.com");
    now += 1000;
    const std::string second = requestReset("ann@example.com");
    ASSERT_NE(first, second);

    // A link made up, or Ann's code on Bob's account, is no link.
    std::string forged = second;
    // The four characters after `code=` are overwritten, so the account and time stay real and
    // only the code is made up.
    forged.replace(forged.find("code=") + 5, 4, "0000");
    std::string otherAccount = second;
    // The account value is replaced by the other account's uid up to the next `&`, which keeps the
    // first account's time and code.
    const auto account = otherAccount.find("account=") + 8;
    otherAccount.replace(account, otherAccount.find('&', account) - account, bob);
    // A link with an empty account and code is refused the same way. Opening each link and posting
    // its form both answer 403, and the other account's password is unchanged.
    for (const std::string& link : {forged, otherAccount, std::string("/reset-password?account=&at=x&code=")}) {
        EXPECT_EQ(statusOf(get(link)), "403") << link;
        const std::string answer = post("/reset-password", resetForm(link, "taken-over", "taken-over"));
        EXPECT_EQ(statusOf(answer), "403") << link;
        EXPECT_NE(answer.find("This password reset link is not valid."), std::string::npos);
    }
    EXPECT_TRUE(signsIn("bob@example.com", "secret-password"));

    // The later request left the earlier link good: the owner may be about to use it. Expired,
    // neither is.
    EXPECT_EQ(statusOf(get(first)), "200");
    EXPECT_EQ(statusOf(get(second)), "200");
    // One millisecond past the reset lifetime, the link answers 410 both when opened and when
    // posted, and the password is unchanged.
    now += AuthBackend::kPasswordResetLifetimeMs + 1;
    EXPECT_EQ(statusOf(get(second)), "410");
    EXPECT_EQ(statusOf(post("/reset-password", resetForm(second, "New-password-1", "New-password-1"))), "410");
    EXPECT_TRUE(signsIn("ann@example.com", "secret-password"));
}

TEST_F(AccountPages, AnotherRequestLeavesTheMailedLinkGoodUntilOneOfTheAccountsLinksIsUsed)
{
    service->signUp("ann@example.com");
    const std::string mailed = requestReset("ann@example.com");
    // Someone else asks for Ann's reset, again and again.
    std::string latest;
    // This makes one more request than `kMostPendingResets`, each a little over a minute after the
    // last, besides the first link.
    for (std::size_t i = 0; i <= AuthBackend::kMostPendingResets; ++i) {
        now += 61'000;
        latest = requestReset("ann@example.com");
        ASSERT_FALSE(latest.empty());
    }
    // The first link still sets the password, however many requests came after it.
    const std::string answer = post("/reset-password", resetForm(mailed, "New-password-1", "New-password-1"));
    EXPECT_EQ(statusOf(answer), "200") << answer;
    EXPECT_TRUE(signsIn("ann@example.com", "New-password-1"));
    // The password is set: the account's other links are spent.
    const std::string later = post("/reset-password", resetForm(latest, "Third-password-3", "Third-password-3"));
    // Setting the password with one link makes the account's later links answer 410 as well.
    EXPECT_EQ(statusOf(later), "410");
    EXPECT_NE(later.find("has been used, the account's password has been set with another of its links since, or it has "
                         "expired"),
              std::string::npos)
        << later;
    EXPECT_TRUE(signsIn("ann@example.com", "New-password-1"));
}

TEST_F(AccountPages, TheMailCommandSendsTheResetLinkAndAFailedOneLeavesItInTheLog)
{
    // The command writes its standard input to a file named with its first argument, and the file
    // name checked below shows that argument is the recipient address. The service is restarted so
    // that it uses the new command.
    mailCommand = "cat > \"" + folder.filePath("mail") + "-$1\"";
    stopService();
    startService();
    service->signUp("ann@example.com");
    EXPECT_EQ(statusOf(post("/auth/password-reset", R"({"email":"ann@example.com"})")), "200");
    const QString mailed = folder.filePath("mail-ann@example.com");
    QByteArray message;
    // The file is polled until it ends with the message's last line, so a file still being written
    // is not read half done.
    ASSERT_TRUE(waitFor([&] {
        QFile file(mailed);
        return file.open(QIODevice::ReadOnly) && (message = file.readAll()).endsWith("stays as it is.\n");
    }));
    EXPECT_TRUE(message.startsWith("To: ann@example.com\nSubject: Reset your Quorvantelle password\n\n"));
    // A mail that was handed over leaves no link in the log.
    EXPECT_TRUE(loggedResetLink("ann@example.com").empty());
    const auto at = message.indexOf("/reset-password?");
    // The link runs from `/reset-password?` to the end of its line in the message.
    const std::string link = message.mid(at, message.indexOf('\n', at) - at).toStdString();
    EXPECT_EQ(statusOf(post("/reset-password", resetForm(link, "New-password-1", "New-password-1"))), "200");
    EXPECT_TRUE(signsIn("ann@example.com", "New-password-1"));

    // A command that exits with 3 fails to send. The service is restarted to use it, and the link
    // it could not send must then appear in the log, which `requestReset` reads.
    mailCommand = "exit 3";
    stopService();
    startService();
    now += 1000;
    EXPECT_FALSE(requestReset("ann@example.com").empty());
}

TEST_F(AccountPages, TheOperatorsListBansItsDomainsAndTheirSubdomainsAtOnce)
{
    // The flag comes from the check-existing-user answer, the same check a sign-up form can make.
    auto banned = [&](const std::string& email) {
        return get("/check-existing-user?email=" + email).find("\"banned_domain\":true") != std::string::npos;
    };
    // With no list file, nothing is banned.
    EXPECT_FALSE(banned("ann@spam.example"));
    // The list allows comment lines, blank lines, spaces around an entry, any letter case and a
    // leading "@". Each entry bans its domain and the domain's subdomains.
    writeFile(folder.filePath("banned-domains.txt"), "# no throwaway addresses\n\n  Spam.Example \n@junk.test\n");
    EXPECT_TRUE(banned("ann@spam.example"));
    EXPECT_TRUE(banned("ann@mail.SPAM.example"));
    EXPECT_TRUE(banned("ann@junk.test"));
    // A domain that only ends in the same letters is not a subdomain and stays allowed. So does
    // the listed domain's parent, "example".
    EXPECT_FALSE(banned("ann@notspam.example"));
    EXPECT_FALSE(banned("ann@example"));
    const std::string refused = post("/auth/sign-up", R"({"email":"ann@spam.example","password":"secret!"})");
    EXPECT_EQ(statusOf(refused), "400");
    // Sign-up refuses a banned address with 400, naming the domain, and an address outside the
    // list still signs up.
    EXPECT_NE(refused.find("spam.example e-mail addresses cannot be used"), std::string::npos);
    EXPECT_EQ(statusOf(post("/auth/sign-up", R"({"email":"ann@example.com","password":"secret!"})")), "200");

    // Rewriting the list takes effect without a restart: a domain left off is allowed again.
    writeFile(folder.filePath("banned-domains.txt"), "junk.test\n");
    EXPECT_FALSE(banned("ann@spam.example"));
    EXPECT_TRUE(banned("bob@junk.test"));

    // However an address of a listed domain is written, and however the list writes it.
    for (const char* listed : {"banned.test\n", "Banned.Test.\n"}) {
        // A final full stop and letter case, on either the address or the list entry, change
        // nothing. Each spelling is refused both by the check and at sign-up, while another domain
        // that only ends alike stays allowed.
        writeFile(folder.filePath("banned-domains.txt"), listed);
        for (const std::string email : {"a@banned.test.", "c@Banned.Test.", "d@mail.banned.test.", "e@MAIL.BANNED.TEST"}) {
            SCOPED_TRACE(std::string(listed) + email);
            EXPECT_TRUE(banned(email));
            const std::string answer = post("/auth/sign-up", R"({"email":")" + email + R"(","password":"secret!"})");
            EXPECT_EQ(statusOf(answer), "400");
            EXPECT_NE(answer.find("cannot be used to make an account here"), std::string::npos) << answer;
        }
        EXPECT_FALSE(banned("f@notbanned.test."));
    }
}

TEST_F(AccountPages, ADomainIsBannedHoweverTheListAndTheAddressSpellIt)
{
    // The list and the address compared in one form: Unicode and its ASCII (IDNA) form are one
    // domain, and a fullwidth letter is its plain one.
    struct Case {
        // A listed entry and an address that must be refused at sign-up under it.
        const char* listed;
        const char* email;
    };
    // Each case puts one spelling in the list and another in the address, so matching must hold
    // both ways, whichever side carries the other form.
    const Case cases[] = {
        {"bücher.example", "a@xn--bcher-kva.example"},
        {"bücher.example", "b@mail.XN--BCHER-KVA.example."},
        {"xn--caf-dma.example", "c@café.example"},
        {"xn--caf-dma.example", "d@CAFÉ.example"},
        {"banned.test", "e@\xef\xbd\x82" "anned.test"},  // a fullwidth "b"
        {"\xef\xbd\x82" "anned.test", "f@banned.test"},
        // A final full stop of another script is a final full stop.
        {"banned.test", "x@banned.test\u3002"},
        {"banned.test", "x@sub.banned.test\uFF0E"},
        {"banned.test", "x@BANNED.test\uFF61"},
        {"banned.test\u3002", "y@banned.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listed) + " " + c.email);
        // The list holds only this case's entry, so one case cannot pass on another's line.
        writeFile(folder.filePath("banned-domains.txt"), QByteArray(c.listed) + "\n");
        const std::string answer = post("/auth/sign-up", R"({"email":")" + std::string(c.email) + R"(","password":"secret!"})");
        EXPECT_EQ(statusOf(answer), "400") << answer;
        EXPECT_NE(answer.find("cannot be used to make an account here"), std::string::npos) << answer;
    }
    writeFile(folder.filePath("banned-domains.txt"), "bücher.example\n");
    // A different letter makes a different domain, which may sign up.
    EXPECT_EQ(statusOf(post("/auth/sign-up", R"({"email":"a@bucher.example","password":"secret!"})")), "200");
}

// Accounts made while spellings of one mailbox were told apart, now sharing one form: the
// service says so at its start, and each still signs in and resets its password by its own
// address; a new spelling makes no third.
TEST_F(AccountPages, AccountsMadeAsTwoOfOneMailboxBothStayReachable)
{
    // Each pair is two spellings of one mailbox. The first signs up under its own spelling.
    const std::pair<std::string, std::string> pairs[] = {
        {"ann@example.com", "ann@example.com\u3002"},
        {"\u00C5nn@example.net", "\u00E5nn@example.net"},
    };
    std::vector<std::pair<std::string, std::string>> uids;
    for (const auto& [first, second] : pairs) {
        std::string one, two;
        service->signUp(first, &one);
        // The second account is made under an unrelated address so that it can exist at all. Its
        // address is then changed to the other spelling in the stored file while the service is
        // stopped.
        service->signUp("second-" + one + "@example.com", &two);
        uids.emplace_back(one, two);
    }
    // The service is stopped first, so the edited file is what the next start reads.
    stopService();
    const QString stored = folder.filePath("accounts/accounts.json");
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject accounts = json["accounts"].toObject();
    for (std::size_t i = 0; i < uids.size(); ++i) {
        const QString uid = QString::fromStdString(uids[i].second);
        QJsonObject account = accounts[uid].toObject();
        account["email"] = QString::fromStdString(pairs[i].second);
        accounts[uid] = account;
    }
    json["accounts"] = accounts;
    writeFile(stored, QJsonDocument(json).toJson());
    // The second of each pair signs in with a password of its own.
    startService();
    for (std::size_t i = 0; i < uids.size(); ++i) {
        const auto& [first, second] = pairs[i];
        SCOPED_TRACE(second);
        const std::vector<std::string> logged = log.lines();
        const auto told = std::find_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(second + " (" + uids[i].second + ")") != std::string::npos;
        });
        ASSERT_NE(told, logged.end());
        EXPECT_NE(told->find("2 accounts are one mailbox"), std::string::npos) << *told;
        EXPECT_NE(told->find(first + " (" + uids[i].first + ")"), std::string::npos) << *told;
        // A new sign-up with the second spelling is refused, so a mailbox already shared by two
        // accounts gets no third.
        EXPECT_EQ(statusOf(post("/auth/sign-up", R"({"email":")" + second + R"(","password":"secret!"})")), "400");

        // A reset asked for by each spelling carries that spelling's own account in its link, and
        // each link sets that account's password.
        const std::string link = requestReset(second);
        ASSERT_FALSE(link.empty());
        EXPECT_NE(link.find("account=" + uids[i].second), std::string::npos) << link;
        EXPECT_EQ(statusOf(post("/reset-password", resetForm(link, "Second-password-1", "Second-password-1"))), "200");
        const std::string firstLink = requestReset(first);
        EXPECT_NE(firstLink.find("account=" + uids[i].first), std::string::npos) << firstLink;
        EXPECT_EQ(statusOf(post("/reset-password", resetForm(firstLink, "First-password-1", "First-password-1"))), "200");

        auto uidSignedIn = [&](const std::string& email, const std::string& password) {
            const std::string answer = post("/auth/sign-in", R"({"email":")" + email + R"(","password":")" + password + "\"}");
            const std::size_t at = answer.find("\"uid\":\"");
            // The 7 skipped characters are `"uid":"`. When no uid is present the whole answer is
            // returned, so a failing comparison shows it.
            return at == std::string::npos ? answer : answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
        };
        EXPECT_EQ(uidSignedIn(second, "Second-password-1"), uids[i].second);
        EXPECT_EQ(uidSignedIn(first, "First-password-1"), uids[i].first);
    }
}

// Also a start on a full disk: the service starts all the same, and clears them once it has room.
TEST_F(AccountPages, PresenceLeftFromBeforeARestartIsCleared)
{
    // The file's owner is written once and must survive both restarts, so presence is cleared
    // without touching the rest of the file.
    std::string uid;
    service->signUp("ann@example.com", &uid);
    const std::string file = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    service->serviceWrite("files/" + file + "/owner", DatabaseValue(uid));
    // Once with room on the disk and once with a full disk, so the second run starts after the
    // first run's clearing.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "the disk full" : "room on the disk");
        // Presence is written under the account and under the file before each restart.
        service->serviceWrite("users_online/" + uid + "/-Nabc", DatabaseValue(true));
        service->serviceWrite("files/" + file + "/users_online/" + uid + "/-Ndef", DatabaseValue(1));
        stopService();
        // The disk is made full before the start, so the start itself runs without room.
        diskFull = full;
        startService();
        ASSERT_NE(service, nullptr);
        // With room, presence is already gone once the start returns. With a full disk the service
        // still started and presence is still there until room comes back.
        EXPECT_EQ(service->value("users_online").isNull(), !full);
        // Room is given back, and both kinds of presence must then disappear.
        diskFull = false;
        EXPECT_TRUE(waitFor([&] {
            return service->value("users_online").isNull() && service->value("files/" + file + "/users_online").isNull();
        }));
        EXPECT_EQ(service->value("files/" + file + "/owner"), DatabaseValue(uid));
    }
}

TEST_F(AccountPages, TheOperatorsCommandGrantsMinutesOnTheRunningService)
{
    std::string uid;
    service->signUp("ann@example.com", &uid);
    // The balance starts at 10, so a grant of 90 must give 100.
    service->serviceWrite("users/" + uid + "/mins_bal", DatabaseValue(10));
    auto grant = [&](const QStringList& arguments) {
        QProcess command;
        // The program runs as a separate process against the same data folder and the running
        // service's port. The wait is `kDeadline` seconds in milliseconds, and the output joins
        // standard output and error.
        command.start(QV_HUB_PROGRAM, QStringList{"--data", folder.path(), "--port", QString::number(service->port())} + arguments);
        EXPECT_TRUE(command.waitForFinished(int(kDeadline * 1000)));
        return std::pair{command.exitCode(), (command.readAllStandardOutput() + command.readAllStandardError()).toStdString()};
    };
    // The address is given in another case than at sign-up and still finds the account. The output
    // shows the new balance.
    auto [code, output] = grant({"--grant-minutes", "90", "--account", "Ann@Example.com"});
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("\"mins_bal\":100"), std::string::npos) << output;
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal"), DatabaseValue(100));

    // Each of these must exit nonzero: a zero grant, a grant that is not a number, no account, and
    // an address with no account.
    for (const QStringList& wrong : {QStringList{"--grant-minutes", "0", "--account", "ann@example.com"},
                                     QStringList{"--grant-minutes", "ten", "--account", "ann@example.com"},
                                     QStringList{"--grant-minutes", "10"},
                                     QStringList{"--grant-minutes", "10", "--account", "nobody@example.com"}})
        EXPECT_NE(grant(wrong).first, 0) << wrong.join(' ').toStdString();
    // Only the operator may grant: an account's own request is refused.
    const std::string refused = post("/operator/grant-minutes", R"({"email":"ann@example.com","minutes":1000})");
    // The same grant sent over HTTP is refused with 403 and its sentence, and the balance stays at
    // 100.
    EXPECT_EQ(statusOf(refused), "403");
    EXPECT_NE(refused.find("Only the operator of this service may grant minutes."), std::string::npos);
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal"), DatabaseValue(100));
}

}  // namespace
}  // namespace qv::hub::testing
