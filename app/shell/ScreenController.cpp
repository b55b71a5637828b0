/*
 * Switches the window between three screens by setting ad_.currentMode to 0 (the sign-in form), 1
 * (the files list) or 2 (the transcript) and selecting the matching tab. Opening a file runs in
 * steps. loadFileAttemptTransition waits until everything is ready. loadFileDoTransition then
 * rebuilds the transcript UI. loadFileFinishTransitionIsInitial enters mode 2. Deferred work goes
 * through soon and after, which skip a task once alive_ has expired. An optional cover can hold
 * the transcript until its first scroll, for at most half a second.
 */
#include "app/shell/ScreenController.h"

#include "app/ShellServices.h"
#include "model/AppDelegate.h"
#include "model/EditingServices.h"
#include "model/EditingTrace.h"
#include "model/ModelServices.h"
#include "model/SearchServices.h"
#include "model/SpeakerServices.h"
#include "model/ViewServices.h"
#include "platform/foundation/Timestamp.h"

#include <algorithm>
#include <limits>

namespace qv::shell {

namespace {

// How long the cover may stay up waiting for the transcript's first scroll, seconds.
constexpr double kCoverTimeout = 0.5;

// A larger lastOpened sorts first. Equal values compare false both ways, so stable_sort keeps
// their order.
bool byLastOpenedDescending(const std::shared_ptr<QVFile>& a, const std::shared_ptr<QVFile>& b)
{
    return a->lastOpened > b->lastOpened;
}

}  // namespace

ScreenController::ScreenController(AppDelegate& ad, Dispatcher& mainQueue, Preferences& preferences, ScreenView& view,
                                   ShellServices& services, Hooks hooks)
    : ad_(ad), mainQueue_(mainQueue), preferences_(preferences), view_(view), services_(services),
      hooks_(std::move(hooks))
{
}

void ScreenController::soon(std::function<void()> task)
{
    // The task holds only a weak reference to alive_, so it runs only if alive_ has not expired by
    // the time the queue reaches it.
    mainQueue_.async([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (!alive.expired())
            task();
    });
}

void ScreenController::after(double seconds, std::function<void()> task)
{
    mainQueue_.after(seconds, [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (!alive.expired())
            task();
    });
}

void ScreenController::finishEditingIfNecessary()
{
    if (ad_.editingServices)
        ad_.editingServices->finishEditingIfNecessary();
}

void ScreenController::transitionToLogIn()
{
    // An inline edit is finished only when leaving the transcript, mode 2. The account popover
    // closes half a second later.
    if (ad_.currentMode == 2)
        finishEditingIfNecessary();
    after(0.5, [this] { view_.closeAccountPopover(); });
    ad_.currentMode = 0;
    if (hooks_.updateViewingOnlyStatus)
        hooks_.updateViewingOnlyStatus();
    view_.selectTab(0);
    view_.setTranscriptToolbarItemsVisible(false, false);
    view_.setViewMenuChecks(false, false);
    ad_.filesPending.clear();
    services_.refreshPendingView();
    // Set to the largest int64 value while the loading message shows.
    ad_.userFilesStillToLoad = std::numeric_limits<std::int64_t>::max();
    view_.showFilesLoadingMessage();
    view_.focusSignInEmail();
    view_.animateLogo();
}

void ScreenController::transitionToFiles()
{
    finishEditingIfNecessary();
    view_.scrollFilesListToTop();
    // Mode 1 is set at once, but the tab switches only on the next queue turn. The check below
    // lets a transition made in between win.
    soon([this] {
        // Another screen came meanwhile (a log-out right after a sign-in): it stays.
        if (ad_.currentMode != 1)
            return;
        view_.selectTab(1);
        view_.updateFilesLayout();
        view_.focusFilesTable();
    });
    ad_.currentMode = 1;
    if (hooks_.updateViewingOnlyStatus)
        hooks_.updateViewingOnlyStatus();
    view_.setTranscriptToolbarItemsVisible(false, false);
    view_.setViewMenuChecks(true, false);
    after(0.2, [this] { view_.resetAnimatingLogo(); });
}

void ScreenController::viewFilesButtonPressed()
{
    if (ad_.viewServices && ad_.viewServices->playerRate() != 0)
        ad_.viewServices->stopPlayback();
    // With Option held, the open file is marked verified. For a video file, row 0 of the search
    // results is reloaded a turn after the thumbnail refresh.
    if (ad_.currentFile && view_.isOptionKeyDown() && hooks_.changeFileStatus)
        hooks_.changeFileStatus(ad_.currentFile, kFileStatusVerified);
    if (ad_.currentFile && ad_.currentFile->hasVideo && hooks_.refreshOpenFileThumbnail) {
        hooks_.refreshOpenFileThumbnail();
        soon([this] {
            if (!services_.filesSearchResults().empty())
                services_.filesTableReloadRow(0);
        });
    }
    transitionToFiles();
}

void ScreenController::openSelectedFile()
{
    if (ad_.currentMode != 1)
        return;
    std::shared_ptr<QVFile> file = view_.selectedFile();
    if (!file)
        return;
    // Reopening the file already loaded (same uuid) goes straight to the transcript without the
    // cover or any loading.
    if (ad_.currentFile && ad_.currentFile->uuid == file->uuid) {
        transitionToTranscriptWithCoverHack(false);
        return;
    }
    if (hooks_.loadFile)
        hooks_.loadFile(file);
    if (hooks_.trackEvent)
        hooks_.trackEvent(QStringLiteral("Opened file"));
}

void ScreenController::loadFileAttemptTransition()
{
    // Proceeds only off the transcript, with no transition running and a current file whose
    // transcript is loaded, rows preloaded up to its last media time, and player ready. It may be
    // called each time one of these turns true. The in-progress flag lets only the first call that
    // finds all of them start the transition, until loadFileFinishTransitionIsInitial clears it.
    if (ad_.currentMode == 2 || ad_.loadFileDoTransitionInProgress || !ad_.currentFile)
        return;
    if (!ad_.currentFile->hasLoadedTranscript || !ad_.hasPreloadedRowsToLastMediaTime || !ad_.isReadyToPlay)
        return;
    ad_.loadFileDoTransitionInProgress = true;
    loadFileDoTransition();
}

void ScreenController::loadFileDoTransition()
{
    std::shared_ptr<QVFile> file = ad_.currentFile;
    file->lastOpened = timestampNow();
    if (hooks_.recordLastOpened)
        hooks_.recordLastOpened(*file);
    const double playerSeconds = ad_.modelServices ? ad_.modelServices->playerCurrentTime().seconds() : 0;
    // The position is compared in milliseconds. At 1.2 s the position is 1200, so a first word
    // starting at 1500 sets isBeforeFirstWord. Without model services the position counts as 0.
    ad_.isBeforeFirstWord = static_cast<std::int64_t>(playerSeconds * 1000) < ad_.firstWordStartTime;
    soon([this, file] {
        if (ad_.speakerServices) {
            ad_.speakerServices->buildSpeakersList();
            ad_.speakerServices->refreshSpeakersWithAnimation();
        }
        if (ad_.searchServices)
            ad_.searchServices->buildSpeakerMenu();
        if (ad_.editingServices)
            ad_.editingServices->configureUI();
        ad_.currentTextView = nullptr;
        qv::appendToEditingTrace(
            ad_.debugCharacterEditing,
            QStringLiteral("*****\nin loadFileDoTransition self.currentTextView assigned to nil\n"));
        // The start is highlighted only for a file whose lastMediaTime is 0.
        if (file->lastMediaTime == 0 && hooks_.highlightStart)
            hooks_.highlightStart();
        if (ad_.viewServices)
            ad_.viewServices->reloadTranscriptTable();
        if (ad_.searchServices) {
            ad_.searchServices->clearSearchField();
            ad_.searchServices->searchForString();
        }
        if (!file->hasTranscript && ad_.editingServices)
            ad_.editingServices->refreshEditingOptions();
        view_.enableNavigationButtons(file->hasTranscript);
        transitionToTranscriptWithCoverHack(true);
        // The files list is re-sorted 0.3 s later, so the file just stamped comes first.
        after(0.3, [this] { sortFilesByLastOpened(); });
    });
}

void ScreenController::transitionToTranscriptWithCoverHack(bool withCover)
{
    // With the cover, takeScreenshotHack may finish the transition at once, before the tab switch
    // below. Without it, a non-initial finish comes after the switch.
    if (withCover)
        takeScreenshotHack();
    view_.setCurrentFileName(ad_.currentFile ? ad_.currentFile->name : QString());
    if (hooks_.updateViewingOnlyStatus)
        hooks_.updateViewingOnlyStatus();
    view_.updateToolbarItems();
    qv::appendToEditingTrace(ad_.debugCharacterEditing,
                             QStringLiteral("\nself.isEditing set to NO in transitionToTranscriptWithCoverHack:\n"));
    ad_.isEditing = false;
    view_.selectTab(2);
    if (!withCover)
        loadFileFinishTransitionIsInitial(false);
}

void ScreenController::takeScreenshotHack()
{
    // Finishes at once without a current file, with a lastMediaTime of 0, or when the view shows
    // no cover. Otherwise the first transcript scroll finishes the transition, or the timer does
    // if the cover is still up after kCoverTimeout.
    if (!ad_.currentFile || ad_.currentFile->lastMediaTime == 0 || !view_.showCover()) {
        loadFileFinishTransitionIsInitial(true);
        return;
    }
    view_.watchTranscriptScroll([this] { loadFileFinishTransitionIsInitial(true); });
    after(kCoverTimeout, [this] {
        if (!view_.isCoverShown())
            return;
        // The scroll may never come; stop waiting for it, or a later scroll would finish
        // the transition a second time.
        view_.watchTranscriptScroll({});
        loadFileFinishTransitionIsInitial(true);
        view_.hideCover();
    });
}

void ScreenController::loadFileFinishTransitionIsInitial(bool initial)
{
    // Dropping the scroll watch first keeps a later scroll from finishing a second time. Clearing
    // the flag lets a later loadFileAttemptTransition run again.
    view_.watchTranscriptScroll({});
    ad_.currentMode = 2;
    ad_.loadFileDoTransitionInProgress = false;
    std::shared_ptr<QVFile> file = ad_.currentFile;
    const bool missingMedia = file && file->hasMissingMediaFiles;
    // The missing-media warning shows only on an initial finish, 0.3 s later, while the preference
    // is on. Its suppress choice turns the preference off.
    if (initial && missingMedia && preferences_.boolForKey("QVShowMissingMediaWarning")) {
        after(0.3, [this] {
            view_.showMissingMediaWarning([this](bool suppress) {
                if (suppress)
                    preferences_.setObject("QVShowMissingMediaWarning", false);
            });
        });
    }
    soon([this, missingMedia] {
        view_.setTranscriptToolbarItemsVisible(true, missingMedia);
        view_.setViewMenuChecks(false, true);
        if (view_.isCoverShown())
            view_.hideCover();
    });
}

void ScreenController::sortFilesByLastOpened()
{
    // Both the full list and the current search results are sorted newest first, so the table and
    // the search agree.
    std::stable_sort(ad_.files.begin(), ad_.files.end(), byLastOpenedDescending);
    auto& results = services_.filesSearchResults();
    std::stable_sort(results.begin(), results.end(), byLastOpenedDescending);
    services_.reloadFiles();
    services_.refreshFilesUI();
}

void ScreenController::cancelOperation()
{
    // Focus is returned by screen: the files table in mode 1, the view's reset in mode 2, and
    // nothing on the sign-in screen.
    if (ad_.currentMode == 1)
        view_.focusFilesTable();
    else if (ad_.currentMode == 2)
        view_.resetFocus();
}

}  // namespace qv::shell
