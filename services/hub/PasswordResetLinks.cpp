/*
 * Turns a pending password reset into a signed link, and that link into a new password. send finds
 * the account's pending reset, signs its uid and request time with an HMAC, and mails or logs the
 * link. The GET route checks the signature and that the reset is still pending before it shows the
 * form. The POST route checks the signature again, then the two passwords, then asks the account
 * store to set the password. A successful reset ends the account's sessions on the server's
 * thread.
 */
#include "services/hub/PasswordResetLinks.h"

#include "platform/foundation/Log.h"
#include "services/hub/AccountVerification.h"
#include "services/hub/HtmlPage.h"
#include "services/hub/HubServer.h"
#include "platform/rtdb/PasswordRule.h"

#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace qv::hub {

namespace {

constexpr const char* kResetTitle = "Reset Password";
constexpr const char* kNotValid = "This password reset link is not valid. Ask for a new one with Forgot Password on "
                                  "the sign-in screen.";
constexpr const char* kUsedOrExpired = "This password reset link has been used, the account's password has been set "
                                       "with another of its links since, or it has expired. Ask for a new one with "
                                       "Forgot Password on the sign-in screen.";

// The refusal text quotes the same minimum length that the form's minlength attribute uses.
QString weakPassword()
{
    return QStringLiteral("The password must have at least %1 characters, among them a number, an uppercase and a "
                          "lowercase letter, and only letters A to Z, numbers and punctuation. The password is unchanged.")
        .arg(kPasswordMinimumCharacters);
}

// Makes 32 random bytes from the system generator, filled as eight 32-bit words. It is used only
// without a data folder, so links sent before a restart then fail their signature check.
QByteArray ownKey()
{
    QByteArray key(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
    return key;
}

// The link's account, at and code go back as hidden inputs so the POST can check the signature
// again. Every value and the refusal are HTML-escaped before going into the page.
QString resetForm(const QUrlQuery& link, const std::string& email, const QString& refusal)
{
    QString html;
    if (!refusal.isEmpty())
        html += QStringLiteral("<p class=\"refusal\">%1</p>\n").arg(htmlEscaped(refusal));
    html += QStringLiteral("<p>Choose a new password for <b>%1</b>. The old one stops working.</p>\n"
                           "<form method=\"post\" action=\"/reset-password\">\n")
                .arg(htmlEscaped(email));
    for (const char* name : {"account", "at", "code"})
        html += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">\n")
                    .arg(name, htmlEscaped(link.queryItemValue(name, QUrl::FullyDecoded)));
    html += QStringLiteral("<label for=\"password\">New password</label>"
                           "<input type=\"password\" id=\"password\" name=\"password\" minlength=\"%1\" required>\n"
                           "<label for=\"confirm\">New password again</label>"
                           "<input type=\"password\" id=\"confirm\" name=\"confirm\" required>\n"
                           "<button type=\"submit\">Set Password</button>\n</form>")
                .arg(kPasswordMinimumCharacters);
    return html;
}

}  // namespace

PasswordResetLinks::PasswordResetLinks(HubServer& server, const std::filesystem::path& dataFolder, QString mailCommand,
                                       std::function<QString()> baseUrl)
    : server_(server), key_(dataFolder.empty() ? ownKey() : AccountVerification::key(dataFolder, true)),
      mailCommand_(std::move(mailCommand)), baseUrl_(std::move(baseUrl))
{
    server_.router().add("GET", "/reset-password", [this](const HttpRequest& request) {
        const QUrlQuery& query = request.query;
        // Missing query items come back empty and fail the signature check, so a bare
        // /reset-password answers 403.
        const auto link = genuine(query.queryItemValue("account"), query.queryItemValue("at"), query.queryItemValue("code"));
        if (!link)
            return messagePage(403, kResetTitle, kNotValid);
        // A correctly signed link can still be spent (used, replaced or expired), which answers
        // 410 rather than 403.
        if (!pending(*link))
            return messagePage(410, kResetTitle, kUsedOrExpired);
        return htmlPage(200, kResetTitle, resetForm(query, link->email, {}));
    });
    // Off the service's thread: the new password is hashed.
    server_.router().add("POST", "/reset-password", [this](const HttpRequest& request) {
        const QUrlQuery fields = formFields(request);
        // The signature is checked again because the hidden fields come back from the browser and
        // may have been edited.
        const auto link = genuine(formValue(fields, "account"), formValue(fields, "at"), formValue(fields, "code"));
        if (!link)
            return messagePage(403, kResetTitle, kNotValid);
        // Kept as the program's sign-in will send it, under the rule of its sign-up form.
        const QString password = passwordAsTyped(formValue(fields, "password"));
        // On a refusal the form is rebuilt from the submitted fields, so the same hidden fields go
        // back and the user can try again.
        if (password != passwordAsTyped(formValue(fields, "confirm")))
            return htmlPage(400, kResetTitle, resetForm(fields, link->email, "The two passwords are not the same. The "
                                                                   "password is unchanged."));
        if (!meetsPasswordRule(password))
            return htmlPage(400, kResetTitle, resetForm(fields, link->email, weakPassword()));
        // pending is not asked here. The outcome of resetPassword decides, so a link spent between
        // showing the form and submitting it lands in NotPending.
        switch (server_.accounts().resetPassword(link->email, link->requestedAt, password.toStdString())) {
        case AuthBackend::ResetOutcome::NotPending:
            return messagePage(410, kResetTitle, kUsedOrExpired);
        case AuthBackend::ResetOutcome::WeakPassword:
            return htmlPage(400, kResetTitle, resetForm(fields, link->email, weakPassword()));
        case AuthBackend::ResetOutcome::Done:
            break;
        }
        // This handler runs off the service's thread, so ending the sessions is queued to the
        // server object's thread. The uid is copied into the lambda because link does not outlive
        // the handler.
        QMetaObject::invokeMethod(&server_, [this, uid = link->uid] {
            server_.endAccountSessions(uid, "password_changed", "the password was changed");
        }, Qt::QueuedConnection);
        logInfo("service: the password of " + link->email + " was reset");
        return messagePage(200, kResetTitle, "The password of " + QString::fromStdString(link->email)
                                            + " is changed. Sign in with the new password.");
    }, HttpRouter::Runs::OffThread);
}

