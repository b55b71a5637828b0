// Closing an account from the browser: `GET /close-account` is a form asking for the account's
// e-mail address and password and a confirmation; `POST /close-account` with them deletes the
// account for good. Its sign-in, its sessions and its connections end, and everything it holds
// goes: `users/<uid>`, its presence and statistics entries, the records, transcripts and charges
// of the files it owns, and their uploaded media in `<dataFolder>/objects`. A wrong password
// counts like one at sign-in, and deletes nothing. Lives on the service's thread.
#pragma once

#include "services/hub/SignInThrottle.h"

#include <filesystem>
#include <string>

namespace qv::hub {

class HubServer;

class AccountClosing {
public:
    // Mounts the form and its answer on the server's router.
    AccountClosing(HubServer& server, std::filesystem::path dataFolder);

private:
    // What the account of `uid` holds in the tree and in the object store. Service thread only.
    void removeData(const std::string& uid);

    HubServer& server_;
    std::filesystem::path dataFolder_;
    SignInThrottle throttle_;
};

}  // namespace qv::hub
