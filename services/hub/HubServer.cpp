#include "services/hub/HubServer.h"

#include "platform/foundation/Log.h"
#include "platform/rtdb/EmailAddress.h"
#include "platform/rtdb/ValueCheck.h"
#include "platform/rtdb/WireProtocol.h"
#include "services/hub/AccessRules.h"
#include "services/hub/FrameIdScanner.h"
#include "services/hub/AccountClosing.h"
#include "services/hub/MinuteGrants.h"
#include "services/hub/NewsletterList.h"
#include "services/hub/PasswordResetLinks.h"
#include "services/hub/ServicePages.h"
#include "services/hub/StalePresence.h"
#include "services/hub/PeerAddress.h"
#include "services/hub/WaitText.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <tuple>
#include <chrono>

namespace qv::hub {

namespace {

// Frames at least this long are read on a thread of their own: a megabyte of JSON takes tens of
// milliseconds, which every other client would wait.
constexpr std::size_t kReadOffThreadBytes = 16 * 1024;
// Bytes of frames one account's connections, all together, have handled in one turn of the event
// loop before the rest wait for the next: however many connections an account holds, its writes
// take a few milliseconds of each turn, and every other account is served in between.
constexpr std::size_t kTurnBytesPerAccount = 16 * 1024;

// The sign-in screen's code for an account or address that must wait before trying again.
constexpr auto kTooManyAttempts = static_cast<AuthErrorCode>(17010);

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QJsonObject jsonBody(const HttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

HttpResponse authError(const AuthError& error)
{
    QJsonObject detail{{"code", static_cast<int>(error.code)},
                       {"message", QString::fromStdString(error.localizedDescription)}};
    return HttpResponse::json(400, QJsonDocument(QJsonObject{{"error", detail}}).toJson(QJsonDocument::Compact));
}

HttpResponse sessionAnswer(const AuthBackend::Session& session)
{
    QJsonObject body{{"uid", QString::fromStdString(session.user.uid)},
                     {"email", QString::fromStdString(session.user.email)},
                     {"emailVerified", session.user.emailVerified},
                     {"token", QString::fromStdString(session.token)}};
    return HttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

const char* errorCode(DatabaseErrorCode code)
{
    switch (code) {
    case DatabaseErrorCode::InvalidKey:
    case DatabaseErrorCode::InvalidPath: return "invalid_path";
    case DatabaseErrorCode::InvalidValue: return "invalid_value";
    case DatabaseErrorCode::PermissionDenied: return "permission_denied";
    case DatabaseErrorCode::StorageFailed: return "storage_failed";
    default: return "protocol";
    }
}

// Why `text`, which the frame reader refused, is JSON all the same and still not to be read: a
// frame holding more values than the service takes, a number beyond the range of a double
// ("1e400"), or nesting deeper than a value may reach; empty when it is not JSON after all. Such
// a frame is refused like any value that cannot be stored, and the connection stays open.
std::string unreadableFrame(std::string_view text)
{
    struct Reader final : nlohmann::json_sax<nlohmann::json> {
        bool tooMany = false;
        bool outOfRange = false;
        std::size_t depth = 0;
        std::size_t deepest = 0;
        std::size_t values = 0;
        // False to end the read: past the most values a frame may hold, nothing more is wanted.
        bool counted()
        {
            tooMany = tooMany || ++values > kMaxClientFrameValues;
            return !tooMany;
        }
        bool null() override { return counted(); }
        bool boolean(bool) override { return counted(); }
        bool number_integer(number_integer_t) override { return counted(); }
        bool number_unsigned(number_unsigned_t) override { return counted(); }
        bool number_float(number_float_t, const string_t&) override { return counted(); }
        bool string(string_t&) override { return counted(); }
        bool binary(binary_t&) override { return counted(); }
        bool start_object(std::size_t) override { return open(); }
        bool key(string_t&) override { return true; }
        bool end_object() override { return close(); }
        bool start_array(std::size_t) override { return open(); }
        bool end_array() override { return close(); }
        bool open()
        {
            deepest = std::max(deepest, ++depth);
            return counted();
        }
        bool close()
        {
            --depth;
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
        {
            // The parser's code for a number that overflows.
            outOfRange = error.id == 406;
            return false;
        }
    } reader;
    const bool json = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    if (reader.tooMany)
        return "the frame holds more than " + std::to_string(kMaxClientFrameValues) + " values: a frame may hold at most "
            + std::to_string(kMaxClientFrameValues) + " (each map, list and leaf counted)";
    if (reader.outOfRange)
        return "a number in the frame is beyond the range of a double";
    if (json && reader.deepest > kMaxPathDepth)
        return "the frame nests " + std::to_string(reader.deepest) + " levels deep: a value may reach at most "
            + std::to_string(kMaxPathDepth) + " levels below the root";
    return {};
}

}  // namespace

struct HubServer::ClientFrame {
    std::size_t bytes = 0;
    std::optional<DatabaseValue> frame;
    std::string error;    // why it is not a frame, when it is not JSON either
    std::string refusal;  // why it is refused, when it is JSON
    DatabaseValue id;     // the refused frame's "id" when it is a number
    // A write's or on-disconnect write's list, read and checked with the frame, so that a large
    // one is checked off the service's thread; nothing when the list is refused (`writesRefusal`).
    std::optional<std::vector<DatabaseWrite>> writes;
    DatabaseResult writesRefusal;
};

HubServer::ClientFrame HubServer::readClientFrame(std::string_view text)
{
    ClientFrame read;
    read.bytes = text.size();
    // The id a refusal names is the one a frame too large to be read is refused with.
    FrameIdScanner scanner;
    scanner.feed(text.data(), text.size());
    if (scanner.id())
        read.id = DatabaseValue(*scanner.id());
    read.frame = parseFrame(text, read.error, kMaxClientFrameValues);
    if (!read.frame) {
        read.refusal = unreadableFrame(text);
    } else if (const DatabaseValue& id = read.frame->child("id"); id.isInt() ? id != read.id : !read.id.isNull()) {
        // Read whole, a repeated key keeps its last value: the frame would be another's than
        // the one it is refused as when too large.
        read.frame.reset();
        read.refusal = "the frame names its \"id\" more than once";
    } else if (const std::string op = read.frame->child("op").toString(); op == "write" || op == "ondisconnect") {
        read.writes = frameWrites(*read.frame, "writes", &read.writesRefusal);
    }
    return read;
}

HubServer::HubServer(Options options)
    : options_(std::move(options)), bannedDomains_(options_.dataFolder), signUps_(options_.signUpsPerAddressPerHour)
{
    DatabaseBackend::Options database;
    if (!options_.dataFolder.empty())
        database.folder = options_.dataFolder / "database";
    database.clock = options_.clock;
    database.refuseCommit = options_.refuseCommit;
    database.deferCommit = true;
    database_ = std::make_unique<DatabaseBackend>(std::move(database));
    stalePresence_ = std::make_unique<StalePresence>(*database_);
    stalePresence_->beforeCommit();
    const DatabaseResult cleared = database_->commit();
    stalePresence_->afterCommit(!cleared);
    storeRetry_.setSingleShot(true);
    storeRetry_.setInterval(kStoreRetryMs);
    connect(&storeRetry_, &QTimer::timeout, this, &HubServer::scheduleCommit);
    storeRefusing_ = cleared.has_value();
    if (cleared) {
        logWarning("service: the presence entries left from before the start are cleared once the store has room: "
                   + cleared->message);
        storeRetry_.start();
    }
    AuthBackend::Options accounts;
    if (!options_.dataFolder.empty())
        accounts.folder = options_.dataFolder / "accounts";
    accounts.hashIterations = options_.hashIterations;
    accounts.clock = options_.clock;
    accounts_ = std::make_unique<AuthBackend>(std::move(accounts));
    workers_ = std::make_unique<WorkerPool>("service requests", std::max(2, QThread::idealThreadCount() / 2));
    frameReader_ = std::make_unique<SerialQueue>("large frames");
    addAccountRoutes();
    auto baseUrl = [this] {
        return QStringLiteral("%1://%2:%3")
            .arg(options_.tlsCertificate.empty() ? "http" : "https", options_.address.toString())
            .arg(port());
    };
    verification_ = std::make_unique<AccountVerification>(*this, options_.verifyNewAccounts, options_.dataFolder, baseUrl);
    servicePages_ = std::make_unique<ServicePages>(*this, options_.dataFolder, baseUrl);
    accountClosing_ = std::make_unique<AccountClosing>(*this, options_.dataFolder);
    passwordResets_ = std::make_unique<PasswordResetLinks>(*this, options_.dataFolder, options_.mailCommand, baseUrl);
    minuteGrants_ = std::make_unique<MinuteGrants>(*this, options_.dataFolder);
    newsletter_ = std::make_unique<NewsletterList>(*this, options_.dataFolder);
    connect(&pings_, &QTimer::timeout, this, &HubServer::pingClients);
}

HubServer::~HubServer()
{
    frameReader_->cancelPending();
    frameReader_.reset();
    workers_->cancelPending();
    workers_.reset();
    if (tcp_)
        tcp_->close();
    // Taken out first: an aborted connection reports its end, which then finds no session.
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [socket, session] : sessions) {
        disconnectDatabase(*session);
        socket->abort();
    }
    database_->commit();
}

bool HubServer::start(QString& error)
{
    bool tls = !options_.tlsCertificate.empty() || !options_.tlsKey.empty();
    if (!tls && !options_.address.isLoopback()) {
        error = "on an address other than loopback the service speaks TLS only: give a certificate and its key";
        return false;
    }
    if (tls) {
        auto configuration = tlsConfiguration(error);
        if (!configuration)
            return false;
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*configuration);
        connect(server.get(), &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
            logWarning("service: a TLS connection failed: " + socket->errorString().toStdString());
        });
        tcp_ = std::move(server);
    } else {
        tcp_ = std::make_unique<QTcpServer>();
    }
    connect(tcp_.get(), &QTcpServer::pendingConnectionAvailable, this, &HubServer::acceptTcp);
    // Out of descriptors all the same (the reserve spent elsewhere), the server stops accepting:
    // it takes up again once some are free.
    connect(tcp_.get(), &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        logWarning("service: a connection could not be accepted: " + tcp_->errorString().toStdString());
        QTimer::singleShot(100, tcp_.get(), &QTcpServer::resumeAccepting);
    });
    maxConnections_ = options_.maxConnections;
    if (rlimit files{}; maxConnections_ <= 0 && getrlimit(RLIMIT_NOFILE, &files) == 0)
        maxConnections_ = static_cast<int>(std::clamp<rlim_t>(files.rlim_cur, 2 * kDescriptorReserve, 1 << 20)) - kDescriptorReserve;
    maxDatabaseConnections_ = options_.maxDatabaseConnections > 0 ? options_.maxDatabaseConnections
                                                                  : std::max(1, maxConnections_ * 3 / 4);
    if (!tcp_->listen(options_.address, options_.port)) {
        error = "cannot listen on " + options_.address.toString() + ":" + QString::number(options_.port) + ": "
            + tcp_->errorString();
        return false;
    }
    pings_.start(static_cast<int>(options_.pingInterval * 1000));
    return true;
}

