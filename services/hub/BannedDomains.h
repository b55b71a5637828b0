// The e-mail domains that may not make accounts on this service, as the operator lists them in
// `<dataFolder>/banned-domains.txt`: one domain a line, blank lines and lines starting with "#"
// skipped, in any case, with or without a final dot, in Unicode or in its ASCII (IDNA) form: the
// list and the addresses are compared in one form (canonicalDomain), so "bücher.example" bans
// "a@xn--bcher-kva.example" and a fullwidth letter is its plain one. A listed domain bans its
// subdomains too ("example.com" bans "mail.example.com"). The file is read again whenever it changes, so an edit counts at once;
// without it nothing is banned. Safe from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace qv::hub {

class BannedDomains {
public:
    explicit BannedDomains(std::filesystem::path dataFolder);

    // The domain of `email` (the text after its last "@") is banned.
    bool bans(const std::string& email);

private:
    void readIfChangedLocked();

    std::filesystem::path file_;
    std::mutex mutex_;
    std::filesystem::file_time_type readAt_{};
    std::uintmax_t readSize_ = 0;
    std::set<std::string> domains_;
};

}  // namespace qv::hub
