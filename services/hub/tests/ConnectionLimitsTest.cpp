// Connections one account or one address opens without end: each is capped, a connection past a
// cap is answered and closed, and everyone else keeps being served. The program itself takes
// the open-file limit the system allows it and keeps descriptors to answer with. Database
// connections of many accounts filling the service still leave room for requests, and for a new
// account, which takes the place idle longest of the account holding the most.
#include "HubTestSupport.h"

#include "platform/rtdb/WireProtocol.h"

#include <QJsonDocument>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <sys/resource.h>

#include <fstream>
#include <map>
#include <regex>

namespace qv::hub::testing {
namespace {

// A raw connection from `source` (an address of the loopback network) to `port`.
std::unique_ptr<QTcpSocket> connectFrom(quint16 port, const char* source)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(source));
    socket->connectToHost("127.0.0.1", port);
    EXPECT_TRUE(socket->waitForConnected(int(kDeadline * 1000)));
    return socket;
}

// A client frame of `text`, masked as clients must.
QByteArray maskedText(const std::string& text)
{
    QByteArray frame;
    frame += char(0x81);
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

// Sends a WebSocket handshake on `socket` and, when the service takes it, `auth` with `token`
// (none when empty). Returns what the service sends until it has answered: the handshake's
// refusal, or the 101 head and the first frame's JSON after it.
QByteArray handshake(QTcpSocket& socket, const std::string& token)
{
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (!token.empty())
        socket.write(maskedText(FrameBuilder("auth").text("token", token).text("client", "limits").take()));
    QByteArray answer;
    auto answered = [&] {
        qsizetype head = answer.indexOf("\r\n\r\n");
        if (head < 0)
            return false;
        if (!answer.startsWith("HTTP/1.1 101") || token.empty())
            return true;
        return answer.indexOf('}', head) > 0;
    };
    QElapsedTimer timer;
    timer.start();
    while (!answered() && timer.elapsed() < kDeadline * 1000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// What arrives on `socket` until it holds `text` or the connection ends.
QByteArray readUntil(QTcpSocket& socket, const QByteArray& text)
{
    QByteArray heard;
    QElapsedTimer timer;
    timer.start();
    while (!heard.contains(text) && timer.elapsed() < kDeadline * 1000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        heard += socket.readAll();
    }
    return heard + socket.readAll();
}

// Whether the service still answers a ping on `socket`.
bool answersPing(QTcpSocket& socket)
{
    socket.write(maskedText(FrameBuilder("ping").value("id", DatabaseValue(std::int64_t{7})).take()));
    return readUntil(socket, "\"pong\"").contains("\"pong\"");
}

class ConnectionLimits : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        stopService();
        maxConnectionsPerAccount = 3;
        maxWebSocketsPerPeer = 5;
        startService();
        token = service->signUp("limits@example.com");
    }

    std::string token;
};

TEST_F(ConnectionLimits, OneAccountHoldsAtMostItsCapOfSignedInConnections)
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectFrom(service->port(), "127.0.0.1"));
        EXPECT_TRUE(handshake(*held.back(), token).contains("\"ready\""));
    }
    auto past = connectFrom(service->port(), "127.0.0.1");
    const QByteArray refused = handshake(*past, token);
    EXPECT_TRUE(refused.contains("\"too_many_connections\"")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("3 database connections")) << refused.toStdString();
    EXPECT_TRUE(past->state() != QAbstractSocket::ConnectedState || past->waitForDisconnected(int(kDeadline * 1000)));

    // Another account from the same address is not held back by this one's cap.
    auto other = connectFrom(service->port(), "127.0.0.1");
    EXPECT_TRUE(handshake(*other, service->signUp("other@example.com")).contains("\"ready\""));

    // A connection that ends gives its place back.
    held.front()->abort();
    std::unique_ptr<QTcpSocket> again;
    QByteArray answer;
    EXPECT_TRUE(waitFor([&] {
        again = connectFrom(service->port(), "127.0.0.1");
        answer = handshake(*again, token);
        return answer.contains("\"ready\"");
    })) << answer.toStdString();
}

TEST_F(ConnectionLimits, OneAddressHoldsAtMostItsCapOfDatabaseConnections)
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(connectFrom(service->port(), "127.0.0.2"));
        EXPECT_TRUE(handshake(*held.back(), {}).startsWith("HTTP/1.1 101"));
    }
    auto past = connectFrom(service->port(), "127.0.0.2");
    const QByteArray refused = handshake(*past, token);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("too_many_connections")) << refused.toStdString();

    // The same account from another address signs in.
    auto elsewhere = connectFrom(service->port(), "127.0.0.3");
    EXPECT_TRUE(handshake(*elsewhere, token).contains("\"ready\""));
}

