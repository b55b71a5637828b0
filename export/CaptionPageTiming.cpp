#include "export/CaptionPageTiming.h"

#include "model/TextUtilities.h"

#include <algorithm>
#include <optional>

namespace qv {
namespace {

// 60000 div (span div words); 0 when the span is below 1 ms or there are no words. A span
// shorter than its word count has no rate (the division would be by zero): nullopt.
std::optional<int64_t> rateOf(int64_t span, int64_t words) {
    if (span < 1 || words < 1) return 0;
    const int64_t msPerWord = span / words;
    if (msPerWord == 0) return std::nullopt;
    return 60000 / msPerWord;
}

int64_t wordsOf(const std::vector<QVCaptionPage>& pages, size_t first, size_t last) {
    int64_t words = 0;
    for (size_t p = first; p <= last; ++p) words += pages[p].wordCount();
    return words;
}

// When a page's words are heard, read before any pass moves it.
struct Heard {
    int64_t start = 0;
    int64_t end = 0;
    bool pauseBefore = false;  // a paragraph or a silence of kCaptionPauseMs separates it from the page before
};

std::vector<Heard> heardTimes(const std::vector<QVCaptionPage>& pages) {
    std::vector<Heard> heard;
    heard.reserve(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        const bool pause =
            p > 0 && (pages[p].startsParagraph || pages[p].start - pages[p - 1].end >= kCaptionPauseMs);
        heard.push_back({pages[p].start, pages[p].end, pause});
    }
    return heard;
}

// The earliest a page may start: half a second before its first word is heard.
int64_t earliestStart(const std::vector<Heard>& heard, size_t page) {
    return heard[page].start - kCaptionGapMs;
}

// Spreads pages s…e over [timeStart, timeEnd] at wpm words per minute: each page starts where
// the one before would end at that rate, and ends where the next one starts; the last ends at
// timeEnd. Given when the pages' words are heard, a page starts no later than its first word and
// no more than half a second before it, so that a page that needs longer to be read ends later
// and the page after it is still shown with its words. Nothing moves when a page would be left
// no time.
void spreadPages(std::vector<QVCaptionPage>& pages, int64_t startIndex, int64_t endIndex, int64_t timeStart,
                 int64_t timeEnd, int64_t wpm, const std::vector<Heard>& heard) {
    const auto count = static_cast<int64_t>(pages.size());
    if (endIndex < startIndex || startIndex < 0 || endIndex >= count || wpm <= 0) return;
    const int64_t msPerWord = 60000 / wpm;
    const auto startAt = [&](int64_t p, int64_t time) {
        if (heard.empty()) return time;
        const auto page = static_cast<size_t>(p);
        return std::clamp(time, earliestStart(heard, page), heard[page].start);
    };
    std::vector<int64_t> starts;
    int64_t time = timeStart;
    for (int64_t p = startIndex; p <= endIndex; ++p) {
        const int64_t start = startAt(p, time);
        // Words heard at one time on two pages, or a span too short for the pages before the
        // last (a run reaching a file end that is unknown or earlier than the pages), would
        // leave a page that ends before it starts.
        if (!starts.empty() && start <= starts.back()) return;
        starts.push_back(start);
        time = start + pages[p].wordCount() * msPerWord;
    }
    if (starts.back() >= timeEnd) return;
    for (int64_t p = startIndex; p <= endIndex; ++p) {
        auto& page = pages[p];
        const auto k = static_cast<size_t>(p - startIndex);
        page.start = starts[k];
        page.end = p == endIndex ? timeEnd : starts[k + 1];
        page.wpm = wpm;
    }
}

// A run of fast pages with no slower page after it to share its time (it reaches a pause or the
// last page) cannot start its pages earlier than half a second before their words, so its last
// page stays on into the pause as long as it takes to read at the median rate, up to the next
// page's start or the end of the file.
void lengthenIntoPause(std::vector<QVCaptionPage>& pages, size_t last, int64_t fileDuration, int64_t median) {
    if (median <= 0) return;
    auto& page = pages[last];
    const int64_t bound = last + 1 < pages.size() ? pages[last + 1].start : fileDuration;
    const int64_t wanted = page.start + page.wordCount() * (60000 / median);
    page.end = std::max(page.end, std::min(wanted, bound));
}

void smoothFastPages(std::vector<QVCaptionPage>& pages, int64_t fileDuration, const std::vector<Heard>& heard) {
    const size_t count = pages.size();
    std::vector<int64_t> rates;
    for (const auto& page : pages) {
        if (page.end - page.start > kCaptionMinimumDurationMs) rates.push_back(page.wpm);
    }
    const int64_t median = ::median(rates);
    const int64_t limit = 2 * median;
    // A run takes in page k + 1 only when no pause lies between it and page k: a run spread
    // over a silence would show the words after it seconds before they are heard.
    const auto continues = [&](size_t k) { return k + 1 < count && !heard[k + 1].pauseBefore; };

    size_t i = 0;
    while (i < count) {
        if (pages[i].wpm <= limit) {
            ++i;
            continue;
        }
        size_t j = i;
        while (continues(j) && pages[j + 1].wpm >= limit) ++j;
        // A run of fast pages up to the last page, or up to a pause, has no slower page to
        // share its time with.
        if (!continues(j)) {
            lengthenIntoPause(pages, j, fileDuration, median);
            i = j + 1;
            continue;
        }
        // Page j + 1 is slower than the limit: the run takes it in, and the one after it too
        // when that one is slow as well.
        const size_t runEnd = (continues(j + 1) && pages[j + 2].wpm < limit) ? j + 2 : j + 1;

        int64_t timeStart;
        if (i == 0) {
            timeStart = pages[0].start < kCaptionGapMs ? pages[0].start : pages[0].start - kCaptionGapMs;
        } else if (pages[i].start - pages[i - 1].end < kCaptionGapMs) {
            timeStart = pages[i - 1].end;
        } else {
            timeStart = pages[i].start - kCaptionGapMs;
        }
        // Before a pause the run ends half a second after its last word, as it starts half a
        // second before its first.
        int64_t timeEnd;
        if (runEnd == count - 1) {
            timeEnd = fileDuration;
        } else if (heard[runEnd + 1].pauseBefore) {
            timeEnd = std::min(pages[runEnd + 1].start, heard[runEnd].end + kCaptionGapMs);
        } else {
            timeEnd = pages[runEnd + 1].start;
        }

        const std::optional<int64_t> rate = rateOf(timeEnd - timeStart, wordsOf(pages, i, runEnd));
        if (!rate) {
            i = runEnd + 1;
            continue;
        }
        if (*rate <= limit) {
            spreadPages(pages, i, runEnd, timeStart, timeEnd, std::max(*rate, median), heard);
            i = runEnd + 1;
            continue;
        }
        if (i > 0 && continues(i - 1) && continues(runEnd)) {
            const int64_t widenedStart = pages[i - 1].start;
            const int64_t widenedEnd = pages[runEnd + 1].end;
            const int64_t widenedWords = wordsOf(pages, i - 1, runEnd + 1);
            // Without a span, words or a defined rate the run keeps the rate it had.
            const int64_t widenedRate = (widenedEnd - widenedStart < 1 || widenedWords < 1)
                                            ? *rate
                                            : rateOf(widenedEnd - widenedStart, widenedWords).value_or(*rate);
            if (widenedRate < limit) {
                spreadPages(pages, i - 1, runEnd + 1, widenedStart, widenedEnd, widenedRate, heard);
            }
            i = runEnd + 2;
            continue;
        }
        i = runEnd + 1;
    }
}

void closeSmallGaps(std::vector<QVCaptionPage>& pages, const std::vector<Heard>& heard) {
    for (size_t i = 1; i < pages.size(); ++i) {
        auto& previous = pages[i - 1];
        auto& page = pages[i];
        if (page.start - previous.end >= kCaptionGapMs) continue;
        // A page that may not start as early as the previous end, or not as late (after its
        // first word is heard), leaves the gap to that page; a page never starts late but to
        // leave the previous one some time on screen.
        const bool tooEarly = previous.end < earliestStart(heard, i);
        const bool tooLate = previous.end > heard[i].start && page.start > previous.start;
        if (page.wpm < previous.wpm || tooEarly || tooLate) {
            previous.end = page.start;
        } else {
            page.start = previous.end;
        }
    }
}

// How far an edge moves into a gap for a page that needs `need` more ms: all of a gap smaller
// than the need; the need itself when at least half a second would remain; the whole gap
// when less than that would remain; nothing when the pages touch or the gap equals the need.
int64_t takeFromGap(int64_t gap, int64_t need) {
    if (gap >= 1 && gap <= need - 1) return gap;
    if (gap >= 1 && gap - need >= kCaptionGapMs) return need;
    if (gap - need >= 1 && gap - need < kCaptionGapMs) return gap;
    return 0;
}

void giveMinimumDuration(std::vector<QVCaptionPage>& pages, const std::vector<Heard>& heard) {
    for (size_t i = 0; i < pages.size(); ++i) {
        auto& page = pages[i];
        if (page.end - page.start >= kCaptionMinimumDurationMs) continue;
        int64_t need = kCaptionMinimumDurationMs - (page.end - page.start);
        if (i + 1 < pages.size()) {
            const int64_t taken = takeFromGap(pages[i + 1].start - page.end, need);
            page.end += taken;
            need -= taken;
        }
        if (i > 0 && need >= 1) {
            const int64_t room = std::max<int64_t>(0, page.start - earliestStart(heard, i));
            page.start -= std::min(takeFromGap(page.start - pages[i - 1].end, need), room);
        }
    }
}

}  // namespace

void retimeCaptionPages(std::vector<QVCaptionPage>& pages, int64_t startIndex, int64_t endIndex,
                        int64_t timeStart, int64_t timeEnd, int64_t wpm) {
    spreadPages(pages, startIndex, endIndex, timeStart, timeEnd, wpm, {});
}

void timeCaptionPages(std::vector<QVCaptionPage>& pages, int64_t fileDuration) {
    const std::vector<Heard> heard = heardTimes(pages);
    smoothFastPages(pages, fileDuration, heard);
    closeSmallGaps(pages, heard);
    giveMinimumDuration(pages, heard);
}

}  // namespace qv