DatabaseResult HubServer::serviceWrite(std::string_view path, const DatabaseValue& value)
{
    auto result = database_->setValue(path, value);
    scheduleCommit();
    return result;
}

DatabaseResult HubServer::serviceUpdate(std::string_view path, const DatabaseUpdate& values)
{
    auto result = database_->updateChildValues(path, values);
    scheduleCommit();
    return result;
}

void HubServer::endAccountSessions(const std::string& uid, const std::string& reason, const std::string& message)
{
    std::vector<std::shared_ptr<HubSession>> ended;
    for (auto& [socket, session] : sessions_)
        if (session->uid == uid && !session->broken)
            ended.push_back(session);
    for (auto& session : ended)
        signOff(*session, message, reason);
}

void HubServer::setAsideDescriptors(int count)
{
    if (options_.maxConnections > 0)
        return;
    maxConnections_ = std::max(kDescriptorReserve, maxConnections_ - count);
    if (options_.maxDatabaseConnections <= 0)
        maxDatabaseConnections_ = std::max(1, maxConnections_ * 3 / 4);
}

void HubServer::checkHttpPace()
{
    // HttpConnection has no meta-object of its own, so findChildren would take every QObject
    // child (the service's timers among them) for one.
    for (QObject* child : children())
        if (auto* exchange = dynamic_cast<HttpConnection*>(child))
            exchange->checkPace();
}