TEST_F(ConnectionLimits, PastTheServicesConnectionBudgetAConnectionIsAnsweredAndOthersFollowOnceItFrees)
{
    stopService();
    maxConnections = 4;
    startService();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(connectFrom(service->port(), "127.0.0.4"));
    // The service has counted them once it answers past them.
    QByteArray answer;
    std::unique_ptr<QTcpSocket> past;
    ASSERT_TRUE(waitFor([&] {
        past = connectFrom(service->port(), "127.0.0.5");
        past->write("POST /auth/session HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        answer.clear();
        while (past->waitForReadyRead(int(kDeadline * 1000)))
            answer += past->readAll();
        return answer.startsWith("HTTP/1.1 503");
    })) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\"busy\"")) << answer.toStdString();

    idle.clear();
    EXPECT_TRUE(waitFor([&] { return http(service->port(), "POST", "/auth/session", "{}").rfind("401", 0) == 0; }));
}

// Waits until the service's steady clock has surely moved on, so that what is sent next is later
// than anything sent before.
void letAMillisecondPass()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2)
        QThread::yieldCurrentThread();
}

TEST_F(ConnectionLimits, WhenThePoolIsFullAnAccountHoldingNoneTakesThePlaceIdleLongestOfTheAccountHoldingTheMost)
{
    stopService();
    maxDatabaseConnections = 4;
    startService();
    std::vector<std::unique_ptr<QTcpSocket>> hog;
    for (int i = 0; i < 3; ++i) {
        hog.push_back(connectFrom(service->port(), "127.0.0.1"));
        ASSERT_TRUE(handshake(*hog.back(), token).contains("\"ready\""));
    }
    const std::string smallToken = service->signUp("small@example.com");
    auto small = connectFrom(service->port(), "127.0.0.2");
    ASSERT_TRUE(handshake(*small, smallToken).contains("\"ready\""));

    // The pool is full: an account that holds a connection already waits for a place.
    auto smallAgain = connectFrom(service->port(), "127.0.0.2");
    const QByteArray waiting = handshake(*smallAgain, smallToken);
    EXPECT_TRUE(waiting.contains("\"busy\"")) << waiting.toStdString();

    // The account's oldest connection is in use; the one after it has sent nothing since it signed in.
    letAMillisecondPass();
    EXPECT_TRUE(answersPing(*hog[0]));
    const std::string newToken = service->signUp("new@example.com");
    letAMillisecondPass();
    EXPECT_TRUE(answersPing(*hog[2]));

    // A newcomer is served, and the account holding the most gives up the connection idle
    // longest, with the reason; its others stay.
    auto newcomer = connectFrom(service->port(), "127.0.0.3");
    const QByteArray served = handshake(*newcomer, newToken);
    EXPECT_TRUE(served.contains("\"ready\"")) << served.toStdString();
    const QByteArray givenUp = readUntil(*hog[1], "gives its place");
    EXPECT_TRUE(givenUp.contains("\"busy\"")) << givenUp.toStdString();
    EXPECT_TRUE(givenUp.contains("idle longest gives its place to an account that holds none")) << givenUp.toStdString();
    EXPECT_TRUE(answersPing(*hog[0]));
    letAMillisecondPass();
    EXPECT_TRUE(answersPing(*hog[2]));
    EXPECT_TRUE(answersPing(*small));

    // The account that gave its place up gets it back only as a newcomer would.
    auto hogAgain = connectFrom(service->port(), "127.0.0.1");
    const QByteArray refused = handshake(*hogAgain, token);
    EXPECT_TRUE(refused.contains("\"busy\"")) << refused.toStdString();

    // Once every account holds one, taking one's only place would only shut another out.
    auto second = connectFrom(service->port(), "127.0.0.4");
    ASSERT_TRUE(handshake(*second, service->signUp("second@example.com")).contains("\"ready\""));
    EXPECT_TRUE(readUntil(*hog[0], "gives its place").contains("gives its place"));
    auto third = connectFrom(service->port(), "127.0.0.5");
    const QByteArray full = handshake(*third, service->signUp("third@example.com"));
    EXPECT_TRUE(full.contains("\"busy\"")) << full.toStdString();
    EXPECT_TRUE(answersPing(*hog[2]));
}

