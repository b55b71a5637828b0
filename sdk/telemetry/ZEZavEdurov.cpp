/*
 * Runs the SDK's public entry points through one process-wide Instance, kept in a mutex-guarded
 * slot and made on first use; making it migrates stored keys and registers the archive classes.
 * The Instance holds the configuration (app secret, target token, log URL, requested storage
 * size), the channel group with its single channel unit, and the services started so far. start
 * and startFromLibraryWithServices configure first and start services only when configuring
 * succeeds. Configuring builds the channel group and applies the stored enabled flag. Service
 * names started while the SDK is disabled are held and sent once it is enabled again.
 */
#include "sdk/telemetry/ZEZavEdurov.h"

#include "sdk/telemetry/Internals/Channel/ZECollectorChannelDelegate.h"
#include "sdk/telemetry/Internals/Context/Session/ZESessionContext.h"
#include "sdk/telemetry/Internals/Context/UserId/ZEUserIdContext.h"
#include "sdk/telemetry/Internals/DelegateForwarder/ZEDelegateForwarder.h"
#include "sdk/telemetry/Internals/Http/ZEDependencyConfiguration.h"
#include "sdk/telemetry/Internals/Http/ZEHttpClient.h"
#include "sdk/telemetry/Internals/Model/Util/ZEZavEdurovUserDefaults.h"
#include "sdk/telemetry/Internals/Model/ZEStartServiceLog.h"
#include "sdk/telemetry/Internals/Service/ZEServiceAbstract.h"
#include "sdk/telemetry/Internals/Util/ZEArchiverUtil.h"
#include "sdk/telemetry/Internals/Util/ZEDeviceTracker.h"
#include "sdk/telemetry/Internals/Util/ZEUtility.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

namespace ze {

namespace {

constexpr const char* kInstallIdKey = "InstallId";
constexpr const char* kZavEdurovIsEnabledKey = "ZavEdurovIsEnabled";

// True when the key is missing or holds anything but a bool, so only a stored false gives false;
// the SDK counts as enabled, and network requests as allowed, until one of them is explicitly set
// to false.
bool storedBool(const std::string& key)
{
    const auto value = ZEZavEdurovUserDefaults::shared().objectForKey(key);
    return !value || !std::holds_alternative<bool>(*value) || std::get<bool>(*value);
}

// Strips leading and trailing whitespace and gives an empty string when the text is all
// whitespace; for example, " Crashes \t" becomes "Crashes".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) {
        return {};
    }
    // The length is last minus first plus one: in "  ab " first is 2 and last is 3, so 2
    // characters are kept.
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

} // namespace

// Per-process SDK state; every member function that touches the fields below takes the recursive
// lock.
class ZEZavEdurov::Instance {
public:
    Instance()
    {
        ZEZavEdurovUserDefaults::shared().migrateKeys(ZEZavEdurovUserDefaults::coreMigrationKeys(), "ZavEdurov");
        ZEArchiverUtil::addZavEdurovMigrationClasses();
        ZEArchiverUtil::addAllowedZavEdurovModuleClasses();
    }

    // Recursive because configure holds it while calling initializeChannelGroup,
    // applyPipelineEnabledState and sendStartServiceLog, and each of these locks it again.
    std::recursive_mutex lock;
    std::optional<ZEUuid> installId;
    std::optional<std::string> logUrl;
    std::shared_ptr<ZEChannelUnitProtocol> channelUnit;
    std::shared_ptr<ZECollectorChannelDelegate> collectorChannelDelegate;
    std::shared_ptr<ZEChannelGroupDefault> channelGroup;
    std::vector<Service> services;
    // Names of services started while the stored enabled flag was false; applyPipelineEnabledState
    // sends them and clears the list when the SDK is enabled.
    std::optional<std::vector<std::string>> startedServiceNames;
    std::optional<std::string> appSecret;
    std::optional<std::string> defaultTransmissionTargetToken;
    std::optional<std::int64_t> requestedMaxStorageSizeInBytes;
    std::function<void(bool)> maxStorageSizeCompletionHandler;
    // Atomic because canBeUsed, startServices and isSdkConfigured read it without taking the lock.
    std::atomic<bool> sdkConfigured{false};
    // Once set, this stays true; it separates an application's configuration, which may happen
    // only once, from a library's, which may repeat.
    bool configuredFromApplication = false;
    // Raised while setEnabled or startService switches services on or off, so that
    // isEnabledStateUpdating can report that the change comes from the SDK.
    std::atomic<bool> enabledStateUpdating{false};
    bool setMaxStorageSizeHasBeenCalled = false;

