// qv-hub: the service program, with the upload endpoints and the transcription worker. Prints "listening on <address>:<port>" once it serves.
//   qv-hub [--address 127.0.0.1] [--port 0] [--data <folder>] [--tls-cert <pem> --tls-key <pem>]
//          [--account-minutes 600] [--mail-command <shell command>]
// New accounts' verification links go to its log, and password-reset links too without a mail
// command. To verify an account of a running service, or to grant it minutes:
//   qv-hub --data <folder> --address <address> --port <port> [--tls-cert <pem>] --verify-email <e-mail>
//   qv-hub --data <folder> --address <address> --port <port> [--tls-cert <pem>] --grant-minutes <minutes>
//          --account <e-mail>
#include "platform/foundation/FileUtilities.h"
#include "services/hub/HubServer.h"
#include "services/hub/MinuteGrants.h"
#include "services/hub/TranscriptionWorker.h"
#include "services/hub/UploadRoutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Every connection takes a descriptor, and the soft limit is often far below what the system
// allows the service: it takes all it may, and says so, the connections and upload places it
// holds following from it.
void raiseDescriptorLimit()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    const rlim_t before = files.rlim_cur;
    if (files.rlim_cur < files.rlim_max) {
        // An unlimited hard limit is not a value the soft one may take.
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(files.rlim_cur, 1 << 20) : files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
            std::perror("qv-hub: cannot raise the open-file limit");
            files.rlim_cur = before;
        }
    }
    if (files.rlim_cur != before)
        std::fprintf(stderr, "qv-hub: open-file limit raised from %llu to %llu, the most the system allows\n",
                     static_cast<unsigned long long>(before), static_cast<unsigned long long>(files.rlim_cur));
    else
        std::fprintf(stderr, "qv-hub: open-file limit %llu, the most the system allows\n",
                     static_cast<unsigned long long>(files.rlim_cur));
}

// Sends one request to the running service of `options` and prints its answer; 0 when it
// answers with success.
int askService(QCoreApplication& application, const qv::hub::HubServer::Options& options, const QString& path,
               const QUrlQuery& query, const QByteArray& operatorCode = {}, const QByteArray& body = {})
{
    QUrl url;
    url.setScheme(options.tlsCertificate.empty() ? "http" : "https");
    url.setHost(options.address.toString());
    url.setPort(options.port);
    url.setPath(path);
    url.setQuery(query);
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    QNetworkReply* reply = nullptr;
    if (operatorCode.isEmpty()) {
        reply = network.get(request);
    } else {
        request.setRawHeader("Authorization", "Operator " + operatorCode);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = network.post(request, body);
    }
    // The service's own certificate, which may be self-signed.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    QObject::connect(reply, &QNetworkReply::finished, &application, &QCoreApplication::quit);
    application.exec();
    const QByteArray answer = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "qv-hub: %s: %s\n", qPrintable(reply->errorString()), answer.constData());
        return 1;
    }
    std::printf("%s\n", answer.trimmed().constData());
    return 0;
}

// Opens the verification link of the account of `email` on the running service; 0 when it
// answers that the account is verified.
int verifyEmail(QCoreApplication& application, const qv::hub::HubServer::Options& options, const QString& email)
{
    const qv::AuthBackend accounts(qv::AuthBackend::Options{options.dataFolder / "accounts", 1, {}});
    const std::optional<qv::User> account = accounts.accountByEmail(email.toStdString());
    const QByteArray key = qv::hub::AccountVerification::key(options.dataFolder, false);
    if (!account || key.isEmpty()) {
        std::fprintf(stderr, "qv-hub: no account of %s in %s\n", qPrintable(email), options.dataFolder.c_str());
        return 1;
    }
    QUrlQuery query;
    query.addQueryItem("account", QString::fromStdString(account->uid));
    query.addQueryItem("code", QString::fromLatin1(qv::hub::AccountVerification::code(key, account->uid)));
    return askService(application, options, "/auth/verify", query);
}

