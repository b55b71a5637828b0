/*
 * Builds and wires the program's main window, handing each controller small hook structs of
 * lambdas that call back into the shell. applicationDidFinishLaunching shows the sign-in screen,
 * then reachService finds a service: a configured address is probed over TCP, or an embedded one
 * is started on a thread. serviceReached and keptSignInRead then build auth, account, database
 * client and sign-in in a fixed order. Tasks queued for later check the weak alive_ flag before
 * touching the shell. The quit hooks wait for unanswered transcript writes, and
 * keepUnsubmittedImports mirrors the pending list to disk for the signed-in account.
 */
#include "app/shell/ApplicationShell.h"
#include "app/shell/MediaFileTypes.h"

#include "sdk/host/ZEHostAdapter.h"
#include "sdk/telemetry/ZEZavEdurov.h"
#include "sdk/analytics/ZEAnalytics.h"
#include "sdk/crashes/ZECrashes.h"
#include "app/AccountNodes.h"
#include "app/MailingListKit.h"
#include "app/shell/AccountLinks.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/LaunchDefaults.h"
#include "app/shell/LibraryClips.h"
#include "app/shell/OnboardingPage.h"
#include "app/shell/ServiceLineWatch.h"
#include "app/shell/ServiceSignOff.h"
#include "app/shell/SessionConnection.h"
#include "app/shell/ToolbarLayout.h"
#include "app/widgets/NewsletterSubscription.h"
#include "app/widgets/UserExistenceCheck.h"
#include "model/FileTypes.h"
#include "model/MediaFilesMapping.h"
#include "model/OpenFileQueries.h"
#include "model/SpeakerServices.h"
#include "model/ViewServices.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UndoManager.h"
#include "platform/media/AudioOutput.h"
#include "services/hub/EmbeddedService.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QFileDialog>
#include <QFrame>
#include <QVBoxLayout>
#include <QOperatingSystemVersion>
#include <QPainter>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

#include <map>

namespace qv::shell {

namespace {

// The newsletter's list on the service; the key is the mailing-list API's form, the account's
// sign-in token what the service checks.
const NewsletterSettings kNewsletter{QStringLiteral("00000000000000000000000000000000-qv"), QStringLiteral("news")};
// The custom words, search and media tabs of the right-hand panel.
constexpr int kWordsTab = 0;
constexpr int kSearchTab = 1;
constexpr int kMediaTab = 2;
// Size of the database's disk cache when it is kept, bytes.
constexpr std::uint64_t kPersistenceCacheBytes = 100'000'000;
// How long reaching a configured service may take before it counts as unreachable, ms.
constexpr int kServiceProbeMilliseconds = 3000;
// How long the end of the program waits for the service to answer the transcript writes still
// unanswered, ms: within what a desktop ending its session allows. What stays unanswered is on
// this computer's disk already.
constexpr int kLastAnswersMilliseconds = 3000;
// Modifier flags as the account code reads them.
constexpr std::uint64_t kShiftFlag = 0x20000;
constexpr std::uint64_t kControlFlag = 0x40000;
constexpr std::uint64_t kOptionFlag = 0x80000;
constexpr std::uint64_t kCommandFlag = 0x100000;

// The navigation buttons' actions: the step and its direction.
const std::map<QString, std::pair<void (ViewServices::*)(std::int64_t), std::int64_t>> kNavigationSteps = {
    {QStringLiteral("previousSpeakerRange:"), {&ViewServices::moveToSpeakerRangeWithOffset, -1}},
    {QStringLiteral("previousSentence:"), {&ViewServices::moveToSentenceWithOffset, -1}},
    {QStringLiteral("previousWord:"), {&ViewServices::moveToWordWithOffset, -1}},
    {QStringLiteral("nextWord:"), {&ViewServices::moveToWordWithOffset, 1}},
    {QStringLiteral("nextSentence:"), {&ViewServices::moveToSentenceWithOffset, 1}},
    {QStringLiteral("nextSpeakerRange:"), {&ViewServices::moveToSpeakerRangeWithOffset, 1}},
};


// The database keeps its cache on disk only for a home folder of the usual kind.
bool keepsDiskCache(const QString& homeFolder)
{
    // SkipEmptyParts drops the leading slash, so "/home/x" gives ["home", "x"] and passes.
    // "/var/lib/x" starts with "var" and fails, and an empty path gives no parts and fails. Only
    // the first component is checked, so "/Users" alone also passes.
    const QStringList parts = homeFolder.split('/', Qt::SkipEmptyParts);
    return !parts.isEmpty() && (parts.first() == "Users" || parts.first() == "home");
}

// The pending list's picture of a file without video ("audio file icon"), or of a clip whose
// video cannot be had ("files-thumbnail-placeholder"): drawn, as no artwork ships.
QImage paintedIcon(bool placeholder)
{
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor(38, 38, 38));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(placeholder ? QColor(110, 110, 110) : QColor(255, 65, 20), 4, Qt::SolidLine, Qt::RoundCap));
    // A few bars of a waveform, or a dash for a picture that is missing.
    const int heights[] = {14, 30, 46, 24, 38, 18, 8};
    // Seven bars sit at x = 44 + 12i, from 44 to 116, centred on the 160-pixel width, with each
    // bar centred on row 45 of the 90-pixel height.
    for (int i = 0; i < 7; ++i) {
        // Each bar runs from 45 - h/2 to 45 + h/2 in integer division: the 46-pixel bar spans 22
        // to 68. Every placeholder bar is 4 pixels, 43 to 47, so the row reads as a dash.
        const int h = placeholder ? 4 : heights[i];
        const int x = 44 + i * 12;
        painter.drawLine(x, 45 - h / 2, x, 45 + h / 2);
    }
    return image;
}

OSVersion operatingSystemVersion()
{
    // fromString reads the leading numeric segments and stops at what follows, so
    // "6.5.0-14-generic" gives {6, 5, 0}. Absent segments read as 0, and a text with no leading
    // number gives {0, 0, 0}.
    const QVersionNumber version = QVersionNumber::fromString(QSysInfo::kernelVersion());
    return {version.majorVersion(), version.minorVersion(), version.microVersion()};
}

}  // namespace

