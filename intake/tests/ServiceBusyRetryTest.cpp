#include "intake/ServiceBusyRetry.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceBusyRetry, TheWaitIsTheOneAskedForWithinItsBoundsAndFiveSecondsWhenUnreadable)
{
    const QDateTime now(QDate(2026, 12, 11), QTime(23, 0, 0), Qt::UTC);
    struct Case {
        const char* retryAfter;
        int seconds;
    };
    const Case cases[] = {
        {"12", 12},
        {" 7 ", 7},
        {"30", 30},
        {"", 5},
        {"soon", 5},
        {"-3", 5},
        {"2.5", 5},
        {"12 s", 5},
        {"0", 1},
        {"31", 30},
        {"86400", 30},
        {"99999999999999999999999999", 30},
        {"Fri, 11 Dec 2026 23:00:20 GMT", 20},
        {"Fri, 11 Dec 2026 22:59:00 GMT", 1},
        {"Sat, 12 Dec 2026 23:00:00 GMT", 30},
        {"Fri, 11 Dec 2026 23:00:20 CET", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceBusyRetry::askedWait(c.retryAfter, now), c.seconds) << "Retry-After: " << c.retryAfter;
}

TEST(ServiceBusyRetry, AFileWaitsTwoMinutesInAllAndAfreshAfterAReset)
{
    struct Case {
        int wait;
        int tries;
    };
    for (const Case& c : {Case{5, 24}, Case{30, 4}, Case{1, 120}, Case{7, 17}}) {
        ServiceBusyRetry retry;
        for (int round = 0; round < 2; ++round) {
            int tries = 0;
            while (retry.nextWait(c.wait))
                ++tries;
            EXPECT_EQ(tries, c.tries) << c.wait << " s, round " << round;
            retry.reset();
        }
    }
}

}  // namespace
