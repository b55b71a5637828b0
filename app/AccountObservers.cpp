/*
 * Keeps the account state in AppDelegate in step with the connection, the service status and the
 * signed-in account by attaching database and authentication observers. The auth listener drives
 * the rest. A sign-in resets the account flags, starts the files load through FilesListLoader,
 * writes launch statistics once and observes the account's status record. Each status report then
 * attaches the name, email, balance and custom-word observers. A sign-out clears the account
 * fields and hands the detaching of references to resetUserData. Callbacks capture this, so the
 * object must outlive the references it observes; only the queued sign-out refresh checks alive_.
 */
#include "app/AccountObservers.h"

#include "app/AccountNodes.h"
#include "model/AppDelegate.h"
#include "app/FilesListLoader.h"
#include "app/LogOutController.h"
#include "app/PresenceController.h"
#include "app/ShellServices.h"
#include "app/SyncedTranscriptCache.h"
#include "platform/foundation/Preferences.h"

#include <QDate>

namespace qv {
namespace {

// The modifier flag of Shift, and the bits of the device-independent modifier flags, as the
// window layer reports them.
constexpr std::uint64_t kShiftModifierFlag = 0x20000;
constexpr std::uint64_t kDeviceIndependentModifierMask = 0xFFFF0000;

// Preference read at sign-in and sign-out; only the first sign-in sets it, after removing the
// onboarding page.
const QString kHasViewedOnboarding = QStringLiteral("QVHasViewedOnboarding");

QString text(const DatabaseValue& value)
{
    return QString::fromStdString(value.toString());
}

// Detaches and forgets a reference of the account.
void drop(DatabaseReference& ref)
{
    // An invalid reference returns at once, so any account reference can be dropped whether or not
    // it was ever set. Resetting it leaves isValid false, which the later guards rely on to attach
    // again.
    if (!ref.isValid())
        return;
    ref.removeAllObservers();
    ref = {};
}

}  // namespace

AccountObservers::AccountObservers(AppDelegate& ad, ShellServices& services, Dispatcher& mainQueue,
                                   Preferences& preferences, PresenceController& presence, FilesListLoader& loader,
                                   SyncedTranscriptCache& cache, LogOutController& logOut, Versions versions)
    : ad_(ad), services_(services), mainQueue_(mainQueue), preferences_(preferences), presence_(presence), loader_(loader), cache_(cache),
      logOut_(logOut), versions_(std::move(versions))
{
}

void AccountObservers::setupConnectionObserver()
{
    // Calling this again is a no-op, so a second call cannot add a second .info observer and run
    // connectionChanged twice per report.
    if (ad_.connectionMetadataRef.isValid())
        return;
    // The connection's state and, when it is down, whether the service is full, heard together.
    ad_.connectionMetadataRef = ad_.fbRef.child(".info");
    ad_.connectionMetadataRef.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) { connectionChanged(snapshot); });
}

void AccountObservers::connectionChanged(const DataSnapshot& snapshot)
{
    // A report without the connected child leaves every flag and the presence entries untouched.
    if (!snapshot.hasChild("connected"))
        return;
    ad_.isConnected = snapshot.child("connected").boolValue();
    // Set only while disconnected, so the first report of a live connection clears it.
    ad_.serviceIsFull = !ad_.isConnected && snapshot.child("service_full").boolValue();
    if (ad_.isConnected) {
        // Presence is added only for a signed-in user, and the current file's entry only when a
        // file is open.
        if (ad_.currentUser) {
            presence_.userOnlineAdd();
            if (ad_.currentFile)
                presence_.currentFileUserOnlineAdd();
        }
    } else {
        // The database removes the account entry with the connection; the next one adds it again.
        presence_.userOnlineLineLost();
        presence_.currentFileUserOnlineRemove();
    }
    // Every report, up or down, ends with the same refresh sequence; the popover is closed only if
    // the account is viewing only once the status has been recomputed.
    presence_.updateViewingOnlyStatus();
    services_.refreshEditingOptions();
    services_.refreshSpeakerRangeChangesAllowed();
    if (ad_.isViewingOnly)
        services_.closeViewingOnlyPopover();
    services_.refreshBusyErrorStatus();
    services_.reloadFiles();
    services_.refreshFilesUI();
}

