// The pages the program opens in the browser, served by the service itself: help, video
// tutorials, the support request, the terms of service, the privacy policy and the page on
// buying minutes. Each is read from `<dataFolder>/pages/<name>.html` when the operator keeps
// one there (read at every request, so that a changed page shows at once), else a built-in page
// says what holds on this service. Lives on the service's thread.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace qv::hub {

class HubServer;

class ServicePages {
public:
    // The file names an operator may place in `<dataFolder>/pages/`, without ".html".
    static constexpr const char* kHelp = "help";
    static constexpr const char* kVideoTutorials = "video-tutorials";
    static constexpr const char* kSupportRequest = "support-request";
    static constexpr const char* kTermsOfService = "terms-of-service";
    static constexpr const char* kPrivacyPolicy = "privacy-policy";
    static constexpr const char* kBuyMinutes = "buy-minutes";

    // Mounts the pages on the server's router. `baseUrl` gives the service's "http://host:port"
    // once it listens, for the operator's command on the minutes page.
    ServicePages(HubServer& server, std::filesystem::path dataFolder, std::function<QString()> baseUrl);

private:
    // The operator's page of `name`, when there is one that can be read.
    QByteArray operatorPage(const char* name) const;
    QString defaultBody(const QString& name) const;

    HubServer& server_;
    std::filesystem::path dataFolder_;
    std::function<QString()> baseUrl_;
};

}  // namespace qv::hub