// Adds `minutes` to the balance of the account of `email` on the running service.
int grantMinutes(QCoreApplication& application, const qv::hub::HubServer::Options& options, const QString& minutes,
                 const QString& email)
{
    bool valid = false;
    const qint64 count = minutes.toLongLong(&valid);
    if (!valid || count < 1 || count > qv::hub::MinuteGrants::kMaxGrant) {
        std::fprintf(stderr, "qv-hub: \"%s\" is not a number of minutes from 1\n", qPrintable(minutes));
        return 2;
    }
    if (email.isEmpty()) {
        std::fprintf(stderr, "qv-hub: say with --account which account the minutes go to\n");
        return 2;
    }
    const QByteArray code = qv::hub::MinuteGrants::operatorCode(options.dataFolder);
    if (code.isEmpty()) {
        std::fprintf(stderr, "qv-hub: %s holds no service\n", options.dataFolder.c_str());
        return 1;
    }
    const QJsonObject body{{"email", email}, {"minutes", static_cast<double>(count)}};
    return askService(application, options, "/operator/grant-minutes", {}, code,
                      QJsonDocument(body).toJson(QJsonDocument::Compact));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The realtime database and accounts shared by every computer of a team.");
    parser.addHelpOption();
    QCommandLineOption address("address", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1");
    QCommandLineOption port("port", "Port to listen on; 0 picks a free one (default 0).", "port", "0");
    QCommandLineOption data("data", "Folder of the stores (default: <XDG data>/<application>/service).", "folder");
    QCommandLineOption certificate("tls-cert", "PEM certificate: serve TLS only (needed off loopback).", "file");
    QCommandLineOption key("tls-key", "PEM private key of the certificate.", "file");
    QCommandLineOption minutes("account-minutes", "Minutes of transcription a new account is given (default 600).",
                               "minutes", "600");
    QCommandLineOption mail("mail-command", "Shell command that mails password-reset links: the recipient is $1, "
                                            "the message with its To and Subject lines on standard input "
                                            "(e.g. \"sendmail -t\"). Without it the links go to the log.", "command");
    QCommandLineOption verify("verify-email", "Verify the account of this e-mail address on the running service "
                                              "of --data at --address and --port, then end.", "e-mail");
    QCommandLineOption grant("grant-minutes", "Add this many minutes of transcription to the account of --account "
                                              "on the running service of --data at --address and --port, then end.",
                             "minutes");
    QCommandLineOption account("account", "The e-mail address of the account --grant-minutes grants to.", "e-mail");
    parser.addOptions({address, port, data, certificate, key, minutes, mail, verify, grant, account});
    parser.process(application);

    qv::hub::HubServer::Options options;
    if (!options.address.setAddress(parser.value(address))) {
        std::fprintf(stderr, "qv-hub: \"%s\" is not an address\n", qPrintable(parser.value(address)));
        return 2;
    }
    bool portValid = false;
    uint portNumber = parser.value(port).toUInt(&portValid);
    if (!portValid || portNumber > 65535) {
        std::fprintf(stderr, "qv-hub: \"%s\" is not a port\n", qPrintable(parser.value(port)));
        return 2;
    }
    options.port = static_cast<quint16>(portNumber);
    bool minutesValid = false;
    options.newAccountMinutes = parser.value(minutes).toLongLong(&minutesValid);
    if (!minutesValid || options.newAccountMinutes < 0) {
        std::fprintf(stderr, "qv-hub: \"%s\" is not a number of minutes\n", qPrintable(parser.value(minutes)));
        return 2;
    }
    options.dataFolder = parser.isSet(data) ? std::filesystem::path(parser.value(data).toStdString())
                                            : qv::applicationDataFolder() / "service";
    options.tlsCertificate = parser.value(certificate).toStdString();
    options.tlsKey = parser.value(key).toStdString();
    options.mailCommand = parser.value(mail);
    if (parser.isSet(verify))
        return verifyEmail(application, options, parser.value(verify));
    if (parser.isSet(grant))
        return grantMinutes(application, options, parser.value(grant), parser.value(account));
    if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
        std::fprintf(stderr, "qv-hub: give both --tls-cert and --tls-key\n");
        return 2;
    }
    raiseDescriptorLimit();
    try {
        qv::hub::TranscriptionWorker::ModelCheck model{qv::transcriber::transcriberUnavailableReason()};
        qv::hub::HubServer server(options);
        QString error;
        if (!server.start(error)) {
            std::fprintf(stderr, "qv-hub: %s\n", qPrintable(error));
            return 1;
        }
        qv::hub::UploadRouteOptions uploads;
        uploads.dataFolder = options.dataFolder;
        uploads.scheme = options.tlsCertificate.empty() ? "http" : "https";
        qv::hub::TranscriptionWorker worker(server, qv::hub::mountUploadRoutes(server, uploads), std::move(model));
        std::printf("listening on %s:%u%s\n", qPrintable(options.address.toString()), server.port(),
                    options.tlsCertificate.empty() ? "" : " (TLS)");
        std::fflush(stdout);
        return application.exec();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "qv-hub: %s\n", error.what());
        return 1;
    }
}