TEST_F(ConnectionLimits, SignUpsAndSignInsAreAnsweredWhileDatabaseConnectionsFillThePool)
{
    stopService();
    maxConnections = 8;
    startService();
    // Accounts within their caps take every database connection they can, keep those they are
    // given and let go of those turned away.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int signedIn = 0;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        const std::string hog = service->signUp(std::string("hog-") + address + "@example.com");
        for (int i = 0; i < 3; ++i) {
            auto socket = connectFrom(service->port(), address);
            if (handshake(*socket, hog).contains("\"ready\"")) {
                ++signedIn;
                held.push_back(std::move(socket));
            }
        }
    }
    // Six fill the pool; the third account's first is given the first account's oldest place.
    EXPECT_EQ(signedIn, 7);

    std::string answer;
    EXPECT_TRUE(waitFor([&] {
        answer = http(service->port(), "POST", "/auth/sign-up", R"({"email":"late@example.com","password":"long enough"})");
        return answer.rfind("200", 0) == 0;
    })) << answer;
    answer = http(service->port(), "POST", "/auth/sign-in", R"({"email":"late@example.com","password":"long enough"})");
    EXPECT_EQ(answer.substr(0, 3), "200") << answer;
}

// Sends a frame on every connection of `held`: the service drops a connection it has not heard
// from for 10 seconds, and these do not answer its pings.
void keepAlive(const std::map<int, std::vector<std::unique_ptr<QTcpSocket>>>& held)
{
    for (const auto& [account, sockets] : held)
        for (const auto& socket : sockets) {
            socket->write(maskedText(FrameBuilder("ping").value("id", DatabaseValue(std::int64_t{1})).take()));
            socket->flush();
        }
}

// A new account's token, signed up over HTTP from 127.0.0.1; empty when refused.
std::string signUpOverHttp(quint16 port, const std::string& email)
{
    const std::string answer = http(port, "POST", "/auth/sign-up", R"({"email":")" + email + R"(","password":"long enough"})");
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(4))).object().value("token").toString().toStdString();
}