std::optional<QSslConfiguration> HubServer::tlsConfiguration(QString& error) const
{
    if (options_.tlsCertificate.empty() || options_.tlsKey.empty()) {
        error = "TLS needs both a certificate and its private key";
        return std::nullopt;
    }
    QFile keyFile(QString::fromStdString(options_.tlsKey.string()));
    auto chain = QSslCertificate::fromPath(QString::fromStdString(options_.tlsCertificate.string()), QSsl::Pem,
                                           QSslCertificate::PatternSyntax::FixedString);
    if (chain.isEmpty()) {
        error = "no PEM certificate in " + QString::fromStdString(options_.tlsCertificate.string());
        return std::nullopt;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = "cannot read the key " + keyFile.fileName() + ": " + keyFile.errorString();
        return std::nullopt;
    }
    QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec);
    if (key.isNull()) {
        error = "no PEM private key in " + keyFile.fileName();
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

void HubServer::acceptTcp()
{
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        // Frames are small and answered at once: waiting to fill a packet costs a round trip.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        ++connections_;
        connect(socket, &QObject::destroyed, this, [this] { --connections_; });
        if (connections_ > maxConnections_ + kDescriptorReserve / 2) {
            // Answered ones are held a moment each: connections arriving faster than they go
            // would take the reserve too. Past half of it, a connection is closed unanswered.
            socket->abort();
            continue;
        }
        if (connections_ > maxConnections_) {
            turnAway(socket, HttpResponse::error(503, "busy", "The service holds as many connections as it can. Try again shortly."));
            continue;
        }
        QString peer = peerKey(socket->peerAddress());
        // One address may not hold every descriptor of the service with requests it never finishes.
        if (unfinished_[peer] >= options_.maxUnfinishedPerPeer) {
            socket->abort();
            continue;
        }
        ++unfinished_[peer];
        auto drainPlace = [drains = drains_, peer, most = options_.maxDrainsPerPeer](bool take) {
            int& held = (*drains)[peer];
            if (take && held >= most)
                return false;
            held += take ? 1 : -1;
            if (held <= 0)
                drains->erase(peer);
            return true;
        };
        auto* exchange = new HttpConnection(
            socket, router_, *workers_, options_.http,
            [this](QTcpSocket* upgraded, const HttpRequest& handshake) { return acceptWebSocket(upgraded, handshake); }, this,
            std::move(drainPlace));
        connect(exchange, &QObject::destroyed, this, [this, peer] { releasePeer(peer); });
    }
}