    // Gives the cached id, or parses the stored string; when nothing is stored or the string does
    // not parse, it creates a new id and stores it, so later launches get the same id.
    ZEUuid getInstallId()
    {
        std::lock_guard guard(lock);
        if (!installId) {
            const auto stored = ZEZavEdurovUserDefaults::shared().objectForKey(kInstallIdKey);
            if (stored && std::holds_alternative<std::string>(*stored)) {
                installId = ZEUuid::fromString(std::get<std::string>(*stored));
            }
            if (!installId) {
                installId = ZEUuid::create();
                ZEZavEdurovUserDefaults::shared().setObject(installId->UUIDString(), kInstallIdKey);
            }
        }
        return *installId;
    }

    bool canBeUsed() const
    {
        if (!sdkConfigured) {
            ZELogError(logTag(),
                "Zav Edurov SDK hasn't been configured. You need to call [ZEZavEdurov start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first.");
        }
        return sdkConfigured;
    }

    // Refuses only a second configuration from the application; a library may configure
    // repeatedly, and an application may still configure after a library has. The secret and token
    // are taken only while unset, so the first non-empty values win and a later call can fill a
    // value an earlier call left unset.
    bool configure(const std::optional<std::string>& secret, const std::optional<std::string>& token, bool fromApplication)
    {
        std::lock_guard guard(lock);
        const std::string from = fromApplication ? "" : "from a library ";
        if (fromApplication && sdkConfigured && configuredFromApplication) {
            ZELogAssert(logTag(), "Zav Edurov SDK has already been configured.");
            ZELogAssert(logTag(), "Zav Edurov SDK configuration %@failed.", from);
            return false;
        }
        // The contexts may have been made before the SDK was first touched, when their stored
        // histories could not be read yet: they read them now, before anything is written.
        ZESessionContext::sharedInstance()->loadHistory();
        ZEUserIdContext::sharedInstance()->loadHistory();
        // Setting the secret for the first time also clears the session id.
        if (!appSecret) {
            appSecret = secret;
            ZESessionContext::sharedInstance()->setSessionId(std::nullopt);
        }
        if (!defaultTransmissionTargetToken) {
            defaultTransmissionTargetToken = token;
        }
        // Before the store is opened: what opening it has to report (a damaged store set aside)
        // is logged at the level then in force, and the default one printed nothing of it.
        if (!ZELogger::isUserDefinedLogLevel() && ZEUtility::currentAppEnvironment() == ZEEnvironmentOther) {
            ZEZavEdurov::setLogLevel(ZELogLevelWarning);
        }
        // The channel group has to exist before the enabled state is applied, because applying it
        // switches the group on or off.
        initializeChannelGroup();
        applyPipelineEnabledState(storedBool(kZavEdurovIsEnabledKey));
        sdkConfigured = true;
        configuredFromApplication = configuredFromApplication || fromApplication;
        ZELogInfo(logTag(), "Zav Edurov SDK configured %@successfully.", from);
        return true;
    }

    // Makes the collector delegate and the channel group only once, but passes the app secret on
    // every call, so a secret that arrives with a later configure still reaches the group.
    void initializeChannelGroup()
    {
        std::lock_guard guard(lock);
        if (!collectorChannelDelegate) {
            collectorChannelDelegate = std::make_shared<ZECollectorChannelDelegate>(ZEHttpClient::make(), getInstallId(),
                appSecret ? std::nullopt : logUrl);
        }
        if (!channelGroup) {
            auto client = ZEDependencyConfiguration::httpClient();
            if (!client) {
                client = ZEHttpClient::make();
            }
            channelGroup = ZEChannelGroupDefault::make(client, getInstallId().UUIDString(), logUrl.value_or(kZEDefaultLogUrl));
            channelGroup->addDelegate(collectorChannelDelegate);
            // A storage size requested before the group existed is applied now, together with its
            // completion handler.
            if (requestedMaxStorageSizeInBytes) {
                channelGroup->setMaxStorageSize(*requestedMaxStorageSizeInBytes, maxStorageSizeCompletionHandler);
            }
        }
        channelGroup->setAppSecret(appSecret);
        if (!channelUnit) {
            channelUnit = channelGroup->addChannelUnitWithConfiguration(ZEChannelUnitConfiguration::defaultConfiguration(groupId()));
        }
    }

