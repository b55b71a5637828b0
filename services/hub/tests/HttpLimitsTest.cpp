// Requests that never finish: they are timed out, one address cannot hold every connection, and
// the service keeps answering everyone else meanwhile.
#include "HubTestSupport.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::hub::testing {
namespace {

class HttpLimits : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        stopService();
        httpLimits.headSeconds = 0.3;
        httpLimits.bodyIdleSeconds = 0.3;
        maxUnfinishedPerPeer = 4;
        startService();
    }

    // A connection from `source` (any address of the loopback network) that has sent `bytes`.
    std::unique_ptr<QTcpSocket> open(const QByteArray& bytes, const char* source = "127.0.0.1")
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(source));
        socket->connectToHost("127.0.0.1", service->port());
        EXPECT_TRUE(socket->waitForConnected(int(kDeadline * 1000)));
        socket->write(bytes);
        socket->waitForBytesWritten(int(kDeadline * 1000));
        return socket;
    }
    // The service again on a held clock, a body judged only by its rate in each window of 1 s
    // (100 bytes a second): the pauses allowed and the whole body's time are long.
    void startWithOnlyTheWindowJudging()
    {
        stopService();
        httpLimits.bodyIdleSeconds = 60;
        httpLimits.bodyGraceSeconds = 600;
        httpLimits.rateWindowSeconds = 1;
        httpLimits.minWindowBytesPerSecond = 100;
        holdHttpClock();
        startService();
    }
    // What the service sends until it closes the connection.
    static QByteArray untilClosed(QTcpSocket& socket)
    {
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
            answer += socket.readAll();
        return answer + socket.readAll();
    }
};

TEST_F(HttpLimits, RequestsThatStopArriving)
{
    struct Case {
        const char* name;
        QByteArray sent;
        const char* status;
    };
    const Case cases[] = {
        {"a head that never ends", "POST /auth/session HTTP/1.1\r\nHost: x\r\n", "408"},
        {"a body that stops", "POST /auth/session HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"tok", "408"},
        {"two lengths", "POST /auth/session HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = open(c.sent);
        QByteArray answer = untilClosed(*socket);
        EXPECT_EQ(answer.mid(9, 3), c.status) << answer.toStdString();
        EXPECT_NE(socket->state(), QAbstractSocket::ConnectedState);
    }
}

TEST_F(HttpLimits, ABodyThatTricklesIsCutOffAtItsLeastRate)
{
    // Each byte comes well within the pause allowed, but the body as a whole far too slowly: due
    // within 0.3 s and 100,000 bytes at 1 MiB/s, 0.395 s.
    stopService();
    httpLimits.bodyIdleSeconds = 60;
    httpLimits.bodyGraceSeconds = 0.3;
    httpLimits.minBodyBytesPerSecond = 1 << 20;
    holdHttpClock();
    startService();
    auto socket = open("POST /auth/session HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{");
    EXPECT_EQ(http(service->port(), "GET", "/nothing-here").substr(0, 3), "404");  // taken up
    // A byte each 0.1 s: not answered while the body is due.
    for (int step = 0; step < 3; ++step) {
        socket->write(" ");
        ASSERT_TRUE(socket->waitForBytesWritten(int(kDeadline * 1000)));
        advanceHttpClock(0.1);
        EXPECT_FALSE(socket->waitForReadyRead(0)) << "answered at " << step;
    }
    advanceHttpClock(0.1);
    const QByteArray answer = untilClosed(*socket);
    EXPECT_EQ(answer.mid(9, 3), "408") << answer.toStdString();
}

TEST_F(HttpLimits, ABodyMustBringItsLeastRateInEveryWindow)
{
    startWithOnlyTheWindowJudging();
    struct Case {
        const char* name;
        QByteArray piece;  // sent every 0.2 s until an answer comes or the body is whole
        const char* status;
    };
    const Case cases[] = {
        {"a byte at a time, a few per window", " ", "408"},
        {"a window's bytes short of the rate", QByteArray(19, ' '), "408"},
        {"just the rate, over several windows", QByteArray(20, ' '), "404"},
        {"pieces well above the rate, over several windows", QByteArray(100, ' '), "404"},
    };
    constexpr int kBodyBytes = 2'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = open("POST /nothing-here HTTP/1.1\r\nContent-Length: " + QByteArray::number(kBodyBytes) + "\r\n\r\n");
        // Taken up, its first window begun, before the clock moves.
        EXPECT_EQ(http(service->port(), "GET", "/nothing-here").substr(0, 3), "404");
        for (int sent = 0; sent < kBodyBytes && !socket->waitForReadyRead(0) && socket->state() == QAbstractSocket::ConnectedState;
             sent += int(c.piece.size())) {
            socket->write(c.piece);
            // The answer to the last window may be on its way, the connection closing behind it:
            // then this piece is not taken, and the answer below judges.
            if (!socket->waitForBytesWritten(int(kDeadline * 1000)))
                break;
            advanceHttpClock(0.2);
        }
        const QByteArray answer = socket->readAll() + untilClosed(*socket);
        EXPECT_EQ(answer.mid(9, 3), c.status) << answer.toStdString();
    }
}

TEST_F(HttpLimits, AClientStillSendingWhenItsBodyIsEndedEarlyGetsTheAnswerAndNoReset)
{
    // A plain socket, so that what the system reports (a reset, or the end) is seen as it is.
    startWithOnlyTheWindowJudging();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(service->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string head = "POST /nothing-here HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(10, ' ');
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    EXPECT_EQ(http(service->port(), "GET", "/nothing-here").substr(0, 3), "404");  // taken up
    // Ten bytes in a window that asks for a hundred: answered 408 and the service's sending ends.
    advanceHttpClock(1.2);
    pollfd ended{fd, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&ended, 1, int(kDeadline * 1000)), 1);
    // The client has not read the answer yet and sends on, as an uploading client does.
    const std::string more(500, ' ');
    for (int piece = 0; piece < 2; ++piece)
        EXPECT_EQ(::send(fd, more.data(), more.size(), MSG_NOSIGNAL), ssize_t(more.size()))
            << "piece " << piece << ": " << std::strerror(errno);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, std::size_t(got));
    EXPECT_EQ(got, 0) << std::strerror(errno);
    EXPECT_EQ(answer.substr(9, 3), "408") << answer;
    ::close(fd);
}

TEST_F(HttpLimits, OneAddressCannotHoldEveryConnection)
{
    // The service's own limits stay long here: these connections must outlast the test.
    stopService();
    httpLimits = {};
    startService();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < maxUnfinishedPerPeer; ++i)
        idle.push_back(open("GET /check-existing-user"));
    auto refused = open("GET /check-existing-user");
    untilClosed(*refused);
    EXPECT_NE(refused->state(), QAbstractSocket::ConnectedState);
    for (auto& socket : idle)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // Another address is served meanwhile.
    auto other = open("GET /check-existing-user?email=a%40b.c HTTP/1.1\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(untilClosed(*other).mid(9, 3), "200");
    // And the first address again once its connections end.
    idle.clear();
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        auto again = open("GET /check-existing-user?email=a%40b.c HTTP/1.1\r\n\r\n");
        served = untilClosed(*again).mid(9, 3) == "200";
    }
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace qv::hub::testing