QByteArray PasswordResetLinks::code(const std::string& uid, std::int64_t requestedAt) const
{
    // For example, uid "u1" and requestedAt 12345 sign the text "password-reset\nu1\n12345".
    // Changing either field gives a different code.
    const QByteArray message = "password-reset\n" + QByteArray::fromStdString(uid) + "\n" + QByteArray::number(requestedAt);
    return QMessageAuthenticationCode::hash(message, key_, QCryptographicHash::Sha256).toHex();
}

std::optional<PasswordResetLinks::Link> PasswordResetLinks::genuine(const QString& uid, const QString& at,
                                                                    const QString& given) const
{
    bool number = false;
    // An at that is not a number sets number to false, and the link is refused after the code is
    // worked out.
    const std::int64_t requestedAt = at.toLongLong(&number);
    const QByteArray expected = code(uid.toStdString(), requestedAt);
    // The given code is taken as Latin-1 bytes and compared by sameCode with the hex code worked
    // out here.
    if (!number || !AccountVerification::sameCode(given.toLatin1(), expected))
        return std::nullopt;
    const std::optional<User> account = server_.accounts().accountOf(uid.toStdString());
    if (!account)
        return std::nullopt;
    // The link carries the account's stored address, never one taken from the request.
    return Link{account->uid, account->email, requestedAt};
}

bool PasswordResetLinks::pending(const Link& link) const
{
    // A link stays pending only while a reset with the same address and the very same request time
    // is still listed.
    for (const AuthBackend::PasswordReset& reset : server_.accounts().passwordResets())
        if (reset.email == link.email && reset.requestedAt == link.requestedAt)
            return true;
    return false;
}

void PasswordResetLinks::send(const std::string& email)
{
    const std::optional<User> account = server_.accounts().accountByEmail(email);
    if (!account)
        return;
    std::optional<std::int64_t> requestedAt;
    // When several resets are listed for the address, the last one listed wins.
    for (const AuthBackend::PasswordReset& reset : server_.accounts().passwordResets())
        if (reset.email == account->email)
            requestedAt = reset.requestedAt;
    // An unknown address and an address with no pending reset both return quietly, so the caller
    // cannot tell which applied.
    if (!requestedAt)
        return;
    QUrlQuery query;
    query.addQueryItem("account", QString::fromStdString(account->uid));
    query.addQueryItem("at", QString::number(*requestedAt));
    query.addQueryItem("code", QString::fromLatin1(code(account->uid, *requestedAt)));
    // FullyEncoded keeps the uid and the code intact inside the URL. The host part comes from
    // baseUrl_ at the moment of sending.
    const QString link = baseUrl_() + "/reset-password?" + query.toString(QUrl::FullyEncoded);
    // An address a mail program would read as an option is never handed to the command (no new
    // account may have one; an older account's link goes to the log).
    if (mailCommand_.isEmpty() || account->email.starts_with('-'))
        logInfo("service: reset the password of " + account->email + " at " + link.toStdString());
    else
        mail(account->email, link);
}

void PasswordResetLinks::mail(const std::string& email, const QString& link)
{
    // The process is a child of the server object, so it lives on the server's thread and is
    // destroyed with the server if it is still running.
    auto* command = new QProcess(&server_);
    const QString recipient = QString::fromStdString(email);
    command->setProgram("/bin/sh");
    // With sh -c, the word after the command becomes $0 and the recipient becomes $1. The address
    // therefore reaches the command as an argument and is never spliced into the command text.
    command->setArguments({"-c", mailCommand_, "sh", recipient});
    command->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The command's output is thrown away, while its error output goes to the service's own.
    command->setStandardOutputFile(QProcess::nullDevice());
    // The link is not lost when the mail does not go: the operator reads it in the log.
    auto failed = [email, link](const QString& why) {
        logWarning("service: the password reset mail to " + email + " was not sent (" + why.toStdString()
                   + "); reset the password of " + email + " at " + link.toStdString());
    };
    // After FailedToStart, finished is never emitted, so the process is deleted here. Other errors
    // are left to the finished handler, which deletes it there.
    QObject::connect(command, &QProcess::errorOccurred, command, [command, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed("the mail command could not be started");
            command->deleteLater();
        }
    });
    QObject::connect(command, &QProcess::finished, command, [command, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failed(QStringLiteral("the mail command ended with %1").arg(status == QProcess::NormalExit ? code : -1));
        command->deleteLater();
    });
    command->start();
    const QString message = "To: " + recipient + "\nSubject: Reset your Quorvantelle password\n\n"
        "Someone, probably you, asked to reset the password of the Quorvantelle account " + recipient
        + ".\nTo choose a new password, open this link within an hour:\n\n" + link
        + "\n\nIf you did not ask for this, ignore this message: your password stays as it is.\n";
    // The message is written just after start, and the write channel is closed so the command
    // reads the headers, a blank line and the body, then end of input.
    command->write(message.toUtf8());
    command->closeWriteChannel();
}

}  // namespace qv::hub
