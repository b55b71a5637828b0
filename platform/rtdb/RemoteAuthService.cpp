/*
 * Sends each auth request as one JSON POST over a fresh socket, retrying while the service reports
 * itself full. The answer becomes a session, a user or an AuthError. post repeats postOnce,
 * waiting between tries as Retry-After asks within 1 to 5 seconds, until another wait would pass
 * busyRetryFor. postOnce writes an HTTP/1.1 request by hand and reads until the socket closes or
 * the timeout passes. In the answer, 200 yields data, 401 means no valid session where a token was
 * sent, and other statuses map to the service's own code or a network error.
 */
#include "platform/rtdb/RemoteAuthService.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <algorithm>

namespace qv {

namespace {

User userOf(const QJsonObject& body)
{
    // Missing fields become empty strings and false.
    return User{body.value("uid").toString().toStdString(), body.value("email").toString().toStdString(),
                body.value("emailVerified").toBool()};
}

AuthError networkError(const std::string& failure)
{
    return AuthError{AuthErrorCode::NetworkError, "The service cannot be reached: " + failure};
}

// The service's own error (a refused request, or 429 for one that must wait), or a network error
// for an answer it would never give.
AuthError errorOf(int status, const QJsonObject& body, const std::string& failure)
{
    QJsonObject error = body.value("error").toObject();
    // Only 400 and 429 carry a service code, and only when it is a number; it is cast to
    // AuthErrorCode as sent.
    if ((status == 400 || status == 429) && error.value("code").isDouble())
        return AuthError{static_cast<AuthErrorCode>(error.value("code").toInt()), error.value("message").toString().toStdString()};
    // A service still full after the tries says so in its own words.
    if (status == 503 && !error.value("message").toString().isEmpty())
        return AuthError{AuthErrorCode::NetworkError, error.value("message").toString().toStdString()};
    // A status of 0 means no HTTP answer was read, so the socket's failure text is reported;
    // otherwise the bare status, such as "status 500".
    return networkError(status ? "status " + std::to_string(status) : failure);
}

}  // namespace

RemoteAuthService::Answer RemoteAuthService::post(const QString& path, const QJsonObject& body) const
{
    // A full service answers 503 at once, or closes the connection unanswered when even that
    // would cost too much; neither has read the request, so it is sent again.
    constexpr int kHttpServiceUnavailable = 503;
    constexpr int kLeastWaitMs = 1000;
    constexpr int kMostWaitMs = 5000;
    QElapsedTimer trying;
    trying.start();
    for (;;) {
        Answer answer = postOnce(path, body);
        if (answer.status != kHttpServiceUnavailable && !answer.closedUnanswered)
            return answer;
        bool readable = false;
        const int asked = answer.retryAfter.trimmed().toInt(&readable);
        // Example: Retry-After "2" waits 2000 ms, "30" is cut to 5000, and "0", a missing header
        // or an unreadable one waits 1000.
        const int waitMs = std::clamp(readable ? asked * 1000 : kLeastWaitMs, kLeastWaitMs, kMostWaitMs);
        // A wait that would pass busyRetryFor seconds since the first try is not taken; with a
        // limit of 10 and 8 seconds gone, a 3-second wait ends the loop with the last answer.
        if (trying.elapsed() + waitMs > static_cast<qint64>(options_.busyRetryFor * 1000)) {
            // A closed connection has no status or body, so this text is what errorOf will report.
            if (answer.closedUnanswered)
                answer.failure = "the service is full and closed the connection";
            return answer;
        }
        // Blocks the calling thread; every request here answers its caller synchronously.
        QThread::msleep(static_cast<unsigned long>(waitMs));
    }
}

RemoteAuthService::Answer RemoteAuthService::postOnce(const QString& path, const QJsonObject& body) const
{
    Answer answer;
    // The timeout is in seconds and bounds the connection and then the reading.
    const int waitMs = static_cast<int>(options_.timeout * 1000);
    QSslSocket socket;
    bool secure = options_.url.scheme() == "https";
    // Ports 443 and 80 apply only when the URL names none.
    quint16 port = static_cast<quint16>(options_.url.port(secure ? 443 : 80));
    if (secure) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The extra certificates are added to the default ones, not put in their place.
        configuration.addCaCertificates(options_.trustedCertificates);
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(options_.url.host(), port);
    } else {
        socket.connectToHost(options_.url.host(), port);
    }
    // For https the wait covers the handshake too, so a certificate failure ends here with its
    // error text.
    if (!(secure ? socket.waitForEncrypted(waitMs) : socket.waitForConnected(waitMs))) {
        answer.failure = socket.errorString().toStdString();
        return answer;
    }
    QByteArray content = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request = "POST " + QUrl(path).toEncoded() + " HTTP/1.1\r\nHost: " + options_.url.host().toUtf8()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content;
    socket.write(request);
    QByteArray response;
    QElapsedTimer timer;
    timer.start();
    // Reading ends when the service closes the socket, when no more data comes within the time
    // left, or when the timeout passes.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs
           && socket.waitForReadyRead(static_cast<int>(waitMs - timer.elapsed())))
        response += socket.readAll();
    // Picks up bytes that arrived after the last wait.
    response += socket.readAll();
    qsizetype end = response.indexOf("\r\n\r\n");
    if (!response.startsWith("HTTP/1.1 ") || end < 0) {
        answer.failure = "no answer";
        // Only an empty reply before the timeout counts as closed unanswered, the full-service
        // case post retries; a timeout is not retried.
        answer.closedUnanswered = response.isEmpty() && timer.elapsed() < waitMs;
        return answer;
    }
    // The three digits after "HTTP/1.1 "; "HTTP/1.1 503 Service Unavailable" gives 503.
    answer.status = response.mid(9, 3).toInt();
    for (const QByteArray& line : response.left(end).split('\n'))
        if (line.toLower().startsWith("retry-after:"))
            answer.retryAfter = line.mid(12).trimmed();
    // A body that is not a JSON object gives an empty object.
    answer.body = QJsonDocument::fromJson(response.mid(end + 4)).object();
    return answer;
}

