#include "app/shell/QuitController.h"

#include "model/AppDelegate.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

namespace qv::shell {

namespace {

void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

}  // namespace

QuitController::QuitController(AppDelegate& ad, Preferences& preferences, AlertPresenter& alerts, Hooks hooks)
    : ad_(ad), preferences_(preferences), alerts_(alerts), hooks_(std::move(hooks))
{
}

QString QuitController::pendingFilesMessage(std::size_t pending)
{
    if (pending == 1)
        return localizedString(QStringLiteral("You have 1 imported file.\nAre you sure you want to quit?"));
    return localizedString(QStringLiteral("You have %ld imported files.\nAre you sure you want to quit?"))
        .replace(QStringLiteral("%ld"), QString::number(pending));
}

QString QuitController::filesLoadingMessage()
{
    return localizedString(
        QStringLiteral("Quorvantelle is updating file data and cannot be quit until the files list has finished loading."));
}

QString QuitController::keptChangesMessage()
{
    return localizedString(QStringLiteral("Some changes are not saved yet.\nAre you sure you want to quit?"));
}

QString QuitController::keptChangesInformativeText(bool onDisk)
{
    if (!onDisk)
        return localizedString(QStringLiteral(
            "The service cannot store them at the moment, and this computer's disk cannot keep them either: if you quit "
            "now, they are lost. Cancel to stay while they are saved."));
    return localizedString(QStringLiteral(
        "The service cannot store them at the moment. If you quit, they are kept on this computer and saved the next "
        "time this account signs in here. Cancel to stay while they are saved."));
}

bool QuitController::askAboutKeptChanges()
{
    if (!ad_.transcriptWritesKept || keptChangesLeft_)
        return false;
    logInfo("quit: transcript changes wait for the service to store them; asking first");
    Alert alert{keptChangesMessage(), keptChangesInformativeText(!ad_.keptChangesNotOnDisk), AlertStyle::Warning,
                {localizedString(QStringLiteral("Quit")), localizedString(QStringLiteral("Cancel"))}};
    alerts_.beginSheet(alert, [this](int returnCode) {
        if (returnCode != kAlertFirstButtonReturn)
            return;
        // They are on this computer's disk already, or the user was told they are lost: the quit
        // goes on, asking what else it asks.
        keptChangesLeft_ = true;
        call(hooks_.terminateSoon);
    });
    return true;
}

bool QuitController::filesStillLoading() const
{
    return !preferences_.boolForKey("QVBetaLegacyFilesMigrationComplete") && ad_.userFilesStillToLoad != 0;
}

void QuitController::showFilesLoadingAlert()
{
    alerts_.beginSheet({filesLoadingMessage(), {}, AlertStyle::Critical, {}}, {});
}

void QuitController::askAboutPendingFiles(std::function<void(bool quit)> answer)
{
    Alert alert{pendingFilesMessage(ad_.filesPending.size()),
                localizedString(QStringLiteral("Imported files are removed when Quorvantelle quits.")),
                AlertStyle::Critical,
                {localizedString(QStringLiteral("Quit")), localizedString(QStringLiteral("Cancel"))}};
    alerts_.beginSheet(alert, [this, answer = std::move(answer)](int returnCode) {
        const bool quit = returnCode == kAlertFirstButtonReturn;
        if (quit) {
            ad_.filesPending.clear();
            call(hooks_.refreshPendingView);
        }
        answer(quit);
    });
}

TerminateReply QuitController::applicationShouldTerminate()
{
    call(hooks_.bringMainWindowToFront);
    if (!ad_.isLoggedIn)
        return TerminateReply::Now;
    if (filesStillLoading()) {
        showFilesLoadingAlert();
        return TerminateReply::Cancel;
    }
    call(hooks_.saveLocalDataBeforeQuit);
    if (askAboutKeptChanges())
        return TerminateReply::Cancel;
    if (ad_.filesPending.empty())
        return TerminateReply::Now;
    askAboutPendingFiles([this](bool quit) {
        if (hooks_.replyToTerminate)
            hooks_.replyToTerminate(quit);
    });
    return TerminateReply::Later;
}

bool QuitController::windowShouldClose()
{
    // Closing the window ends the program, so the refusal of the quit request holds here too:
    // otherwise the window would go and the program would stay, with nothing on screen.
    if (ad_.isLoggedIn && filesStillLoading()) {
        showFilesLoadingAlert();
        return false;
    }
    call(hooks_.saveLocalDataBeforeQuit);
    if (ad_.isLoggedIn && askAboutKeptChanges())
        return false;
    if (ad_.filesPending.empty())
        return true;
    askAboutPendingFiles([this](bool quit) {
        if (quit)
            call(hooks_.terminateSoon);
    });
    return false;
}

void QuitController::applicationWillTerminate()
{
    // Every end that runs these steps (the quit, the window closed, SIGTERM at a log-out of the
    // desktop) stores a word edit still open, as Return would: it would be lost with the process.
    // What the service cannot answer before the end waits on this computer's disk.
    call(hooks_.finishEditingIfNecessary);
    call(hooks_.keepUnansweredChanges);
    call(hooks_.resetUserData);
    if (ad_.authStateListenerHandle != 0)
        call(hooks_.removeAuthStateListener);
    if (!preferences_.boolForKey("QVRememberMe")) {
        call(hooks_.signOut);
        call(hooks_.deleteUserDataFromPrefs);
    }
}

}  // namespace qv::shell
