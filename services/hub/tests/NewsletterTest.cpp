// The newsletter list the program's sign-up box subscribes to: only a signed-in account's own
// address, one line an address in the operator's file, small bodies, a bound per address.
#include "HubTestSupport.h"

#include "services/hub/NewsletterList.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv::hub::testing {
namespace {

// The first three characters of what the http helper returns, which starts with the status code,
// so an answer such as "413 {...}" gives "413" and the checks compare codes alone.
std::string newsletterStatus(const std::string& answer) { return answer.substr(0, 3); }

// A request as the program's mailing-list client sends it.
std::string subscription(const std::string& email, const std::string& first, const std::string& last,
                         const std::string& token)
{
    // The fields sit where the program's client puts them: the address nested under "email" and
    // the names under "merge_vars" as FNAME and LNAME, which is where the name-length checks below
    // reach.
    QJsonObject body{{"apikey", "00000000000000000000000000000000-qv"},
                     {"id", "news"},
                     {"email", QJsonObject{{"email", QString::fromStdString(email)}}},
                     {"merge_vars", QJsonObject{{"FNAME", QString::fromStdString(first)}, {"LNAME", QString::fromStdString(last)}}}};
    // An empty token leaves the key out altogether, which is how the refusal table builds its
    // no-token case; any other string, even one that is not a token, is sent as it is.
    if (!token.empty())
        body.insert("token", QString::fromStdString(token));
    // Compact output keeps the body close to the size of its fields, so a first name of
    // kMaxBodyBytes characters carries the body past the bound on its own.
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

class Newsletter : public ServiceFixture {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which starts the service, since service is used right after
        // it. Every request then sees one fixed instant, so the hourly count below never reaches a
        // new hour.
        clock = [] { return std::int64_t{1'760'000'000'000}; };
        ServiceFixture::SetUp();
        annToken = service->signUp("ann@example.com");
        bobToken = service->signUp("bob@example.com");
    }
    std::string post(const std::string& route, const std::string& body)
    {
        return http(service->port(), "POST", "/2.0/lists/" + route, body);
    }
    // The operator's file, line by line, by address.
    std::map<std::string, QJsonObject> fileLines()
    {
        std::map<std::string, QJsonObject> lines;
        QFile file(folder.filePath("newsletter/subscriptions.jsonl"));
        // No file reads as no lines, so the checks that nothing was kept pass whether the file was
        // never made or is empty.
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        // Splitting keeps an empty piece after a final newline; empty pieces are skipped.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject entry = QJsonDocument::fromJson(line).object();
                EXPECT_EQ(lines.count(entry.value("email").toString().toStdString()), 0u) << "one line an address";
                lines[entry.value("email").toString().toStdString()] = entry;
            }
        return lines;
    }

    std::string annToken;
    std::string bobToken;
};