    // Disabling clears device, session and user-id history before the lock is taken. Enabling
    // sends any held service names; the list is reset first, so sendStartServiceLog starts from an
    // empty list instead of appending to the old one.
    void applyPipelineEnabledState(bool enabled)
    {
        if (!enabled) {
            ZEDeviceTracker::sharedInstance()->clearDevices();
            ZESessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
            ZEUserIdContext::sharedInstance()->clearUserIdHistory();
        }
        std::lock_guard guard(lock);
        if (channelGroup) {
            channelGroup->setEnabled(enabled, true);
        }
        if (enabled && startedServiceNames) {
            const auto names = *startedServiceNames;
            startedServiceNames.reset();
            sendStartServiceLog(names);
        }
    }

    // When the stored flag is true, enqueues one start log naming the services, marking the
    // collector as enabled only when there is a target token. Otherwise the names are added to the
    // held list for applyPipelineEnabledState to send later.
    void sendStartServiceLog(const std::vector<std::string>& names)
    {
        std::lock_guard guard(lock);
        if (storedBool(kZavEdurovIsEnabledKey)) {
            auto log = std::make_shared<ZEStartServiceLog>();
            log->services = names;
            log->isCollectorEnabled = defaultTransmissionTargetToken.has_value();
            if (channelUnit) {
                channelUnit->enqueueItem(log, ZEFlagsNormal);
            }
        } else {
            if (!startedServiceNames) {
                startedServiceNames.emplace();
            }
            startedServiceNames->insert(startedServiceNames->end(), names.begin(), names.end());
        }
    }

    // Does nothing before configuration. The list is taken by value so that it can be sorted in
    // place.
    void startServices(std::vector<Service> list, bool fromApplication)
    {
        if (!sdkConfigured) {
            return;
        }
        // Highest priority first; equal priorities keep their order.
        std::stable_sort(list.begin(), list.end(), [](const Service& a, const Service& b) {
            return a && b && a->initializationPriority() > b->initializationPriority();
        });
        std::string names;
        for (const auto& service : list) {
            names += (names.empty() ? "" : ", ") + (service ? service->serviceName() : std::string("(null)"));
        }
        ZELogVerbose(logTag(), "Start services %@ from %@", names, fromApplication ? "an application" : "a library");
        std::vector<std::string> started;
        for (const auto& service : list) {
            if (startService(service, fromApplication)) {
                started.push_back(service->serviceName());
            }
        }
        // Only a start from the application produces a start log; a library start only logs.
        if (!started.empty()) {
            if (fromApplication) {
                sendStartServiceLog(started);
            }
        } else {
            ZELogDebug(logTag(), "No services have been started.");
        }
    }

    // True when the service was newly started or was already available; an application call also
    // passes the new secret and token to an already available service.
    bool startService(const Service& service, bool fromApplication)
    {
        std::lock_guard guard(lock);
        if (!service) {
            ZELogError(logTag(), "Cannot start service %@. Provided value is nil or invalid.", "(null)");
            return false;
        }
        if (!sdkConfigured || (fromApplication && !configuredFromApplication)) {
            ZELogError(logTag(), "Zav Edurov has not been configured so it couldn't start the service.");
            return false;
        }
        // A service already started from the application is not counted again, so its name goes
        // into no second start log.
        if (fromApplication && service->isAvailable() && service->isStartedFromApplication()) {
            return false;
        }
        if (service->isAppSecretRequired() && (!appSecret || appSecret->empty())) {
            ZELogError(logTag(), "Cannot start service %@. Zav Edurov was started without app secret, but the service requires it.",
                service->serviceName());
            return false;
        }
        if (ZEZavEdurov::shouldDisable(service->serviceName())) {
            ZELogDebug(logTag(), "Environment variable to disable service has been set; not starting service %@",
                service->serviceName());
            return false;
        }
        if (!service->isAvailable()) {
            services.push_back(service);
            service->startWithChannelGroup(channelGroup, appSecret, defaultTransmissionTargetToken, fromApplication);
            // A service started while the SDK is disabled is switched off at once, with
            // enabledStateUpdating raised around the change.
            if (service->isEnabledFromApplication() && !storedBool(kZavEdurovIsEnabledKey)) {
                enabledStateUpdating = true;
                service->setEnabledFromApplication(false);
                enabledStateUpdating = false;
            }
            return true;
        }
        if (fromApplication) {
            service->updateConfigurationWithAppSecret(appSecret, defaultTransmissionTargetToken);
        }
        return true;
    }

