// The service every computer of an account shares: the realtime database and the accounts,
// served on one port. WebSocket clients speak the database protocol (PROTOCOL.md); plain HTTP
// requests go to the router (sign-up, sign-in, token refresh, password reset, the existence
// check, the pages the program opens in the browser, and whatever other stand-ins add), over
// TLS when given a certificate. Writes received in one turn of the event loop are committed
// together, and answered only after that commit. Lives on the thread that made it.
#pragma once

#include "platform/foundation/WorkQueue.h"
#include "platform/rtdb/AuthBackend.h"
#include "platform/rtdb/DatabaseBackend.h"
#include "services/hub/AccountVerification.h"
#include "services/hub/BannedDomains.h"
#include "services/hub/HttpConnection.h"
#include "services/hub/HttpRouter.h"
#include "services/hub/HubSession.h"
#include "services/hub/RoundRobinQueue.h"
#include "services/hub/SignInThrottle.h"
#include "services/hub/SignUpLimit.h"
#include "services/hub/StalePresence.h"
#include "services/hub/WebSocketConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace qv::hub {

class AccountClosing;
class MinuteGrants;
class NewsletterList;
class PasswordResetLinks;
class ServicePages;

class HubServer final : public QObject {
public:
    struct Options {
        // Loopback unless told otherwise; any other address needs TLS.
        QHostAddress address = QHostAddress::LocalHost;
        // PEM files of the certificate (its chain may follow) and its private key. Given, the
        // service speaks only TLS (wss and https), on any address.
        std::filesystem::path tlsCertificate;
        std::filesystem::path tlsKey;
        // 0 picks a free port.
        quint16 port = 0;
        // The tree in <dataFolder>/database, the accounts in <dataFolder>/accounts.
        std::filesystem::path dataFolder;
        // PBKDF2 rounds for new passwords. Defaults to 210,000; tests lower it.
        int hashIterations = 210'000;
        // The server's clock for timestamps. Defaults to the system time.
        WallClock clock;
        // A client is pinged this often, in seconds, and dropped (its on-disconnect writes
        // made) when it has not been heard for pingTimeout seconds. Defaults 3 and 10.
        double pingInterval = 3;
        double pingTimeout = 10;
        // Minutes of transcription a new account is given (`users/<uid>/mins_bal`). Defaults to
        // more than one person can use (such an account is marked `mins_unlimited`); a service
        // shared by a team states its own.
        std::int64_t newAccountMinutes = kUnlimitedAccountMinutes;
        // How long a request's head and a pausing body are waited for. A WebSocket must sign in
        // within the head's time too.
        HttpConnection::Limits http;
        // Connections one address may hold in the middle of a request; more are closed at once.
        int maxUnfinishedPerPeer = 128;
        // Connections of requests answered before their body was whole that one address may hold
        // while what their clients still send is read and dropped (up to 2 s each); a further one
        // closes once its answer is sent.
        int maxDrainsPerPeer = 16;
        // Database connections one account may hold signed in; a further `auth` is refused with
        // `too_many_connections` and closed. The client holds one per running copy.
        int maxConnectionsPerAccount = 64;
        // Database connections one address may hold (signed in or not): room for a team's
        // computers behind one router. A further handshake is answered 503.
        int maxWebSocketsPerPeer = 128;
        // Connections of every kind held at once; 0 takes the open-file limit less
        // kDescriptorReserve. A further connection is answered 503 at once and closed, so that
        // the service never runs out of descriptors and stops accepting.
        int maxConnections = 0;
        // Database connections signed in at once, of all accounts; 0 takes three quarters of
        // maxConnections, the rest kept for requests (sign-ups, sign-ins, uploads) and for
        // connections not yet signed in. When they are all held, an account that holds none is
        // given the place of the oldest connection of the account that holds the most, which is
        // closed with `busy`; an account that holds some already is refused with `busy`.
        int maxDatabaseConnections = 0;
        // Seconds a connection whose token was replaced (POST /auth/refresh) has to sign in with
        // the new one before it is closed. A token signed out closes its connections at once.
        double renewGrace = 30;
        // New accounts are verified at once (a service that serves one person); otherwise each
        // one's verification link goes to the log.
        bool verifyNewAccounts = false;
        // Accounts one address may make in an hour; a further sign-up is answered 429 with
        // `Retry-After`. Defaults to 20: more than a team behind one router makes in an hour.
        int signUpsPerAddressPerHour = 20;
        // Bytes that may wait to be sent to one connection when the next frames are due; a
        // connection further behind (a client that stopped reading) is ended, and its client
        // reads afresh when it reconnects. One frame of any size may always go.
        qint64 maxUnsentBytes = qint64{4} << 20;
        // Asked at each commit of the tree: true makes it fail as on a full disk (for tests).
        std::function<bool()> refuseCommit;
        // The shell command that mails a password-reset link (PasswordResetLinks); empty, the
        // links go to the log.
        QString mailCommand;
    };
    // Descriptors kept for what is not a connection: the stores, uploads being written, the
    // event loop and the answer to a connection turned away.
    static constexpr int kDescriptorReserve = 64;
    // The balance of an account on a service that does not count: 100 years of media.
    static constexpr std::int64_t kUnlimitedAccountMinutes = 100LL * 365 * 24 * 60;
    // How often a commit is tried while the store has not kept what ended connections wrote.
    static constexpr int kStoreRetryMs = 1000;