// The initialisers hand each controller references to ad_, the main queue and the preferences. The
// body fills ad_, then builds the window's callbacks, the action table and the panels that are
// made from pointers.
ApplicationShell::ApplicationShell(Dispatcher& mainQueue, Preferences& preferences, LaunchConfiguration config)
    : mainQueue_(mainQueue), preferences_(preferences), config_(std::move(config)), window_(mainQueue),
      alerts_(&window_), savePanels_(&window_), printPanels_(&window_), editing_(ad_, mainQueue, alerts_, pasteboard_), localFileData_(ad_, preferences),
      fileRecords_(ad_, localFileData_, mainQueue),
      screens_(ad_, mainQueue, preferences, window_, *this, screenHooks()),
      quit_(ad_, preferences, alerts_, quitHooks()), files_(ad_, *this, mainQueue), messages_(*this, mainQueue),
      waveformManager_(mainQueue, preferences),
      videoThumbnailManager_(transcript::QVVideoThumbnailManager::defaultCacheFolder(), paintedIcon(false)),
      intakeHooks_(intakeHooks()),
      transcript_(ad_, mainQueue, preferences, alerts_, transcriptHooks()), loader_(ad_, localFileData_, preferences, &mainQueue),
      accountPopoverViewController_(*this)
{
    // Defaults are registered and old keys migrated before fillTables or any panel below reads a
    // preference, so they all see migrated values.
    LaunchDefaults::registerDefaults(preferences_);
    LaunchDefaults::migrateLegacyKeys(preferences_);
    ad_.versionOS = operatingSystemVersion();
    LaunchDefaults::fillTables(ad_, preferences_);
    ad_.hasLoggedSessionStats = false;
    ad_.editingServices = &editing_;
    // The speakers write the transcript through the editing's writer: what the service cannot
    // store yet is kept and sent again in one place.
    ad_.transcriptWrites = &editing_.environment.writer;
    // What the service cannot store yet outlives the program on this computer's disk.
    editing_.environment.writer.setJournal(&keptChanges_);
    // Edits work on the row the transcript table made current.
    editing_.setCurrentTextViewModel([this] { return ad_.currentTextView ? &ad_.currentTextView->model() : nullptr; });

    window_.setCallbacks({
        [this](const QString& action, int tag) { performAction(action, tag); },
        [this](const QString& action, int tag) { return validateMenuItem(action, tag); },
        [this] {
            // A permitted close does not quit inside the close event: the quit request is posted
            // to the main queue. The weak pointer to alive_ turns the queued task into nothing
            // once the shell is destroyed.
            const bool close = quit_.windowShouldClose();
            if (close)
                mainQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
                    if (!alive.expired())
                        requestQuit();
                });
            return close;
        },
        [this] { window_.updateFilesLayout(); },
        [this] { return files_.selectedFile(); },
        [this] { files_.setFocusOnTableView(); },
        [this] {
            if (signIn_)
                signIn_->emailTextField()->setFocus(Qt::OtherFocusReason);
        },
        [this] {
            files_.noFilesContainer()->show();
            files_.loadingMessage()->show();
            files_.noFilesMessage()->hide();
        },
        [this] { closeAccountPopover(); },
    });
    // validateMenuItem and handlerFor look up this table by action name and tag, and the handlers
    // they return capture pointers into it. So it must not be rebuilt while such a handler can
    // still run.
    actions_ = makeActions();
    window_.setActions(actions_);
    // The audio panel gets its own audio output factory, but shares videoThumbnailManager_ with
    // the transcript hooks and the intake hooks.
    QVAudioConfigurationViewController::Services audioPanel;
    audioPanel.waveformManager = &waveformManager_;
    audioPanel.waveformGenerationQueue = &waveformGenerationQueue_;
    audioPanel.alerts = &alerts_;
    audioPanel.makeAudioOutput = [this] { return makeDefaultAudioOutput(mainQueue_); };
    audioPanel.preferences = &preferences_;
    audioPanel.createImageForAsset = [this](const Asset& asset, const MediaTime& time) {
        return videoThumbnailManager_.createImageForAsset(asset, time);
    };
    // pending_ receives intakeHooks_, built in the initialiser list. Its pendingListChanged hook
    // asks for the kept imports to be rewritten on every change of the list.
    pending_ = std::make_unique<QVFilesPendingViewController>(ad_, mainQueue_, preferences_, intakeHooks_,
                                                              std::move(audioPanel), QVFileProcessor::defaultOutputFolder());
    audioConfigurationMenu_ = std::make_unique<AudioConfigurationMenu>(ad_, *pending_);
    pending_->setClipReader(makeLibraryClipReader(ad_, preferences_));
    acceptLibraryDrops(
        window_,
        [this](const QMimeData& data) {
            // Drops made before the kept sign-in has been read are ignored: libraryDrop_ is made
            // only in makeLibraryRoad, called from keptSignInRead.
            if (!libraryDrop_)
                return;
            MemoryPasteboard pasteboard = MemoryPasteboard::fromMimeData(data);
            // Every form the library may come in, its plain-text copies too, is read in the
            // encoding its bytes declare; one that cannot be read so is none, never misread.
            for (const QString& type : {kFCPXPasteboardType, kUTF8PlainTextPasteboardType, kStringPasteboardType})
                if (data.hasFormat(type))
                    pasteboard.addType(type, QVXMLDocument::decodedText(data.data(type)));
            libraryDrop_->dropFromFCPX(pasteboard);
        },
        [this](const QString& path) { openLibraryFile(path); });
    window_.setFilesContent(pending_->view(), files_.view());
    window_.setTranscriptContent(transcript_.speakersPanel(), transcript_.tableWidget(), transcript_.scrubBar());
    window_.setMediaPanel(transcript_.audioConfiguration().view());
    window_.setViewer(transcript_.viewer());
    playbackControls_ = std::make_unique<PlaybackControls>(window_, transcript_.transport());
    window_.addRightPanelTab(transcript_.search().view(), QStringLiteral("Search"), kSearchTab);
    search::QVCustomWordsViewController::Services words;
    words.resetFocus = [this] { window_.resetFocus(); };
    words.showMessage = [](QWidget* anchor, const QString& text) -> QWidget* {
        return QVStringPopover::showRelativeToRect(anchor->rect(), anchor, QVStringPopover::Edge::Bottom, text, 300.0f);
    };
    words_ = std::make_unique<search::QVCustomWordsViewController>(ad_, mainQueue_, preferences_, alerts_, std::move(words));
    window_.addRightPanelTab(words_->view(), QStringLiteral("Words"), kWordsTab);
    // The stored QVRightPanelTabView value is applied only after the Search and Words tabs exist,
    // each added under its fixed tab number.
    window_.selectRightPanelTab(static_cast<int>(preferences_.integerForKey("QVRightPanelTabView")));
    // The editing handlers of the action table dereference editingControls_ without a check, so it
    // must exist before any action is performed.
    editingControls_ = std::make_unique<EditingControls>(ad_, editing_, window_, transcript_, *pending_);
    QObject::connect(window_.retryButton(), &QPushButton::clicked, [this] { retryService(); });
}

ApplicationShell::~ApplicationShell()
{
    // The starter thread captures this, so it is joined before any member is destroyed.
    if (serviceStarter_.joinable())
        serviceStarter_.join();
    // The controllers hold references into the client; they go first, the line last.
    exports_.reset();
    serviceSignOff_.reset();
    lineWatch_.reset();
    account_.reset();
    client_.reset();
    auth_.reset();
}

TranscriptScreen::Hooks ApplicationShell::transcriptHooks()
{
    // Every hook that reaches account_ or the playback controls checks for null first. The
    // transcript screen exists from construction, while playbackControls_ appears later in the
    // constructor and account_ only once the kept sign-in has been read.
    TranscriptScreen::Hooks hooks;
    hooks.loadFileAttemptTransition = [this] { screens_.loadFileAttemptTransition(); };
    hooks.createImageForAsset = [this](const Asset& asset, const MediaTime& time) {
        return videoThumbnailManager_.createImageForAsset(asset, time);
    };
    // The height passed in is ignored: the toolbar is laid out again from the two visibility
    // preferences, without animation.
    hooks.setTranscriptToolbarHeight = [this](double) { applyPanelPreferences(false); };
    hooks.wordsSearchMediaButtonShown = [this] { return !window_.wordsSearchMediaButton()->isHidden(); };
    hooks.showMissingMedia = [this](bool shown) { window_.missingMediaButton()->setVisible(shown); };
    hooks.showTime = [this](const QString& text) { window_.timeDisplay()->setText(text); };
    hooks.showNavigationStates = [this](const std::array<bool, 6>& enabled) { window_.setNavigationButtonStates(enabled); };
    hooks.thumbnails = &videoThumbnailManager_;
    hooks.showSelectionDuration = [this](const QString& text) { window_.selectionDurationDisplay()->setText(text); };
    hooks.showPlaying = [this](bool playing) {
        if (playbackControls_)
            playbackControls_->showPlaying(playing);
        if (editingControls_)
            editingControls_->speakerRangeStrip().showPlaying(playing);
    };
    hooks.enablePlay = [this](bool enabled) {
        if (playbackControls_)
            playbackControls_->enablePlay(enabled);
    };
    hooks.showRate = [this](std::int64_t percent) {
        if (playbackControls_)
            playbackControls_->showRate(percent);
    };
    hooks.flashNavigationButton = [this](const QString& button, bool on) {
        if (playbackControls_)
            playbackControls_->flashNavigationButton(button, on);
    };
    hooks.currentFileUserOnlineAdd = [this] {
        if (account_)
            account_->presence.currentFileUserOnlineAdd();
    };
    hooks.currentFileUserOnlineRemove = [this] {
        if (account_)
            account_->presence.currentFileUserOnlineRemove();
    };
    hooks.updateCurrentFileTimestamp = [this] {
        if (account_)
            account_->cache.updateCurrentFileTimestamp();
    };
    hooks.addFileToSyncedTranscripts = [this](const std::shared_ptr<QVFile>& file) {
        if (account_)
            account_->cache.addFileToSyncedTranscripts(file);
    };
    hooks.setupCustomWordsObserverForFile = [this](const std::shared_ptr<QVFile>& file) {
        if (account_)
            account_->observers.setupCustomWordsObserverForFile(file);
    };
    return hooks;
}

ScreenController::Hooks ApplicationShell::screenHooks()
{
    ScreenController::Hooks hooks;
    hooks.updateViewingOnlyStatus = [this] {
        if (account_)
            account_->presence.updateViewingOnlyStatus();
    };
    hooks.trackEvent = [this](const QString& event) { trackTelemetryEvent(event); };
    // This hook passes true as changeFile's third argument, whereas the shell's own
    // changeFileStatus passes false.
    hooks.changeFileStatus = [this](const std::shared_ptr<QVFile>& file, std::int64_t status) {
        if (account_)
            account_->fileStatus.changeFile(file, status, true);
    };
    hooks.loadFile = [this](const std::shared_ptr<QVFile>& file) { loader_.loadFile(file); };
    // Leaving the transcript takes a new thumbnail of a video that is there to be read.
    hooks.refreshOpenFileThumbnail = [this] {
        if (ad_.currentFile && videoIsOnlineForFile(*ad_.currentFile))
            ad_.currentFile->thumbnail = transcript_.imageForSimpleFile();
    };
    hooks.recordLastOpened = [this](const QVFile& file) {
        localFileData_.saveLocalDataForFileUUID(file.uuid, false, false, -1, file.lastOpened, {}, -1);
    };
    return hooks;
}