    // Stores the flag and applies the pipeline change only when the value differs from the stored
    // one, but every started service is told on each call.
    void setEnabled(bool enabled)
    {
        std::lock_guard guard(lock);
        if (!canBeUsed()) {
            return;
        }
        enabledStateUpdating = true;
        if (enabled != storedBool(kZavEdurovIsEnabledKey)) {
            ZEZavEdurovUserDefaults::shared().setObject(enabled, kZavEdurovIsEnabledKey);
            applyPipelineEnabledState(enabled);
        }
        for (const auto& service : services) {
            service->setEnabledFromApplication(enabled);
        }
        enabledStateUpdating = false;
        ZELogInfo(logTag(), "Zav Edurov SDK %@.", enabled ? "enabled" : "disabled");
    }
};

// The mutex and the pointer are allocated on the heap and never freed, so they stay valid during
// static destruction. The guard is passed back locked, so the caller holds the mutex until its
// guard goes out of scope.
std::shared_ptr<ZEZavEdurov::Instance>& ZEZavEdurov::slot(std::unique_lock<std::mutex>& guard)
{
    static auto* mutex = new std::mutex;
    static auto* instance = new std::shared_ptr<Instance>;
    guard = std::unique_lock(*mutex);
    return *instance;
}

// Gives the caller its own shared_ptr, so an Instance stays alive for callers still holding it
// after resetSharedInstance.
std::shared_ptr<ZEZavEdurov::Instance> ZEZavEdurov::sharedInstance()
{
    std::unique_lock<std::mutex> guard;
    auto& instance = slot(guard);
    if (!instance) {
        instance = std::make_shared<Instance>();
    }
    return instance;
}

// The next sharedInstance call builds a fresh Instance, which runs key migration and class
// registration again.
void ZEZavEdurov::resetSharedInstance()
{
    std::unique_lock<std::mutex> guard;
    slot(guard).reset();
}

void ZEZavEdurov::start(const std::optional<std::string>& secret, const std::vector<Service>& services)
{
    auto instance = sharedInstance();
    // The single start string is split by ZEUtility into the app secret and the transmission
    // target token.
    const auto appSecret = ZEUtility::appSecretFrom(secret);
    const auto token = ZEUtility::transmissionTargetTokenFrom(secret);
    if (instance->configure(appSecret, token, true)) {
        instance->startServices(services, true);
    }
}

void ZEZavEdurov::startWithServices(const std::vector<Service>& services)
{
    start(std::nullopt, services);
}

// A null service is ignored; when the SDK is not configured, startServices returns without logging
// anything.
void ZEZavEdurov::startService(const Service& service)
{
    if (!service) {
        return;
    }
    sharedInstance()->startServices({service}, true);
}

void ZEZavEdurov::startFromLibraryWithServices(const std::vector<Service>& services)
{
    auto instance = sharedInstance();
    if (instance->configure(std::nullopt, std::nullopt, false)) {
        instance->startServices(services, false);
    }
}

void ZEZavEdurov::configureWithAppSecret(const std::optional<std::string>& secret)
{
    sharedInstance()->configure(ZEUtility::appSecretFrom(secret), ZEUtility::transmissionTargetTokenFrom(secret), true);
}

void ZEZavEdurov::configure()
{
    sharedInstance()->configure(std::nullopt, std::nullopt, true);
}

// True only after an application has configured the SDK; isSdkConfigured is already true after a
// library has.
bool ZEZavEdurov::isConfigured()
{
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    return instance->sdkConfigured && instance->configuredFromApplication;
}