    // Opens the stores; throws std::runtime_error when they cannot be opened or read.
    explicit HubServer(Options options);
    ~HubServer() override;

    // Starts listening; false with `error` set when it cannot.
    bool start(QString& error);
    quint16 port() const { return tcp_ ? tcp_->serverPort() : 0; }
    HttpRouter& router() { return router_; }
    DatabaseBackend& database() { return *database_; }
    AuthBackend& accounts() { return *accounts_; }
    NewsletterList& newsletter() { return *newsletter_; }
    // The count of wrong passwords, shared by every form that takes one. Safe from any thread.
    SignInThrottle& signInThrottle() { return throttle_; }
    std::size_t sessionCount() const { return sessions_.size(); }
    // Writes as the service itself (the transcription worker, test set-ups): not bound by the
    // access rules, heard by every listening client after the next commit. Service thread only.
    DatabaseResult serviceWrite(std::string_view path, const DatabaseValue& value);
    DatabaseResult serviceUpdate(std::string_view path, const DatabaseUpdate& values);
    // Signs off every database connection of the account `uid`, saying why: `reason` in a word
    // for the client ("password_changed", "account_closed"), `message` in a sentence. Service
    // thread only.
    void endAccountSessions(const std::string& uid, const std::string& reason, const std::string& message);
    // Connections of every kind held at once (Options::maxConnections as worked out at start).
    int maxConnections() const { return maxConnections_; }
    // Keeps `count` descriptors for files held open beside connections (an upload being written
    // holds one), taking them out of the connections' when those follow the open-file limit.
    // After start(); service thread only.
    void setAsideDescriptors(int count);
    // Judges at once the pace of every HTTP body being received, as each does every
    // Limits::paceCheckSeconds: for a test that moved the limits' clock. Service thread only.
    void checkHttpPace();

private:
    std::optional<QSslConfiguration> tlsConfiguration(QString& error) const;
    void acceptTcp();
    void releasePeer(const QString& peer);
    std::optional<HttpResponse> acceptWebSocket(QTcpSocket* socket, const HttpRequest& handshake);
    // Answers `response` on a connection no exchange has taken, and closes it.
    void turnAway(QTcpSocket* socket, const HttpResponse& response);
    void addAccountRoutes();
    // Signs `session` in as `uid` when the pools allow it: refuses it (and answers false) when its
    // account holds its cap of connections, or when the service holds as many as it can and no
    // account holding more than one can give its oldest up to an account that holds none.
    bool admitDatabaseConnection(HubSession& session, const std::string& uid);
    void handleText(WebSocketConnection* socket, std::string_view text);
    // Hands the next large frame waiting, of the account after the last one served, to the
    // reader, unless it is reading one.
    void readNextLargeFrame();
    // Refuses a frame past the bytes a frame may hold, which is dropped as it arrives.
    void refuseOversized(WebSocketConnection* socket, quint64 bytes, bool whole, std::optional<std::int64_t> id);
    struct ClientFrame;
    // The frame in `text`, or why it is refused. Runs on any thread.
    static ClientFrame readClientFrame(std::string_view text);
    void handleRead(HubSession& session, ClientFrame& read);
    // A frame read off the service's thread, handled once the session's account has its share
    // of a turn left.
    void handleReadOffThread(const std::weak_ptr<HubSession>& session, const std::shared_ptr<ClientFrame>& read);
    // Whose share of a turn a session's frames count against: its account, or before it signs
    // in, its address.
    static std::string turnKey(const HubSession& session);
    bool hasTurnLeft(const HubSession& session) const;
    void handleFrame(HubSession& session, ClientFrame& read);
    void refuse(HubSession& session, const DatabaseValue& id, const char* code, const std::string& message);
    // Sends an "unauthenticated" error and closes: the sign-in is not (or no longer) valid.
    // The last frame (`unauthenticated`, with `reason` when given) and the close (code 1008,
    // the reason or "unauthenticated" as its text).
    void signOff(HubSession& session, const std::string& message, const std::string& reason = {});
    // Sends an error and closes: the client broke the protocol (or, with another code, the
    // connection cannot be kept). Both wait for the turn's commit, and the close frame says
    // `closeReason`, by default `message`; the error frame carries `reason` when one is given.
    void breakOff(HubSession& session, const char* code, const std::string& message,
                  WebSocketConnection::CloseCode closeCode = WebSocketConnection::ProtocolError,
                  std::optional<std::string> closeReason = std::nullopt, const std::string& reason = {});
    void endSession(WebSocketConnection* socket);
    // Ends the session's database connection, making those of its on-disconnect writes the
    // access rules still allow.
    void disconnectDatabase(HubSession& session);
    void scheduleCommit();
    void commitAndFlush();
    void pingClients();

