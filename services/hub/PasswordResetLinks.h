// The way from a password-reset request to a new password. Each request's link
// (`/reset-password?account=<uid>&at=<time of the request>&code=<signature>`) goes out by the
// operator's mail command when there is one: the command is run by the shell with the recipient
// as "$1" and the message, headed by its To and Subject lines, on its standard input, as
// `sendmail -t` reads it. Without one, or when it fails, the link goes to the service's log,
// as the verification links do. The link opens a form that sets the new password; it is good
// for one use within the hour of its request, until the password is set with any of the
// account's links: a later request leaves it good. Setting a password ends every sign-in of the
// account. Lives on the service's thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv::hub {

class HubServer;

class PasswordResetLinks {
public:
    // The links are signed with the key kept in `dataFolder` (one of their own without a folder);
    // `baseUrl` gives the service's "http://host:port" once it listens.
    PasswordResetLinks(HubServer& server, const std::filesystem::path& dataFolder, QString mailCommand,
                       std::function<QString()> baseUrl);

    // Sends the link of the latest pending reset of `email`, if there is one.
    void send(const std::string& email);

private:
    struct Link {
        std::string uid;
        std::string email;
        std::int64_t requestedAt = 0;
    };
    QByteArray code(const std::string& uid, std::int64_t requestedAt) const;
    // The reset a link's fields name when its signature is right; nothing for a forged link.
    std::optional<Link> genuine(const QString& uid, const QString& at, const QString& code) const;
    // The reset is still to be used: neither used, replaced nor expired.
    bool pending(const Link& link) const;
    void mail(const std::string& email, const QString& link);

    HubServer& server_;
    QByteArray key_;
    QString mailCommand_;
    std::function<QString()> baseUrl_;
};

}  // namespace qv::hub
