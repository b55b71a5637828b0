// How an upload meets a service that says it is busy (503 Service Unavailable, or 429 Too Many
// Requests): the file waits the seconds the answer's Retry-After asks, kept within bounds, and
// tries again, until two minutes have passed since the service first said so, the tries' own
// time counted with the waits; then the run gives up, blaming the busy service rather than the
// network. One per processor, started afresh for each file. Main thread.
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
    // Seconds one file may go on meeting a busy service before the run gives up, from its first
    // busy answer: 120, that is 24 tries more at the service's usual 5 s when each try is answered
    // at once, fewer when the tries themselves take time.
    static constexpr int kMaximumTotalWaitSeconds = 120;

    // True for the statuses by which a service says it cannot take the request now.
    static bool isBusyStatus(int httpStatus);
    // The wait a Retry-After value asks for, in whole seconds within the bounds: a number of
    // seconds, or an HTTP date measured from `now`; the default for an absent or unreadable one.
    static int askedWait(const QByteArray& retryAfter, const QDateTime& now);

    // Starts the next file's waits from nothing.
    void reset() { firstBusy_.reset(); }
    // The wait before trying again, given a busy answer at `now` (seconds on any steady clock),
    // or nothing once `seconds` more would end past kMaximumTotalWaitSeconds after the file's
    // first busy answer.
    std::optional<int> nextWait(int seconds, double now);

private:
    std::optional<double> firstBusy_;
};
