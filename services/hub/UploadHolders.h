// Who holds each file's upload: the first signed-in account to ask for a file's upload address,
// kept in the tree at `upload_accounts/<file id>` ({"account": uid, "handed": when the last
// address was handed out, ms since 1970}), where the upload routes and the access rules read it
// (uploadHolder()). An entry is needed while the file's upload may still come and until the
// file's record is written; then the record says whose file it is. So an entry goes once the
// file's record names its holder, or a day after the last address for the file was handed out
// (an address lasts 15 minutes; the day is room for the slowest upload and a client that writes
// its record late), and one account holds at most a number of entries at once. Service thread
// only.
#pragma once

#include "services/hub/HubServer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace qv::hub {

class UploadHolders {
public:
    // Files one account may hold the upload of while their records are not written. The
    // program asks for one address at a time per running copy and writes the record once the
    // upload is stored; a file it tries again keeps its id.
    static constexpr int kDefaultMaxPerAccount = 256;
    // How long an entry outlives the last address handed out for its file, in milliseconds.
    static constexpr std::int64_t kKeepMs = 24 * 60 * 60'000;

    // Takes up the entries already in the tree with their times, so that a service restarted
    // often still lets them go; one kept without its time, by an older version, as handed out
    // now (and kept so).
    UploadHolders(HubServer& server, int maxPerAccount);

    // Where the account an upload address was handed to is kept, by file id: the first signed-in
    // account to ask for a file's address holds its upload. The record of a file is written only
    // once its upload is stored, so before that this is all that says whose upload it is. No
    // account may read or write it.
    static std::string path(const std::string& file) { return "upload_accounts/" + file; }
    // Records that `uid` holds the upload of `file`, which no other account holds, as of now;
    // answers the refusal when the account holds as many as it may, or when it cannot be stored.
    std::optional<HttpResponse> hold(const std::string& file, const std::string& uid);
    // Lets go of the entries no longer needed: past their time, or their file's record written.
    void forgetSettled();

private:
    struct Entry {
        std::string uid;
        std::int64_t handedAt = 0;  // service time, ms since 1970
    };
    void forgetExpired(std::int64_t now);
    bool recorded(const std::string& file, const Entry& entry) const;
    void forget(const std::string& file);

    HubServer& server_;
    const int maxPerAccount_;
    std::map<std::string, Entry> entries_;                      // by file
    std::map<std::string, std::set<std::string>> byAccount_;    // files, by uid
    std::set<std::pair<std::int64_t, std::string>> byTime_;     // (handedAt, file), oldest first
};

}  // namespace qv::hub