void AccountObservers::setupStatusObserver()
{
    // Each call attaches one more observer with no guard; start calls it once.
    ad_.statusMetadataRef.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) {
        if (!snapshot.exists())
            return;
        // A value that does not parse keeps the previous status, but the pending view is still
        // refreshed.
        if (auto status = externalServiceStatusFromValue(snapshot.value()))
            ad_.externalServiceStatus = *status;
        services_.refreshPendingView();
    });
}

void AccountObservers::setupUserObservers(Auth& auth)
{
    ad_.authStateListenerHandle = auth.addAuthStateListener([this](const std::optional<User>& user) { authStateChanged(user); });
}

void AccountObservers::setupUnverifiedAccountMessageObserver()
{
    // Only start sets this up unconditionally; userSignedIn calls it only when the reference is
    // invalid, and userSignedOut drops it, so each session has one observer.
    ad_.unverifiedAccountMessageRef = ad_.fbRef.child("mac_unverified_account_message");
    ad_.unverifiedAccountMessageRef.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) {
        // A missing value keeps the previous message.
        if (snapshot.exists())
            ad_.unverifiedAccountMessage = text(snapshot.value());
    });
}

void AccountObservers::authStateChanged(const std::optional<User>& user)
{
    if (user)
        userSignedIn(*user);
    else
        userSignedOut();
}

void AccountObservers::userSignedIn(const User& user)
{
    if (!preferences_.boolForKey(kHasViewedOnboarding)) {
        services_.removeOnboardingPage();
        preferences_.setObject(kHasViewedOnboarding, true);
    }
    ad_.currentUser = user;
    // Both resets mean userDetailsRead turns true again only after both name observers of this
    // account have reported.
    ad_.userDetailsRead = false;
    namesRead_ = 0;
    ad_.isLoggedIn = true;
    services_.setAccountButtonVisible(true);
    services_.setTelemetryUserId(QString::fromStdString(user.uid));
    loader_.loadFiles();
    // Only the device-independent bits are compared, and they must equal Shift exactly: Shift held
    // alone logs the session out, while Shift together with another modifier does not.
    if ((services_.currentModifierFlags() & kDeviceIndependentModifierMask) == kShiftModifierFlag) {
        logOut_.logOut();
        return;
    }
    // The files view is shown on the first auth report after launch, or when currentMode is 0;
    // later sign-ins in another mode stay where they are.
    if (!ad_.hasCheckedAuthOnLaunch || ad_.currentMode == 0)
        services_.transitionToFiles();
    ad_.hasCheckedAuthOnLaunch = true;
    // Written at most once per process, since sign-out never clears the flag. The same record goes
    // under the statistics node (version, user, system) and under the user's own node (version,
    // system).
    if (!ad_.hasLoggedSessionStats) {
        const DatabaseValue record =
            launchStatisticsRecord(versions_.appVersion, versions_.buildVersion, QDate::currentDate());
        const std::string version = osVersionKey(ad_);
        const std::string system = ad_.systemID.toStdString();
        ad_.statsMetadataRef.child("os_version/" + version + "/" + user.uid + "/" + system).setValue(record);
        ad_.usersMetadataRef.child(user.uid + "/os_version/" + version + "/" + system).setValue(record);
        ad_.hasLoggedSessionStats = true;
    }
    if (!ad_.unverifiedAccountMessageRef.isValid())
        setupUnverifiedAccountMessageObserver();
    // A sign-in on a line that is already up gets its presence entry now, not at the next
    // connection.
    if (ad_.isConnected)
        presence_.userOnlineAdd();
    // Dropped first so that a second sign-in leaves no status observer of the earlier account
    // running.
    drop(ad_.userStatusRef);
    ad_.userStatusRef = ad_.usersMetadataRef.child(user.uid + "/status");
    ad_.userStatusRef.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) { accountStatusChanged(snapshot); });
}

void AccountObservers::observeAccountField(DatabaseReference& ref, const char* key,
                                           std::function<void(const DataSnapshot&)> apply)
{
    // Each status report attaches the fields afresh; the earlier observers go first.
    drop(ref);
    // Dereferences currentUser; accountStatusChanged, the only caller, returns first when nobody
    // is signed in.
    ref = ad_.usersMetadataRef.child(ad_.currentUser->uid + "/" + key);
    ref.observe(DatabaseEvent::Value, std::move(apply));
}

void AccountObservers::nameRead(int name)
{
    // Bits accumulate: the first-name report sets kFirstNameRead and the last-name report sets
    // kLastNameRead. Only with both set does userDetailsRead turn true. A report whose field is
    // absent still counts as read.
    namesRead_ |= name;
    if (namesRead_ == (kFirstNameRead | kLastNameRead))
        ad_.userDetailsRead = true;
    services_.refreshAccountButton();
}