void HubServer::turnAway(QTcpSocket* socket, const HttpResponse& response)
{
    socket->write(responseBytes(response));
    // What the client sends is dropped; the connection goes once it has read the answer, or
    // after a moment.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    endSendingOnceWritten(socket, socket);
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
}

void HubServer::releasePeer(const QString& peer)
{
    auto found = unfinished_.find(peer);
    if (found != unfinished_.end() && --found->second <= 0)
        unfinished_.erase(found);
}

void HubServer::addAccountRoutes()
{
    auto credentials = [](const HttpRequest& request) {
        QJsonObject body = jsonBody(request);
        return std::make_pair(body.value("email").toString().toStdString(), body.value("password").toString().toStdString());
    };
    router_.add("POST", "/auth/sign-up", [this, credentials](const HttpRequest& request) {
        auto [email, password] = credentials(request);
        const std::string peer = request.peer.toStdString();
        const std::int64_t now = database_->now();
        if (std::int64_t wait = signUps_.reserve(peer, now); wait > 0) {
            HttpResponse refused = authError(
                {kTooManyAttempts, "This address has made as many accounts within the hour as one address may ("
                                       + std::to_string(options_.signUpsPerAddressPerHour) + "). Try again in "
                                       + minutesText(wait) + "."});
            refused.status = 429;
            refused.headers["Retry-After"] = QByteArray::number((wait + 999) / 1000);
            return refused;
        }
        if (bannedDomains_.bans(email)) {
            signUps_.cancel(peer, now);
            return authError({AuthErrorCode::InvalidEmail, email.substr(email.rfind('@') + 1)
                                                               + " e-mail addresses cannot be used to make an account here."});
        }
        auto result = accounts_->createAccount(email, password);
        if (auto* error = std::get_if<AuthError>(&result)) {
            signUps_.cancel(peer, now);
            return authError(*error);
        }
        auto session = std::get<AuthBackend::Session>(result);
        if (verification_->verifiesAtOnce())
            session.user.emailVerified = true;
        // The tree belongs to the service's thread; the balance and the verification are
        // written there, queued ahead of the answer.
        QMetaObject::invokeMethod(this, [this, user = session.user]() mutable {
            // An account that cannot run out is marked so, for clients to say so instead of
            // showing the figure.
            DatabaseUpdate grant{{"mins_bal", options_.newAccountMinutes}};
            if (options_.newAccountMinutes == kUnlimitedAccountMinutes)
                grant.push_back({"mins_unlimited", true});
            serviceUpdate("users/" + user.uid, grant);
            verification_->accountCreated(user);
        }, Qt::QueuedConnection);
        return sessionAnswer(session);
    }, HttpRouter::Runs::OffThread);
    router_.add("POST", "/auth/sign-in", [this, credentials](const HttpRequest& request) {
        auto [email, password] = credentials(request);
        const std::string account = canonicalEmail(email);
        const std::string peer = request.peer.toStdString();
        if (std::int64_t wait = throttle_.waitMs(account, peer, database_->now()); wait > 0)
            return authError({kTooManyAttempts, "Too many wrong passwords. Try again in " + secondsText(wait) + "."});
        auto result = accounts_->signIn(email, password);
        if (auto* error = std::get_if<AuthError>(&result)) {
            if (error->code == AuthErrorCode::WrongPassword)
                throttle_.failed(account, peer, database_->now());
            return authError(*error);
        }
        throttle_.succeeded(account);
        return sessionAnswer(std::get<AuthBackend::Session>(result));
    }, HttpRouter::Runs::OffThread);
    router_.add("POST", "/auth/refresh", [this](const HttpRequest& request) {
        const std::string token = jsonBody(request).value("token").toString().toStdString();
        auto session = accounts_->refreshSession(token);
        if (!session)
            return HttpResponse::error(401, "unauthenticated", "The token is not valid.");
        // Connections on the replaced token have a moment to sign in with the new one.
        for (auto& [socket, hub] : sessions_)
            if (hub->token == token && !hub->replacedAt)
                hub->replacedAt = steadyMs();
        return sessionAnswer(*session);
    });
    router_.add("POST", "/auth/session", [this](const HttpRequest& request) {
        auto user = accounts_->resumeSession(jsonBody(request).value("token").toString().toStdString());
        if (!user)
            return HttpResponse::error(401, "unauthenticated", "The token is not valid.");
        QJsonObject body{{"uid", QString::fromStdString(user->uid)}, {"email", QString::fromStdString(user->email)},
                         {"emailVerified", user->emailVerified}};
        return HttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
    router_.add("POST", "/auth/sign-out", [this](const HttpRequest& request) {
        const std::string token = jsonBody(request).value("token").toString().toStdString();
        accounts_->endSession(token);
        std::vector<std::shared_ptr<HubSession>> ended;
        for (auto& [socket, session] : sessions_)
            if (!session->token.empty() && session->token == token)
                ended.push_back(session);
        for (auto& session : ended)
            signOff(*session, "the sign-in was ended");
        return HttpResponse::json(200, "{}");
    });
    // Anyone may ask, unsigned: every request counts against its address and its account, as
    // wrong passwords do, and the accounts file is written off the service's thread.
    router_.add("POST", "/auth/password-reset", [this](const HttpRequest& request) {
        // Counted by the mailbox; the account found by the address as written, which tells apart
        // accounts made before their spellings were one.
        const std::string email = jsonBody(request).value("email").toString().toStdString();
        const std::string mailbox = canonicalEmail(email);
        const std::string peer = request.peer.toStdString();
        const std::int64_t now = database_->now();
        if (std::int64_t wait = resetThrottle_.waitMs(mailbox, peer, now); wait > 0)
            return authError({kTooManyAttempts, "Too many password reset requests. Try again in " + secondsText(wait) + "."});
        resetThrottle_.failed(mailbox, peer, now);
        if (auto error = accounts_->requestPasswordReset(email))
            return authError(*error);
        QMetaObject::invokeMethod(this, [this, email] { passwordResets_->send(email); }, Qt::QueuedConnection);
        return HttpResponse::json(200, "{}");
    }, HttpRouter::Runs::OffThread);
    router_.add("GET", "/check-existing-user", [this](const HttpRequest& request) {
        QString email = request.query.queryItemValue("email", QUrl::FullyDecoded);
        QJsonObject body{{"user_exists", accounts_->hasAccount(email.toStdString())},
                         {"banned_domain", bannedDomains_.bans(email.toStdString())}};
        return HttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
}

std::optional<HttpResponse> HubServer::acceptWebSocket(QTcpSocket* tcp, const HttpRequest& handshake)
{
    const QString peer = peerKey(tcp->peerAddress());
    if (webSockets_[peer] >= options_.maxWebSocketsPerPeer) {
        HttpResponse busy = HttpResponse::error(
            503, "too_many_connections",
            QStringLiteral("This address holds %1 database connections, as many as one address may.").arg(options_.maxWebSocketsPerPeer));
        busy.headers["Retry-After"] = "5";
        return busy;
    }
    ++webSockets_[peer];
    WebSocketConnection::Handlers handlers;
    handlers.text = [this](WebSocketConnection* socket, std::string_view text) { handleText(socket, text); };
    handlers.mayRead = [this](WebSocketConnection* socket) {
        auto found = sessions_.find(socket);
        return found == sessions_.end() || hasTurnLeft(*found->second);
    };
    handlers.binary = [this](WebSocketConnection* socket) {
        if (auto found = sessions_.find(socket); found != sessions_.end())
            breakOff(*found->second, "protocol", "frames are text");
    };
    handlers.pong = [this](WebSocketConnection* socket) {
        if (auto found = sessions_.find(socket); found != sessions_.end())
            found->second->lastHeard = steadyMs();
    };
    handlers.ended = [this](WebSocketConnection* socket) { endSession(socket); };
    handlers.oversized = [this](WebSocketConnection* socket, quint64 bytes, bool whole, std::optional<std::int64_t> id) {
        refuseOversized(socket, bytes, whole, id);
    };
    // A frame dropped as it arrives is looked through for its id: that counts against the
    // account's share of the turn like a frame handled.
    handlers.skipped = [this](WebSocketConnection* socket, qint64 bytes) {
        auto found = sessions_.find(socket);
        if (found == sessions_.end())
            return;
        found->second->lastHeard = steadyMs();
        turnBytes_[turnKey(*found->second)] += static_cast<std::size_t>(bytes);
        scheduleCommit();
    };
    auto* socket = new WebSocketConnection(tcp, handshake, kMaxFrameBytes, kMaxClientFrameBytes, std::move(handlers), this);
    auto session = std::make_shared<HubSession>(socket);
    session->peer = peer;
    session->serial = ++accepted_;
    session->lastHeard = session->lastFrame = session->opened = steadyMs();
    sessions_[socket] = session;
    return std::nullopt;
}

void HubServer::endSession(WebSocketConnection* socket)
{
    auto found = sessions_.find(socket);
    if (found == sessions_.end())
        return;
    auto session = found->second;
    sessions_.erase(found);
    if (auto peer = webSockets_.find(session->peer); peer != webSockets_.end() && --peer->second <= 0)
        webSockets_.erase(peer);
    disconnectDatabase(*session);
    socket->deleteLater();
    scheduleCommit();
}

void HubServer::disconnectDatabase(HubSession& session)
{
    if (!session.connection)
        return;
    // What was allowed when the client registered a write may not be when it is made: the file
    // may since belong to someone else, the counter have moved on.
    auto made = database_->disconnect(session.connection, [uid = session.uid](const DatabaseWrite& write, const DatabaseValue& tree) {
        std::string denied = writeProblem(uid, {write}, tree);
        if (!denied.empty())
            logWarning("service: an on-disconnect write at " + write.path.toString() + " is dropped: " + denied);
        return denied.empty();
    });
    stalePresence_->disconnected(session.uid, std::move(made));
    session.connection = 0;
}

bool HubServer::admitDatabaseConnection(HubSession& session, const std::string& uid)
{
    // Connections closing (given up or broken off) hold no place.
    std::map<std::string, std::vector<HubSession*>> held;
    int signedIn = 0;
    for (auto& [socket, other] : sessions_) {
        if (other->uid.empty() || other->broken)
            continue;
        held[other->uid].push_back(other.get());
        ++signedIn;
    }
    const std::size_t own = held.count(uid) ? held[uid].size() : 0;
    if (static_cast<int>(own) >= options_.maxConnectionsPerAccount) {
        breakOff(session, "too_many_connections",
                 "this account holds " + std::to_string(own) + " database connections, as many as one account may",
                 WebSocketConnection::PolicyViolated);
        return false;
    }
    if (signedIn < maxDatabaseConnections_)
        return true;
    // The service is full. An account that holds nothing is served all the same: the account
    // holding the most gives up the connection that has sent nothing for longest (the oldest of
    // those equally idle), so that no group of accounts keeps a newcomer out and the copy of the
    // program in use keeps its line. Taking an account's only connection would just shut out
    // another.
    auto most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
    });
    if (own > 0 || most == held.end() || most->second.size() < 2) {
        breakOff(session, "busy", "the service holds as many database connections as it can; try again shortly",
                 WebSocketConnection::TryAgainLater);
        return false;
    }
    HubSession* idlest = *std::min_element(most->second.begin(), most->second.end(), [](const HubSession* a, const HubSession* b) {
        return std::tie(a->lastFrame, a->serial) < std::tie(b->lastFrame, b->serial);
    });
    logWarning("service: the service is full; an account holding " + std::to_string(most->second.size())
               + " database connections gives the one idle longest up to an account that holds none");
    breakOff(*idlest, "busy",
             "the service is full: this account's connection idle longest gives its place to an account that holds none",
             WebSocketConnection::TryAgainLater);
    return true;
}

void HubServer::handleText(WebSocketConnection* socket, std::string_view text)
{
    auto found = sessions_.find(socket);
    if (found == sessions_.end())
        return;
    HubSession& session = *found->second;
    session.lastHeard = session.lastFrame = steadyMs();
    if (session.broken)
        return;
    if (text.size() < kReadOffThreadBytes) {
        turnBytes_[turnKey(session)] += text.size();
        ClientFrame read = readClientFrame(text);
        handleRead(session, read);
        scheduleCommit();
        return;
    }
    // The connection's later frames wait, unread, until this one is handled.
    socket->pause();
    largeFrames_.push(turnKey(session), {found->second, std::string(text)});
    readNextLargeFrame();
}

void HubServer::readNextLargeFrame()
{
    if (readingLargeFrame_ || largeFrames_.empty())
        return;
    readingLargeFrame_ = true;
    LargeFrame next = largeFrames_.take();
    frameReader_->run([this, weak = std::move(next.session), text = std::move(next.text)] {
        auto read = std::make_shared<ClientFrame>(readClientFrame(text));
        QMetaObject::invokeMethod(this, [this, weak, read] {
            readingLargeFrame_ = false;
            readNextLargeFrame();
            handleReadOffThread(weak, read);
        }, Qt::QueuedConnection);
    });
}

void HubServer::refuseOversized(WebSocketConnection* socket, quint64 bytes, bool whole, std::optional<std::int64_t> id)
{
    auto found = sessions_.find(socket);
    if (found == sessions_.end() || found->second->broken)
        return;
    refuse(*found->second, id ? DatabaseValue(*id) : DatabaseValue(), "invalid_value",
           std::string(whole ? "the frame is " : "the frame is over ") + std::to_string(bytes)
               + " bytes: a frame may hold at most " + std::to_string(kMaxClientFrameBytes >> 20) + " MiB");
    scheduleCommit();
}

void HubServer::handleReadOffThread(const std::weak_ptr<HubSession>& weak, const std::shared_ptr<ClientFrame>& read)
{
    auto session = weak.lock();
    if (!session || !session->socket || !sessions_.count(session->socket.data()))
        return;
    if (!hasTurnLeft(*session)) {
        // After this turn's commit, which gives every account its share again.
        scheduleCommit();
        QTimer::singleShot(0, this, [this, weak, read] { handleReadOffThread(weak, read); });
        return;
    }
    turnBytes_[turnKey(*session)] += read->bytes;
    if (!session->broken)
        handleRead(*session, *read);
    session->socket->resume();
    scheduleCommit();
}

std::string HubServer::turnKey(const HubSession& session)
{
    return session.uid.empty() ? "address " + session.peer.toStdString() : session.uid;
}

bool HubServer::hasTurnLeft(const HubSession& session) const
{
    auto found = turnBytes_.find(turnKey(session));
    return found == turnBytes_.end() || found->second < kTurnBytesPerAccount;
}

void HubServer::handleRead(HubSession& session, ClientFrame& read)
{
    if (read.frame)
        handleFrame(session, read);
    else if (!read.refusal.empty())
        refuse(session, read.id, "invalid_value", read.refusal);
    else
        breakOff(session, "protocol", read.error);
}

void HubServer::refuse(HubSession& session, const DatabaseValue& id, const char* code, const std::string& message)
{
    session.outbox.push_back(FrameBuilder("error").value("id", id).text("code", code).text("message", message).take());
}

void HubServer::signOff(HubSession& session, const std::string& message, const std::string& reason)
{
    breakOff(session, "unauthenticated", message, WebSocketConnection::PolicyViolated,
             reason.empty() ? "unauthenticated" : reason, reason);
}

void HubServer::breakOff(HubSession& session, const char* code, const std::string& message,
                         WebSocketConnection::CloseCode closeCode, std::optional<std::string> closeReason,
                         const std::string& reason)
{
    session.broken = true;
    FrameBuilder frame("error");
    frame.text("code", code).text("message", message);
    if (!reason.empty())
        frame.text("reason", reason);
    session.outbox.push_back(frame.take());
    // Closed after this turn's commit: an ack waiting in the outbox goes out only for a write
    // the store kept, and one the commit drops is refused instead.
    session.closeAfterCommit = {closeCode, closeReason.value_or(message)};
    scheduleCommit();
}

void HubServer::handleFrame(HubSession& session, ClientFrame& read)
{
    const DatabaseValue& frame = *read.frame;
    const std::string op = frame.child("op").toString();
    // Answers carry the id as sent; only a write's, checked below, is read as a number.
    const DatabaseValue& sentId = frame.child("id");
    const std::uint64_t id = static_cast<std::uint64_t>(sentId.toInt());
    if (op == "ping") {
        // A pong tells nothing of the tree: with nothing waiting before it for the commit, it goes
        // at once, so that no account's writes in this turn hold up another account's round trip.
        std::string pong = FrameBuilder("pong").value("id", sentId).take();
        if (session.outbox.empty() && session.socket) {
            session.socket->sendText(pong);
            session.socket->flush();
        } else
            session.outbox.push_back(std::move(pong));
        return;
    }
    if (op == "auth") {
        const std::string token = frame.child("token").toString();
        std::int64_t expiresAt = 0;
        auto user = accounts_->resumeSession(token, &expiresAt);
        if (!session.uid.empty()) {
            // A renewed token of the same account keeps the connection signed in.
            if (!user || user->uid != session.uid)
                return breakOff(session, "protocol", "already authenticated as another account");
            session.token = token;
            session.tokenExpiresAt = expiresAt;
            session.replacedAt = 0;
            session.outbox.push_back(FrameBuilder("ready").text("uid", session.uid).value("time", database_->now()).take());
            return;
        }
        if (!user)
            return signOff(session, "the token is not valid");
        if (!admitDatabaseConnection(session, user->uid))
            return;
        session.uid = user->uid;
        session.token = token;
        session.tokenExpiresAt = expiresAt;
        session.origin = frame.child("client").toString();
        if (session.origin.empty() || session.origin.size() > 128)
            session.origin = "anonymous";
        session.origin = session.uid + "/" + session.origin;
        verification_->signedIn(*user);
        DatabaseValue root;
        session.connection = database_->connect(sessions_[session.socket.data()], root);
        session.outbox.push_back(FrameBuilder("ready").text("uid", session.uid).value("time", database_->now()).take());
        return;
    }
    if (session.uid.empty())
        return breakOff(session, "unauthenticated", "authenticate first");

    auto pathOf = [&](std::string_view key, std::string& problem) {
        DatabasePath path = DatabasePath::parse(frame.child(key).toString());
        if (!frame.child(key).isString())
            problem = "the frame has no path";
        else
            problem = path.problem(false);
        return path;
    };
    // Repeats are told apart by (client, id): a write without a usable id would be applied once
    // under a made-up one and every later such write dropped as its repeat.
    if ((op == "write" || op == "cas") && !(frame.child("id").isInt() && frame.child("id").toInt() > 0)) {
        session.outbox.push_back(FrameBuilder("error").value("id", sentId).text("code", "invalid_value")
                                     .text("message", "a write needs an \"id\": a whole number from 1").take());
        return;
    }
    std::string problem;
    if (op == "listen") {
        DatabasePath path = pathOf("path", problem);
        if (!problem.empty())
            return refuse(session, sentId, "invalid_path", problem);
        session.listen(sentId, path, database_->root());
        return;
    }
    if (op == "done") {
        auto below = frame.child("below").toInt(0);
        if (below > 0)
            database_->forgetTagsBelow(session.origin, static_cast<std::uint64_t>(below));
        return;
    }
    if (op == "unlisten") {
        session.listens.erase(DatabasePath::parse(frame.child("path").toString()));
        return;
    }
    if (op == "write" || op == "ondisconnect") {
        auto& writes = read.writes;
        if (!writes)
            return refuse(session, sentId, "invalid_value",
                          read.writesRefusal ? read.writesRefusal->message
                                             : "the writes are not a list of valid [path, value] pairs");
        if (auto denied = writeProblem(session.uid, *writes, database_->root()); !denied.empty())
            return refuse(session, sentId, "permission_denied", denied);
        if (op == "ondisconnect") {
            for (auto& write : *writes)
                database_->onDisconnect(session.connection, std::move(write));
            session.outbox.push_back(FrameBuilder("ack").value("id", sentId).take());
            return;
        }
        WriteTag tag{session.origin, id};
        if (frame.hasChild("conditions")) {
            // What a condition compares is read: it may name only what the account may read.
            DatabaseResult refusal;
            const auto conditions = frameWrites(frame, "conditions", &refusal);
            if (!conditions)
                return refuse(session, sentId, "invalid_value",
                              refusal ? refusal->message : "the conditions are not a list of valid [path, value] pairs");
            const DatabaseValue tree = database_->root();
            for (const DatabaseWrite& condition : *conditions)
                if (auto denied = readProblem(session.uid, condition.path, tree); !denied.empty())
                    return refuse(session, sentId, "permission_denied", denied);
            verification_->keepVerifiedStatus(session.uid, *writes);
            database_->conditionalWrite(session.connection, *writes, *conditions, id, &tag);
            return;
        }
        verification_->keepVerifiedStatus(session.uid, *writes);
        database_->write(session.connection, *writes, id, nullptr, nullptr, &tag);
        return;
    }
    if (op == "cas") {
        DatabasePath path = pathOf("path", problem);
        DatabaseValue value = frame.child("value");
        if (!problem.empty())
            return refuse(session, sentId, "invalid_path", problem);
        if (auto error = checkWrite(path, value))
            return refuse(session, sentId, errorCode(error->code), error->message);
        DatabaseValue tree = database_->root();
        if (auto denied = readProblem(session.uid, path, tree); !denied.empty())
            return refuse(session, sentId, "permission_denied", denied);
        WriteTag tag{session.origin, id};
        DatabaseValue current = tree.at(path);
        if (current == frame.child("expected")) {
            DatabaseValue resolved = value.resolvingServerTimestamps(database_->now());
            if (auto denied = writeProblem(session.uid, {{path, resolved}}, tree); !denied.empty())
                return refuse(session, sentId, "permission_denied", denied);
        }
        database_->compareAndSet(session.connection, path, frame.child("expected"), value, id, &tag);
        return;
    }
    breakOff(session, "protocol", "unknown operation \"" + op + "\"");
}

void HubServer::scheduleCommit()
{
    if (commitScheduled_)
        return;
    commitScheduled_ = true;
    QTimer::singleShot(0, this, &HubServer::commitAndFlush);
}

void HubServer::commitAndFlush()
{
    commitScheduled_ = false;
    turnBytes_.clear();
    // Failed, the commit has every session refuse the writes it held, their changes untold:
    // the connections stay, and a later commit stores what the disk has room for.
    stalePresence_->beforeCommit();
    const DatabaseResult error = database_->commit();
    stalePresence_->afterCommit(!error);
    // Said as the store starts refusing and as it keeps commits again, not at each try between.
    if (error && !storeRefusing_)
        logError("service: " + error->message + "; the writes of this turn are refused, and those after it until "
                 "the store has room");
    else if (!error && storeRefusing_)
        logInfo("service: the store keeps commits again");
    storeRefusing_ = error.has_value();
    if (stalePresence_->waiting() && !storeRetry_.isActive())
        storeRetry_.start();
    std::vector<WebSocketConnection*> behind;
    for (auto& [socket, session] : sessions_) {
        if (!session->outbox.empty() && socket->bytesToWrite() > options_.maxUnsentBytes)
            behind.push_back(socket);
        else
            session->flush();
        if (auto closing = std::exchange(session->closeAfterCommit, std::nullopt); closing && session->socket)
            session->socket->close(closing->first, closing->second);
    }
    // Its frames would only pile up in the service's memory; the client reads the tree afresh
    // when it reconnects, as after any drop.
    for (WebSocketConnection* socket : behind) {
        logWarning("service: a connection that does not read what it is sent is ended");
        socket->abort();
        endSession(socket);
    }
}

void HubServer::pingClients()
{
    std::int64_t now = steadyMs();
    std::vector<WebSocketConnection*> silent;
    std::vector<std::shared_ptr<HubSession>> replaced;
    std::vector<std::shared_ptr<HubSession>> expired;
    for (auto& [socket, session] : sessions_) {
        bool notSignedIn = session->uid.empty() && now - session->opened > static_cast<std::int64_t>(options_.http.headSeconds * 1000);
        if (session->replacedAt && !session->broken && now - session->replacedAt > static_cast<std::int64_t>(options_.renewGrace * 1000))
            replaced.push_back(session);
        // A token signs in for its hour; the client renews it well before, on the same connection.
        else if (!session->uid.empty() && !session->broken && database_->now() >= session->tokenExpiresAt)
            expired.push_back(session);
        else if (notSignedIn || now - session->lastHeard > static_cast<std::int64_t>(options_.pingTimeout * 1000))
            silent.push_back(socket);
        else
            socket->ping();
    }
    for (auto& session : replaced)
        signOff(*session, "the token was replaced");
    for (auto& session : expired)
        signOff(*session, "the token has expired");
    for (WebSocketConnection* socket : silent) {
        socket->abort();
        endSession(socket);
    }
}

}  // namespace qv::hub
