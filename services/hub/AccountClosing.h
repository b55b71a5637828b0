// Closing an account from the browser: `GET /close-account` is a form asking for the account's
// e-mail address and password and a confirmation; `POST /close-account` with them deletes the
// account for good. Its sign-in, its sessions and its connections end, and everything it holds
// goes: `users/<uid>`, its presence and statistics entries, the records, transcripts, charges and
// upload entries of the files it owns or uploaded media for (a record not written yet included),
// that media in `<dataFolder>/objects`, its line on the newsletter list, and the database's
// marks of the writes its sessions made: nothing kept names it after. A wrong password
// counts with those at sign-in, and deletes nothing. Lives on the service's thread.
#pragma once

#include <filesystem>
#include <string>

namespace qv::hub {

class HubServer;

class AccountClosing {
public:
    // Mounts the form and its answer on the server's router.
    AccountClosing(HubServer& server, std::filesystem::path dataFolder);

private:
    // What the account of `uid` and `email` holds in the tree, in the object store and on the
    // newsletter list. Service thread only.
    void removeData(const std::string& uid, const std::string& email);

    HubServer& server_;
    std::filesystem::path dataFolder_;
};

}  // namespace qv::hub