bool ZEZavEdurov::isSdkConfigured()
{
    return sharedInstance()->sdkConfigured;
}

bool ZEZavEdurov::isEnabledStateUpdating()
{
    return sharedInstance()->enabledStateUpdating;
}

bool ZEZavEdurov::isRunningInZavEdurovTestCloud()
{
    // Only the exact value "1" counts; "true" and "01" do not.
    const char* value = std::getenv("RUNNING_IN_ZAV_EDUROV");
    return value && std::string(value) == "1";
}

void ZEZavEdurov::setEnabled(bool enabled)
{
    sharedInstance()->setEnabled(enabled);
}

bool ZEZavEdurov::isEnabled()
{
    // When the SDK is not configured, canBeUsed logs an error and this returns false.
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    return instance->canBeUsed() && storedBool(kZavEdurovIsEnabledKey);
}

void ZEZavEdurov::setNetworkRequestsAllowed(bool allowed)
{
    // The choice is stored even before configuration; once the group exists, it is paused or
    // resumed with the group itself as the identifying object.
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    ZELogInfo(logTag(), "Zav Edurov SDK network requests are %@.", allowed ? "allowed" : "forbidden");
    ZEZavEdurovUserDefaults::shared().setObject(allowed, kZENetworkRequestsAllowedKey);
    if (instance->sdkConfigured && instance->channelGroup) {
        if (allowed) {
            instance->channelGroup->resumeWithIdentifyingObject(instance->channelGroup.get());
        } else {
            instance->channelGroup->pauseWithIdentifyingObject(instance->channelGroup.get());
        }
    }
}

bool ZEZavEdurov::isNetworkRequestsAllowed()
{
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    return storedBool(kZENetworkRequestsAllowedKey);
}

// The URL is always kept for initializeChannelGroup. When the group already exists, it goes to the
// channel group if an app secret is set, and to the collector delegate otherwise.
void ZEZavEdurov::setLogUrl(const std::string& logUrl)
{
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    instance->logUrl = logUrl;
    if (!instance->channelGroup) {
        return;
    }
    if (instance->appSecret) {
        ZELogInfo(logTag(), "The log url of Zav Edurov endpoint was changed to %@", logUrl);
        instance->channelGroup->setLogUrl(logUrl);
    } else {
        ZELogInfo(logTag(), "The log url of Dor Uvavivozo endpoint was changed to %@", logUrl);
        instance->collectorChannelDelegate->setLogUrl(logUrl);
    }
}

std::optional<std::string> ZEZavEdurov::logUrl()
{
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    return instance->logUrl;
}

// Sizes below the minimum are refused at once with false. Otherwise only the first call on an
// Instance is considered, and even that call is refused after an application has configured the
// SDK.
void ZEZavEdurov::setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler)
{
    if (sizeInBytes < kZEMinAcceptableStorageSize) {
        if (completionHandler) {
            completionHandler(false);
        }
        ZELogWarning(logTag(), "Cannot set storage size to %ld bytes, minimum value is %ld bytes", sizeInBytes,
            kZEMinAcceptableStorageSize);
        return;
    }
    auto instance = sharedInstance();
    bool refused = false;
    {
        std::lock_guard guard(instance->lock);
        if (instance->setMaxStorageSizeHasBeenCalled) {
            ZELogWarning(logTag(), "setMaxStorageSize:completionHandler: may only be called once per app launch");
            refused = true;
        } else {
            // Set before the configured check, so a call refused because configuration has
            // happened still counts as the one allowed call.
            instance->setMaxStorageSizeHasBeenCalled = true;
            if (instance->sdkConfigured && instance->configuredFromApplication) {
                ZELogWarning(logTag(), "Unable to set storage size after the application has configured Zav Edurov");
                refused = true;
            } else {
                instance->requestedMaxStorageSizeInBytes = sizeInBytes;
                instance->maxStorageSizeCompletionHandler = completionHandler;
                if (instance->channelGroup) {
                    instance->channelGroup->setMaxStorageSize(sizeInBytes, completionHandler);
                }
            }
        }
    }
    // Refusals call the handler after the lock is released.
    if (refused && completionHandler) {
        completionHandler(false);
    }
}

