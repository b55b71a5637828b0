/*
 * Watches .info/signed_off and acts only when its value is a string. endSignIn ignores any reason
 * but the two named ones. It finishes an edit, notes whether changes were unsaved, drops kept
 * changes only for a closed account, signs out, and then shows a warning sheet worded by reason
 * and by unsaved.
 */
#include "app/shell/ServiceSignOff.h"

#include "model/AppDelegate.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

namespace qv::shell {

namespace {

constexpr const char* kPasswordChanged = "password_changed";
constexpr const char* kAccountClosed = "account_closed";

}  // namespace

ServiceSignOff::ServiceSignOff(AppDelegate& ad, const DatabaseReference& signedOff, AlertPresenter& alerts, Hooks hooks)
    : ad_(ad), signedOff_(signedOff), alerts_(alerts), hooks_(std::move(hooks))
{
    observer_ = signedOff_.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) {
        if (snapshot.value().isString())
            endSignIn(snapshot.value().toString());
    });
}

ServiceSignOff::~ServiceSignOff()
{
    if (observer_)
        signedOff_.removeObserver(observer_);
}

QString ServiceSignOff::message() { return localizedString(QStringLiteral("You have been signed out")); }

QString ServiceSignOff::informativeText(const std::string& reason, bool unsaved)
{
    if (reason == kAccountClosed)
        return unsaved ? localizedString(QStringLiteral("This account was closed. The changes not saved yet were dropped."))
                       : localizedString(QStringLiteral("This account was closed."));
    return unsaved ? localizedString(QStringLiteral(
                         "The password of this account was changed. Sign in again with the new password: the "
                         "changes not saved yet are kept on this computer and saved then."))
                   : localizedString(QStringLiteral(
                         "The password of this account was changed. Sign in again with the new password."));
}

void ServiceSignOff::endSignIn(const std::string& reason)
{
    // Nothing is ended while no one is logged in or no user is set.
    if ((reason != kPasswordChanged && reason != kAccountClosed) || !ad_.isLoggedIn || !ad_.currentUser)
        return;
    logWarning("the service ended this account's sign-in: " + reason);
    // uid and the editing state are copied before the hooks run, so the values used are those of
    // the sign-in being ended.
    const std::string uid = ad_.currentUser->uid;
    const bool editing = ad_.isEditing;
    // The line is down, which makes the transcript view-only and an edit ask to try again; the
    // edit is finished all the same, its writes going the way of the changes not yet stored.
    ad_.isViewingOnly = false;
    if (hooks_.finishEditing)
        hooks_.finishEditing();
    // An edit that was open counts as unsaved even when the hook reports no changes.
    const bool unsaved = editing || (hooks_.hasUnsavedChanges && hooks_.hasUnsavedChanges());
    if (reason == kAccountClosed && hooks_.dropKeptChanges)
        hooks_.dropKeptChanges(uid);
    if (hooks_.signOut)
        hooks_.signOut();
    alerts_.beginSheet({message(), informativeText(reason, unsaved), AlertStyle::Warning, {}}, {});
}

}  // namespace qv::shell
