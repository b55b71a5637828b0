// How the application ends: the questions before quitting while imported files would be lost,
// while transcript changes wait for the service to store them, or while the files list is still
// loading for the first time, closing the main window (which quits), and the last steps of every
// end (a word edit still open finished and kept, the sign-out unless the user chose to stay
// signed in).
#pragma once

#include "platform/foundation/Preferences.h"
#include "platform/ui/Alert.h"

#include <QString>

#include <cstddef>
#include <functional>

class AppDelegate;

namespace qv::shell {

enum class TerminateReply { Now, Cancel, Later };

class QuitController {
public:
    struct Hooks {
        std::function<void()> bringMainWindowToFront;
        std::function<void()> saveLocalDataBeforeQuit;
        std::function<void()> finishEditingIfNecessary;
        // The program ends: the transcript writes the service has not answered yet are kept on
        // this computer's disk, and the service is given a moment to answer them.
        std::function<void()> keepUnansweredChanges;
        // The pending list was emptied.
        std::function<void()> refreshPendingView;
        // Answers a quit request that replied Later.
        std::function<void(bool terminate)> replyToTerminate;
        // Quits on the next turn of the main loop, through the quit request.
        std::function<void()> terminateSoon;
        // Termination: detach the account, the auth listener, sign out, forget the account.
        std::function<void()> resetUserData;
        std::function<void()> removeAuthStateListener;
        std::function<void()> signOut;
        std::function<void()> deleteUserDataFromPrefs;
    };

    QuitController(AppDelegate& ad, Preferences& preferences, AlertPresenter& alerts, Hooks hooks);

    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    bool windowShouldClose();

    static QString pendingFilesMessage(std::size_t pending);
    static QString filesLoadingMessage();
    static QString keptChangesMessage();
    // `onDisk`: the changes are kept on this computer's disk; otherwise the quit loses them.
    static QString keptChangesInformativeText(bool onDisk = true);

private:
    bool filesStillLoading() const;
    void showFilesLoadingAlert();
    void askAboutPendingFiles(std::function<void(bool quit)> answer);
    // Asks, when transcript changes are kept unsaved and the user has not yet chosen to leave
    // them for later, whether to quit; a yes quits anew. False when there was nothing to ask.
    bool askAboutKeptChanges();

    AppDelegate& ad_;
    Preferences& preferences_;
    AlertPresenter& alerts_;
    Hooks hooks_;
    bool keptChangesLeft_ = false;
};

}  // namespace qv::shell