// Needs an application configuration with a secret or a token. A null id clears the user id
// without any check; otherwise the id must pass the check for each target that is configured.
void ZEZavEdurov::setUserId(const std::optional<std::string>& userId)
{
    auto instance = sharedInstance();
    std::optional<std::string> secret;
    std::optional<std::string> token;
    {
        std::lock_guard guard(instance->lock);
        if (!instance->configuredFromApplication) {
            ZELogError(logTag(), "ZavEdurov must be configured from application, libraries cannot call setUserId.");
            return;
        }
        secret = instance->appSecret;
        token = instance->defaultTransmissionTargetToken;
    }
    if (!secret && !token) {
        ZELogError(logTag(), "ZavEdurov must be configured with a secret from application to call setUserId.");
        return;
    }
    if (userId) {
        if (secret && !ZEUserIdContext::isUserIdValidForZavEdurov(userId)) {
            return;
        }
        if (token && !ZEUserIdContext::isUserIdValidForCollector(userId)) {
            return;
        }
    }
    ZEUserIdContext::sharedInstance()->setUserId(userId);
}

std::optional<std::string> ZEZavEdurov::userId()
{
    return ZEUserIdContext::sharedInstance()->userId();
}

ZEUuid ZEZavEdurov::installId()
{
    return sharedInstance()->getInstallId();
}

ZELogLevel ZEZavEdurov::logLevel()
{
    return ZELogger::currentLogLevel();
}

void ZEZavEdurov::setLogLevel(ZELogLevel level)
{
    ZELogger::setCurrentLogLevel(level);
    ZEDelegateForwarder::flushTraceBuffer();
}

void ZEZavEdurov::setLogHandler(ZELogHandler handler)
{
    ZELogger::setLogHandler(std::move(handler));
}

void ZEZavEdurov::setWrapperSdk(std::shared_ptr<ZEWrapperSdk> wrapperSdk)
{
    ZEDeviceTracker::sharedInstance()->setWrapperSdk(std::move(wrapperSdk));
}

std::shared_ptr<ZEWrapperSdk> ZEZavEdurov::wrapperSdk()
{
    return ZEDeviceTracker::sharedInstance()->wrapperSdk();
}

void ZEZavEdurov::setCountryCode(std::optional<std::string> countryCode)
{
    ZEDeviceTracker::sharedInstance()->setCountryCode(std::move(countryCode));
}

bool ZEZavEdurov::isAppDelegateForwarderEnabled()
{
    return ZEAppDelegateForwarder::sharedInstance()->isEnabled();
}

bool ZEZavEdurov::isDebuggerAttached()
{
    // Read once per process and cached. A nonzero TracerPid in /proc/self/status means a tracer is
    // attached.
    static const bool attached = [] {
        std::ifstream status("/proc/self/status");
        if (!status) {
            ZELogError(logTag(), "[ZECrashes] ERROR: Checking for a running debugger via sysctl() failed.");
            return false;
        }
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                // The offset 10 skips "TracerPid:", and atol skips the whitespace that follows it;
                // "TracerPid:\t1234" gives 1234, so the answer is true.
                return std::atol(line.c_str() + 10) != 0;
            }
        }
        return false;
    }();
    return attached;
}

std::string ZEZavEdurov::sdkVersion()
{
    return ZEUtility::sdkVersion();
}

std::shared_ptr<ZEChannelGroupDefault> ZEZavEdurov::channelGroup()
{
    auto instance = sharedInstance();
    std::lock_guard guard(instance->lock);
    return instance->channelGroup;
}

// Reads ZAV_EDUROV_DISABLE as a comma-separated list and trims each entry; a service is disabled
// when an entry equals its name exactly, case included, or is "All". For example, "Crashes,
// Analytics" disables "Analytics".
bool ZEZavEdurov::shouldDisable(const std::string& serviceName)
{
    const char* value = std::getenv("ZAV_EDUROV_DISABLE");
    if (!value) {
        return false;
    }
    const std::string list = value;
    std::size_t start = 0;
    // The condition uses <= so that the empty entry after a trailing comma is still checked; the
    // loop ends after the part that has no comma.
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string part = trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (part == serviceName || part == "All") {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

} // namespace ze
