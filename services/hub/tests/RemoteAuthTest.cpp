/*
 * Tests signing up, signing in, keeping a session across launches and signing out through an Auth
 * backed by a RemoteAuthService that speaks HTTP to the hub service ServiceFixture starts. The
 * RemoteAuth fixture builds that pair against the fixture's port, with the session kept in me.json
 * in the fixture folder. Its run helper starts one asynchronous sign-up or sign-in and polls until
 * the callback has set a code. FullFront sits between a RemoteAuthService and the service as a TCP
 * relay on its own thread, refusing its first connections so the client's retries can be counted.
 */
#include "HubTestSupport.h"

#include "platform/rtdb/Auth.h"
#include "platform/rtdb/RemoteAuthService.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <thread>

namespace qv::hub::testing {
namespace {

class RemoteAuth : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // The port is read only after ServiceFixture::SetUp has run, so that service is in place.
        port = service->port();
    }
    std::unique_ptr<Auth> launch()
    {
        // Each call builds a fresh RemoteAuthService and Auth over the same me.json, so a later
        // launch reads what an earlier one stored; this is how the tests stand in for a restart of
        // the app.
        remote = std::make_unique<RemoteAuthService>(
            RemoteAuthService::Options{QUrl("http://127.0.0.1:" + QString::number(port) + "/"), {}, 5});
        return std::make_unique<Auth>(*remote, queue, Auth::Options{std::filesystem::path(folder.path().toStdString()) / "me.json"});
    }
    // Signs in or creates; the error code, 0 on success.
    int run(Auth& auth, bool create, const std::string& email, const std::string& password)
    {
        // Stays empty until the callback fires; if waitFor gives up first, run returns -1.
        std::optional<int> code;
        auto done = [&](const std::optional<User>&, const std::optional<AuthError>& error) {
            code = error ? static_cast<int>(error->code) : 0;
        };
        // Both calls take the same callback, so one lambda serves sign-up and sign-in.
        create ? auth.createUser(email, password, done) : auth.signIn(email, password, done);
        EXPECT_TRUE(waitFor([&] { return code.has_value(); }));
        return code.value_or(-1);
    }

    quint16 port = 0;
    std::unique_ptr<RemoteAuthService> remote;
};

TEST_F(RemoteAuth, SignUpAndSignInOverHttpGiveATokenTheDatabaseTakes)
{
    auto auth = launch();
    std::vector<std::string> heard;
    auth->addAuthStateListener([&](const std::optional<User>& user) { heard.push_back(user ? user->email : "none"); });
    EXPECT_EQ(run(*auth, true, "Ada@Example.com", "long enough"), 0);
    EXPECT_EQ(run(*auth, true, "ada@example.com", "long enough"), 17007);
    EXPECT_EQ(run(*auth, false, "ada@example.com", "wrong"), 17009);
    EXPECT_EQ(run(*auth, false, "nobody@example.com", "whatever"), 17011);
    EXPECT_EQ(run(*auth, false, "ada@example.com", "long enough"), 0);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"none", "ada@example.com", "ada@example.com"}));

    // The token from Auth is what the database client presents. An empty DatabaseResult means the
    // write was accepted.
    auto client = connectClient(auth->token());
    std::optional<DatabaseResult> written;
    client->reference("users/" + auth->currentUser()->uid + "/first_name").setValue("Ada", [&](const DatabaseResult& e) {
        written = e;
    });
    ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
    EXPECT_FALSE(written->has_value());

    // The outer optional records that the callback ran, and the inner one holds the error if there
    // was any.
    std::optional<std::optional<AuthError>> reset;
    auth->sendPasswordReset("ada@example.com", [&](const std::optional<AuthError>& error) { reset = error; });
    ASSERT_TRUE(waitFor([&] { return reset.has_value(); }));
    EXPECT_FALSE(reset->has_value());
}

TEST_F(RemoteAuth, TheSignInIsKeptAcrossLaunchesAndSigningOutEndsItOnTheService)
{
    std::string token;
    {
        auto auth = launch();
        ASSERT_EQ(run(*auth, true, "ada@example.com", "long enough"), 0);
        token = auth->token();
    }
    auto again = launch();
    ASSERT_TRUE(again->currentUser().has_value());
    EXPECT_EQ(again->currentUser()->email, "ada@example.com");
    // The kept token was exchanged for a fresh one at the launch.
    EXPECT_NE(again->token(), token);
    // checkSession yields a variant. The token counts as signed in only when it holds the User
    // alternative and that optional has a value.
    auto signedIn = [&](const std::string& kept) {
        auto checked = remote->checkSession(kept);
        EXPECT_TRUE(std::holds_alternative<std::optional<User>>(checked));
        return std::holds_alternative<std::optional<User>>(checked) && std::get<std::optional<User>>(checked).has_value();
    };
    // The token from the first launch is no longer accepted once it has been exchanged.
    EXPECT_FALSE(signedIn(token));
    token = again->token();
    EXPECT_TRUE(signedIn(token));
    // The service hears of the sign-out from a thread of its own, after signOut returns.
    again->signOut();
    EXPECT_TRUE(waitFor([&] { return !signedIn(token); }));
    // A new launch finds no stored user, so signOut also cleared the kept session.
    EXPECT_FALSE(launch()->currentUser().has_value());
}