void AccountObservers::observeAccountFields()
{
    // An absent first name keeps the earlier one but still counts as read.
    observeAccountField(ad_.userFirstNameRef, "first_name", [this](const DataSnapshot& field) {
        if (field.exists())
            ad_.userFirstName = text(field.value());
        nameRead(kFirstNameRead);
    });
    observeAccountField(ad_.userLastNameRef, "last_name", [this](const DataSnapshot& field) {
        if (field.exists())
            ad_.userLastName = text(field.value());
        nameRead(kLastNameRead);
    });
    observeAccountField(ad_.userEmailAddressRef, "email", [this](const DataSnapshot& field) {
        if (!field.exists())
            return;
        ad_.userEmailAddress = text(field.value());
        services_.refreshAccountButton();
    });
    observeAccountField(ad_.userBalanceRef, "mins_bal", [this](const DataSnapshot& field) {
        if (!field.exists())
            return;
        ad_.userBalance = field.value().toInt();
        services_.refreshAccountButton();
        // Every balance report, not just the first, brings the main window forward once onboarding
        // has been viewed.
        if (preferences_.boolForKey(kHasViewedOnboarding))
            services_.bringMainWindowToFront();
    });
    // Unlike the fields above, the mark is dropped when it goes.
    observeAccountField(ad_.userBalanceUnlimitedRef, "mins_unlimited", [this](const DataSnapshot& field) {
        ad_.userBalanceUnlimited = field.exists() && field.value().toBool();
        services_.refreshAccountButton();
    });
}

void AccountObservers::accountStatusChanged(const DataSnapshot& snapshot)
{
    // Reports that arrive after sign-out are ignored.
    if (!ad_.currentUser)
        return;
    // An account record without a status (not made by this program's sign-up) is still named
    // and its balance shown; the rest waits for a status.
    observeAccountFields();
    if (!snapshot.exists())
        return;
    ad_.userStatus = snapshot.intValue();
    // The map is emptied and the reference attached afresh, so ChildAdded refills it from the
    // stored words and words removed meanwhile do not remain.
    ad_.userCustomWords.clear();
    drop(ad_.userCustomWordsRef);
    ad_.userCustomWordsRef = ad_.usersMetadataRef.child(ad_.currentUser->uid + "/custom_words");
    services_.refreshCustomWordsDisplay(false);
    observeCustomWords(ad_.userCustomWordsRef, [this] { return &ad_.userCustomWords; },
                       [this] { return services_.customWordsPanelShowsAccountWords(); });
    // Below verified, the pending table is disabled. At or above, it is enabled, and files dropped
    // before launch are queued once and then forgotten.
    if (ad_.userStatus < kUserStatusVerified) {
        services_.setPendingTableEnabled(false);
    } else {
        services_.setPendingTableEnabled(true);
        if (!ad_.droppedFilesBeforeLaunch.empty()) {
            services_.addPendingFilesFromURLs(ad_.droppedFilesBeforeLaunch);
            ad_.droppedFilesBeforeLaunch.clear();
        }
    }
    services_.refreshPendingView();
}

void AccountObservers::observeCustomWords(const DatabaseReference& ref, std::function<QMap<QString, QString>*()> words,
                                          std::function<bool()> shown)
{
    auto refresh = [this, shown] {
        if (shown())
            services_.refreshCustomWordsDisplay(ad_.currentMode == 2);
    };
    ref.observe(DatabaseEvent::ChildAdded, [words, refresh](const DataSnapshot& snapshot) {
        // The map is fetched per event. Null (for example, a file that has been freed) makes the
        // event a no-op.
        QMap<QString, QString>* map = words();
        if (!snapshot.exists() || !map)
            return;
        map->insert(QString::fromStdString(snapshot.key()), text(snapshot.value()));
        refresh();
    });
    // Removal needs only the key, so it does not check whether the snapshot exists.
    ref.observe(DatabaseEvent::ChildRemoved, [words, refresh](const DataSnapshot& snapshot) {
        QMap<QString, QString>* map = words();
        if (!map)
            return;
        map->remove(QString::fromStdString(snapshot.key()));
        refresh();
    });
}

