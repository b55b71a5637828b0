// How an upload meets a line to the service that drops out: its connection closed or reset with
// no answer, its body answered as paused too long (408 `timeout`), or, after such a drop, the
// service not reached while the line is still down. The file is tried again after a short wait,
// from the start, for as long as the line keeps coming back; the run gives up only once the line
// has brought nothing for ten minutes: no answer of the service to the file's requests and no
// byte of its upload sent. One per processor, started afresh for each file. Main thread.
#pragma once

#include <optional>

class LineDropRetry {
public:
    // The wait between a drop and the next try.
    static constexpr int kWaitSeconds = 5;
    // The longest the line may bring nothing before the run gives up: as long as a user watching
    // the row would wait for a line that went away to come back.
    static constexpr int kMaximumSilentSeconds = 600;

    // Starts the next file afresh.
    void reset() { lastHeard_.reset(); }
    // The service answered one of the file's requests, or bytes of its upload went out, at `now`
    // (seconds on any steady clock).
    void heard(double now) { lastHeard_ = now; }
    // The wait before trying again after a drop at `now`, or nothing once the try would come more
    // than kMaximumSilentSeconds after the line was last heard (the first drop, when it never was).
    std::optional<int> nextWait(double now);

private:
    std::optional<double> lastHeard_;
};
