// Bounds the accounts one address makes: at most a number an hour, so that a script cannot make
// accounts without end to fill the service's pools, while a team behind one router, each person
// signing up once, never meets it. Safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace qv::hub {

class SignUpLimit {
public:
    // The window accounts are counted over, in milliseconds: an hour.
    static constexpr std::int64_t kWindowMs = 60 * 60'000;

    explicit SignUpLimit(int perWindow) : perWindow_(std::max(1, perWindow)) {}

    // Counts a sign-up from `peer` at `nowMs` and answers 0, or, when the address has made its
    // number of accounts within the window, counts nothing and answers the milliseconds until
    // its oldest one leaves it.
    std::int64_t reserve(const std::string& peer, std::int64_t nowMs);
    // Takes back the count made at `atMs`, for a sign-up that made no account.
    void cancel(const std::string& peer, std::int64_t atMs);

private:
    const int perWindow_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::int64_t>> made_;  // times of the window's sign-ups, by address
};

}  // namespace qv::hub
