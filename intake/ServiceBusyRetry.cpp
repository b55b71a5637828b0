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
        // Read as a date and a time of day in UTC: read whole, the date would be taken as local
        // time, which skips an hour where the clocks go forward.
        const QString text = QString::fromLatin1(value);
        static constexpr qsizetype kDateLength = 16;  // "Fri, 11 Dec 2026"
        if (text.size() == kDateLength + 13 && text.at(kDateLength) == QLatin1Char(' ') && text.endsWith(QLatin1String(" GMT"))) {
            const QDate date = QLocale::c().toDate(text.left(kDateLength), QStringLiteral("ddd, dd MMM yyyy"));
            const QTime time = QLocale::c().toTime(text.mid(kDateLength + 1, 8), QStringLiteral("HH:mm:ss"));
            if (date.isValid() && time.isValid())
                seconds = now.secsTo(QDateTime(date, time, Qt::UTC));
        }
    }
    return static_cast<int>(std::clamp<qint64>(seconds, kMinimumWaitSeconds, kMaximumWaitSeconds));
}

std::optional<int> ServiceBusyRetry::nextWait(int seconds, double now)
{
    if (!firstBusy_)
        firstBusy_ = now;
    if (now - *firstBusy_ + seconds > kMaximumTotalWaitSeconds)
        return std::nullopt;
    return seconds;
}