// The program under a low open-file limit, as many systems set it: it raises the limit to what
// the system allows and says so; and where the system allows no more, one account opening
// connections from one address as fast as it can still leaves room for another account to sign in.
TEST(ConnectionLimitsOfTheProgram, OneAccountCannotTakeEveryDescriptor)
{
    ensureApplication();
    struct Case {
        const char* name;
        rlim_t soft;
        rlim_t hard;
        const char* said;
    };
    for (const Case c : {Case{"soft limit below the hard one", 300, 400, "open-file limit raised from 300 to 400"},
                         Case{"hard limit", 400, 400, "open-file limit 400, the most the system allows"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir data;
        QProcess program;
        const quint16 port = startProgram(program, QV_HUB_PROGRAM, data.path(), c.soft, c.hard, true);
        ASSERT_NE(port, 0);
        QByteArray errors = program.readAllStandardError();
        while (!errors.contains("upload places") && program.waitForReadyRead(int(kDeadline * 1000)))
            errors += program.readAllStandardError();
        EXPECT_TRUE(errors.contains(c.said)) << errors.toStdString();
        // A quarter of the 336 connections the rest of the 400 descriptors leave.
        EXPECT_TRUE(errors.contains("84 upload places and 252 connections")) << errors.toStdString();

        std::ifstream limits("/proc/" + std::to_string(program.processId()) + "/limits");
        std::string line;
        std::smatch open;
        while (std::getline(limits, line) && !std::regex_search(line, open, std::regex(R"(Max open files\s+(\d+)\s+(\d+))"))) {
        }
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open[1].str(), "400");
        EXPECT_EQ(open[2].str(), "400");

        const std::string token = signUpOverHttp(port, "hog@example.com");
        ASSERT_FALSE(token.empty());
        // The connections it is given it keeps; those turned away it lets go, and opens more.
        std::vector<std::unique_ptr<QTcpSocket>> hog;
        int signedIn = 0;
        int turnedAway = 0;
        for (int i = 0; i < 400; ++i) {
            auto socket = connectFrom(port, "127.0.0.6");
            const QByteArray answer = handshake(*socket, token);
            if (answer.contains("\"ready\"")) {
                ++signedIn;
                hog.push_back(std::move(socket));
            } else {
                turnedAway += answer.contains("too_many_connections") || answer.startsWith("HTTP/1.1 503");
            }
        }
        EXPECT_EQ(signedIn, 64);
        EXPECT_EQ(signedIn + turnedAway, 400);

        const std::string other = http(port, "POST", "/auth/sign-up", R"({"email":"other@example.com","password":"long enough"})");
        EXPECT_EQ(other.substr(0, 3), "200") << other;
        program.kill();
        program.waitForFinished(int(kDeadline * 1000));
    }
}

// Free accounts, each within its caps, from several addresses take every database connection the
// program has under a 400-descriptor limit: a new account still signs up, signs in and opens its
// connection at once, the account holding the most giving up its oldest.
TEST(ConnectionLimitsOfTheProgram, ANewAccountIsServedWhenFreeAccountsHoldEveryConnection)
{
    ensureApplication();
    QTemporaryDir data;
    QProcess program;
    const quint16 port = startProgram(program, QV_HUB_PROGRAM, data.path(), 400, 400);
    ASSERT_NE(port, 0);
    std::map<int, std::vector<std::unique_ptr<QTcpSocket>>> held;  // by account
    int refused = 0;
    for (int account = 0; account < 5; ++account) {
        const std::string token = signUpOverHttp(port, "free" + std::to_string(account) + "@example.com");
        ASSERT_FALSE(token.empty());
        const std::string address = "127.0.1." + std::to_string(account + 1);
        // The first account holds the most.
        for (int i = 0; i < (account == 0 ? 62 : 60); ++i) {
            auto socket = connectFrom(port, address.c_str());
            const QByteArray answer = handshake(*socket, token);
            if (answer.contains("\"ready\""))
                held[account].push_back(std::move(socket));
            else
                refused += answer.contains("\"busy\"");
            if (i % 20 == 0)
                keepAlive(held);
        }
    }
    // 400 descriptors less the reserve of 64 and the files of 84 upload places, three quarters of
    // them for database connections: 189, and the fifth account's first, given the first
    // account's oldest place.
    EXPECT_EQ(held[0].size() + held[1].size() + held[2].size() + held[3].size() + held[4].size(), 190u);
    EXPECT_EQ(refused, 112);
    keepAlive(held);

    const std::string token = signUpOverHttp(port, "newcomer@example.com");
    ASSERT_FALSE(token.empty());
    const std::string signIn = http(port, "POST", "/auth/sign-in", R"({"email":"newcomer@example.com","password":"long enough"})");
    EXPECT_EQ(signIn.substr(0, 3), "200") << signIn;
    auto newcomer = connectFrom(port, "127.0.1.9");
    const QByteArray served = handshake(*newcomer, token);
    EXPECT_TRUE(served.contains("\"ready\"")) << served.toStdString();
    const QByteArray givenUp = readUntil(*held[0].front(), "gives its place");
    EXPECT_TRUE(givenUp.contains("gives its place to an account that holds none")) << givenUp.toStdString();
    program.kill();
    program.waitForFinished(int(kDeadline * 1000));
}

// Under a 400-descriptor limit (252 connections), 8 addresses each open 60 uploads to a forged
// address, answered 403 from the head, and keep sending: each address holds at most 16 of them
// while their bytes are dropped, the others closing once answered, so that a newcomer is served.
TEST(ConnectionLimitsOfTheProgram, RequestsAnsweredEarlyHoldFewDescriptorsOfTheirAddress)
{
    ensureApplication();
    QTemporaryDir data;
    QProcess program;
    const quint16 port = startProgram(program, QV_HUB_PROGRAM, data.path(), 400, 400);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::map<QByteArray, int> answers;
    for (int address = 0; address < 8; ++address) {
        const std::string source = "127.0.2." + std::to_string(address + 1);
        for (int i = 0; i < 60; ++i) {
            auto socket = connectFrom(port, source.c_str());
            socket->write("PUT /objects/" + QByteArray::number(address * 100 + i)
                          + ".m4a?expires=1&signature=00 HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"
                          + QByteArray(4096, 'x'));
            socket->waitForBytesWritten(int(kDeadline * 1000));
            QByteArray answer;
            while (!answer.contains("\r\n") && socket->waitForReadyRead(int(kDeadline * 1000)))
                answer += socket->readAll();
            ++answers[answer.left(12)];
            socket->write(QByteArray(4096, 'y'));
            held.push_back(std::move(socket));
        }
    }
    EXPECT_EQ(answers["HTTP/1.1 403"], 480) << answers.size();
    const std::string token = signUpOverHttp(port, "newcomer@example.com");
    EXPECT_FALSE(token.empty());
    program.kill();
    program.waitForFinished(int(kDeadline * 1000));
}

}  // namespace
}  // namespace qv::hub::testing
