/*
 * Keeps each address's sign-up times from the last hour in a deque sorted oldest first, behind one
 * mutex. reserve first drops expired times from every address and forgets addresses left with
 * none. It then either counts the new time or refuses with a wait. cancel takes back one time that
 * reserve counted.
 */
#include "services/hub/SignUpLimit.h"

#include <algorithm>
#include <iterator>

namespace qv::hub {

std::int64_t SignUpLimit::reserve(const std::string& peer, std::int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    // Addresses whose sign-ups have all left the window are forgotten, so that the map holds only
    // the last hour's addresses.
    for (auto entry = made_.begin(); entry != made_.end();) {
        auto& times = entry->second;
        while (!times.empty() && nowMs - times.front() >= kWindowMs)
            times.pop_front();
        entry = times.empty() ? made_.erase(entry) : std::next(entry);
    }
    auto& times = made_[peer];
    if (static_cast<int>(times.size()) >= perWindow_) {
        // With a limit of 3, an oldest time of 1000 and now at 2000, the wait is 3,600,000 + 1000
        // - 2000 = 3,599,000 ms. The floor of 1 keeps a refusal from ever reading as the 0 of
        // success.
        return std::max<std::int64_t>(1, times.front() + kWindowMs - nowMs);
    }
    // A sorted insert keeps front() the oldest time even when nowMs is earlier than a time already
    // counted.
    times.insert(std::upper_bound(times.begin(), times.end(), nowMs), nowMs);
    return 0;
}

void SignUpLimit::cancel(const std::string& peer, std::int64_t atMs)
{
    std::lock_guard lock(mutex_);
    auto found = made_.find(peer);
    if (found == made_.end())
        return;
    auto& times = found->second;
    if (auto at = std::find(times.begin(), times.end(), atMs); at != times.end())
        times.erase(at);
    if (times.empty())
        made_.erase(found);
}

}  // namespace qv::hub
