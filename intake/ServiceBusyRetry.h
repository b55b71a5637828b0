// How an upload meets a service that says it is busy (503 Service Unavailable, or 429 Too Many
// Requests): the file waits the seconds the answer's Retry-After asks, kept within bounds, and
// tries again, until it has waited two minutes in all; then the run gives up, blaming the busy
// service rather than the network. One per processor, started afresh for each file. Main thread.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

class ServiceBusyRetry {
public:
    // The wait when the answer names none, or none that can be read: 5 s.
    static constexpr int kDefaultWaitSeconds = 5;
    // One wait is at least 1 s, however soon the service asks to be tried again, and at most 30 s,
    // however late: a user watching the row expects it to move.
    static constexpr int kMinimumWaitSeconds = 1;
    static constexpr int kMaximumWaitSeconds = 30;
    // Seconds one file waits in all before the run gives up: 120, that is 24 tries more at the
    // service's usual 5 s, and never more than 120 at the least wait.
    static constexpr int kMaximumTotalWaitSeconds = 120;

    // True for the statuses by which a service says it cannot take the request now.
    static bool isBusyStatus(int httpStatus);
    // The wait a Retry-After value asks for, in whole seconds within the bounds: a number of
    // seconds, or an HTTP date measured from `now`; the default for an absent or unreadable one.
    static int askedWait(const QByteArray& retryAfter, const QDateTime& now);

    // Starts the next file's waits from nothing.
    void reset() { waited_ = 0; }
    // The wait before trying again, counted against the file's total, or nothing once `seconds`
    // more would take the file past kMaximumTotalWaitSeconds.
    std::optional<int> nextWait(int seconds);

private:
    int waited_ = 0;
};
