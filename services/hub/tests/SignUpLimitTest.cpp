// Accounts made from one address: a script making them without end is held to a number an hour,
// answered 429 with when to try again, while another address, and the same one an hour on, signs
// up as before.
#include "HubTestSupport.h"

#include "platform/rtdb/Auth.h"
#include "platform/rtdb/RemoteAuthService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <atomic>

namespace qv::hub::testing {
namespace {

struct SignUpAnswer {
    int status = 0;
    QByteArray head;
    QJsonObject error;
};

// A sign-up of `email` sent from `source`, an address of the loopback network.
SignUpAnswer signUpFrom(quint16 port, const char* source, const std::string& email)
{
    QTcpSocket socket;
    socket.bind(QHostAddress(source));
    socket.connectToHost("127.0.0.1", port);
    EXPECT_TRUE(socket.waitForConnected(int(kDeadline * 1000)));
    const QByteArray body = QByteArray::fromStdString(R"({"email":")" + email + R"(","password":"long enough"})");
    socket.write("POST /auth/sign-up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    return {answer.mid(9, 3).toInt(), answer.left(headEnd),
            QJsonDocument::fromJson(answer.mid(headEnd + 4)).object().value("error").toObject()};
}

class SignUpLimits : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        stopService();
        // The service's clock stands still but where the test moves it.
        clock = [this] { return std::int64_t{1'800'000'000'000} + ahead.load(); };
        startService();
    }

    std::atomic<std::int64_t> ahead{0};
};

TEST_F(SignUpLimits, AnAddressMakesTwentyAccountsAnHour)
{
    const quint16 port = service->port();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(signUpFrom(port, "127.0.0.7", "person" + std::to_string(i) + "@example.com").status, 200);
        // A sign-up that makes no account is not counted.
        if (i == 10) {
            EXPECT_EQ(signUpFrom(port, "127.0.0.7", "person0@example.com").error.value("code").toInt(), 17007);
        }
    }

    const SignUpAnswer refused = signUpFrom(port, "127.0.0.7", "script@example.com");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.error.value("code").toInt(), 17010);
    EXPECT_TRUE(refused.error.value("message").toString().contains("as many accounts within the hour as one address may (20)"))
        << refused.error.value("message").toString().toStdString();
    EXPECT_TRUE(refused.head.contains("Retry-After: 3600\r\n")) << refused.head.toStdString();
    service->run([](HubServer& server) { EXPECT_FALSE(server.accounts().hasAccount("script@example.com")); });

    // Another address is not held back by this one.
    EXPECT_EQ(signUpFrom(port, "127.0.0.8", "colleague@example.com").status, 200);

    // An hour after its first sign-up, the address makes one more.
    ahead = SignUpLimit::kWindowMs - 1000;
    EXPECT_EQ(signUpFrom(port, "127.0.0.7", "script@example.com").status, 429);
    ahead = SignUpLimit::kWindowMs + 60'000;
    EXPECT_EQ(signUpFrom(port, "127.0.0.7", "script@example.com").status, 200);
    EXPECT_EQ(signUpFrom(port, "127.0.0.7", "script2@example.com").status, 200);
}

// The program's sign-up screen tells the person why and for how long, rather than blaming the
// network.
TEST_F(SignUpLimits, TheProgramShowsTheRefusal)
{
    stopService();
    signUpsPerAddressPerHour = 1;
    startService();
    RemoteAuthService remote(RemoteAuthService::Options{QUrl("http://127.0.0.1:" + QString::number(service->port()) + "/"), {}, 5});
    Auth auth(remote, queue, Auth::Options{std::filesystem::path(folder.path().toStdString()) / "me.json"});
    std::vector<std::optional<AuthError>> answers;
    for (const std::string email : {"first@example.com", "second@example.com"}) {
        const std::size_t before = answers.size();
        auth.createUser(email, "long enough", [&](const std::optional<User>&, const std::optional<AuthError>& error) {
            answers.push_back(error);
        });
        ASSERT_TRUE(waitFor([&] { return answers.size() > before; }));
    }
    EXPECT_FALSE(answers[0].has_value());
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_EQ(static_cast<int>(answers[1]->code), 17010);
    EXPECT_EQ(answers[1]->localizedDescription,
              "This address has made as many accounts within the hour as one address may (1). Try again in 60 minutes.");
}

}  // namespace
}  // namespace qv::hub::testing