TEST_F(RemoteAuth, AServiceOutOfReachNeitherSignsOutNorSignsIn)
{
    {
        auto auth = launch();
        ASSERT_EQ(run(*auth, true, "ada@example.com", "long enough"), 0);
    }
    // The session file is still there, so the next launch starts from it with no service to reach.
    stopService();
    auto offline = launch();
    ASSERT_TRUE(offline->currentUser().has_value());
    EXPECT_EQ(offline->currentUser()->email, "ada@example.com");
    EXPECT_EQ(run(*offline, false, "ada@example.com", "long enough"), static_cast<int>(AuthErrorCode::NetworkError));
}

// A front to the service that plays a full one for its first `refusals` connections, on a
// thread of its own: the first it closes unanswered, the others it answers 503 `busy`; it hands
// each one after them to the service and its answer back.
class FullFront {
public:
    // The constructor spins until the thread has published its port, so url() is valid as soon as
    // construction ends.
    FullFront(quint16 servicePort, int refusals) : servicePort_(servicePort), refusals_(refusals)
    {
        thread_ = std::thread([this] { run(); });
        while (port_ == 0)
            std::this_thread::yield();
    }
    ~FullFront()
    {
        // The loop checks stop_ after each 50 ms wait for a connection, so join returns once the
        // connection in hand is done.
        stop_ = true;
        thread_.join();
    }
    QUrl url() const { return QUrl("http://127.0.0.1:" + QString::number(port_.load()) + "/"); }
    int connections() const { return connections_; }

private:
    // Reads until the headers and the Content-Length body are all in, or until 5 s pass with
    // nothing to read.
    static QByteArray request(QTcpSocket& socket)
    {
        QByteArray bytes;
        while (socket.waitForReadyRead(5000)) {
            bytes += socket.readAll();
            const qsizetype head = bytes.indexOf("\r\n\r\n");
            if (head < 0)
                continue;
            const qsizetype length = bytes.toLower().indexOf("content-length:");
            // Position 15 is the length of "content-length:". For "Content-Length: 12" the trimmed
            // value is 12, and the read ends once head + 4 + 12 bytes are in. toLower keeps
            // offsets, so indices found in the lowered copy also fit bytes.
            const int body = length < 0 ? 0 : bytes.mid(length + 15, bytes.indexOf("\r\n", length) - length - 15).trimmed().toInt();
            if (bytes.size() >= head + 4 + body)
                break;
        }
        return bytes;
    }

    void run()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port_ = server.serverPort();
        while (!stop_) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
            // Connections count from 0. The first is aborted and those up to refusals_ - 1 get the
            // 503. With refusals_ = 3 that is one abort and two 503s, and the fourth is relayed.
            const int n = connections_++;
            if (n == 0) {
                client->abort();
                continue;
            }
            const QByteArray asked = request(*client);
            if (n < refusals_) {
                const QByteArray body = R"({"error":{"code":"busy","message":"The service holds as many connections as it can. Try again shortly."}})";
                client->write("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            } else {
                QTcpSocket service;
                service.connectToHost(QHostAddress::LocalHost, servicePort_);
                service.waitForConnected(5000);
                service.write(asked);
                QByteArray answer;
                // The answer is taken as complete once the headers end and the body ends in '}'.
                // An answer that never does is cut off after 5 s of silence.
                while (service.waitForReadyRead(5000)) {
                    answer += service.readAll();
                    if (answer.contains("\r\n\r\n") && answer.size() > answer.indexOf("\r\n\r\n") + 4
                        && answer.endsWith('}'))
                        break;
                }
                client->write(answer);
            }
            // The reply is flushed before disconnecting, so the client reads it rather than a bare
            // close.
            client->waitForBytesWritten(5000);
            client->disconnectFromHost();
            if (client->state() != QAbstractSocket::UnconnectedState)
                client->waitForDisconnected(1000);
        }
    }

    quint16 servicePort_;
    int refusals_;
    std::atomic<quint16> port_{0};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A full service closes a connection unanswered or answers 503: a sign-in tries again after the
// wait it asks for, and gets in once there is room; a service that stays full is named in its own
// words once the tries have run their time.
TEST_F(RemoteAuth, ASignInTriesAgainWhileTheServiceIsFull)
{
    // The account is made on the service directly, so only the sign-in passes through the front.
    service->signUp("ada@example.com");
    {
        FullFront front(port, 3);
        RemoteAuthService remote(RemoteAuthService::Options{front.url(), {}, 5});
        const auto signedIn = remote.signIn("ada@example.com", "secret-password");
        const auto* error = std::get_if<AuthError>(&signedIn);
        EXPECT_FALSE(error) << error->localizedDescription;
        // Four connections: one closed unanswered, two 503s and one relayed.
        EXPECT_EQ(front.connections(), 4);
    }
    // With refusals far beyond the tries, the sign-in ends in NetworkError carrying the message
    // from the 503 body.
    FullFront front(port, 1000);
    RemoteAuthService remote(RemoteAuthService::Options{front.url(), {}, 5, 3});
    const auto refused = remote.signIn("ada@example.com", "secret-password");
    const auto* error = std::get_if<AuthError>(&refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AuthErrorCode::NetworkError);
    EXPECT_EQ(error->localizedDescription, "The service holds as many connections as it can. Try again shortly.");
    EXPECT_GE(front.connections(), 3);
}

}  // namespace
}  // namespace qv::hub::testing
