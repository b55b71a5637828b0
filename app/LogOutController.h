// Signing out: after a confirmation when transcript changes wait for the service to store them
// (they stay on this computer for the account's next sign-in, or are lost when its disk cannot
// keep them) or imported files would be lost, the sign-in is ended and
// what this computer keeps of the account goes: its preference keys and what the database keeps
// of it on disk, never the writes other accounts left there for their own next sign-in. The
// authentication listener then detaches the account and empties the lists.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppDelegate;
class ShellServices;

namespace qv {

class Auth;
class Preferences;
class PresenceController;

class LogOutController {
public:
    // `homeFolder` holds the database's disk cache ".firebase".
    LogOutController(AppDelegate& ad, ShellServices& services, PresenceController& presence, Preferences& preferences,
                     Auth& auth, QString homeFolder);
    LogOutController(const LogOutController&) = delete;
    LogOutController& operator=(const LogOutController&) = delete;

    void logOut();
    // Signs out without asking: the service has ended the sign-in already.
    void signOutNow() { signOutSteps(false); }
    void deleteUserDataFromPrefs();
    // Removes what the disk cache folder keeps of the account `uid` (and of no account) when the
    // folder exists and may be written; a failure is ignored.
    void deleteFirebaseCache(const std::string& uid);
    QString firebaseCachePath() const;

    // The question asked before logging out with `pending` imported files.
    static QString logOutMessage(std::size_t pending);
    static QString keptChangesMessage();
    // `onDisk`: the changes are kept on this computer's disk; otherwise the log-out loses them.
    static QString keptChangesInformativeText(bool onDisk = true);

private:
    void logOutUnlessFilesPending();
    // With `waitForService`, the sign-in ends once the service has answered the removals.
    void signOutSteps(bool waitForService = true);
    // Ends the sign-in and leaves for the sign-in screen.
    void endSignIn();

    AppDelegate& ad_;
    ShellServices& services_;
    PresenceController& presence_;
    Preferences& preferences_;
    Auth& auth_;
    QString homeFolder_;
    // Counts the sign-ins this has ended.
    std::uint64_t logOuts_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
