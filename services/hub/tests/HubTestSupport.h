// A service on its own thread, on an ephemeral loopback port with its data in a temporary
// folder, and clients of it driven from the test's hand-run main queue. Waits are on conditions
// with a generous deadline, never fixed sleeps.
#pragma once

#include "platform/foundation/ManualDispatcher.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"
#include "services/hub/HubServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace qv::hub::testing {

// Seconds any wait may take before the test fails.
inline constexpr double kDeadline = 20;
// How often a wait looks again at a condition no task signals, in seconds.
inline constexpr double kPollSeconds = 0.02;

void ensureApplication();

// A blocking HTTP exchange with the service on `port`; answers "<status> <body>".
std::string http(quint16 port, const std::string& method, const std::string& target, const std::string& body = {});

// Starts the service program `executable` on its data in `dataFolder` under an open-file limit;
// answers its port, 0 when it did not start.
// With `keepErrors`, what it writes to standard error is kept for the test to read rather than
// passed on. `port` 0 takes a free one. `inChild`, when given, also runs in the started process
// before the program does (to ignore a signal, say).
quint16 startProgram(QProcess& program, const QString& executable, const QString& dataFolder, rlim_t soft, rlim_t hard,
                     bool keepErrors = false, quint16 port = 0, std::function<void()> inChild = {});

class RunningService {
public:
    explicit RunningService(HubServer::Options options);
    ~RunningService();
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    quint16 port() const { return port_; }
    QUrl url() const;
    // Runs `task` on the service's thread and waits for it.
    void run(const std::function<void(HubServer&)>& task);
    // Queues `task` on the service's thread without waiting.
    void post(std::function<void()> task);
    DatabaseValue value(std::string_view path);
    void serviceWrite(std::string_view path, const DatabaseValue& value);
    // A new account's token (and its uid in `uid`).
    std::string signUp(const std::string& email, std::string* uid = nullptr);

private:
    QThread thread_;
    QObject* anchor_ = nullptr;
    HubServer* server_ = nullptr;
    quint16 port_ = 0;
};

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HubServer::Options serviceOptions() const;
    void startService(quint16 port = 0);
    void stopService() { service.reset(); }
    std::unique_ptr<DatabaseClient> connectClient(const std::string& token);
    // Runs the main queue until `done` holds; false after the deadline. `done` may read the
    // service itself, whose changes reach this queue only when a client here listens to them,
    // so it is also checked every kPollSeconds without a task.
    bool waitFor(const std::function<bool()>& done, double deadline = kDeadline)
    {
        QElapsedTimer timer;
        timer.start();
        while (!queue.runUntil(done, kPollSeconds))
            if (timer.elapsed() > deadline * 1000)
                return done();
        return true;
    }
    // From the next start of the service, the pace of HTTP bodies is judged by httpClock, which
    // only advanceHttpClock moves.
    void holdHttpClock()
    {
        httpLimits.clock = [this] { return httpClock.load(); };
    }
    // Moves httpClock on and has the service judge every body's pace at once: by the bytes it
    // was sent before.
    void advanceHttpClock(double seconds)
    {
        service->run([&](HubServer& server) {
            httpClock += static_cast<std::int64_t>(seconds * 1000);
            server.checkHttpPace();
        });
    }

    QTemporaryDir folder;
    ManualDispatcher queue;
    std::unique_ptr<RunningService> service;
    double pingInterval = 3;
    double pingTimeout = 10;
    HttpConnection::Limits httpLimits;
    std::atomic<std::int64_t> httpClock = 0;  // milliseconds
    std::atomic<bool> diskFull = false;  // every commit of the tree fails while set
    int maxUnfinishedPerPeer = 128;
    int maxConnectionsPerAccount = 64;
    int maxWebSocketsPerPeer = 128;
    int maxConnections = 0;  // from the open-file limit
    int maxDatabaseConnections = 0;  // three quarters of maxConnections
    int signUpsPerAddressPerHour = 20;
    double renewGrace = 30;
    qint64 maxUnsentBytes = qint64{4} << 20;
    WallClock clock;  // unset: the system's
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    QString mailCommand;  // empty: password-reset links go to the log
};

// The same with one account signed up.
class SignedInFixture : public ServiceFixture {
protected:
    void SetUp() override;

    std::string uid;
    std::string token;
};

}  // namespace qv::hub::testing