TEST_F(Newsletter, OnlyASignedInAccountsOwnAddressIsSubscribedAndNothingOfARefusalIsKept)
{
    const struct {
        const char* what;
        std::string body;
        const char* status;
    } refused[] = {
        {"not JSON", "subscribe me", "400"},
        {"no sign-in token", subscription("ann@example.com", "Ann", "Lee", ""), "401"},
        {"a token that is not valid", subscription("ann@example.com", "Ann", "Lee", "forged"), "401"},
        {"another account's address", subscription("ann@example.com", "Ann", "Lee", bobToken), "403"},
        {"a body past the bound", subscription("ann@example.com", std::string(NewsletterList::kMaxBodyBytes, 'A'), "Lee", annToken),
         "413"},
        {"a body of megabytes", std::string(std::size_t{8} << 20, ' '), "413"},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.what);
        for (const char* route : {"subscribe", "unsubscribe"}) {
            const std::string answer = post(route, request.body);
            EXPECT_EQ(newsletterStatus(answer), request.status);
            // The bound as it is, not rounded down to whole mebibytes.
            if (std::string(request.status) == "413") {
                EXPECT_NE(answer.find("The request body is larger than 8 KiB."), std::string::npos) << answer;
            }
        }
    }
    // Checked on disk and in the running server, whose list is read on its own thread through run.
    EXPECT_TRUE(fileLines().empty());
    service->run([&](HubServer& server) { EXPECT_TRUE(server.newsletter().lines().empty()); });

    // The longest names the program sends, in any letters, fit.
    const std::string longName(NewsletterList::kLongestName, 'W');
    EXPECT_EQ(newsletterStatus(post("subscribe", subscription("ann@example.com", "Ann", "Lee", annToken))), "200");
    // A name cut inside a character beyond the basic plane loses that character whole.
    const std::string cutName = std::string(NewsletterList::kLongestName - 1, 'W') + "\U0001F600";
    // Two cases in one request. The address is in mixed case; the answer echoes it in lower case,
    // and it replaces Ann's first line. The last name is kLongestName - 1 Ws and one character
    // beyond the basic plane, and it is cut so that only the Ws are kept.
    const std::string answer = post("subscribe", subscription("Ann@Example.com", longName, cutName, annToken));
    EXPECT_EQ(newsletterStatus(answer), "200") << answer;
    EXPECT_NE(answer.find(R"("email":"ann@example.com")"), std::string::npos) << answer;
    EXPECT_EQ(newsletterStatus(post("subscribe", subscription("bob@example.com", "Bob", "Ray", bobToken))), "200");
    auto lines = fileLines();
    // Two lines, not three: Ann's second subscription took the place of her first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines["ann@example.com"].value("first_name").toString().toStdString(), longName);
    EXPECT_EQ(lines["ann@example.com"].value("last_name").toString().toStdString(), cutName.substr(0, NewsletterList::kLongestName - 1));

    // Unsubscribing still needs the account's token, and empty names are answered 200.
    EXPECT_EQ(newsletterStatus(post("unsubscribe", subscription("ann@example.com", "", "", annToken))), "200");
    EXPECT_EQ(fileLines().count("ann@example.com"), 0u);
    // Read back at the next start.
    stopService();
    // The restarted service reads the file back, so only Bob's line is left.
    startService();
    service->run([&](HubServer& server) {
        const auto kept = server.newsletter().lines();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.begin()->first, "bob@example.com");
    });
}

// The first loop sends four kinds of refusal kRequestsPerAddressPerHour times each: no token, a
// forged token, another account's token, and a body that is not JSON.
TEST_F(Newsletter, OneAddressMakesABoundedNumberOfRequestsAnHourCountingOnlyThoseTaken)
{
    // Refused requests, which anyone sharing the address may send, leave its signed-in users
    // their requests.
    for (int i = 0; i < NewsletterList::kRequestsPerAddressPerHour; ++i)
        for (const std::string& body : {subscription("ann@example.com", "Ann", "Lee", ""), subscription("ann@example.com", "Ann", "Lee", "forged"),
                                        subscription("ann@example.com", "Ann", "Lee", bobToken), std::string("subscribe me")})
            ASSERT_NE(newsletterStatus(post("subscribe", body)), "200");
    // After four times the bound in refusals, the whole bound of taken requests still passes. Each
    // request sends the loop index as its last name.
    for (int i = 0; i < NewsletterList::kRequestsPerAddressPerHour; ++i)
        ASSERT_EQ(newsletterStatus(post("subscribe", subscription("ann@example.com", "Ann", std::to_string(i), annToken))), "200") << i;
    // Bob has sent nothing yet, but his request comes from the same client as Ann's, so it is the
    // one past the bound. With the clock fixed, the wait is a full hour.
    const std::string refused = post("subscribe", subscription("bob@example.com", "Bob", "Ray", bobToken));
    EXPECT_EQ(newsletterStatus(refused), "429");
    EXPECT_NE(refused.find("Try again in 60 minutes."), std::string::npos) << refused;
    // The refused request kept nothing: there is one line, Ann's, holding the last name of her
    // last taken request.
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.begin()->second.value("last_name").toString().toStdString(),
              std::to_string(NewsletterList::kRequestsPerAddressPerHour - 1));
}

}  // namespace
}  // namespace qv::hub::testing