IntakeHooks ApplicationShell::intakeHooks()
{
    IntakeHooks hooks;
    hooks.sheetAlerts = &alerts_;
    // Every change of the pending list calls keepUnsubmittedImports, which itself decides whether
    // it may write yet for the signed-in account.
    hooks.pendingListChanged = [this] { keepUnsubmittedImports(); };
    hooks.modalAlerts = &alerts_;
    hooks.chooseMediaFiles = [this](std::function<void(const std::vector<QUrl>&)> done) {
        chooseMediaFiles(std::move(done));
    };
    hooks.videoThumbnail = [this](const QUrl& url) {
        return videoThumbnailManager_.createImageForURL(url.toLocalFile(), MediaTime::zero());
    };
    // Any name other than "audio file icon" draws the grey placeholder, so an unknown image name
    // still gets a picture.
    hooks.namedImage = [](const QString& name) { return paintedIcon(name != QStringLiteral("audio file icon")); };
    hooks.webApplicationURL = [this](const QString& path) { return webApplicationURL(path); };
    // Before the kept sign-in has been read, auth_ is null and the token is the empty string.
    hooks.accountToken = [this] { return auth_ ? QString::fromStdString(auth_->token()) : QString(); };
    hooks.saveLocalData = [this](const QString& uuid, const std::vector<std::shared_ptr<QVMediaFile>>& mediaFiles) {
        localFileData_.saveLocalDataForFileUUID(uuid, true, true, 0, -1, mediaFiles, -1);
    };
    hooks.saveThumbnail = [this](const QImage& image, const QString& uuid) {
        videoThumbnailManager_.saveThumbnail(image, uuid);
    };
    hooks.trackEvent = [this](const QString& event) { trackTelemetryEvent(event); };
    hooks.linkToken = [](const QString& uid) { return scrambleUserUUID(uid); };
    hooks.showPopover = [](QWidget* anchor, const QString& text) -> QWidget* {
        return QVStringPopover::showRelativeToRect(anchor->rect(), anchor, QVStringPopover::Edge::Top, text, true, 300);
    };
    hooks.filesListShowsNoFiles = [this] { return !files_.noFilesContainer()->isHidden(); };
    hooks.showFilesTable = [this] { files_.showTableView(); };
    hooks.scrollFilesListToTop = [this] { files_.tableView()->scrollToPoint(QPointF(0, 0)); };
    hooks.resetFilesSearch = [this] { files_.resetSearch(); };
    hooks.enableFilesSearch = [this](bool enabled) { files_.enableSearch(enabled); };
    hooks.updateCurrentFileTimestamp = [this] {
        if (account_)
            account_->cache.updateCurrentFileTimestamp();
    };
    return hooks;
}

void ApplicationShell::chooseMediaFiles(std::function<void(const std::vector<QUrl>&)> done)
{
    // done is called once, when the dialog finishes: with the chosen files as local URLs, or with
    // an empty list when it is cancelled. open() returns at once rather than running a nested
    // loop, and the dialog deletes itself when closed.
    auto* panel = new QFileDialog(&window_);
    panel->setObjectName(QStringLiteral("addFilesPanel"));
    // Our own dialog, the same on every desktop (and one the tests can drive).
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setNameFilters({localizedString(QStringLiteral("Audio and video files (%1)")).arg(mediaFilePatterns()),
                           localizedString(QStringLiteral("All files (*)"))});
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The panel is the connection's context, so the handler goes with the dialog and cannot run
    // after it is deleted.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int result) {
        std::vector<QUrl> urls;
        if (result == QDialog::Accepted)
            for (const QString& path : panel->selectedFiles())
                urls.push_back(QUrl::fromLocalFile(path));
        done(urls);
    });
    panel->open();
}

QuitController::Hooks ApplicationShell::quitHooks()
{
    QuitController::Hooks hooks;
    hooks.bringMainWindowToFront = [this] { bringMainWindowToFront(); };
    hooks.saveLocalDataBeforeQuit = [this] { localFileData_.saveLocalDataAndThumbnailBeforeQuit(); };
    hooks.finishEditingIfNecessary = [this] { editing_.finishEditingIfNecessary(); };
    hooks.keepUnansweredChanges = [this] {
        TranscriptWriter& writer = editing_.environment.writer;
        // The nested loop runs only while writes are in flight. The 20 ms timer tests both
        // conditions, so it ends at the latest about 3000 ms later, after some 150 checks.
        if (writer.hasWritesInFlight()) {
            // The answers come through the main loop, which has ended: a loop of its own until
            // they have come or the time is up. A stored write leaves the journal, a refused one stays.
            QEventLoop answers;
            QTimer check;
            const QDeadlineTimer deadline(kLastAnswersMilliseconds);
            QObject::connect(&check, &QTimer::timeout, &answers, [&] {
                if (!writer.hasWritesInFlight() || deadline.hasExpired())
                    answers.quit();
            });
            check.start(20);
            answers.exec();
        }
        // Every change went to the journal's queue as it was made: the end waits until it is on
        // disk, or, on a disk that does not answer, until the journal's bound has passed.
        if (!keptChanges_.flush(KeptChangesJournal::kEndWait))
            qv::logError("kept transcript changes: this computer's disk did not take the last of them in time");
    };
    hooks.refreshPendingView = [this] { refreshPendingView(); };
    // Only a yes ends the program here; a no leaves it running with nothing changed.
    hooks.replyToTerminate = [this](bool terminate) {
        if (terminate) {
            quitting_ = true;
            QApplication::quit();
        }
    };
    hooks.terminateSoon = [this] {
        // As with the window's close, the quit is asked for through the main queue and skipped if
        // the shell is already gone.
        mainQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired())
                requestQuit();
        });
    };
    hooks.resetUserData = [this] {
        if (account_)
            account_->observers.resetUserData();
    };
    hooks.removeAuthStateListener = [this] {
        if (auth_)
            auth_->removeAuthStateListener(ad_.authStateListenerHandle);
        // The handle is zeroed even when auth_ is null, so a later removal never passes an old
        // handle.
        ad_.authStateListenerHandle = 0;
    };
    hooks.signOut = [this] {
        if (auth_)
            auth_->signOut();
    };
    hooks.deleteUserDataFromPrefs = [this] {
        if (account_)
            account_->logOut.deleteUserDataFromPrefs();
    };
    return hooks;
}

// Resets the per-launch state in ad_ before the window shows, then shows the sign-in screen. Files
// opened with the program go to the pending list at once, while a library file waits in
// waitingLibrary_ until the pending table is enabled. reachService runs last, so its answer
// reaches a window that is already showing.
void ApplicationShell::applicationDidFinishLaunching()
{
    for (const QString& problem : config_.problems)
        logWarning(problem.toStdString());
    ad_.systemID = LaunchDefaults::systemID(preferences_);
    ad_.currentMode = 0;
    ad_.debugCharacterEditing.clear();
    ad_.filesPending.clear();
    ad_.mouseDownPendingSpeakerRangeIndex = -1;
    ad_.mouseDownPendingPoint.reset();
    ad_.selectionExtensionDirection = 0;
    ad_.undoManager = std::make_shared<UndoManager>(mainQueue_);
    ad_.undoManagerEmpty = std::make_shared<UndoManager>(mainQueue_);
    ad_.userFilesStillToLoad = std::numeric_limits<std::int64_t>::max();
    applyPanelPreferences(false);
    ad_.unverifiedAccountMessage = localizedString(QStringLiteral(
        "Please verify your e-mail address.\nBefore your first file can be transcribed,\nthe e-mail address of "
        "your account must be verified.\nLook for the welcome e-mail we sent you\nand follow its verification link."));
    ad_.isConnected = false;
    ad_.userIsOnline = false;
    refreshAccountButton();
    keyboardShortcutsWindow_.window();
    window_.show();
    // The sign-in screen is shown before its content exists; keptSignInRead sets that content and
    // transitions again.
    screens_.transitionToLogIn();
    if (!preferences_.boolForKey("QVHasViewedOnboarding"))
        onboarding_ = std::make_unique<OnboardingPage>(window_, window_.tabView(),
                                                       [this](const QString& message) { onboardingNotification(message); });
    if (!config_.mediaFiles.isEmpty())
        pending_->openFiles(config_.mediaFiles);
    waitingLibrary_ = config_.libraryFile;
    checkDisplay();
    startTelemetry();
    reachService();
}

void ApplicationShell::removeOnboardingPage() { onboarding_.reset(); }

void ApplicationShell::onboardingNotification(const QString& message)
{
    // Only these two messages are acted on; any other text is ignored. The onboarding counts as
    // seen only once its get-started button is pressed, so a program that ends while it shows
    // shows it again at the next launch.
    if (message == "pageLoaded") {
        window_.bringToFront();
    } else if (message == "getStartedClicked") {
        onboarding_.reset();
        if (!ad_.isLoggedIn) {
            window_.focusSignInEmail();
            window_.animateLogo();
        }
        preferences_.setObject("QVHasViewedOnboarding", true);
    }
}

