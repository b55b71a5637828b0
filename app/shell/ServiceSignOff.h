// The account's sign-in ended by the service because its password was changed or it was closed
// (on another computer, or in the browser): the program signs out at once, rather than showing the
// account until its next check, and says why in a sentence. What was typed and not yet stored is
// kept on this computer for the account's next sign-in after a password change, and dropped, with
// a word, for a closed account. Main thread only.
#pragma once

#include "platform/rtdb/DatabaseReference.h"
#include "platform/ui/Alert.h"

#include <QString>

#include <functional>
#include <string>

class AppDelegate;

namespace qv::shell {

class ServiceSignOff {
public:
    struct Hooks {
        // Ends an inline edit, so that what was typed goes the way of the other changes.
        std::function<void()> finishEditing;
        // Changes typed and not yet stored by the service.
        std::function<bool()> hasUnsavedChanges;
        // Drops what this computer keeps of the closed account `uid`.
        std::function<void(const std::string& uid)> dropKeptChanges;
        // Signs out without asking.
        std::function<void()> signOut;
    };

    // `signedOff` is the database client's ".info/signed_off".
    ServiceSignOff(AppDelegate& ad, const DatabaseReference& signedOff, AlertPresenter& alerts, Hooks hooks);
    ~ServiceSignOff();
    ServiceSignOff(const ServiceSignOff&) = delete;
    ServiceSignOff& operator=(const ServiceSignOff&) = delete;

    static QString message();
    // Why, for the service's `reason` ("password_changed", "account_closed"), and what became of
    // the changes not yet stored when there were any.
    static QString informativeText(const std::string& reason, bool unsaved);

private:
    void endSignIn(const std::string& reason);

    AppDelegate& ad_;
    DatabaseReference signedOff_;
    AlertPresenter& alerts_;
    Hooks hooks_;
    ObserverHandle observer_ = 0;
};

}  // namespace qv::shell
