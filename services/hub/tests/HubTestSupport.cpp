/*
 * Helpers that run the hub service in this process on a thread of its own, or start it as a
 * program, plus the fixtures tests build on. A RunningService creates its HubServer on that thread
 * and reaches it only through blocking or queued invocations on an anchor object living there.
 * ServiceFixture turns its fields into options each time startService runs, so a test changes a
 * field between stopService and startService to start the service anew under other limits.
 */
#include "HubTestSupport.h"

#include <QTcpSocket>

namespace qv::hub::testing {

// A blocking HTTP exchange; answers "<status> <body>".
std::string http(quint16 port, const std::string& method, const std::string& target, const std::string& body)
{
    // A fresh connection for each exchange, and the answer is read until the service closes it.
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(int(kDeadline * 1000)))
        return "no connection";
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    socket.write(request.data(), qint64(request.size()));
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
        answer += socket.readAll();
    answer += socket.readAll();
    // In a status line such as "HTTP/1.1 200 OK" the code is bytes 9 to 11. The body starts after
    // the first blank line.
    QByteArray status = answer.mid(9, 3);
    return status.toStdString() + " " + answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString();
}

quint16 startProgram(QProcess& program, const QString& executable, const QString& dataFolder, rlim_t soft, rlim_t hard,
                     bool keepErrors, quint16 port, std::function<void()> inChild)
{
    // This runs in the started process between fork and exec, so only that process gets the
    // open-file limit and the extra setup.
    program.setChildProcessModifier([soft, hard, inChild = std::move(inChild)] {
        const rlimit files{soft, hard};
        setrlimit(RLIMIT_NOFILE, &files);
        if (inChild)
            inChild();
    });
    // Without keepErrors the program's standard error goes straight to the test's own.
    program.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    program.start(executable, {"--port", QString::number(port), "--data", dataFolder});
    if (!program.waitForStarted(int(kDeadline * 1000)) || !program.waitForReadyRead(int(kDeadline * 1000)))
        return 0;
    // The program's first line of standard output ends in ":<port>", and the number after the last
    // colon is its port. std::stoi throws when nothing numeric follows.
    const std::string listening = program.readLine().trimmed().toStdString();
    return static_cast<quint16>(std::stoi(listening.substr(listening.rfind(':') + 1)));
}

void ensureApplication()
{
    // Static, because QCoreApplication holds on to argc and argv for as long as it lives. The
    // application is made once and kept for every later test.
    static int argc = 1;
    static char name[] = "qv_hub_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

RunningService::RunningService(HubServer::Options options)
{
    ensureApplication();
    thread_.start();
    // The anchor is made here and then moved, so calls invoked on it run on the service's thread.
    anchor_ = new QObject;
    anchor_->moveToThread(&thread_);
    QString error;
    // The call blocks until the lambda has run, so capturing options and error by reference is
    // sound. The server is created inside it and therefore belongs to the service's thread.
    QMetaObject::invokeMethod(
        anchor_,
        [&] {
            server_ = new HubServer(options);
            if (server_->start(error))
                port_ = server_->port();
        },
        Qt::BlockingQueuedConnection);
    // port_ is still 0 when start failed, and the test records a failure without throwing.
    if (!port_)
        ADD_FAILURE() << "the service did not start: " << error.toStdString();
}

RunningService::~RunningService()
{
    // The server and its anchor are deleted on their own thread. Only then is the thread stopped
    // and joined.
    QMetaObject::invokeMethod(
        anchor_,
        [this] {
            delete server_;
            delete anchor_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QUrl RunningService::url() const { return QUrl("ws://127.0.0.1:" + QString::number(port_) + "/"); }

void RunningService::run(const std::function<void(HubServer&)>& task)
{
    // Blocking, so references the task captures stay valid. Called from the service's own thread
    // it would never return.
    QMetaObject::invokeMethod(anchor_, [&] { task(*server_); }, Qt::BlockingQueuedConnection);
}

void RunningService::post(std::function<void()> task)
{
    // Queued without waiting, so whatever the task captures has to outlive its run.
    QMetaObject::invokeMethod(anchor_, std::move(task), Qt::QueuedConnection);
}

DatabaseValue RunningService::value(std::string_view path)
{
    DatabaseValue result;
    // The value is copied into result on the service's thread and returned once run has waited for
    // it.
    run([&](HubServer& server) { result = server.database().value(path); });
    return result;
}

void RunningService::serviceWrite(std::string_view path, const DatabaseValue& value)
{
    // The call's result is expected to be false; anything true is recorded as a test failure.
    run([&](HubServer& server) { EXPECT_FALSE(server.serviceWrite(path, value)); });
}

std::string RunningService::signUp(const std::string& email, std::string* uid)
{
    std::string token;
    run([&](HubServer& server) {
        // Every account made here shares the one fixed password.
        auto result = server.accounts().createAccount(email, "secret-password");
        // A failed ASSERT leaves only this lambda, so the token stays empty and the test carries
        // on with it.
        ASSERT_TRUE(std::holds_alternative<AuthBackend::Session>(result));
        token = std::get<AuthBackend::Session>(result).token;
        if (uid)
            *uid = std::get<AuthBackend::Session>(result).user.uid;
    });
    return token;
}

void ServiceFixture::SetUp()
{
    ensureApplication();
    ASSERT_TRUE(folder.isValid());
    startService();
}

// The server is destroyed before the temporary folder under it.
void ServiceFixture::TearDown() { service.reset(); }

HubServer::Options ServiceFixture::serviceOptions() const
{
    HubServer::Options options;
    options.dataFolder = folder.path().toStdString();
    // A low iteration count, so each sign-up in a test takes little time.
    options.hashIterations = 1000;
    options.pingInterval = pingInterval;
    options.pingTimeout = pingTimeout;
    options.http = httpLimits;
    options.maxUnfinishedPerPeer = maxUnfinishedPerPeer;
    options.maxConnectionsPerAccount = maxConnectionsPerAccount;
    options.maxWebSocketsPerPeer = maxWebSocketsPerPeer;
    options.maxConnections = maxConnections;
    options.maxDatabaseConnections = maxDatabaseConnections;
    options.signUpsPerAddressPerHour = signUpsPerAddressPerHour;
    options.renewGrace = renewGrace;
    options.maxUnsentBytes = maxUnsentBytes;
    // An empty clock is left out, and the options keep their own default.
    if (clock)
        options.clock = clock;
    options.tlsCertificate = tlsCertificate;
    options.tlsKey = tlsKey;
    // Captures the fixture itself and reads diskFull at each commit, so a test can turn refusals
    // on and off while the service runs.
    options.refuseCommit = [this] { return diskFull.load(); };
    options.mailCommand = mailCommand;
    return options;
}

void ServiceFixture::startService(quint16 port)
{
    auto options = serviceOptions();
    options.port = port;
    // Any earlier service in the unique_ptr is destroyed once the new one has been built and has
    // taken its place.
    service = std::make_unique<RunningService>(options);
}

std::unique_ptr<DatabaseClient> ServiceFixture::connectClient(const std::string& token)
{
    auto connection = std::make_unique<RemoteConnection>(RemoteConnection::Options{service->url(), token});
    // The client runs its work on the fixture's hand-run queue, so it makes progress only while
    // waitFor or runUntil turns that queue.
    return std::make_unique<DatabaseClient>(std::move(connection), queue, DatabaseClient::Options{});
}

void SignedInFixture::SetUp()
{
    ServiceFixture::SetUp();
    // Every SignedInFixture test signs in as the same address.
    token = service->signUp("editor@example.com", &uid);
}

}  // namespace qv::hub::testing