void ApplicationShell::checkDisplay()
{
    QScreen* screen = window_.screen();
    std::optional<QSize> size;
    // Without a screen the size stays empty, and needsDisplayWarning gets that empty optional.
    if (screen)
        size = screen->geometry().size();
    if (!needsDisplayWarning(size))
        return;
    mainQueue_.after(0.5, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        // Modal for the whole program, but without a nested event loop: the service and the
        // sign-in go on behind it.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvantelle"), displayWarningMessage(),
                                    QMessageBox::Ok, &window_);
        box->setInformativeText(displayWarningInformativeText());
        box->setObjectName(QStringLiteral("displayWarning"));
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void ApplicationShell::startTelemetry()
{
    // telemetry_ always exists, but telemetry is started only when an ingestion URL is configured.
    // telemetryStarted_ records that, and event tracking and the user id wait on it.
    telemetry_ = std::make_unique<ze::ZEHostAdapter>(mainQueue_, preferences_);
    if (config_.telemetryUrl.isEmpty())
        return;
    telemetry_->startTelemetry(config_.telemetrySecret.toStdString(), config_.telemetryUrl.toString().toStdString(),
                               {QV_VERSION, QV_BUILD},
                               {ze::ZEAnalytics::sharedInstance(), ze::ZECrashes::sharedInstance()});
    telemetryStarted_ = true;
}

// Without an ingestion address the telemetry is never started; events and the user's id have
// nowhere to go then, which is expected, not an error worth a line in the log.
void ApplicationShell::trackTelemetryEvent(const QString& event)
{
    if (telemetryStarted_)
        ze::ZEAnalytics::trackEvent(event.toStdString());
}

// Tries three roads in order. A configured service URL is probed. An embedded service already
// running is used at once. Otherwise one is started on serviceStarter_. The hidden problem banner
// reappears if any road fails.
void ApplicationShell::reachService()
{
    window_.hideServiceProblem();
    if (!config_.serviceUrl.isEmpty()) {
        probeService(config_.serviceUrl);
        return;
    }
    if (embedded_) {
        serviceReached(embedded_->httpUrl());
        return;
    }
    // A call made while the starter thread is still running does nothing, since the thread stays
    // joinable until the main queue joins it.
    if (serviceStarter_.joinable())
        return;
    // The service takes a while to open its stores and its speech model; the window stays
    // responsive meanwhile.
    auto service = std::make_shared<hub::EmbeddedService>();
    const std::string folder = config_.serviceDataFolder.toStdString();
    // The thread only starts the service and posts the outcome, and all shell state is touched on
    // the main queue. There the thread, which has posted and is ending, is joined, so a later
    // retry can start a new one. A service that failed is dropped with its last shared pointer.
    serviceStarter_ = std::thread([this, service, folder, alive = std::weak_ptr<bool>(alive_)] {
        QString error;
        const bool started = folder.empty() ? service->start(error) : service->start(error, folder);
        mainQueue_.async([this, service, started, error, alive] {
            if (alive.expired())
                return;
            serviceStarter_.join();
            if (!started) {
                reportServiceProblem(
                    localizedString(QStringLiteral("The transcription service could not be started: %1")).arg(error));
                return;
            }
            embedded_ = service;
            serviceReached(embedded_->httpUrl());
        });
    });
}

void ApplicationShell::probeService(const QUrl& url)
{
    // A probe left from an earlier retry is deleted later, taking its timer (a child of the
    // socket) and its connections with it.
    if (probe_)
        probe_->deleteLater();
    auto* socket = new QTcpSocket(&window_);
    probe_ = socket;
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto fail = [this, socket, url] {
        socket->abort();
        socket->deleteLater();
        reportServiceProblem(unreachableMessage(url));
    };
    // Timeout and socket error share fail. Both connections use the socket as context, so they end
    // when the socket is deleted.
    QObject::connect(timer, &QTimer::timeout, socket, fail);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, fail);
    QObject::connect(socket, &QTcpSocket::connected, socket, [this, socket, timer, url] {
        // Reached: nothing that follows may report it unreachable.
        timer->stop();
        QObject::disconnect(socket, &QTcpSocket::errorOccurred, socket, nullptr);
        socket->disconnectFromHost();
        socket->deleteLater();
        serviceReached(url);
    });
    timer->start(kServiceProbeMilliseconds);
    socket->connectToHost(url.host(), static_cast<quint16>(url.port(url.scheme() == "https" ? 443 : 80)));
}

QString ApplicationShell::unreachableMessage(const QUrl& url)
{
    // RemoveUserInfo keeps any user name and password in the URL out of the message shown and
    // logged.
    return localizedString(QStringLiteral("The service at %1 cannot be reached."))
        .arg(url.toDisplayString(QUrl::RemoveUserInfo));
}

void ApplicationShell::reportServiceProblem(const QString& message)
{
    // The problem is logged, shown on the window, and passed on to the serviceProblem observer
    // when one is set.
    logWarning(message.toStdString());
    window_.showServiceProblem(message, true);
    if (observers_.serviceProblem)
        observers_.serviceProblem(message);
}

void ApplicationShell::retryService()
{
    // Once a database client exists, a retry cycles its line offline and online and tells the line
    // watch, which keptSignInRead makes along with client_. Before that, the whole reach is tried
    // again.
    if (client_) {
        client_->goOffline();
        client_->goOnline();
        window_.hideServiceProblem();
        lineWatch_->retried();
        return;
    }
    reachService();
}

void ApplicationShell::serviceReached(const QUrl& httpUrl)
{
    // authService_ is made only once. A later call, such as a second probe succeeding or a retry
    // finding the embedded service, leaves the first address in serviceHttpUrl_.
    if (authService_)
        return;
    serviceHttpUrl_ = httpUrl;
    authService_ = std::make_unique<RemoteAuthService>(RemoteAuthService::Options{httpUrl, {}, 15});
    // The service's answer about the kept sign-in takes as long as the network does: it is
    // awaited off the main thread, and the window answers meanwhile.
    keptSignInCheck_.run(
        mainQueue_, [service = authService_.get()] { return Auth::readKeptSignIn(*service, Auth::defaultStateFile()); },
        [this, alive = std::weak_ptr<bool>(alive_)](std::optional<Auth::KeptSignIn> kept) {
            if (!alive.expired())
                keptSignInRead(std::move(kept));
        });
}

void ApplicationShell::keptSignInRead(std::optional<Auth::KeptSignIn> kept)
{
    // Builds the signed-in side in dependency order: auth_, then account_, whose fileStatus the
    // export controllers and the library road need, then the connection and client, then the
    // sign-in screen. The sign-off and line watches come last, since they read references from the
    // client.
    const QUrl httpUrl = serviceHttpUrl_;
    // A copy of the launch configuration holding the reached address, so databaseUrl() is asked of
    // the address actually in use, the embedded service's included.
    LaunchConfiguration reached = config_;
    reached.serviceUrl = httpUrl;
    auth_ = std::make_unique<Auth>(*authService_, mainQueue_, Auth::Options{Auth::defaultStateFile()}, std::move(kept));

    AccountShell::Options accountOptions{
        {QStringLiteral(QV_VERSION), QStringLiteral(QV_BUILD)},
        config_.homeFolder,
        [this](const DataSnapshot& snapshot, const QString& uuid, const DatabaseReference& ref) {
            return fileRecords_.createFileFromSnapshot(snapshot, uuid, ref);
        },
        {}};
    account_ = std::make_unique<AccountShell>(ad_, *this, mainQueue_, preferences_, *auth_, std::move(accountOptions));
    exports_ = std::make_unique<ExportController>(ad_, preferences_, savePanels_, alerts_, printPanels_,
                                                  account_->fileStatus);
    fcpx_ = std::make_unique<FCPXController>(ad_, preferences_, savePanels_, alerts_, account_->fileStatus,
                                             FCPXController::Options{});
    makeLibraryRoad();

    RemoteConnection::Options line{reached.databaseUrl(), {}, {}};
    // The program's own service holds the same values: the client shares its copy of them.
    if (embedded_)
        line.serviceTree = embedded_->treeReader();
    auto connection = std::make_unique<SessionConnection>(std::move(line));
    // connection_ keeps a plain pointer to the connection whose unique_ptr goes to the client. The
    // listeners below reach it through that pointer to pass tokens and session ends.
    connection_ = connection.get();
    DatabaseClient::Options options;
    // Only a home folder under "Users" or "home" keeps a disk cache, of kPersistenceCacheBytes,
    // 100 MB. Elsewhere the client gets no persistence options.
    if (keepsDiskCache(config_.homeFolder)) {
        // Where log-out removes it from.
        options.persistenceFolder = account_->logOut.firebaseCachePath().toStdString();
        options.cacheSizeBytes = kPersistenceCacheBytes;
    }
    connection_->setToken(auth_->token());
    client_ = std::make_unique<DatabaseClient>(std::move(connection), mainQueue_, std::move(options));
    // The database references in ad_ are set only once the client's root exists.
    setupDatabaseReferences(ad_, client_->root());

    QVAuthViewController::Services signInServices{
        ad_, *this, messages_, mainQueue_, preferences_, *auth_,
        [this](const QString& email, UserExistenceCompletion completion) {
            // The user check is asked of the reached service's check-existing-user path, resolved
            // by webApplicationURL when the check runs.
            checkExistingUser(network_, webApplicationURL(QStringLiteral("check-existing-user")), email,
                              std::move(completion));
        },
        // The service keeps the newsletter's list: the mailing-list API is answered on its port.
        [this](const QString& email, const QString& firstName, const QString& lastName) {
            MailingListKit& kit = MailingListKit::sharedKit();
            // The kit's API address is set again on each subscription, from the current
            // serviceHttpUrl_ resolved with "2.0/".
            kit.setApiAddressTemplate(serviceHttpUrl_.resolved(QUrl(QStringLiteral("2.0/"))).toString());
            subscribeToNewsletter(kit, kNewsletter, email, firstName, lastName, QString::fromStdString(auth_->token()));
        },
        {QStringLiteral(QV_VERSION), QStringLiteral(QV_BUILD)}};
    signIn_ = std::make_unique<QVAuthViewController>(signInServices);
    window_.setLogInContent(signIn_->view());
    screens_.transitionToLogIn();
    account_->presence.updateViewingOnlyStatus();
    editing_.refreshEditingOptions();
    refreshSpeakerRangeChangesAllowed();
    // The line follows the sign-in; this listener comes before the account's.
    auth_->addAuthStateListener([this](const std::optional<User>& user) {
        // What the account signed out left unanswered is never sent under the next sign-in.
        const std::string uid = user ? user->uid : std::string();
        // lineUid_ keeps the last non-empty uid. If A is signed in, signing out gives "" and A's
        // queued writes are dropped; lineUid_ stays A. When B then signs in, B differs from A, so
        // the queue is dropped again and lineUid_ becomes B.
        if (!lineUid_.empty() && uid != lineUid_)
            client_->dropQueuedWrites({DatabaseErrorCode::SignedOff, "its account signed out before the service answered"});
        // Nor are the writes another account left on this computer's disk.
        if (const std::string error = client_->setAccount(uid); !error.empty())
            tellChangesNotSetAside(error);
        if (!uid.empty())
            lineUid_ = uid;
        connection_->setToken(auth_->token());
        if (lineWatch_)
            lineWatch_->signInChanged();
    });
    // Renewed tokens go to the live connection, while a sign-in change sets the token afresh
    // through the listener above.
    auth_->setTokenListener([this](const std::string& token) { connection_->renewToken(token); });
    auth_->setSessionEndingListener([this] { connection_->expectSessionEnd(); });
    account_->start(*auth_);
    ServiceSignOff::Hooks signOff;
    signOff.finishEditing = [this] { editing_.finishEditingIfNecessary(); };
    signOff.hasUnsavedChanges = [this] { return editing_.environment.writer.hasUnsavedChanges(); };
    signOff.dropKeptChanges = [this](const std::string& uid) { editing_.environment.writer.forgetAccount(uid); };
    signOff.signOut = [this] { account_->logOut.signOutNow(); };
    serviceSignOff_ = std::make_unique<ServiceSignOff>(ad_, client_->reference(".info/signed_off"), alerts_, std::move(signOff));
    // The watch reports or clears the service problem only through these hooks, always with the
    // reached address. The first hook tells it whether the connection holds a token yet.
    lineWatch_ = std::make_unique<ServiceLineWatch>(
        client_->reference(".info"),
        ServiceLineWatch::Hooks{[this] { return connection_->hasToken(); },
                                [this] { reportServiceProblem(unreachableMessage(serviceHttpUrl_)); },
                                [this] { window_.hideServiceProblem(); }});
    // After the account's listener, which makes the account current: what this computer kept of
    // its changes goes out under its own sign-in, and only under it.
    auth_->addAuthStateListener([this](const std::optional<User>& user) {
        if (user)
            editing_.environment.writer.accountSignedIn(user->uid);
        else
            editing_.environment.writer.accountSignedOut();
    });
    // The signInReady observer is told only after every listener and controller of the signed-in
    // side is in place.
    if (observers_.signInReady)
        observers_.signInReady();
}

