#include "app/LogOutController.h"

#include "model/AppDelegate.h"
#include "app/PresenceController.h"
#include "app/ShellServices.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Preferences.h"
#include "platform/rtdb/Auth.h"
#include "platform/rtdb/DatabaseClient.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

LogOutController::LogOutController(AppDelegate& ad, ShellServices& services, PresenceController& presence,
                                   Preferences& preferences, Auth& auth, QString homeFolder)
    : ad_(ad), services_(services), presence_(presence), preferences_(preferences), auth_(auth),
      homeFolder_(std::move(homeFolder))
{
}

QString LogOutController::logOutMessage(std::size_t pending)
{
    if (pending == 1)
        return localizedString("You have 1 imported file.\n\nAre you sure you want to log out?");
    return localizedString("You have %ld imported files.\nAre you sure you want to log out?")
        .replace("%ld", QString::number(pending));
}

QString LogOutController::keptChangesMessage()
{
    return localizedString("Some changes are not saved yet.\nAre you sure you want to log out?");
}

QString LogOutController::keptChangesInformativeText(bool onDisk)
{
    if (!onDisk)
        return localizedString("The service cannot store them at the moment, and this computer's disk cannot keep them "
                               "either: if you log out now, they are lost. Cancel to stay signed in while they are "
                               "saved.");
    return localizedString("The service cannot store them at the moment. If you log out, they are kept on this "
                           "computer and saved the next time this account signs in here. Cancel to stay signed in "
                           "while they are saved.");
}

void LogOutController::logOut()
{
    services_.finishEditingIfNecessary();
    if (!ad_.transcriptWritesKept) {
        logOutUnlessFilesPending();
        return;
    }
    services_.confirmLogOut(keptChangesMessage(), keptChangesInformativeText(!ad_.keptChangesNotOnDisk), [this](bool confirmed) {
        if (confirmed)
            logOutUnlessFilesPending();
    });
}

void LogOutController::logOutUnlessFilesPending()
{
    if (ad_.filesPending.empty()) {
        signOutSteps();
        return;
    }
    services_.confirmLogOut(logOutMessage(ad_.filesPending.size()), localizedString("Imported files are removed on log out."),
                            [this](bool confirmed) {
                                if (confirmed)
                                    signOutSteps();
                            });
}

void LogOutController::signOutSteps(bool waitForService)
{
    // A sign-up's second sign-in still on its way must not sign the account back in.
    auth_.dropPendingSignIns();
    // What this computer holds in the account's data (the open transcript's observers and this
    // computer's presence entries) goes while the account may still write: once signed out, the
    // service refuses the removals and the next account would find them attached.
    services_.closeOpenFile();
    // The session ends once the service has answered the presence removal: the line answers in
    // turn, so by then everything this account sent before it (a sign-up's records too) is
    // answered as well. A write still unanswered at the end would be sent again on the next
    // account's session, which refuses it. Without a line up, or when the service has ended the
    // sign-in itself, there is nothing to wait for: the service removes the entry with the line.
    const std::optional<User>& user = auth_.currentUser();
    const std::string uid = user ? user->uid : std::string();
    const bool waiting =
        waitForService && ad_.isConnected && !uid.empty() &&
        presence_.userOnlineRemove([this, alive = std::weak_ptr<bool>(alive_), uid, logOuts = logOuts_](const DatabaseResult&) {
            // A sign-out meanwhile (this one, asked again, or the service's) has ended this
            // sign-in already; a sign-in since is not this one to end.
            const std::optional<User>& now = auth_.currentUser();
            if (!alive.expired() && logOuts == logOuts_ && now && now->uid == uid)
                endSignIn();
        });
    if (waiting)
        return;
    presence_.userOnlineRemove();
    endSignIn();
}

void LogOutController::endSignIn()
{
    ++logOuts_;
    const std::string uid = ad_.currentUser ? ad_.currentUser->uid : std::string();
    if (auth_.signOut())
        return;
    // The account's listeners hear of the sign-out soon; news still on its way from the ended
    // session's line (its connection coming up) must find no account to write for meanwhile.
    ad_.currentUser.reset();
    deleteUserDataFromPrefs();
    deleteFirebaseCache(uid);
    services_.transitionToLogIn();
    ad_.hasLoggedSessionStats = false;
}

void LogOutController::deleteUserDataFromPrefs()
{
    for (const char* key : {"QVUserEmail", "QVUserID", "QVUserName"})
        preferences_.removeObject(QString::fromLatin1(key));
}

QString LogOutController::firebaseCachePath() const
{
    return QDir(homeFolder_).filePath(".firebase");
}

void LogOutController::deleteFirebaseCache(const std::string& uid)
{
    const QFileInfo cache(firebaseCachePath());
    if (!cache.exists() || !cache.isWritable())
        return;
    DatabaseClient::removeAccountFiles(cache.filePath().toStdString(), uid);
}

}  // namespace qv