std::variant<AuthSession, AuthError> RemoteAuthService::session(const Answer& answer) const
{
    if (answer.status != 200)
        return errorOf(answer.status, answer.body, answer.failure);
    AuthSession result{userOf(answer.body), answer.body.value("token").toString().toStdString()};
    // A 200 without an account id or token is reported as a network error.
    if (result.user.uid.empty() || result.token.empty())
        return networkError("an answer without an account");
    return result;
}

std::variant<AuthSession, AuthError> RemoteAuthService::createAccount(const std::string& email, const std::string& password)
{
    return session(post("/auth/sign-up", {{"email", QString::fromStdString(email)}, {"password", QString::fromStdString(password)}}));
}

std::variant<AuthSession, AuthError> RemoteAuthService::signIn(const std::string& email, const std::string& password)
{
    return session(post("/auth/sign-in", {{"email", QString::fromStdString(email)}, {"password", QString::fromStdString(password)}}));
}

std::variant<std::optional<User>, AuthError> RemoteAuthService::checkSession(const std::string& token)
{
    Answer answer = post("/auth/session", {{"token", QString::fromStdString(token)}});
    // 401 means the token is no longer valid, answered with no user rather than an error.
    if (answer.status == 401)
        return std::optional<User>();
    if (answer.status != 200)
        return errorOf(answer.status, answer.body, answer.failure);
    return std::optional<User>(userOf(answer.body));
}

std::variant<std::optional<AuthSession>, AuthError> RemoteAuthService::renewSession(const std::string& token)
{
    Answer answer = post("/auth/refresh", {{"token", QString::fromStdString(token)}});
    // Likewise, a refused token renews into no session.
    if (answer.status == 401)
        return std::optional<AuthSession>();
    auto renewed = session(answer);
    if (auto* error = std::get_if<AuthError>(&renewed))
        return *error;
    return std::optional<AuthSession>(std::get<AuthSession>(std::move(renewed)));
}

void RemoteAuthService::endSession(const std::string& token)
{
    // The answer is not looked at, so a failed sign-out is not reported.
    post("/auth/sign-out", {{"token", QString::fromStdString(token)}});
}

std::optional<AuthError> RemoteAuthService::requestPasswordReset(const std::string& email)
{
    Answer answer = post("/auth/password-reset", {{"email", QString::fromStdString(email)}});
    if (answer.status == 200)
        return std::nullopt;
    return errorOf(answer.status, answer.body, answer.failure);
}

}  // namespace qv