void ApplicationShell::applyPanelPreferences(bool animated)
{
    window_.applyTranscriptToolbar(preferences_.boolForKey("QVShowEditingControls"),
                                   preferences_.boolForKey("QVShowNavigationControls"), animated);
}

void ApplicationShell::togglePreference(const char* key)
{
    // Flips the stored boolean, then lays the toolbar out again with animation, unlike at launch.
    preferences_.setObject(key, !preferences_.boolForKey(key));
    applyPanelPreferences(true);
}

void ApplicationShell::requestQuit()
{
    // quitting_ makes any further request a no-op once the end has begun.
    if (quitting_)
        return;
    // Only Now ends the program here; Cancel and Later return without change.
    switch (quit_.applicationShouldTerminate()) {
    case TerminateReply::Now:
        quitting_ = true;
        QApplication::quit();
        break;
    case TerminateReply::Cancel:
    case TerminateReply::Later:
        break;
    }
}

void ApplicationShell::applicationWillTerminate()
{
    // From here keepUnsubmittedImports writes nothing more, so whatever the quit controller does
    // to the pending list leaves the kept file holding the list as it was.
    ending_ = true;
    quit_.applicationWillTerminate();
}

MenuItemState ApplicationShell::validateMenuItem(const QString& action, int tag)
{
    const ShellAction* entry = findAction(actions_, action, tag);
    // What no menu item of the table offers cannot be chosen from a menu.
    if (!entry || entry->place() != ShellAction::Place::MenuItem)
        return {false, {}};
    // A fresh snapshot of screen, file, selection and undo state is built on each call, and the
    // entry's own rule decides. Selected words count only in mode 2, the transcript screen.
    MenuState state;
    state.mode = ad_.currentMode;
    state.hasTranscript = ad_.currentFile && ad_.currentFile->hasTranscript;
    state.isEditing = ad_.isEditing;
    state.hasSelectedWords = state.mode == 2 && !editing_.getSelectedWords().empty();
    state.isSimpleFile = ad_.currentFile && isSimpleFile(ad_.currentFile->fileType);
    state.hasFavoriteWord = std::any_of(ad_.words.begin(), ad_.words.end(),
                                        [](const std::shared_ptr<QVWord>& word) { return word->favorite; });
    state.speakerRangeCount = ad_.speakerRanges.size();
    state.userStatus = ad_.userStatus;
    state.droppedLibraryInProgress = ad_.droppedXMLDoc != nullptr;
    state.externalServiceStatus = ad_.externalServiceStatus;
    audioConfigurationMenu_->fillMenuState(state);
    state.filesTableHasSelection = window_.selectedFile() != nullptr;
    state.showEditingControls = preferences_.boolForKey("QVShowEditingControls");
    state.showNavigationControls = preferences_.boolForKey("QVShowNavigationControls");
    if (const std::shared_ptr<UndoManager> undo = editing_.selection.windowWillReturnUndoManager()) {
        state.canUndo = undo->canUndo();
        state.canRedo = undo->canRedo();
        state.undoActionName = undo->undoActionName();
        state.redoActionName = undo->redoActionName();
    }
    return entry->validate(state, tag);
}

void ApplicationShell::performAction(const QString& action, int tag)
{
    // The handler captures the entry pointer and the tag at lookup time, and is run at once.
    if (const std::function<void()> handler = handlerFor(action, tag)) {
        handler();
        return;
    }
    // Every item, button and key the program offers has a handler: one that reaches here was
    // offered without being wired.
    logWarning(("no handler for the action " + action).toStdString());
    // The unhandledAction_ observer, when one is set, hears of the unwired action after the log
    // line.
    if (unhandledAction_)
        unhandledAction_(action);
}

std::function<void()> ApplicationShell::handlerFor(const QString& action, int tag)
{
    if (const ShellAction* entry = findAction(actions_, action, tag))
        return [entry, tag] { entry->perform(tag); };
    return {};
}

