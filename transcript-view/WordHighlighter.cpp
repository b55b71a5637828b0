/*
 * Follows the main player's time through the transcript. highlightWordAtTime finds the speaker
 * range and word for a time in milliseconds: while playing forward it steps from the current word,
 * otherwise it searches all words. It then highlights that word in its row's text view, dims words
 * the playhead has passed and scrolls to keep the word in view. highlightFromWord highlights a run
 * of words in one range and shows how many are selected and how long they last. All position state
 * (current word, its index and timing, range index, before-first-word mark) lives in the
 * AppDelegate and is shared with the rest of the program.
 */
#include "model/EditingTrace.h"
#include "transcript-view/WordHighlighter.h"

#include "model/EditingServices.h"
#include "model/OpenFileQueries.h"
#include "model/SearchServices.h"
#include "model/SpeakerServices.h"
#include "model/TimeUtilities.h"
#include "transcript-view/QVAttributedText.h"
#include "transcript-view/TranscriptTable.h"

#include <cmath>
#include <limits>

namespace qv::transcript {

namespace {

// Sentinel for "no next word": no time reaches it, so the in-place test and the step to the next
// word never fire after the last word.
constexpr std::int64_t kNoNextWord = std::numeric_limits<std::int64_t>::max();
// Space the window's title bar, toolbar and status bar take from its height, in points.
constexpr double kWindowChrome = 38 + 31 + 20;
// The line sits this far above the glyphs' top.
constexpr double kLineOffset = -3;

// The dimmed highlight shown while the time lies between the current word's end and the next
// word's start.
QColor halfOpacity(QColor color)
{
    color.setAlphaF(0.5f);
    return color;
}

}  // namespace

WordHighlighter::WordHighlighter(AppDelegate& ad, Dispatcher& main, TranscriptPlayer& player, TranscriptTable& table)
    : ad_(ad), main_(main), player_(player), table_(table)
{
}

// The -1 values turn off both the in-place shortcut and sequential stepping in
// highlightWordAtTime, so the next call searches for the word afresh.
void WordHighlighter::resetCurrentWordTiming()
{
    ad_.currentWordStartTime = -1;
    ad_.currentWordEndTime = -1;
    ad_.nextWordStartTime = kNoNextWord;
}

// Returns a new top only when y lies within kFollowLines lines of the top, or below the last whole
// line less kFollowLines lines. For example, a 510-high viewport at line height 25 holds
// floor(20.4) = 20 lines, so the lower limit is 500 less kFollowLines lines.
std::optional<double> WordHighlighter::followTarget(double y, double top, double height, double lineHeight)
{
    const double d = y - top;
    if (d < kFollowLines * lineHeight)
        return y - kFollowLines * lineHeight;
    const double bottom = std::floor(static_cast<float>(height / lineHeight)) * lineHeight - kFollowLines * lineHeight;
    if (d > bottom)
        return y - bottom;
    return std::nullopt;
}

// How far below the top a centred word sits. For a window 800 high without navigation controls:
// (800 - 89 - 40) * 0.5 = 335.5, which rounds to 336. A negative height means the height is
// unknown, and only the chrome is taken off.
double WordHighlighter::centringDistance(double windowHeight, bool showsNavigationControls)
{
    const double usable = windowHeight < 0 ? -kWindowChrome : windowHeight - kWindowChrome;
    const double offset = showsNavigationControls ? -80 : -40;
    return std::round(static_cast<float>((usable + offset) * 0.5));
}

// Reassigns only on a real change and records each change in the editing trace. While editing, it
// also records the new view's character locks.
void WordHighlighter::makeCurrentTextView(QVTextView* view, const QString& method)
{
    if (view == ad_.currentTextView)
        return;
    ad_.currentTextView = view;
    qv::appendToEditingTrace(ad_.debugCharacterEditing,
                             QString::asprintf("*****\nin %s self.currentTextView assigned to %p\n",
                                               method.toUtf8().constData(), static_cast<const void*>(view)));
    if (ad_.isEditing && view) {
        qv::appendToEditingTrace(ad_.debugCharacterEditing, QString::asprintf(
            "*****\nin %s self.currentTextView reassigned to: %p\nlower/upperCharacterLocks:%lld/%lld\n*****\n\n",
            method.toUtf8().constData(), static_cast<const void*>(view), static_cast<long long>(view->lowerCharacterLock()),
            static_cast<long long>(view->upperCharacterLock())));
    }
}

// The ">" mark exists only in the first words row, row 1. If that cell cannot be got, nothing
// changes.
void WordHighlighter::showPreFirstWordIndicator(bool shown)
{
    if (TranscriptWordsCell* cell = table_.wordsCell(1, false))
        cell->preFirstWordIndicator()->setVisible(shown);
}

// A running animation is stopped so it cannot pull the view back after the jump. The scroll
// happens on a later main-thread turn, and the guard drops it if the table is gone by then.
void WordHighlighter::setTopAsync(double y)
{
    if (table_.currentScrollAnimation)
        table_.currentScrollAnimation->stopAnimation();
    ViewTable* table = &table_.tableView();
    QPointer<ViewTable> guarded(table);
    main_.async([guarded, y] {
        if (guarded)
            guarded->scrollToPoint(QPointF(0, y));
    });
}

// L is the player's time in milliseconds. Forced calls skip the shortcuts that would otherwise
// leave the highlight unchanged.
void WordHighlighter::highlightWordAtTime(std::int64_t L, bool isForced, bool scrollToCenter, bool shouldAutoScroll)
{
    const auto& file = ad_.currentFile;
    // This happens only once per file: the first time the player reaches the stored last time or
    // the duration, the rows up to that time are preloaded.
    if (file && !file->hasLocatedToLastMediaTime && (L == file->lastMediaTime || L == file->duration)) {
        file->hasLocatedToLastMediaTime = true;
        if (file->hasLoadedTranscript)
            table_.preloadRowsToLastMediaTime();
    }
    // The clock display is updated before the readiness checks, so it follows the player even
    // without a transcript. Its observer hears only changes.
    if (QString display = getTimeAsHMSText(ad_, MediaTime(L, 1000)); display != timeDisplay_) {
        timeDisplay_ = std::move(display);
        if (timeDisplayChanged_)
            timeDisplayChanged_(timeDisplay_);
    }
    if (!file || !file->hasLoadedTranscript || !file->hasTranscript || !file->hasLoadedTimecode || !ad_.isReadyToPlay)
        return;
    // Unforced calls leave a selection alone. They also ignore time 0 when no word is current yet.
    if (!isForced) {
        if (ad_.selectionWordStart && ad_.selectionWordEnd)
            return;
        if (!ad_.currentWord && L == 0)
            return;
    }
    // While the player seeks to a chosen search result, its passing times are not shown.
    if (ad_.speakerRanges.empty() || (ad_.searchServices && ad_.searchServices->isLocatingToSearchResult()))
        return;

    // The highlight stays put while L is still inside the current word or, once that word has
    // ended, before the next one starts. For example, with a word at 1000 to 1400 and the next
    // word at 1600, L = 1500 stays put. Before the first word, the span runs from 0 to
    // firstWordStartTime.
    if (!isForced && ad_.currentWordStartTime != -1 && ad_.currentWordEndTime != -1) {
        const std::int64_t until = ad_.isAfterCurrentWord ? ad_.nextWordStartTime : ad_.currentWordEndTime;
        const bool inPlace = ad_.currentWordStartTime <= L && L < until;
        if (inPlace && (!ad_.isBeforeFirstWord || L < ad_.firstWordStartTime))
            return;
    }
    // Playing forward with known timing lets each call advance at most one range and one word
    // instead of searching.
    const bool sequential = !isForced && player_.rate() > 0 && ad_.currentWordIndex >= 0 && ad_.currentWordStartTime >= 0 &&
                            ad_.currentWordEndTime >= 0 && ad_.nextWordStartTime >= 0;

    ViewTable& table = table_.tableView();
    const auto rangeCount = static_cast<std::int64_t>(ad_.speakerRanges.size());
    const std::int64_t S = 2 * rangeCount;
    const auto [firstVisible, visibleCount] = table.rowsInRect(table.visibleRect());
    // Rows within kWindowMargin of the visible ones; the scroll is animated only when the target
    // row lies inside this window.
    const std::int64_t windowFirst = std::max<std::int64_t>(firstVisible - kWindowMargin, 0);
    const std::int64_t windowEnd = std::min<std::int64_t>(firstVisible + visibleCount + kWindowMargin, S);

    std::int64_t u = -1;
    // Each range has two rows, and range i's words sit in row 2i+1. Stepping moves on one range
    // only when L reaches the next range's start, and never past the last range.
    if (sequential && ad_.currentSpeakerRangeIndex >= 0) {
        if (ad_.currentSpeakerRangeIndex < rangeCount - 1 &&
            L >= ad_.speakerRanges.at(static_cast<std::size_t>(ad_.currentSpeakerRangeIndex + 1))->start)
            ++ad_.currentSpeakerRangeIndex;
        if (ad_.currentSpeakerRangeIndex >= rangeCount - 1)
            ad_.currentSpeakerRangeIndex = rangeCount - 1;
        u = 2 * ad_.currentSpeakerRangeIndex + 1;
    } else {
        // w is the first range starting after L. If w > 0, range w-1 holds L. If w < 0, every
        // range started at or before L, so L is in the last range. If w == 0, L is before every
        // range and u stays -1.
        std::int64_t w = -1;
        for (std::int64_t i = 0; i < rangeCount; ++i) {
            if (ad_.speakerRanges.at(static_cast<std::size_t>(i))->start > L) {
                w = i;
                break;
            }
        }
        if (w > 0) {
            ad_.currentSpeakerRangeIndex = w - 1;
            u = 2 * w - 1;
        } else if (w < 0) {
            ad_.currentSpeakerRangeIndex = rangeCount - 1;
            u = S - 1;
        }
    }
    // Before the first range: the position is marked as before the first word, the current word is
    // cleared, and row 1 carries the ">" mark.
    if (u == -1) {
        if (!ad_.words.empty()) {
            showPreFirstWordIndicator(true);
            ad_.isBeforeFirstWord = true;
            ad_.currentWord = nullptr;
            ad_.currentWordIndex = -1;
            ad_.currentWordStartTime = -1;
            ad_.currentWordEndTime = -1;
            ad_.nextWordStartTime = kNoNextWord;
        }
        u = 1;
    }
    // The row does not exist in the table yet, so the call ends here.
    if (u >= table_.numberOfRows())
        return;
    const bool animate = !isForced && u >= windowFirst && u < windowEnd && !ad_.loadFileDoTransitionInProgress;
    const bool centre = ad_.loadFileDoTransitionInProgress || scrollToCenter;

    QColor color = ad_.brandColor;
    const auto wordCount = static_cast<std::int64_t>(ad_.words.size());
    if (sequential) {
        // Opening a file marks the position as before the first word from the player's time while
        // a word may already be current; playing on to the first word ends that mark, or editing
        // stays refused for the rest of the playback.
        if (ad_.isBeforeFirstWord && L >= ad_.firstWordStartTime) {
            showPreFirstWordIndicator(false);
            ad_.isBeforeFirstWord = false;
        }
        if (L >= ad_.nextWordStartTime) {
            ad_.isAfterCurrentWord = false;
            if (ad_.currentWord && ad_.currentWord->status == 0)
                wordHasPlayed(ad_.currentWord);
            // The last word stays current once the time passes its end.
            if (ad_.currentWordIndex < wordCount - 1) {
                ++ad_.currentWordIndex;
                ad_.currentWord = ad_.words.at(static_cast<std::size_t>(ad_.currentWordIndex));
            }
        } else if (L >= ad_.currentWordEndTime) {
            ad_.isAfterCurrentWord = true;
            color = halfOpacity(ad_.brandColor);
            if (ad_.currentWord && ad_.currentWord->status == 0)
                wordHasPlayed(ad_.currentWord);
        }
    } else {
        // The word holding L, where a word's start is inclusive and its end exclusive.
        std::shared_ptr<QVWord> found;
        for (const auto& word : ad_.words) {
            if (word->start <= L && word->end > L) {
                found = word;
                break;
            }
        }
        // In a gap with no current word, the last word that ended by L is taken and shown dimmed.
        if (!found && L > 0 && !ad_.currentWord) {
            for (const auto& word : ad_.words) {
                if (word->end <= L)
                    found = word;
            }
            if (found)
                color = halfOpacity(ad_.brandColor);
        }
        ad_.isAfterCurrentWord = false;
        if (found) {
            if (ad_.isBeforeFirstWord) {
                showPreFirstWordIndicator(false);
                ad_.isBeforeFirstWord = false;
            }
            const auto previous = ad_.currentWord;
            const std::int64_t previousIndex = ad_.currentWordIndex;
            ad_.currentWord = found;
            ad_.currentWordIndex = static_cast<std::int64_t>(*ad_.words.indexOf(found));
            // Moving exactly one word ahead counts the word left behind as heard.
            if (previous && previousIndex >= 0 && ad_.currentWordIndex == previousIndex + 1 && previous->status == 0)
                wordHasPlayed(previous);
        } else if (!centre || ad_.isBeforeFirstWord) {
            color = halfOpacity(ad_.brandColor);
            ad_.isAfterCurrentWord = true;
            if (ad_.currentWord && ad_.currentWord->status == 0)
                wordHasPlayed(ad_.currentWord);
        } else {
            // When centring on a gap, the word before the first one ending after L is taken. For
            // example, with ends at 500, 900 and 1300 and L = 1000, k is 2 and the index is 1. If
            // no word ends after L, the last word is taken.
            std::int64_t k = -1;
            for (std::int64_t i = 0; i < wordCount; ++i) {
                if (ad_.words.at(static_cast<std::size_t>(i))->end > L) {
                    k = i;
                    break;
                }
            }
            ad_.currentWordIndex = k >= 0 ? std::max<std::int64_t>(k - 1, 0) : wordCount - 1;
            ad_.currentWord = ad_.words.at(static_cast<std::size_t>(std::max<std::int64_t>(ad_.currentWordIndex, 0)));
        }
    }
    // A word with no text gets no highlight, and the previous highlight is left as it was.
    if (ad_.currentWord && ad_.currentWord->name().isEmpty())
        return;

    if (ad_.currentTextView)
        ad_.currentTextView->removeHighlight();
    // A search call ends if the row's cell cannot be got. A stepping call keeps the text view it
    // had.
    if (u < table.numberOfRows()) {
        TranscriptWordsCell* cell = table_.wordsCell(u, !sequential);
        if (!cell && !sequential)
            return;
        if (cell) {
            makeCurrentTextView(cell->textView(), sequential ? QStringLiteral("highlightWordAtTime:isForced:scrollToCenter(first)")
                                                             : QStringLiteral("highlightWordAtTime:isForced:scrollToCenter(second)"));
        }
    }
    if (!ad_.isBeforeFirstWord && ad_.currentWord && ad_.currentTextView)
        ad_.currentTextView->highlight({ad_.currentWord->characterStart, ad_.currentWord->name().size()}, color);

    // Any highlight change ends a selection's extension direction and refreshes the editing
    // options and the navigation.
    ad_.selectionExtensionDirection = 0;
    if (ad_.editingServices)
        ad_.editingServices->refreshEditingOptions();
    if (refreshNavigation_)
        refreshNavigation_();

    if (ad_.loadFileDoTransitionInProgress || shouldAutoScroll)
        scrollToLine(u, animate, centre);

    // Before the first word, the span runs from 0 to the first word's start, so the shortcut above
    // holds until the first word begins.
    if (ad_.isBeforeFirstWord) {
        ad_.currentWordStartTime = 0;
        ad_.currentWordEndTime = ad_.words.empty() ? 0 : ad_.words.first()->start;
    } else if (ad_.currentWord) {
        ad_.currentWordStartTime = ad_.currentWord->start;
        ad_.currentWordEndTime = ad_.currentWord->end;
        const auto index = ad_.words.indexOf(ad_.currentWord);
        const auto next = index ? ad_.words.at(*index + 1) : nullptr;
        ad_.nextWordStartTime = next ? next->start : kNoNextWord;
    }
    if (ad_.searchServices)
        ad_.searchServices->highlightCurrentWordAtTime(L);
    if (ad_.speakerServices)
        ad_.speakerServices->refreshSpeakerRangeChangesAllowed();
}

// y is the word's top in table coordinates: the glyph rect in the view, plus the view's place in
// the cell, plus the row's place, raised 3 points. Scrubbing or centring puts the word
// centringDistance below the top, snapped to the row grid. Otherwise the view only follows when
// the word nears an edge.
void WordHighlighter::scrollToLine(std::int64_t row, bool animate, bool centre)
{
    if (ad_.isBeforeFirstWord) {
        setTopAsync(0);
        return;
    }
    QVTextView* view = ad_.currentTextView;
    if (!view || !ad_.currentWord)
        return;
    ViewTable& table = table_.tableView();
    const QRectF glyphs = view->boundingRectForRange({ad_.currentWord->characterStart, ad_.currentWord->name().size()});
    const double y = glyphs.y() + view->y() + table.rectOfRow(row).y() + kLineOffset;
    const double top = table.visibleRect().y();
    const double lineHeight = ad_.lineHeightDisplay;
    if (ad_.isScrubbingMedia || centre) {
        const double windowHeight = windowHeight_ ? windowHeight_() : -1;
        setTopAsync(table_.rowHeightToGrid(y - centringDistance(windowHeight, showsNavigationControls_)));
        return;
    }
    const std::optional<double> target = followTarget(y, top, table.viewport()->height(), lineHeight);
    if (!target)
        return;
    // Nothing is done if the running animation already heads to the same top.
    if (table_.currentScrollAnimation && table_.currentScrollAnimation->targetPoint().y() == *target)
        return;
    if (table_.currentScrollAnimation)
        table_.currentScrollAnimation->stopAnimation();
    if (animate)
        table_.currentScrollAnimation = QVScrollAnimation::animatedScrollToPoint(QPointF(0, *target), &table, main_);
    else
        setTopAsync(*target);
}

// A word counts as heard only at a forward rate no higher than kMaxHeardRate. Its colour is set in
// the live view and in the range's stored text, each only where the range lies inside that text.
// Status 1 is also written to the word's metadata.
void WordHighlighter::wordHasPlayed(const std::shared_ptr<QVWord>& word)
{
    const double rate = player_.rate();
    if (!word || rate <= 0 || rate > kMaxHeardRate)
        return;
    word->status = 1;
    const TextRange range{word->characterStart, word->name().size()};
    if (word->speakerRange) {
        if (QVTextView* view = word->speakerRange->textView) {
            if (range.location >= 0 && range.location + range.length <= view->model().length()) {
                view->model().setForeground(range, ad_.defaultTextColor);
                view->update();
            }
        }
        if (const auto& text = word->speakerRange->text) {
            if (range.location >= 0 && range.location + range.length <= text->string.size())
                text->foregrounds.push_back({range, ad_.defaultTextColor});
        }
    }
    ad_.wordsMetadataRef.child(word->uuid.toStdString()).updateChildValues({{"status", std::int64_t{1}}});
}

// Works only within one range that has a text view. The ends are ordered by character position.
// Playback is paused, and the player is sent to the first word's start, resuming if it was
// playing. An unforced click on a single word ends after that seek.
void WordHighlighter::highlightFromWord(const std::shared_ptr<QVWord>& from, const std::shared_ptr<QVWord>& to, bool isForced)
{
    if (!from || !to || from->speakerRange != to->speakerRange || !from->speakerRange || !from->speakerRange->textView)
        return;
    const auto first = to->characterStart < from->characterStart ? to : from;
    const auto last = first == to ? from : to;
    bool wasPlaying = false;
    if (player_.rate() != 0) {
        player_.pause();
        wasPlaying = true;
    }
    if (player_.currentMilliseconds() != first->start) {
        resetCurrentWordTiming();
        ad_.playbackStartTime = MediaTime(first->start, 1000);
        if (locate_)
            locate_(first->start, wasPlaying);
        if (!isForced && first == last) {
            setSelectionDurationDisplay(QString());
            return;
        }
    }
    QVTextView* view = first->speakerRange->textView;
    if (ad_.currentTextView)
        ad_.currentTextView->removeHighlight();
    if (ad_.currentTextView && ad_.currentTextView != view)
        makeCurrentTextView(view, QStringLiteral("highlightFromWord:toWord:isForced:"));
    // characterEnd is treated as inclusive, hence the +1 in the length.
    view->highlight({first->characterStart, last->characterEnd - first->characterStart + 1}, ad_.brandColor);
    const auto i = ad_.words.indexOf(first);
    const auto k = ad_.words.indexOf(last);
    if (first != last && i && k) {
        // The duration is rounded up to whole seconds. For example, 1200 to 4650 ms is 3.45 s,
        // shown as 4 s, beside a count of k - i + 1 words.
        const auto seconds = static_cast<std::int64_t>(std::ceil(static_cast<float>((last->end - first->start) / 1000.0)));
        setSelectionDurationDisplay(QStringLiteral("| %1 words selected | %2")
                                        .arg(static_cast<long long>(*k) - static_cast<long long>(*i) + 1)
                                        .arg(timeAsMSTextFromSeconds(seconds)));
    } else {
        setSelectionDurationDisplay(QString());
    }
}

// The observer hears only real changes.
void WordHighlighter::setSelectionDurationDisplay(const QString& text)
{
    if (text == selectionDurationDisplay_)
        return;
    selectionDurationDisplay_ = text;
    if (selectionDurationDisplayChanged_)
        selectionDurationDisplayChanged_(text);
}

}  // namespace qv::transcript
