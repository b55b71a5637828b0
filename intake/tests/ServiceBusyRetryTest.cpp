#include "intake/ServiceBusyRetry.h"

#include <gtest/gtest.h>

#include <ctime>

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

// An HTTP date names a moment in UTC: one that is an hour the local clocks skip still asks for
// its wait.
TEST(ServiceBusyRetry, AnHttpDateIsReadAsUtcWhateverTheLocalClocksDo)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const QDateTime now(QDate(2026, 3, 29), QTime(2, 30, 0), Qt::UTC);
    EXPECT_EQ(ServiceBusyRetry::askedWait("Sun, 29 Mar 2026 02:30:12 GMT", now), 12);
    EXPECT_EQ(ServiceBusyRetry::askedWait("Sun, 25 Oct 2026 02:30:12 GMT", QDateTime(QDate(2026, 10, 25), QTime(2, 30, 0), Qt::UTC)), 12);
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
}

// The two minutes run from the file's first busy answer and hold the tries' own time as well as
// the waits between them.
TEST(ServiceBusyRetry, AFileMeetsABusyServiceForTwoMinutesInAllAndAfreshAfterAReset)
{
    struct Case {
        int wait;
        double tryTakes;
        int tries;
    };
    for (const Case& c : {Case{5, 0, 24}, Case{30, 0, 4}, Case{1, 0, 120}, Case{7, 0, 17}, Case{5, 3, 15}, Case{5, 25, 4}}) {
        ServiceBusyRetry retry;
        double now = 1000;
        for (int round = 0; round < 2; ++round) {
            int tries = 0;
            while (auto wait = retry.nextWait(c.wait, now)) {
                ++tries;
                now += *wait + c.tryTakes;
            }
            EXPECT_EQ(tries, c.tries) << c.wait << " s, tries of " << c.tryTakes << " s, round " << round;
            retry.reset();
        }
    }
}

}  // namespace
