#include "intake/ServiceBusyRetry.h"

#include <QLocale>

#include <algorithm>

namespace {

constexpr int kHttpServiceUnavailable = 503;
constexpr int kHttpTooManyRequests = 429;

}  // namespace

bool ServiceBusyRetry::isBusyStatus(int httpStatus)
{
    return httpStatus == kHttpServiceUnavailable || httpStatus == kHttpTooManyRequests;
}

int ServiceBusyRetry::askedWait(const QByteArray& retryAfter, const QDateTime& now)
{
    const QByteArray value = retryAfter.trimmed();
    qint64 seconds = kDefaultWaitSeconds;
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than a 64-bit number holds still ask for a long wait.
        bool fits = false;
        seconds = value.toLongLong(&fits);
        if (!fits)
            seconds = kMaximumWaitSeconds;
    } else {
        QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (date.isValid()) {
            date.setTimeSpec(Qt::UTC);
            seconds = now.secsTo(date);
        }
    }
    return static_cast<int>(std::clamp<qint64>(seconds, kMinimumWaitSeconds, kMaximumWaitSeconds));
}

std::optional<int> ServiceBusyRetry::nextWait(int seconds)
{
    if (waited_ + seconds > kMaximumTotalWaitSeconds)
        return std::nullopt;
    waited_ += seconds;
    return seconds;
}
