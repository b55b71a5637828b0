/*
 * Connects the telemetry SDK to the Qt host: settings kept as one dictionary in the host's
 * preferences, a main-thread executor built on the host's dispatcher, and the application's
 * activation events. ZEPreferencesSettings reads the stored dictionary once when built, answers
 * reads from an in-memory map under a mutex, and after each change posts a write of the whole map
 * to the main queue. ZEHostAdapter installs both objects in ZEPlatform when built; startTelemetry
 * then fills in the version fields and starts the SDK.
 */
#include "sdk/host/ZEHostAdapter.h"

#include "sdk/telemetry/Internals/Util/ZELogger.h"
#include "sdk/telemetry/Internals/Util/ZEUtility.h"
#include "sdk/telemetry/Internals/Util/Platform/ZEApplicationEvents.h"
#include "sdk/telemetry/Internals/Util/Platform/ZEPlatform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace ze {

namespace {

// Strings become QString, dates become seconds since the epoch as a double, and byte data becomes
// a QByteArray; every other alternative is returned unchanged, so qv::PreferenceValue must accept
// it directly.
qv::PreferenceValue toPreference(const ZESettingValue& value)
{
    return std::visit(
        [](const auto& v) -> qv::PreferenceValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return QString::fromStdString(v);
            } else if constexpr (std::is_same_v<T, ZEDate>) {
                return qv::PreferenceDate{std::chrono::duration<double>(v.time_since_epoch()).count()};
            } else if constexpr (std::is_same_v<T, ZEData>) {
                return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
            } else {
                return v;
            }
        },
        value);
}

// Each supported type is tried in turn; a stored value of any other type gives nullopt, which the
// constructor skips rather than failing.
std::optional<ZESettingValue> fromPreference(const qv::PreferenceValue& value)
{
    if (const auto* v = value.get<bool>()) {
        return *v;
    }
    if (const auto* v = value.get<std::int64_t>()) {
        return *v;
    }
    if (const auto* v = value.get<double>()) {
        return *v;
    }
    if (const auto* v = value.get<QString>()) {
        return v->toStdString();
    }
    if (const auto* v = value.get<qv::PreferenceDate>()) {
        return ZEDateFromSeconds(v->secondsSince1970);
    }
    if (const auto* v = value.get<QByteArray>()) {
        return ZEData(v->begin(), v->end());
    }
    return std::nullopt;
}

} // namespace

ZEPreferencesSettings::ZEPreferencesSettings(qv::Preferences& preferences, qv::Dispatcher& mainQueue)
    : preferences_(preferences)
    , mainQueue_(mainQueue)
{
    // An absent dictionary leaves the map empty.
    if (const auto stored = preferences_.dictionaryForKey(kPreferencesKey)) {
        for (const auto& [key, value] : *stored) {
            if (auto converted = fromPreference(value)) {
                values_[key.toStdString()] = std::move(*converted);
            }
        }
    }
}

std::optional<ZESettingValue> ZEPreferencesSettings::objectForKey(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    // The value is returned as a copy, so the caller keeps nothing the mutex guards.
    return found == values_.end() ? std::nullopt : std::optional(found->second);
}

void ZEPreferencesSettings::setObject(const std::string& key, ZESettingValue value)
{
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    // Runs after the lock is released, because the posted task takes the same lock again through
    // dictionaryRepresentation.
    scheduleWrite();
}

void ZEPreferencesSettings::removeObject(const std::string& key)
{
    {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    scheduleWrite();
}

std::map<std::string, ZESettingValue> ZEPreferencesSettings::dictionaryRepresentation() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

void ZEPreferencesSettings::scheduleWrite()
{
    // weak_from_this is empty unless the object is owned by a shared_ptr, as it is when the
    // adapter makes it; the weak reference also lets a settings object destroyed before the task
    // runs write nothing.
    std::weak_ptr<ZEPreferencesSettings> weak = weak_from_this();
    mainQueue_.async([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        qv::PreferenceDictionary dictionary;
        // The map is copied when the task runs, not when the change was made, so several quick
        // changes post several tasks that all write the latest state.
        for (const auto& [key, value] : self->dictionaryRepresentation()) {
            dictionary[QString::fromStdString(key)] = toPreference(value);
        }
        self->preferences_.setObject(kPreferencesKey, std::move(dictionary));
    });
}

ZEQtMainThreadExecutor::ZEQtMainThreadExecutor(qv::Dispatcher& mainQueue)
    : mainQueue_(mainQueue)
{
}

void ZEQtMainThreadExecutor::post(std::function<void()> task)
{
    mainQueue_.async(std::move(task));
}

bool ZEQtMainThreadExecutor::isMainThread() const
{
    // Gives false while no application object exists.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool ZEQtMainThreadExecutor::isApplicationHidden() const
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow* window : windows) {
        if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)) {
            return false;
        }
    }
    // With no top-level windows the application does not count as hidden; with windows, it is
    // hidden only when every one is invisible or minimized.
    return !windows.isEmpty();
}

std::optional<std::pair<double, double>> ZEQtMainThreadExecutor::mainScreenSize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    // Qt gives this geometry in device-independent pixels.
    const QRect frame = screen->geometry();
    return std::pair<double, double>(frame.width(), frame.height());
}

ZEHostAdapter::ZEHostAdapter(qv::Dispatcher& mainQueue, qv::Preferences& preferences)
{
    ZEPlatform::setMainThreadExecutor(std::make_shared<ZEQtMainThreadExecutor>(mainQueue));
    ZEPlatform::setSettings(std::make_shared<ZEPreferencesSettings>(preferences, mainQueue));
    // The SDK's folder is first touched before the SDK starts, when the crash reports' folder is
    // made: what stands in its way is said at the level a start sets, not at the default, which
    // says nothing of it.
    if (!ZELogger::isUserDefinedLogLevel() && ZEUtility::currentAppEnvironment() == ZEEnvironmentOther) {
        ZEZavEdurov::setLogLevel(ZELogLevelWarning);
    }
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Every state other than active, including inactive, hidden and suspended, is posted as
        // resigning active; the connection is kept so the destructor can remove it, and none is
        // made without a GUI application.
        activation_ = QObject::connect(application, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
            ZEApplicationEvents::post(state == Qt::ApplicationActive ? ZEApplicationEvent::WillBecomeActive
                                                                     : ZEApplicationEvent::DidResignActive);
        });
    }
}

ZEHostAdapter::~ZEHostAdapter()
{
    QObject::disconnect(activation_);
}

void ZEHostAdapter::startTelemetry(const std::string& appSecret, const std::string& logUrl,
    const ZEHostApplicationVersion& version, const std::vector<ZEZavEdurov::Service>& services)
{
    // The current info is copied, only its two version fields change, and it is stored back, so
    // its other fields stay as they were.
    auto info = ZEPlatform::applicationInfo();
    info.shortVersion = version.shortVersion;
    info.buildVersion = version.build;
    ZEPlatform::setApplicationInfo(std::move(info));
    ZEZavEdurov::setLogUrl(logUrl);
    ZEZavEdurov::start(appSecret, services);
}

} // namespace ze