    Options options_;
    std::unique_ptr<DatabaseBackend> database_;
    std::unique_ptr<StalePresence> stalePresence_;
    QTimer storeRetry_;  // see kStoreRetryMs
    std::unique_ptr<AuthBackend> accounts_;
    std::unique_ptr<AccountVerification> verification_;
    BannedDomains bannedDomains_;
    // The pages the program opens in the browser, and the operator's grants of minutes.
    std::unique_ptr<ServicePages> servicePages_;
    std::unique_ptr<AccountClosing> accountClosing_;
    std::unique_ptr<PasswordResetLinks> passwordResets_;
    std::unique_ptr<MinuteGrants> minuteGrants_;
    std::unique_ptr<NewsletterList> newsletter_;
    HttpRouter router_;
    // Declared before the server, whose sockets count themselves out as they go.
    int connections_ = 0;  // sockets open, of every kind
    int maxConnections_ = 0;
    int maxDatabaseConnections_ = 0;
    std::uint64_t accepted_ = 0;  // database connections accepted so far, to number the next
    std::unique_ptr<QTcpServer> tcp_;
    QTimer pings_;
    std::map<WebSocketConnection*, std::shared_ptr<HubSession>> sessions_;
    std::map<QString, int> unfinished_;  // requests in progress by peer address
    // Drains by peer address; shared with the connections, which may outlive this object's members.
    std::shared_ptr<std::map<QString, int>> drains_ = std::make_shared<std::map<QString, int>>();
    std::map<QString, int> webSockets_;  // database connections by peer address
    SignInThrottle throttle_;       // wrong passwords
    SignInThrottle resetThrottle_;  // password-reset requests, each counted
    SignUpLimit signUps_;           // accounts made, by address
    bool commitScheduled_ = false;
    bool storeRefusing_ = false;  // the last commit was refused
    std::map<std::string, std::size_t> turnBytes_;  // bytes of frames handled this turn, by turnKey()
    // Password hashing and the writing of uploads, off the service's thread. Declared last so
    // that it is stopped first, while what its tasks use still exists.
    std::unique_ptr<WorkerPool> workers_;
    // Reads large frames, one at a time, apart from the workers, so that sign-ins never wait
    // behind them; each account's in turn, so that one account's many connections sending large
    // frames hold up another's for no longer than one frame.
    std::unique_ptr<SerialQueue> frameReader_;
    struct LargeFrame {
        std::weak_ptr<HubSession> session;
        std::string text;
    };
    RoundRobinQueue<LargeFrame> largeFrames_;  // by turnKey()
    bool readingLargeFrame_ = false;
};

}  // namespace qv::hub
