#include "export/CaptionPageTiming.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A page of `words` one-letter words (wordCount = words + 1 for the empty line 2).
QVCaptionPage page(int64_t start, int64_t end, int64_t wpm = 0, int words = 1) {
    QVCaptionPage p;
    p.start = start;
    p.end = end;
    p.wpm = wpm;
    for (int w = 0; w < words; ++w) p.line1 += w ? " w" : "w";
    return p;
}

using Spans = std::vector<std::pair<int64_t, int64_t>>;

Spans spansOf(const std::vector<QVCaptionPage>& pages) {
    Spans spans;
    for (const auto& p : pages) spans.emplace_back(p.start, p.end);
    return spans;
}

struct TimingCase {
    const char* name;
    std::vector<QVCaptionPage> pages;
    Spans expected;
};

TEST(CaptionPageTimingTest, ClosesGapsAndGivesMinimumDuration) {
    const std::vector<TimingCase> cases = {
        {"a short page between distant neighbours ends later",
         {page(0, 2000, 10), page(4000, 4600, 10), page(6600, 9000, 10)},
         {{0, 2000}, {4000, 5000}, {6600, 9000}}},
        {"a short page close to the next ends at the next start",
         {page(0, 2000, 10), page(4000, 4600, 10), page(5300, 9000, 10)},
         {{0, 2000}, {4000, 5300}, {5300, 9000}}},
        {"a short page touching the next is lengthened at its start",
         {page(0, 2000, 10), page(4000, 4600, 10), page(4600, 9000, 10)},
         {{0, 2000}, {3600, 4600}, {4600, 9000}}},
        {"a gap smaller than the need is taken, the rest comes from before",
         {page(0, 2000, 10), page(2600, 2900, 10), page(3500, 9000, 10)},
         {{0, 2000}, {2500, 3500}, {3500, 9000}}},
        {"a gap under half a second is closed before the minimum is given",
         {page(0, 2000, 10), page(2600, 3000, 10), page(3200, 9000, 10)},
         {{0, 2000}, {2600, 3000}, {3000, 9000}}},
        {"pages 300 ms apart: the faster previous page reaches forward",
         {page(0, 2000, 300), page(2300, 5000, 100)},
         {{0, 2300}, {2300, 5000}}},
        {"pages 300 ms apart: with equal rates the later page starts earlier",
         {page(0, 2000, 100), page(2300, 5000, 100)},
         {{0, 2000}, {2000, 5000}}},
        {"overlapping pages are joined where the later one's words begin",
         {page(0, 2500, 100), page(2300, 5000, 100)},
         {{0, 2300}, {2300, 5000}}},
        {"a last short page with room before it starts earlier",
         {page(0, 1500, 10), page(4000, 4500, 10)},
         {{0, 1500}, {3500, 4500}}},
        {"a gap equal to the need leaves the end; the start moves no more than half a second",
         {page(0, 2000, 10), page(4000, 4400, 10), page(5000, 9000, 10)},
         {{0, 2000}, {3500, 4400}, {5000, 9000}}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        timeCaptionPages(c.pages, 100000);
        EXPECT_EQ(spansOf(c.pages), c.expected);
    }
}

TEST(CaptionPageTimingTest, SpreadsARunOfFastPagesToTheFileEnd) {
    // Rates 100, 110, 400, 90, 95, all longer than a second: median 100, limit 200. The 400 page
    // and the two slower pages after it form one run that ends at the file's duration.
    std::vector<QVCaptionPage> pages = {page(0, 6000, 100, 9), page(7000, 13000, 110, 9), page(14000, 15500, 400, 9),
                                        page(16000, 22000, 90, 9), page(22900, 28900, 95, 9)};
    timeCaptionPages(pages, 44500);
    // Span 44500 - 13500 = 31000 over 30 words: 1033 ms a word, rate 58, so the median 100 is used.
    // At that rate the 400 page would last until 19500, but the next page's words are heard from
    // 16000: it starts then, and the last page half a second before its words.
    EXPECT_EQ(pages[2].start, 13500);
    EXPECT_EQ(pages[2].end, 16000);
    EXPECT_EQ(pages[3].start, 16000);
    EXPECT_EQ(pages[3].end, 22400);
    EXPECT_EQ(pages[4].start, 22400);
    EXPECT_EQ(pages[4].end, 44500);
    for (size_t p = 2; p < 5; ++p) EXPECT_EQ(pages[p].wpm, 100);
    EXPECT_EQ(pages[1].end, 13000);
}

// Pages as the builder leaves them (times of their words, rates from those times): two slow
// pages, a fast two-word page "ah where", then after `pauseMs` of silence a page of 200 words a
// minute, one of 170, and slow ones. Median 100, limit 200. Without regard to the pause, the fast
// page and the three after it form one run spread at 111 words a minute from 12300 ms, which
// shows the page after the silence from 13920 ms while its words are heard from 16900 ms.
std::vector<QVCaptionPage> pagesAroundASilence(int64_t pauseMs, bool paragraph) {
    const int64_t after = 12900 + pauseMs;
    std::vector<QVCaptionPage> pages = {page(0, 6000, 100, 9),
                                        page(6300, 12300, 100, 9),
                                        page(12500, 12900, 450, 2),
                                        page(after, after + 3000, 200, 9),
                                        page(after + 3100, after + 6500, 170, 9),
                                        page(after + 6600, after + 12600, 100, 9),
                                        page(after + 13100, after + 19100, 100, 9)};
    pages[3].startsParagraph = paragraph;
    return pages;
}

TEST(CaptionPageTimingTest, NoRunOfFastPagesReachesAcrossAPause) {
    struct PauseCase {
        const char* name;
        int64_t pauseMs;
        bool paragraph;
    };
    for (const PauseCase c : {PauseCase{"a silence of four seconds", 4000, false},
                              PauseCase{"a silence of one second", 1000, false},
                              PauseCase{"a paragraph after a short breath", 300, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<QVCaptionPage> pages = pagesAroundASilence(c.pauseMs, c.paragraph);
        const Spans heard = spansOf(pages);
        timeCaptionPages(pages, heard.back().second + 1000);
        // Every page from the pause on keeps the times of its words; the fast page before it
        // meets its neighbour and stays on into the pause as long as its three words take at the
        // median rate (600 ms each), up to the next page's start.
        for (size_t p = 3; p < pages.size(); ++p) EXPECT_EQ(pages[p].start, heard[p].first) << "page " << p;
        EXPECT_EQ(pages[2].start, 12300);
        EXPECT_EQ(pages[2].end, std::min<int64_t>(12500 + 3 * 600, heard[3].first));
    }
}

TEST(CaptionPageTimingTest, EveryPageStartsWithItsWords) {
    // No pause here, but gaps of 900 ms: spreading the fast page and the three after it evenly
    // would start each of them well before its words.
    std::vector<QVCaptionPage> pages = pagesAroundASilence(900, false);
    const Spans heard = spansOf(pages);
    timeCaptionPages(pages, heard.back().second + 1000);
    EXPECT_EQ(pages[2].wpm, pages[3].wpm) << "the run was spread";
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_GE(pages[p].start, heard[p].first - kCaptionGapMs) << "page " << p;
        EXPECT_LE(pages[p].start, heard[p].first) << "page " << p;
        EXPECT_LT(pages[p].start, pages[p].end) << "page " << p;
        if (p > 0) {
            EXPECT_GE(pages[p].start, pages[p - 1].end) << "page " << p;
        }
    }
}

TEST(CaptionPageTimingTest, RunIsRetimedAtItsOwnRateWhenFasterThanTheMedian) {
    std::vector<QVCaptionPage> pages = {page(0, 6000, 100, 9), page(7000, 13000, 110, 9), page(14000, 15500, 400, 9),
                                        page(16000, 22000, 90, 9), page(22900, 23900, 95, 9)};
    timeCaptionPages(pages, 25000);
    // Span 25000 - 13500 = 11500 over 30 words: 383 ms a word, rate 156 (≤ 210, above 105).
    EXPECT_EQ(pages[2].wpm, 156);
    EXPECT_EQ(pages[2].start, 13500);
    EXPECT_EQ(pages[2].end, 16000);
    EXPECT_EQ(pages[3].start, 16000);
    EXPECT_EQ(pages[4].end, 25000);
}

TEST(CaptionPageTimingTest, QuickSpeechBeforeCalmSpeechEndsWhereTheCalmSpeechBegins) {
    // Two calm pages, two quick ones (ten pieces in 1.2 s each) and three calm ones again, with
    // no pause: median 100, limit 200. The quick pages and the next two calm ones are spread at
    // 162 words a minute from 12300 ms; laid end to end at that rate, the second quick page and
    // the calm one after it would start 2.4 s after their words. Each starts with its words
    // instead (the fourth half a second early, where the rate would have it earlier still), and
    // the quick pages are shown until the next page starts.
    std::vector<QVCaptionPage> pages = {page(0, 6000, 100, 9),       page(6300, 12300, 100, 9),
                                        page(12400, 13600, 500, 9),  page(13600, 14800, 500, 9),
                                        page(14900, 20900, 100, 9),  page(21000, 27000, 100, 9),
                                        page(27100, 33100, 100, 9)};
    timeCaptionPages(pages, 40000);
    EXPECT_EQ(spansOf(pages), (Spans{{0, 6000},
                                     {6000, 12300},
                                     {12300, 13600},
                                     {13600, 14900},
                                     {14900, 20500},
                                     {20500, 27100},
                                     {27100, 33100}}));
    for (size_t p = 2; p < 6; ++p) EXPECT_EQ(pages[p].wpm, 162) << "page " << p;
}

TEST(CaptionPageTimingTest, RunTooShortForItsWordsIsLeftAlone) {
    // Median 0 (no page lasts over a second): every rated page is fast. The run's span is
    // shorter than its word count, which has no rate: the times stay as they were.
    std::vector<QVCaptionPage> pages = {page(0, 5, 600, 9), page(5, 10, 0, 9), page(10, 12, 0, 9)};
    timeCaptionPages(pages, 12);
    EXPECT_EQ(pages[0].wpm, 600);
    EXPECT_EQ(pages[1].wpm, 0);
}

TEST(CaptionPageTimingTest, RetimingWithoutARateChangesNothing) {
    std::vector<QVCaptionPage> pages = {page(0, 500), page(600, 900)};
    retimeCaptionPages(pages, 0, 1, 0, 1000, 0);
    EXPECT_EQ(spansOf(pages), (Spans{{0, 500}, {600, 900}}));
    retimeCaptionPages(pages, 1, 0, 0, 1000, 100);
    retimeCaptionPages(pages, 0, 5, 0, 1000, 100);
    EXPECT_EQ(spansOf(pages), (Spans{{0, 500}, {600, 900}}));
    retimeCaptionPages(pages, 0, 1, 100, 2000, 120);
    EXPECT_EQ(spansOf(pages), (Spans{{100, 100 + 2 * 500}, {1100, 2000}}));
    // The last page would start at or after the span's end: nothing moves.
    retimeCaptionPages(pages, 0, 1, 1000, 2000, 120);
    retimeCaptionPages(pages, 0, 1, 1000, 0, 120);
    EXPECT_EQ(spansOf(pages), (Spans{{100, 100 + 2 * 500}, {1100, 2000}}));
}

TEST(CaptionPageTimingTest, RunReachingAnUnknownFileEndKeepsItsTimes) {
    // Median 100, limit 200: the 400 page and the last page form a run that ends at the file's
    // duration. With no duration known the run cannot be spread, and no page ends before it
    // starts.
    std::vector<QVCaptionPage> pages = {page(0, 2000, 100), page(2000, 4000, 100), page(4000, 4300, 400),
                                        page(4300, 6300, 90)};
    timeCaptionPages(pages, 0);
    EXPECT_EQ(spansOf(pages), (Spans{{0, 2000}, {2000, 4000}, {4000, 4300}, {4300, 6300}}));
}

TEST(CaptionPageTimingTest, NoPageLongerThanASecondMakesEveryRatedPageFast) {
    // Limit 0: the first page (rate 300) starts a run; the run reaches the last page only through
    // pages rated 0 or more, so nothing is retimed but the small gaps are closed.
    std::vector<QVCaptionPage> pages = {page(0, 900, 300), page(1000, 1900, 0), page(5000, 5800, 0)};
    timeCaptionPages(pages, 9000);
    EXPECT_EQ(pages[0].wpm, 300);
    EXPECT_EQ(pages[0].start, 0);
}

}  // namespace
}  // namespace qv
