#pragma once
// Display times of finished caption pages: runs of pages too fast to read are spread over their
// neighbours' time, gaps under half a second are closed, and each page gets a second on screen
// where the gaps around it allow. No run reaches across a pause in the speech, and every page
// starts with its first word: not after it is heard, nor more than half a second before. A page
// that needs longer to be read ends later, into a pause, but never holds back the next page;
// where there is no such room the page is shown until the next one starts. Times in ms, rates
// in words per minute (integer division).
#include "export/QVCaptionPage.h"

#include <vector>

namespace qv {

// Half a second: gaps shorter than this between pages are closed; runs are widened by it; a
// page may show this long before its first word is heard, and no longer (and never after it).
inline constexpr int64_t kCaptionGapMs = 500;
// A silence this long between two pages' words is a pause that no run of fast pages crosses;
// so is a paragraph that the later page begins.
inline constexpr int64_t kCaptionPauseMs = 1000;
// A page wants at least this long on screen.
inline constexpr int64_t kCaptionMinimumDurationMs = 1000;

// Spreads pages startIndex…endIndex over [timeStart, timeEnd] at wpm words per minute: each page
// but the last lasts wordCount × (60000 div wpm); the last ends at timeEnd. Nothing happens
// when endIndex < startIndex, an index is out of range, wpm is not positive, a page would last
// no time, or the last page would not start before timeEnd.
void retimeCaptionPages(std::vector<QVCaptionPage>& pages, int64_t startIndex, int64_t endIndex,
                        int64_t timeStart, int64_t timeEnd, int64_t wpm);

// The three passes, in order: smoothing fast pages, closing small gaps, minimum duration.
// fileDuration (ms) ends a run of fast pages that reaches the last page. The pages' times on
// entry are taken as when their words are heard: from the start of the first word to the end
// of the last.
void timeCaptionPages(std::vector<QVCaptionPage>& pages, int64_t fileDuration);

}  // namespace qv
