#include "intake/LineDropRetry.h"

std::optional<int> LineDropRetry::nextWait(double now)
{
    if (!lastHeard_)
        lastHeard_ = now;
    if (now - *lastHeard_ + kWaitSeconds > kMaximumSilentSeconds)
        return std::nullopt;
    return kWaitSeconds;
}
