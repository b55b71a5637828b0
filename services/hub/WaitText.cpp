/*
 * Turns a wait in milliseconds into refusal text, rounding up so the wait named is never shorter
 * than the real one.
 */
#include "services/hub/WaitText.h"

namespace qv::hub {

std::string secondsText(std::int64_t ms)
{
    // Rounds up by adding 999 before dividing: 1,001 ms gives "2 seconds", and 0 gives "0
    // seconds".
    const std::int64_t seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string minutesText(std::int64_t ms)
{
    // Rounds up the same way, so 60,001 ms gives "2 minutes".
    const std::int64_t minutes = (ms + 59'999) / 60'000;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace qv::hub
