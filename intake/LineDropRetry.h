// How an upload meets a line to the service that drops out: its connection closed or reset with
// no answer, its body answered as paused too long (408 `timeout`), a request on which nothing
// moved for too long (stallDeadline), or, after such a drop, the service not reached while the
// line is still down. The file is tried again after a short wait, from the start, for as long as
// the line keeps coming back and its tries get further; the run gives up once the line has
// brought nothing for ten minutes (no answer of the service to the file's requests and no byte of
// its upload sent), or once a few tries in a row were cut off no further than an earlier one got:
// then the line cannot carry this file now. One per processor, started afresh for each file.
// Main thread.
#pragma once

#include <cstdint>
#include <optional>

class LineDropRetry {
public:
    // The wait between a drop and the next try.
    static constexpr int kWaitSeconds = 5;
    // The longest the line may bring nothing before the run gives up: as long as a user watching
    // the row would wait for a line that went away to come back.
    static constexpr int kMaximumSilentSeconds = 600;
    // Tries in a row, each cut off no further than the furthest before it, after which the run
    // gives up: 3, so that a line that drops once or twice by chance still lets the next try
    // through, while one that drops sooner than the file takes ends within a few minutes, not
    // sending the file from its start again and again.
    static constexpr int kMostTriesNoFurther = 3;

    // The service's own limits on a body, which bound how long a try on a line that carries can
    // go without a sign: a body that pauses 30 s is answered 408, and every body is answered
    // within 30 s plus its size at 16 KiB a second (2 hours at most) of its head.
    static constexpr double kServiceBodyPauseSeconds = 30;
    static constexpr double kServiceBodyBytesPerSecond = 16 * 1024;
    static constexpr double kServiceMostBodySeconds = 7200;
    // Time for the service's answer to come back over a slow line once it was given.
    static constexpr double kAnswerSeconds = 15;
    // The longest a request may move nothing (no byte of it taken by the line, no byte of its
    // answer come) while it has more to send, or has no body: 45 s, the service's 30 s pause
    // limit and the time its answer to such a pause takes. A line that has taken nothing that
    // long has dropped out, whether the service's answer is lost on it or it never came so far.
    static constexpr double kStallSeconds = kServiceBodyPauseSeconds + kAnswerSeconds;

    // The moment a try that started at `started` and on which something last moved at
    // `lastMoved` is taken for dropped when nothing moves meanwhile (seconds on any steady
    // clock). `wholeBody` is the size of its body once every byte of it was handed to the line:
    // a line may still carry those bytes on, unseen, until the service answers, which it does
    // within its own time for the whole body.
    static double stallDeadline(double started, double lastMoved, std::optional<std::int64_t> wholeBody);

    // Starts the next file afresh.
    void reset();
    // The service answered one of the file's requests, or bytes of its upload went out, at `now`
    // (seconds on any steady clock).
    void heard(double now) { lastHeard_ = now; }
    // A try of the upload was cut off by the line after `sent` bytes of its body were sent; one
    // that sent none is not counted.
    void uploadCut(std::int64_t sent);
    // Whether the last kMostTriesNoFurther tries were each cut off no further than an earlier one.
    bool gettingNowhere() const { return triesNoFurther_ >= kMostTriesNoFurther; }
    // The wait before trying again after a drop at `now`, or nothing once the try would come more
    // than kMaximumSilentSeconds after the line was last heard (the first drop, when it never was).
    std::optional<int> nextWait(double now);

private:
    std::optional<double> lastHeard_;
    // The most bytes any cut try of this file sent, and the cut tries since one sent more.
    std::optional<std::int64_t> furthest_;
    int triesNoFurther_ = 0;
};
