/*
 * Decides, for one file's upload, when a silent request counts as dropped and whether another try
 * follows a drop. heard and uploadCut feed the state that nextWait and gettingNowhere read, and
 * reset clears it for each new file.
 */
#include "intake/LineDropRetry.h"

#include <algorithm>

double LineDropRetry::stallDeadline(double started, double lastMoved, std::optional<std::int64_t> wholeBody)
{
    const double silent = lastMoved + kStallSeconds;
    if (!wholeBody)
        return silent;
    const double bodySeconds =
        std::min(kServiceBodyPauseSeconds + static_cast<double>(*wholeBody) / kServiceBodyBytesPerSecond, kServiceMostBodySeconds);
    // For a whole body of 1,638,400 bytes the service answers within min(30 + 100, 7200) = 130 s,
    // so the deadline is started + 145 s unless lastMoved + 45 s is later.
    return std::max(silent, started + bodySeconds + kAnswerSeconds);
}

void LineDropRetry::reset()
{
    lastHeard_.reset();
    furthest_.reset();
    triesNoFurther_ = 0;
}

void LineDropRetry::uploadCut(std::int64_t sent)
{
    // A try that sent nothing met a line that takes nothing, which the silent ten minutes bound.
    if (sent <= 0)
        return;
    if (!furthest_ || sent > *furthest_) {
        furthest_ = sent;
        triesNoFurther_ = 0;
        return;
    }
    // A cut that only equals the furthest one also counts toward gettingNowhere.
    ++triesNoFurther_;
}

std::optional<int> LineDropRetry::nextWait(double now)
{
    // A drop before anything was heard starts the ten minutes now.
    if (!lastHeard_)
        lastHeard_ = now;
    if (now - *lastHeard_ + kWaitSeconds > kMaximumSilentSeconds)
        return std::nullopt;
    return kWaitSeconds;
}
