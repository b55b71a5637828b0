/*
 * Reads the launch settings, each from its command-line option first and its environment variable
 * second, and checks both addresses, recording a problem line for a bad one instead of failing.
 * Arguments that are not options are sorted into media files and a library file. databaseUrl
 * derives the websocket address from the service address.
 */
#include "app/shell/LaunchConfiguration.h"

#include <QDir>
#include <QProcessEnvironment>

namespace qv::shell {

namespace {

// The application secret of this program for the telemetry service.
const char* const kDefaultTelemetrySecret = "5c1f0d3e-8a47-4b92-9e6d-2f7a1c3b8e05";

QString option(const CommandLine& commandLine, const QString& name, const char* variable)
{
    // value_or looks at the environment only when the option is absent, so an option given as an
    // empty string wins over the variable, and the callers then treat it as not set.
    return commandLine.value(name).value_or(
        QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(variable)));
}

QUrl httpUrl(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    // An address is refused when it is invalid, has a scheme other than http or https, or has no
    // host; the empty QUrl returned signals the refusal.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return {};
    if (!url.path().endsWith('/'))
        url.setPath(url.path() + '/');
    return url;
}

}  // namespace

// Only this literal IPv4 text matches; "localhost" or "::1" does not.
bool isLoopback(const QUrl& url) { return url.host() == QStringLiteral("127.0.0.1"); }

LaunchConfiguration LaunchConfiguration::fromArguments(const QStringList& arguments)
{
    return fromCommandLine(CommandLine::parse(arguments));
}

LaunchConfiguration LaunchConfiguration::fromCommandLine(const CommandLine& commandLine)
{
    LaunchConfiguration config;
    config.homeFolder = QDir::homePath();
    if (QString text = option(commandLine, "--service", "QV_SERVICE_URL"); !text.isEmpty()) {
        config.serviceUrl = httpUrl(text);
        // A refused address leaves serviceUrl empty, which starts the embedded service.
        if (config.serviceUrl.isEmpty())
            config.problems << QStringLiteral("The service address \"%1\" is not an http or https address; "
                                              "the program's own service is used.").arg(text);
    }
    config.serviceDataFolder = option(commandLine, "--service-data", "QV_SERVICE_DATA");
    if (QString text = option(commandLine, "--telemetry", "QV_TELEMETRY_URL"); !text.isEmpty()) {
        QUrl url = httpUrl(text);
        // A valid http address on any other host is refused as well, so telemetryUrl stays empty.
        if (url.isEmpty() || !isLoopback(url))
            config.problems << QStringLiteral("The telemetry address \"%1\" is not an http address on 127.0.0.1; "
                                              "telemetry stays off.").arg(text);
        else
            config.telemetryUrl = url;
    }
    config.addFiles(commandLine.files);
    config.telemetrySecret = option(commandLine, "--telemetry-secret", "QV_TELEMETRY_SECRET");
    // With neither the option nor the variable set, the built-in secret is used.
    if (config.telemetrySecret.isEmpty())
        config.telemetrySecret = QString::fromLatin1(kDefaultTelemetrySecret);
    return config;
}

void LaunchConfiguration::addFiles(const QStringList& files)
{
    for (const QString& file : files) {
        // The match ignores case, so ".FCPXML" counts. A later library replaces an earlier one, so
        // the last one wins.
        if (file.endsWith(QStringLiteral(".fcpxml"), Qt::CaseInsensitive))
            libraryFile = file;
        else
            mediaFiles << file;
    }
}

QUrl LaunchConfiguration::databaseUrl() const
{
    QUrl url = serviceUrl;
    url.setScheme(serviceUrl.scheme() == "https" ? "wss" : "ws");
    url.setPath("/");
    return url;
}

}  // namespace qv::shell
