// The record of who holds each file's upload: kept while the upload may come and the file's
// record is to be written, then let go of, and bounded per account, so that asking for upload
// addresses does not grow the tree without end.
#include "HubTestSupport.h"

#include "services/hub/AccessRules.h"
#include "services/hub/UploadRoutes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

#include <atomic>

namespace qv::hub::testing {
namespace {

struct AddressAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

class UploadHolding : public SignedInFixture {
protected:
    void SetUp() override
    {
        SignedInFixture::SetUp();
        stopService();
        // The service's clock stands still but where the test moves it.
        clock = [this] { return std::int64_t{1'800'000'000'000} + ahead.load(); };
        start({});
        token = service->signUp("holder@example.com", &uid);
    }

    void start(UploadRouteOptions routes)
    {
        startService();
        routes.dataFolder = folder.path().toStdString();
        service->run([&](HubServer& server) { mountUploadRoutes(server, routes); });
    }
    void restart(UploadRouteOptions routes)
    {
        stopService();
        start(routes);
    }

    // The upload address of file `n` asked for by the account of `who`.
    AddressAnswer ask(int n, const std::string& who)
    {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", service->port());
        EXPECT_TRUE(socket.waitForConnected(int(kDeadline * 1000)));
        socket.write("GET /make-upload-request?file_name=" + QByteArray::fromStdString(file(n))
                     + ".m4a HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(who) + "\r\n\r\n");
        const QByteArray answer = untilClosed(socket);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        return {answer.mid(9, 3).toInt(), answer.left(headEnd), answer.mid(headEnd + 4)};
    }
    // The status of a PUT of `body` to the address of `answer`.
    int put(const AddressAnswer& answer, const QByteArray& body)
    {
        const QUrl address(QJsonDocument::fromJson(answer.body).object().value("signed_request").toString());
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", service->port());
        EXPECT_TRUE(socket.waitForConnected(int(kDeadline * 1000)));
        socket.write("PUT " + address.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8()
                     + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return untilClosed(socket).mid(9, 3).toInt();
    }
    // What the service sends on `socket` until it closes it.
    static QByteArray untilClosed(QTcpSocket& socket)
    {
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
            answer += socket.readAll();
        return answer + socket.readAll();
    }
    // Writes `value` at `path` as the account of `who`; answers the refusal, if any.
    DatabaseResult write(const std::string& who, const std::string& path, const DatabaseValue& value)
    {
        auto client = connectClient(who);
        std::optional<DatabaseResult> written;
        client->reference(path).setValue(value, [&](const DatabaseResult& error) { written = error; });
        EXPECT_TRUE(waitFor([&] { return written.has_value(); })) << path;
        return written.value_or(DatabaseResult{});
    }
    // A token signing in at the clock's time: one signs in for an hour.
    std::string signIn(const std::string& email)
    {
        std::string fresh;
        service->run([&](HubServer& server) {
            auto session = server.accounts().signIn(email, "secret-password");
            ASSERT_TRUE(std::holds_alternative<AuthBackend::Session>(session));
            fresh = std::get<AuthBackend::Session>(session).token;
        });
        return fresh;
    }
    static std::string file(int n)
    {
        const std::string digits = std::to_string(n);
        return std::string("E").append(31 - digits.size(), '0').append(digits);
    }
    std::size_t held() { return service->value("upload_accounts").childCount(); }
    std::string holder(int n)
    {
        return uploadHolder(DatabaseValue::object({{"upload_accounts", service->value("upload_accounts")}}), file(n));
    }
    // The file's record as the client writes it once its upload is stored.
    void record(int n, const std::string& owner)
    {
        service->serviceWrite("files/" + file(n), DatabaseValue::object({{"owner", owner}, {"name", "Harbor"}}));
    }

    std::atomic<std::int64_t> ahead{0};
};

TEST_F(UploadHolding, AnEntryGoesADayAfterItsLastAddressWhateverRestartsCameBetween)
{
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(ask(n, token).status, 200);
    EXPECT_EQ(held(), 3u);

    // Asked again, an address starts the file's day afresh.
    ahead = UploadHolders::kKeepMs / 2;
    ASSERT_EQ(ask(3, signIn("holder@example.com")).status, 200);
    ahead = UploadHolders::kKeepMs - 60'000;
    ASSERT_EQ(ask(4, signIn("holder@example.com")).status, 200);
    EXPECT_EQ(held(), 4u);
    ahead = UploadHolders::kKeepMs + 60'000;
    ASSERT_EQ(ask(5, signIn("holder@example.com")).status, 200);
    EXPECT_EQ(holder(1), "");
    EXPECT_EQ(holder(2), "");
    EXPECT_EQ(holder(3), uid);
    EXPECT_EQ(held(), 3u);

    // Gone, an entry no longer keeps the file's address from another account; a kept one does.
    std::string otherUid;
    const std::string other = service->signUp("other@example.com", &otherUid);
    EXPECT_EQ(ask(1, other).status, 200);
    EXPECT_EQ(ask(3, other).status, 403);

    // A restart keeps each entry's time, as often as the service restarts; an entry an older
    // version kept without its time is kept a day from the first restart that finds it.
    service->serviceWrite(UploadHolders::path(file(8)), uid);
    restart({});
    EXPECT_EQ(held(), 5u);
    ahead = UploadHolders::kKeepMs + UploadHolders::kKeepMs / 2;
    restart({});
    ahead = 2 * UploadHolders::kKeepMs;
    ASSERT_EQ(ask(6, signIn("holder@example.com")).status, 200);
    EXPECT_EQ(holder(3), "");
    EXPECT_EQ(holder(4), "");
    EXPECT_EQ(holder(5), uid);
    EXPECT_EQ(holder(8), uid);
    ahead = 2 * UploadHolders::kKeepMs + 2 * 60'000;
    ASSERT_EQ(ask(7, signIn("holder@example.com")).status, 200);
    EXPECT_EQ(held(), 2u);
    EXPECT_EQ(holder(6), uid);
    EXPECT_EQ(holder(7), uid);
}

TEST_F(UploadHolding, AStoredUploadsRecordIsMadeOnlyByTheAccountThatStoredItHoweverLongAgo)
{
    std::string otherUid;
    service->signUp("other@example.com", &otherUid);
    const AddressAnswer address = ask(1, token);
    ASSERT_EQ(address.status, 200);
    ASSERT_EQ(put(address, QByteArray(5000, 's')), 200);
    // A day after the address its holder entry goes, the record still not written.
    ahead = UploadHolders::kKeepMs + 60'000;
    ASSERT_EQ(ask(2, signIn("holder@example.com")).status, 200);
    EXPECT_EQ(holder(1), "");

    // Another account that knows the file's id gets no address for it and cannot make its record.
    EXPECT_EQ(ask(1, signIn("other@example.com")).status, 403);
    const DatabaseValue claimed = DatabaseValue::object({{"owner", otherUid}, {"name", "Mine now"}, {"status", 10}});
    EXPECT_TRUE(write(signIn("other@example.com"), "files/" + file(1), claimed));
    // The account that stored it makes it.
    EXPECT_FALSE(write(signIn("holder@example.com"), "files/" + file(1), DatabaseValue::object({{"owner", uid}, {"name", "Harbor"}})));
    EXPECT_EQ(service->value("files/" + file(1) + "/owner").toString(), uid);
}

TEST_F(UploadHolding, AnAccountHoldsAtMostItsNumberOfFilesWhoseRecordsAreNotWritten)
{
    UploadRouteOptions routes;
    routes.maxHeldUploadsPerAccount = 3;
    restart(routes);
    std::string otherUid;
    const std::string other = service->signUp("other@example.com", &otherUid);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(ask(n, token).status, 200);
    const AddressAnswer refused = ask(4, token);
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.head.contains("Retry-After: 86400")) << refused.head.toStdString();
    // Its own files it may still ask for again, and another account is not held back.
    EXPECT_EQ(ask(2, token).status, 200);
    EXPECT_EQ(ask(10, other).status, 200);

    // A file whose record names its holder is settled; one whose record names another account is
    // still held.
    record(1, uid);
    record(2, otherUid);
    EXPECT_EQ(ask(4, token).status, 200);
    EXPECT_EQ(holder(1), "");
    EXPECT_EQ(holder(2), uid);
    EXPECT_EQ(ask(5, token).status, 429);
}

// The largest an account reaches with the default bound: one address more than it is refused,
// and nothing more is held.
TEST_F(UploadHolding, TheDefaultBoundHoldsTheProgramsOwnUse)
{
    for (int n = 1; n <= UploadHolders::kDefaultMaxPerAccount; ++n)
        ASSERT_EQ(ask(n, token).status, 200) << n;
    EXPECT_EQ(ask(UploadHolders::kDefaultMaxPerAccount + 1, token).status, 429);
    EXPECT_EQ(held(), std::size_t(UploadHolders::kDefaultMaxPerAccount));
}

TEST_F(UploadHolding, TheServiceLetsGoOfSettledEntriesWithoutBeingAsked)
{
    UploadRouteOptions routes;
    routes.holderSweepSeconds = 0.05;
    restart(routes);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(ask(n, token).status, 200);
    record(1, uid);
    EXPECT_TRUE(waitFor([&] { return holder(1).empty(); }));
    EXPECT_EQ(held(), 2u);
    ahead = UploadHolders::kKeepMs;
    EXPECT_TRUE(waitFor([&] { return held() == 0; }));
}

}  // namespace
}  // namespace qv::hub::testing