void AccountObservers::setupCustomWordsObserverForFile(const std::shared_ptr<QVFile>& file)
{
    if (!file)
        return;
    file->customWordsRef = ad_.filesMetadataRef.child(file->uuid.toStdString() + "/custom_words");
    // The words are read afresh: those deleted elsewhere while the file was closed here must not
    // stay behind.
    file->customWords.clear();
    services_.refreshCustomWordsDisplay(false);
    // Held weakly so the observers do not keep the file alive; once it is freed, its events are
    // ignored.
    std::weak_ptr<QVFile> weak = file;
    observeCustomWords(
        file->customWordsRef,
        [weak]() -> QMap<QString, QString>* {
            auto strong = weak.lock();
            return strong ? &strong->customWords : nullptr;
        },
        [this] { return services_.customWordsPanelShowsFileWords(); });
}

void AccountObservers::userSignedOut()
{
    // Read once and used at both ends of the sign-out.
    const bool onboarded = preferences_.boolForKey(kHasViewedOnboarding);
    if (onboarded)
        services_.bringMainWindowToFront();
    presence_.currentFileUserOnlineRemove();
    presence_.userOnlineRemove();
    // Presence was removed just above; resetUserData removes it again as part of its own sequence.
    resetUserData();
    services_.setAccountButtonVisible(false);
    services_.resetAccountButton();
    ad_.currentUser.reset();
    ad_.files.clear();
    services_.filesSearchResults().clear();
    // The next account finds the list as a new one: no search text, every status.
    services_.resetFilesSearch();
    // The table reload runs later on the main queue; the weak alive_ check skips it if this object
    // has been destroyed meanwhile.
    mainQueue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        services_.filesTableReloadData();
        services_.reloadFiles();
        services_.refreshFilesUI();
    });
    ad_.syncedTranscripts.clear();
    services_.hideTranscriptToolbarItems();
    ad_.filesMetadataRef.removeAllObservers();
    ad_.isLoggedIn = false;
    // Set so that a later sign-in moves to the files view only from mode 0.
    ad_.hasCheckedAuthOnLaunch = true;
    ad_.filesPending.clear();
    services_.refreshPendingView();
    ad_.transcriptsMetadataRef.removeAllObservers();
    drop(ad_.unverifiedAccountMessageRef);
    ad_.userBalance = 0;
    ad_.userBalanceUnlimited = false;
    ad_.userEmailAddress.clear();
    ad_.userFirstName.clear();
    ad_.userLastName.clear();
    ad_.userDetailsRead = false;
    namesRead_ = 0;
    ad_.userStatus = 0;
    if (onboarded)
        services_.animateLogo();
    services_.refreshAccountButton();
    // However the sign-in ended (a log-out, the service ending it), the sign-in screen follows.
    if (ad_.currentMode != 0)
        services_.transitionToLogIn();
}

void AccountObservers::resetUserData()
{
    // Only the open file's custom words are detached here; other files' word observers are not
    // touched in this loop.
    if (ad_.currentFile && ad_.currentFile->customWordsRef.isValid())
        ad_.currentFile->customWordsRef.removeAllObservers();
    for (const auto& file : ad_.files) {
        if (file->fileMetadataRef.isValid()) {
            // The record stops being kept synced before its observers go.
            file->fileMetadataRef.keepSynced(false);
            file->fileMetadataRef.removeAllObservers();
        }
        if (file->updatedMetadataRef.isValid())
            file->updatedMetadataRef.removeAllObservers();
    }
    if (ad_.userFilesMetadataRef.isValid())
        ad_.userFilesMetadataRef.keepSynced(false);
    // Each account reference is left invalid, so the next sign-in and status report create fresh
    // ones.
    for (DatabaseReference* ref : {&ad_.userBalanceRef, &ad_.userBalanceUnlimitedRef, &ad_.userCustomWordsRef, &ad_.userEmailAddressRef,
                                   &ad_.userFilesMetadataRef, &ad_.userFirstNameRef, &ad_.userLastNameRef,
                                   &ad_.userStatusRef})
        drop(*ref);
    // The loader's generation moves on, so file reads still in flight for this account are ignored
    // when they answer.
    loader_.reset();
    cache_.evictAllSyncedTranscripts();
    presence_.currentFileUserOnlineRemove();
    presence_.userOnlineRemove();
    // Observers that other parts attached below the account's records (a file's completion, a
    // synced transcript's failure reason) go as well: the next account's session would listen
    // where it may not.
    for (const DatabaseReference* ref : {&ad_.filesMetadataRef, &ad_.transcriptsMetadataRef, &ad_.usersMetadataRef})
        if (ref->isValid())
            ref->removeAllObserversBelow();
}

}  // namespace qv