ShellActions ApplicationShell::makeActions()
{
    using Menu = MenuPlace;
    // Menu items default to tag 0. Editing handlers call through editingControls_ without a check,
    // while export handlers do nothing until exports_ exists, after sign-in.
    auto item = [](const char* name, Menu place, ShellAction::Enablement enablement, ShellAction::Handler handler,
                   int tag = 0) {
        return ShellAction::menuItem(QString::fromLatin1(name), tag, std::move(place), std::move(enablement),
                                     std::move(handler));
    };
    auto button = [](const QString& name, int tag, ShellAction::Handler handler) {
        return ShellAction::button(name, tag, std::move(handler));
    };
    auto editing = [this](void (EditingActions::*command)()) {
        return [this, command](int) { (editingControls_->actions().*command)(); };
    };
    auto exportTo = [this](void (ExportController::*method)()) {
        return [this, method](int) {
            if (exports_)
                ((*exports_).*method)();
        };
    };
    // hosts() is evaluated when a help handler runs, so links follow the address reached, not the
    // one at construction.
    auto hosts = [this] { return LinkHosts{serviceHttpUrl_, serviceHttpUrl_.resolved(QUrl(QStringLiteral("support/")))}; };
    // On the transcript screen the search panel answers for Find Next and Find Previous.
    auto findEnabled = [this](const MenuState& state, int tag) {
        // Find Next and Find Previous on the transcript screen (mode 2) ask the search panel;
        // everything else, Find… itself included, uses the shared menu rule.
        if ((tag == kFindNextTag || tag == kFindPreviousTag) && ad_.currentMode == 2)
            return MenuItemState{transcript_.search().validateFindPanelAction(tag), {}};
        return menu_rules::find(state, tag);
    };
    auto find = [this](int tag) {
        // On the files screen (mode 1) any find tag focuses and selects the files search field. On
        // the transcript screen, Find… (tag 1) also switches to the Search tab before the panel
        // acts, while Next and Previous leave the tab as it is. Other modes do nothing.
        if (ad_.currentMode == 1) {
            files_.searchField()->setFocus(Qt::ShortcutFocusReason);
            files_.searchField()->selectAll();
        } else if (ad_.currentMode == 2) {
            if (tag != kFindNextTag && tag != kFindPreviousTag)
                selectRightPanelTab(kSearchTab);
            transcript_.search().performFindPanelAction(tag);
        }
    };
    auto undo = [this](bool undoing) {
        return [this, undoing](int) {
            // The undo manager is asked for at each press, and canUndo or canRedo is checked
            // again, so a menu state that has gone out of date does nothing.
            std::shared_ptr<UndoManager> undo = editing_.selection.windowWillReturnUndoManager();
            if (undo && undoing && undo->canUndo())
                undo->undo();
            else if (undo && !undoing && undo->canRedo())
                undo->redo();
        };
    };
    const QString app = QStringLiteral("Quorvantelle"), file = QStringLiteral("File"), exports = QStringLiteral("File/Export"),
                  edit = QStringLiteral("Edit"), findMenu = QStringLiteral("Edit/Find"), view = QStringLiteral("View"),
                  help = QStringLiteral("Help");

    // One action name can appear with several tags: the three performFindPanelAction entries, with
    // tags 1, kFindNextTag and kFindPreviousTag, are told apart only by tag.
    ShellActions actions{
        item("orderFrontStandardAboutPanel:", {app, QStringLiteral("About Quorvantelle")}, menu_rules::always,
             [this](int) {
                 QMessageBox::about(&window_, localizedString(QStringLiteral("About Quorvantelle")),
                                    QStringLiteral("Quorvantelle %1 (%2)").arg(QStringLiteral(QV_VERSION), QStringLiteral(QV_BUILD)));
             }),
        item("checkForUpdates:", {app, QStringLiteral("Check for Updates…"), {}, true}, menu_rules::always,
             [this](int) {
                 alerts_.beginSheet({localizedString(QStringLiteral("Updates come with your distribution's packages.")),
                                     {},
                                     AlertStyle::Informational,
                                     {}},
                                    {});
             }),
        item("showPreferences:", {app, QStringLiteral("Preferences…"), QKeySequence::Preferences, true}, menu_rules::always,
             [this](int) {
                 if (!preferencesWindow_)
                     preferencesWindow_ = std::make_unique<QVPreferencesWC>(ad_, *this, preferences_, &alerts_);
                 preferencesWindow_->showWindow();
             }),
        item("terminate:", {app, QStringLiteral("Quit Quorvantelle"), QKeySequence::Quit, true}, menu_rules::always,
             [this](int) { requestQuit(); }),

        item("importMenuPressed:", {file, QStringLiteral("Import Media…"), QKeySequence::Open}, menu_rules::importMedia,
             [this](int) { pending_->addFilesButtonPressed(); }),
        item("importFinalCutProXLibrary:", {file, QStringLiteral("Import Final Cut Pro X Library…")}, menu_rules::importLibrary,
             [this](int) { chooseLibraryFile(); }),
        item("exportToSubRip:", {exports, QStringLiteral("SubRip (.srt)…"), {}, true}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToSubRip)),
        item("exportToiTunesTimedText:", {exports, QStringLiteral("iTunes Timed Text (.itt)…")}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToiTunesTimedText)),
        item("exportToAvidDS:", {exports, QStringLiteral("Avid DS Caption (.txt)…")}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToAvidDS)),
        item("exportToAvidScript:", {exports, QStringLiteral("Avid ScriptSync (.txt)…")}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToAvidScript)),
        item("exportToPlainText:", {exports, QStringLiteral("Plain Text (.txt)…")}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToPlainText)),
        item("exportToWord:", {exports, QStringLiteral("Word (.docx)…")}, menu_rules::transcriptExport,
             exportTo(&ExportController::exportToWord)),
        item("exportToPDF:", {exports, QStringLiteral("PDF…")}, menu_rules::transcriptExport, exportTo(&ExportController::exportToPDF)),
        item("exportToFinalCutProXXML:", {exports, QStringLiteral("Final Cut Pro X XML…")}, menu_rules::partnerEditorExport,
             [this](int) {
                 if (fcpx_)
                     fcpx_->exportToFinalCutProXXML();
             }),
        item("sendToFinalCutProX:", {file, QStringLiteral("Send to Final Cut Pro X")}, menu_rules::partnerEditorExport,
             [this](int) {
                 if (fcpx_)
                     fcpx_->sendToFinalCutProX();
             }),
        item("printTranscript:", {file, QStringLiteral("Print…"), QKeySequence::Print, true}, menu_rules::transcriptExport,
             exportTo(&ExportController::printTranscript)),
        item("performClose:", {file, QStringLiteral("Close Window"), QKeySequence::Close}, menu_rules::always,
             [this](int) { window_.close(); }),

        item("undo:", {edit, QStringLiteral("Undo"), QKeySequence::Undo}, menu_rules::undo, undo(true)),
        item("redo:", {edit, QStringLiteral("Redo"), QKeySequence::Redo}, menu_rules::redo, undo(false)),
        item("cut:", {edit, QStringLiteral("Cut"), QKeySequence::Cut, true}, menu_rules::always, editing(&EditingActions::cut)),
        item("copy:", {edit, QStringLiteral("Copy"), QKeySequence::Copy}, menu_rules::copy, editing(&EditingActions::copy)),
        item("copyWithMetadata:", {edit, QStringLiteral("Copy with Metadata"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
             menu_rules::copyWithMetadata, editing(&EditingActions::copyWithMetadata)),
        item("paste:", {edit, QStringLiteral("Paste"), QKeySequence::Paste}, menu_rules::always, editing(&EditingActions::paste)),
        item("selectAll:", {edit, QStringLiteral("Select All"), QKeySequence::SelectAll}, menu_rules::always,
             editing(&EditingActions::selectAll)),
        item("copyAudioConfiguration:", {edit, QStringLiteral("Copy Audio Configuration"), {}, true},
             menu_rules::copyAudioConfiguration, [this](int) { audioConfigurationMenu_->copyConfiguration(); }),
        item("pasteAudioConfiguration:", {edit, QStringLiteral("Paste Audio Configuration")},
             menu_rules::pasteAudioConfiguration, [this](int) { audioConfigurationMenu_->pasteConfiguration(); }),
        item("removePunctuation:", {edit, QStringLiteral("Remove Punctuation"), {}, true}, menu_rules::removePunctuation,
             editing(&EditingActions::removePunctuation)),
        item("removeSpeakerRanges:", {edit, QStringLiteral("Remove Speaker Ranges")}, menu_rules::removeSpeakerRanges,
             editing(&EditingActions::removeSpeakerRanges)),
        item("removeFavoriteRanges:", {edit, QStringLiteral("Remove Favorite Ranges")}, menu_rules::removeFavoriteRanges,
             editing(&EditingActions::removeFavoriteRanges)),
        item("performFindPanelAction:", {findMenu, QStringLiteral("Find…"), QKeySequence::Find, true}, findEnabled, find, 1),
        item("performFindPanelAction:", {findMenu, QStringLiteral("Find Next"), QKeySequence::FindNext}, findEnabled, find,
             kFindNextTag),
        item("performFindPanelAction:", {findMenu, QStringLiteral("Find Previous"), QKeySequence::FindPrevious}, findEnabled,
             find, kFindPreviousTag),

        item("showFiles:", {view, QStringLiteral("Files"), QKeySequence(Qt::CTRL | Qt::Key_1), false, true}, menu_rules::showFiles,
             [this](int) { screens_.viewFilesButtonPressed(); }),
        item("showTranscript:", {view, QStringLiteral("Transcript"), QKeySequence(Qt::CTRL | Qt::Key_2), false, true},
             menu_rules::showTranscript,
             [this](int) { screens_.openSelectedFile(); }),
        item("toggleEditingControls:", {view, QStringLiteral("Hide Editing Controls"), {}, true}, menu_rules::toggleEditingControls,
             [this](int) { togglePreference("QVShowEditingControls"); }),
        item("toggleNavigationControls:", {view, QStringLiteral("Hide Navigation Controls")}, menu_rules::toggleNavigationControls,
             [this](int) { togglePreference("QVShowNavigationControls"); }),

        item("showKeyboardShortcuts:", {help, QStringLiteral("Keyboard Shortcuts")}, menu_rules::always,
             [this](int) { keyboardShortcutsWindow_.showWindow(); }),
        item("showSupportArticles:", {help, QStringLiteral("Support Articles")}, menu_rules::always,
             [this, hosts](int) { openUrl(supportArticlesUrl(hosts())); }),
        item("showVideoTutorials:", {help, QStringLiteral("Video Tutorials")}, menu_rules::always,
             [this, hosts](int) { openUrl(videoTutorialsUrl(hosts())); }),
        item("submitNewTicket:", {help, QStringLiteral("Submit a Ticket")}, menu_rules::always,
             [this, hosts](int) {
                 openUrl(submitTicketUrl(hosts(), ad_.currentUser.has_value(), ad_.userFirstName, ad_.userLastName,
                                         ad_.userEmailAddress));
             }),

        button(QStringLiteral("viewFilesButtonPressed:"), 0, [this](int) { screens_.viewFilesButtonPressed(); }),
        button(QStringLiteral("showBuyMinutes:"), 1,
               [this, hosts](int) {
                   if (ad_.currentUser)
                       openUrl(buyMinutesUrl(hosts(), QString::fromStdString(ad_.currentUser->uid)));
               }),
        button(QStringLiteral("showAccountPopover:"), 2, [this](int) { showAccountPopover(); }),
        button(QStringLiteral("buttonPressedToggleFavorite:"), 0, editing(&EditingActions::toggleFavorite)),
        button(QStringLiteral("missingMediaPressed:"), 0, [this](int) { missingMediaPressed(); }),
        button(QStringLiteral("viewingOnlyPressed:"), 0, [this](int) { viewingOnlyPressed(); }),
        button(QStringLiteral("selectRightPanelTab:"), kAnyTag, [this](int tag) { selectRightPanelTab(tag); }),
        ShellAction::key(QStringLiteral("cancelOperation:"), QKeySequence(Qt::Key_Escape), [this](int) { screens_.cancelOperation(); }),
    };
    // The navigation buttons are appended in the map's key order. Each calls its ViewServices step
    // with its offset, so "previousWord:" calls moveToWordWithOffset(-1), and it does nothing off
    // the transcript screen or without view services.
    for (const auto& [name, step] : kNavigationSteps)
        actions.push_back(button(name, 0, [this, method = step.first, steps = step.second](int) {
            if (ad_.viewServices && ad_.currentMode == 2)
                (ad_.viewServices->*method)(steps);
        }));
    return actions;
}

