#include "intake/LineDropRetry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A request with more to send, or none to send, is dropped 45 s after anything last moved on it;
// one whose whole body the line has taken is given the service's time for that body as well, so
// that a line still carrying its bytes on unseen is not cut short, however long.
TEST(LineDropRetry, ATryIsTakenForDroppedOnceNothingMovedForLongerThanALineThatCarriesAllows)
{
    struct Case {
        const char* what;
        double lastMoved;
        std::optional<std::int64_t> wholeBody;
        double deadline;
    };
    const Case cases[] = {
        {"no body, nothing moved since the start", 100, std::nullopt, 145},
        {"body not all sent, moved late", 190, std::nullopt, 235},
        {"small whole body: the pause limit and the answer's way", 100, 16 * 1024, 100 + 30 + 1 + 15},
        {"small whole body sent late: 45 s from then", 150, 16 * 1024, 195},
        {"3 MB whole body: its time at 16 KiB/s", 101, 3 * 1024 * 1024, 100 + 30 + 192 + 15},
        {"the largest body: two hours at most", 101, std::int64_t(256) * 1024 * 1024, 100 + 7200 + 15},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LineDropRetry::stallDeadline(100, c.lastMoved, c.wholeBody), c.deadline) << c.what;
}

// Tries cut off no further than the furthest before them end the run after three in a row; one
// that gets further starts the count again, one that sent nothing is not counted, and the next
// file starts from nothing.
TEST(LineDropRetry, AFileGetsNowhereOnceThreeTriesInARowGotNoFurther)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> sent;
        bool nowhere;
    };
    const Case cases[] = {
        {"the same bytes each time", {80'000, 80'000, 80'000, 80'000}, true},
        {"one cut, then no further twice", {80'000, 80'000, 80'000}, false},
        {"less each time", {50'000, 40'000, 30'000, 20'000}, true},
        {"further each time", {10'000, 20'000, 30'000, 40'000, 50'000, 60'000}, false},
        {"a try further in between", {10'000, 5'000, 10'000, 12'000, 12'000, 11'000}, false},
        {"further, then three short", {10'000, 5'000, 12'000, 12'000, 11'000, 1}, true},
        {"nothing sent at all: the line's silence ends it, not this", {0, 0, 0, 0, 0}, false},
        {"tries that sent nothing in between", {9'000, 0, 9'000, 0, 9'000}, false},
    };
    for (const Case& c : cases) {
        LineDropRetry retry;
        for (std::int64_t sent : c.sent)
            retry.uploadCut(sent);
        EXPECT_EQ(retry.gettingNowhere(), c.nowhere) << c.what;
        retry.reset();
        EXPECT_FALSE(retry.gettingNowhere()) << c.what;
        retry.uploadCut(c.sent.back());
        EXPECT_FALSE(retry.gettingNowhere()) << c.what;
    }
}

// Cut tries do not touch the ten minutes in which the line must bring something.
TEST(LineDropRetry, TheLineMayBringNothingForTenMinutesFromWhenItWasLastHeard)
{
    LineDropRetry retry;
    retry.heard(1000);
    retry.uploadCut(5);
    EXPECT_EQ(retry.nextWait(1000 + 595), 5);
    EXPECT_EQ(retry.nextWait(1000 + 596), std::nullopt);
    retry.heard(2000);
    EXPECT_EQ(retry.nextWait(2010), 5);
    retry.reset();
    EXPECT_EQ(retry.nextWait(5000), 5);
    EXPECT_EQ(retry.nextWait(5000 + 595), 5);
    EXPECT_EQ(retry.nextWait(5000 + 596), std::nullopt);
}

}  // namespace