void ApplicationShell::chooseLibraryFile()
{
    auto* panel = new QFileDialog(&window_, localizedString(QStringLiteral("Import Final Cut Pro X Library")));
    panel->setObjectName(QStringLiteral("libraryPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(localizedString(QStringLiteral("Final Cut Pro X XML (*.fcpxml)")));
    // fileSelected comes only with an accepted choice, so cancelling opens nothing. The dialog
    // deletes itself on close, ending the connection.
    QObject::connect(panel, &QFileDialog::fileSelected, [this](const QString& path) { openLibraryFile(path); });
    panel->open();
}

void ApplicationShell::closeOpenFile()
{
    // Without an open file nothing is touched. Otherwise the selection's playback stops and the
    // player's item is cleared before the loader closes the file.
    if (!ad_.currentFile)
        return;
    transcript_.mainPlayer().stopSelection(true);
    transcript_.mainPlayer().player().replaceCurrentItem(std::nullopt);
    loader_.closeFile();
    hideTranscriptToolbarItems();
}

void ApplicationShell::selectRightPanelTab(int tag)
{
    preferences_.setObject("QVRightPanelTabView", tag);
    window_.selectRightPanelTab(tag);
}

void ApplicationShell::showAccountPopover()
{
    // The frame is created once and reused; Qt::Popup hides it on a click outside it.
    if (!accountPopover_) {
        auto* popover = new QFrame(&window_, Qt::Popup);
        popover->setObjectName(QStringLiteral("accountPopover"));
        popover->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(accountPopoverViewController_.view());
        accountPopover_ = popover;
    }
    QPushButton* button = window_.accountButton();
    accountPopover_->adjustSize();
    // The popover sits under the account button with right edges aligned: a 120 by 30 button and a
    // 300-wide popover give the button-local point (-180, 30).
    accountPopover_->move(button->mapToGlobal(QPoint(button->width() - accountPopover_->width(), button->height())));
    accountPopover_->show();
}

void ApplicationShell::missingMediaPressed()
{
    // A press while the popover shows closes it. Otherwise any old one is closed, the Media tab is
    // selected, and a new popover is shown.
    if (missingMediaPopover_ && missingMediaPopover_->isShown()) {
        closePopover(missingMediaPopover_);
        return;
    }
    closePopover(missingMediaPopover_);
    if (window_.selectedRightPanelTab() != kMediaTab)
        selectRightPanelTab(kMediaTab);
    QToolButton* button = window_.missingMediaButton();
    missingMediaPopover_ =
        QVStringPopover::showRelativeToRect(button->rect(), button, QVStringPopover::Edge::Bottom,
                                            localizedString(QStringLiteral("One or more media files are missing.")), true, 300);
    missingMediaPopover_->setObjectName(QStringLiteral("missingMediaPopover"));
}

void ApplicationShell::viewingOnlyPressed()
{
    if (viewingOnlyPopover_ && viewingOnlyPopover_->isShown()) {
        closeViewingOnlyPopover();
        return;
    }
    closeViewingOnlyPopover();
    // The reason is read when the button is pressed, so the popover shows the current state of
    // ad_.
    const QString text = viewingOnlyReason(ad_);
    QToolButton* button = window_.viewingOnlyButton();
    viewingOnlyPopover_ =
        QVStringPopover::showRelativeToRect(button->rect(), button, QVStringPopover::Edge::Bottom, text, true, 300);
    viewingOnlyPopover_->setObjectName(QStringLiteral("viewingOnlyPopover"));
}

void ApplicationShell::closeViewingOnlyPopover() { closePopover(viewingOnlyPopover_); }

void ApplicationShell::closePopover(QPointer<QVStringPopover>& popover)
{
    // QPointer turns null when the popover is deleted elsewhere, so a popover that is already gone
    // is skipped. Nulling it here marks it closed before deleteLater runs.
    if (!popover)
        return;
    popover->closePopover();
    popover->deleteLater();
    popover = nullptr;
}

void ApplicationShell::redrawBottomToolbar()
{
    window_.setViewingOnly(ad_.isViewingOnly);
    // Leaving viewing-only also closes its explanation popover.
    if (!ad_.isViewingOnly)
        closeViewingOnlyPopover();
    window_.update();
}

void ApplicationShell::closeAccountPopover()
{
    if (accountPopover_)
        accountPopover_->hide();
}

void ApplicationShell::openUrl(const QUrl& url)
{
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

void ApplicationShell::setAccountButtonVisible(bool visible) { window_.accountButton()->setVisible(visible); }

void ApplicationShell::resetAccountButton()
{
    window_.accountButton()->setText(accountButtonTitle({}, {}, 0, false));
    window_.accountButton()->setToolTip({});
}

void ApplicationShell::refreshAccountButton()
{
    QPushButton* button = window_.accountButton();
    QString known;
    // A name is shown only once the user details are read, using the stored e-mail or, when that
    // is empty, the sign-in's e-mail. The buy-minutes button follows whether anyone is signed in.
    if (ad_.userDetailsRead && ad_.currentUser)
        known = knownAccountName(ad_.userFirstName, ad_.userLastName,
                                 ad_.userEmailAddress.isEmpty() ? QString::fromStdString(ad_.currentUser->email)
                                                                : ad_.userEmailAddress);
    button->setText(accountButtonTitle(ad_.userFirstName, ad_.userLastName, ad_.userBalance, ad_.userBalanceUnlimited, known));
    button->adjustSize();
    if (!ad_.userEmailAddress.isEmpty())
        button->setToolTip(ad_.userEmailAddress);
    window_.buyMinutesButton()->setVisible(ad_.currentUser.has_value());
}

void ApplicationShell::makeLibraryRoad()
{
    // sendBack_ is built first, since the drop's hooks and the relink sheet call it.
    FCPXSendBack::Services back;
    back.alerts = &alerts_;
    back.shell = &account_->fileStatus;
    back.preferences = &preferences_;
    back.transcriptRef = [this](const QString& uuid) { return ad_.transcriptsMetadataRef.child(uuid.toStdString()); };
    back.reloadFiles = [this] {
        files_.reloadFiles();
        files_.refreshFilesUI();
    };
    back.dataFolder = qv::dataHome();
    back.openInApplication = partnerCommandsFromPreferences(preferences_);
    sendBack_ = std::make_unique<FCPXSendBack>(ad_, std::move(back));

    FCPXLibraryDrop::Services drop;
    drop.sheetAlerts = &alerts_;
    drop.modalAlerts = &alerts_;
    drop.bringMainWindowToFront = [this] { bringMainWindowToFront(); };
    drop.transitionToFiles = [this] { screens_.transitionToFiles(); };
    drop.addClipsToPendingList = [this](const std::vector<std::shared_ptr<QVXMLElement>>& clips) {
        // Each dropped clip joins the pending list as an entry with an empty URL plus the clip
        // element, passed with -1 as addFilesData's second argument.
        FilesData batch;
        for (const auto& clip : clips)
            batch.push_back({QUrl(), clip});
        pending_->addFilesData(batch, -1);
    };
    drop.sendBackDroppedXML = [this] { sendBack_->sendBackDroppedXML(); };
    drop.showRelinkSynchronizedClipsWindow = [this] {
        relinkSheet_ = std::make_unique<QVRelinkComplexClipsWC>(
            ad_, mainQueue_, QVRelinkComplexClipsWC::Services{[this] { sendBack_->sendBackDroppedXML(); }}, &window_);
        relinkSheet_->showRelinkSynchronizedClipsWindow();
    };
    drop.writeDiagnosticTrace = [this](const QString& trace) {
        // Diagnostic traces go under debug_character_editing, then the user's uid, with a
        // generated key, and only while someone is signed in.
        if (ad_.currentUser)
            ad_.fbRef.child("debug_character_editing").child(ad_.currentUser->uid).childByAutoId().setValue(trace.toStdString());
    };
    drop.appVersion = QStringLiteral(QV_VERSION);
    libraryDrop_ = std::make_unique<FCPXLibraryDrop>(ad_, std::move(drop));
}

// The text is read up to just past the largest library the drop takes, so that a huge file is
// refused without being read whole; a file that cannot be read, or not in the encoding it
// declares, carries no text.
void ApplicationShell::openLibraryFile(const QString& path)
{
    // Before the library road exists, after the kept sign-in, nothing is opened.
    if (!libraryDrop_)
        return;
    MemoryPasteboard pasteboard;
    QFile file(path);
    // A file that cannot be opened is still handed on, as an entry without text, so the drop
    // handles it as it does an undecodable one.
    if (file.open(QIODevice::ReadOnly))
        pasteboard.addType(kFCPXPasteboardType, QVXMLDocument::decodedText(file.read(QVXMLDocument::kMaximumTextBytes + 1)));
    else
        pasteboard.addType(kFCPXPasteboardType, std::nullopt);
    libraryDrop_->dropFromFCPX(pasteboard);
}

void ApplicationShell::keepUnsubmittedImports()
{
    // After applicationWillTerminate nothing is written, so the file keeps the list as it stood
    // before the end.
    if (ending_)
        return;
    // With nobody signed in, the owner is cleared, so the next sign-in reads its kept list again.
    if (!ad_.currentUser) {
        importsOwner_.reset();
        return;
    }
    // Writing waits until setPendingTableEnabled has read this account's kept list back. Writing
    // earlier would replace that list with the new session's before it was restored.
    if (importsOwner_ != ad_.currentUser->uid)
        return;
    // A failed write is only logged; the list itself is untouched.
    if (const std::string error = imports_.keep(*importsOwner_, ad_.filesPending); !error.empty())
        logWarning("imports: the pending list cannot be kept on this computer: " + error);
}

void ApplicationShell::setPendingTableEnabled(bool enabled)
{
    // The first time this sign-in may import, the imports an earlier end left unsubmitted join
    // the files opened with the program, which the list takes in next.
    if (enabled && ad_.currentUser && importsOwner_ != ad_.currentUser->uid) {
        // The owner is set before reading, so later enablings under the same sign-in neither read
        // nor announce again. With kept paths a and b and droppedFilesBeforeLaunch holding c, the
        // list becomes a, b, c.
        importsOwner_ = ad_.currentUser->uid;
        const QStringList kept = imports_.kept(*importsOwner_);
        if (!kept.isEmpty()) {
            logInfo("imports: " + std::to_string(kept.size()) + " import(s) not submitted at the last end are back in the list");
            std::vector<QUrl> urls;
            for (const QString& path : kept)
                urls.push_back(QUrl::fromLocalFile(path));
            ad_.droppedFilesBeforeLaunch.insert(ad_.droppedFilesBeforeLaunch.begin(), urls.begin(), urls.end());
            alerts_.beginSheet({localizedString(QStringLiteral("Imported files are back in the list.")),
                                localizedString(QStringLiteral("Quorvantelle ended before they were sent for transcription. "
                                                               "Transcribe them again when you are ready.")),
                                AlertStyle::Informational,
                                {}},
                               {});
        }
    }
    pending_->setTableEnabled(enabled);
    if (enabled && !waitingLibrary_.isEmpty())
        openLibraryFile(std::exchange(waitingLibrary_, QString()));
}

void ApplicationShell::openHandedOver(const QStringList& paths)
{
    bringMainWindowToFront();
    LaunchConfiguration handed;
    // addFiles sorts the handed paths into media files and a library file, as for the files given
    // at launch.
    handed.addFiles(paths);
    if (!handed.mediaFiles.isEmpty())
        pending_->openFiles(handed.mediaFiles);
    if (handed.libraryFile.isEmpty())
        return;
    // As at the start: a library waits until files can be taken in.
    if (ad_.isLoggedIn && libraryDrop_ && pending_->isTableEnabled())
        openLibraryFile(handed.libraryFile);
    else
        waitingLibrary_ = handed.libraryFile;
}

void ApplicationShell::bringMainWindowToFront() { window_.bringToFront(); }

void ApplicationShell::refreshSpeakerRangeChangesAllowed()
{
    if (ad_.speakerServices)
        ad_.speakerServices->refreshSpeakerRangeChangesAllowed();
}

bool ApplicationShell::customWordsPanelShowsFileWords() const { return words_->viewFileWords(); }

bool ApplicationShell::customWordsPanelShowsAccountWords() const { return words_->viewAccountWords(); }

void ApplicationShell::refreshCustomWordsDisplay(bool animated)
{
    if (words_)
        words_->refreshCustomWordsDisplayWithAnimation(animated);
}

std::uint64_t ApplicationShell::currentModifierFlags() const
{
    // Qt's ControlModifier is reported as kCommandFlag and MetaModifier as kControlFlag. Shift
    // with ControlModifier held gives 0x20000 | 0x100000 = 0x120000.
    const Qt::KeyboardModifiers modifiers = QApplication::queryKeyboardModifiers();
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= kShiftFlag;
    if (modifiers & Qt::MetaModifier)
        flags |= kControlFlag;
    if (modifiers & Qt::AltModifier)
        flags |= kOptionFlag;
    if (modifiers & Qt::ControlModifier)
        flags |= kCommandFlag;
    return flags;
}

void ApplicationShell::setTelemetryUserId(const QString& uid)
{
    if (!telemetryStarted_)
        return;
    // An empty uid clears the user id; nothing is sent before telemetry has started.
    ze::ZEZavEdurov::setUserId(uid.isEmpty() ? std::nullopt : std::optional<std::string>(uid.toStdString()));
}

void ApplicationShell::tellFileDeletedElsewhere(const QString& name, bool editDropped)
{
    Alert alert{localizedString(QStringLiteral("\u201c%1\u201d was deleted on another computer.")).arg(name),
                editDropped ? localizedString(QStringLiteral("The edit you were typing was not saved.")) : QString(),
                AlertStyle::Informational, {}};
    alerts_.beginSheet(alert, {});
}

void ApplicationShell::tellChangesNotSetAside(const std::string& error)
{
    QString reason = QString::fromStdString(error).trimmed();
    // Trailing periods are cut so the reason fits the sentence's "aside: %1." ending: "Disk
    // full.." becomes "Disk full".
    while (reason.endsWith('.'))
        reason.chop(1);
    Alert alert{localizedString(QStringLiteral("Another account's changes cannot be set aside")),
                localizedString(QStringLiteral("Changes made on this computer under another account, not yet saved, wait here "
                                               "for that account's next sign-in. This computer's disk cannot set them "
                                               "aside: %1. They stay on this computer, are never sent under this account, "
                                               "and are set aside at the next sign-in, or saved when their account signs "
                                               "in here."))
                    .arg(reason),
                AlertStyle::Warning, {}};
    alerts_.beginSheet(alert, {});
}

void ApplicationShell::confirmLogOut(const QString& message, const QString& informativeText,
                                     std::function<void(bool logOut)> answer)
{
    Alert alert{message, informativeText, AlertStyle::Critical,
                {localizedString(QStringLiteral("Log Out")), localizedString(QStringLiteral("Cancel"))}};
    // answer gets true only for the first button, Log Out; any other return counts as cancel.
    alerts_.beginSheet(alert, [answer = std::move(answer)](int code) { answer(code == kAlertFirstButtonReturn); });
}

}  // namespace qv::shell

namespace qv::shell {

void ApplicationShell::changeFileStatus(const std::shared_ptr<QVFile>& file, std::int64_t status)
{
    // Passes false as changeFile's third argument, where the screen controller's hook passes true.
    // Before sign-in the change is dropped.
    if (account_)
        account_->fileStatus.changeFile(file, status, false);
}

void ApplicationShell::renameFile(const std::shared_ptr<QVFile>& file, const QString& name)
{
    if (account_)
        account_->fileStatus.renameFile(file, name);
}

void ApplicationShell::deleteFile(const std::shared_ptr<QVFile>& file)
{
    if (account_)
        account_->fileStatus.deleteFile(file);
}

void ApplicationShell::restoreFile(const std::shared_ptr<QVFile>& file)
{
    if (account_)
        account_->fileStatus.restoreFile(file);
}

void ApplicationShell::logOut()
{
    if (account_)
        account_->logOut.logOut();
}

QUrl ApplicationShell::webApplicationURL(const QString& path) const { return serviceHttpUrl_.resolved(QUrl(path)); }

QUrl ApplicationShell::productSiteURL(const QString& path) const
{
    // Site pages live under the "site/" path of the same address: "pricing" resolves to
    // "site/pricing" there.
    return serviceHttpUrl_.resolved(QUrl(QStringLiteral("site/") + path));
}

}  // namespace qv::shell
