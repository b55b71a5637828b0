/*
 * Steps the playhead to neighbouring words, sentences and speaker ranges, and keeps the six
 * step-button states. Each move clears the selection, picks a target start time from ad_.words or
 * ad_.speakerRanges relative to the current word, and seeks exactly. Sentence and range steps use
 * seekAndSettle, which after the seek resets word timing and sets ad_.playbackStartTime. A
 * sentence ends at a word whose name has stopping punctuation. Flash timers and seek completions
 * hold a weak pointer to alive_ and do nothing once the object is gone.
 */
#include "transcript-view/StepNavigation.h"

#include "model/EditingServices.h"
#include "model/StringPunctuation.h"
#include "transcript-view/TranscriptTransport.h"
#include "transcript-view/WordHighlighter.h"

namespace qv::transcript {

StepNavigation::StepNavigation(AppDelegate& ad, Dispatcher& main, TranscriptPlayer& player,
                               TranscriptTransport& transport, WordHighlighter& highlighter)
    : ad_(ad), main_(main), player_(player), transport_(transport), highlighter_(highlighter)
{
}

void StepNavigation::clearSelection()
{
    // Without editing services only the two selection ends are cleared.
    if (ad_.editingServices)
        ad_.editingServices->clearSelection();
    else
        ad_.selectionWordStart = ad_.selectionWordEnd = nullptr;
}

void StepNavigation::flash(const QString& button)
{
    // Names are kept in a set, so flashing a button already shown does not add it twice.
    flashing_.insert(button);
    if (flashChanged_)
        flashChanged_(button, true);
    std::weak_ptr<bool> alive = alive_;
    main_.after(kFlashSeconds, [this, alive, button] {
        if (alive.expired())
            return;
        flashing_.remove(button);
        if (flashChanged_)
            flashChanged_(button, false);
    });
}

void StepNavigation::seekAndSettle(std::int64_t target)
{
    std::weak_ptr<bool> alive = alive_;
    // The target is in milliseconds; MediaTime(target, 1000) expresses the same instant at a
    // timescale of 1000. Whether the seek finished is ignored.
    player_.seek(target, true, [this, alive, target](bool) {
        if (alive.expired())
            return;
        highlighter_.resetCurrentWordTiming();
        ad_.playbackStartTime = MediaTime(target, 1000);
    });
}

void StepNavigation::moveToWordWithOffset(std::int64_t offset)
{
    clearSelection();
    std::int64_t i = 0;
    // Without a current word, a forward step goes to word 0 and a backward step does nothing. With
    // one, the index moves by offset and stops at 0: index 4 with -10 gives 0.
    if (ad_.currentWord)
        i = std::max<std::int64_t>(ad_.currentWordIndex + offset, 0);
    else if (offset == -1)
        return;
    if (ad_.words.empty())
        return;
    // Clamped to the last word; landing on the current word, as with +1 at the end, does nothing.
    i = std::min<std::int64_t>(i, static_cast<std::int64_t>(ad_.words.size()) - 1);
    if (i == ad_.currentWordIndex)
        return;
    // Only single steps stop playback and flash a button.
    if (offset == -1 || offset == 1) {
        if (player_.rate() != 0)
            transport_.stopPlayback();
        flash(offset == -1 ? QStringLiteral("previous_word") : QStringLiteral("next_word"));
    }
    highlighter_.resetCurrentWordTiming();
    // A word step seeks directly and leaves ad_.playbackStartTime as it was.
    player_.seek(ad_.words.at(static_cast<std::size_t>(i))->start, true, {});
}

void StepNavigation::moveToSentenceWithOffset(std::int64_t offset)
{
    if (!ad_.currentWord)
        return;
    clearSelection();
    const auto current = ad_.words.indexOf(ad_.currentWord);
    // A current word missing from the list, or a backward step from word 0, does nothing.
    if (!current || (offset < 0 && *current == 0))
        return;
    const auto c = static_cast<std::int64_t>(*current);
    // Default target when no sentence start qualifies going back.
    std::int64_t target = ad_.words.first()->start;
    auto word = [this](std::int64_t k) { return ad_.words.at(static_cast<std::size_t>(k)); };
    if (offset < 0) {
        const std::int64_t now = player_.currentMilliseconds();
        const std::int64_t grace = player_.rate() != 0 ? kPlayingGraceMilliseconds : 0;
        bool foundCurrent = false;
        // Walks back over sentence starts: word k starts one when word k - 1 has stopping
        // punctuation. The first start found is taken only if the playhead is past it by more than
        // the grace; otherwise the start before it is taken. Playing at 10500 ms in a sentence
        // starting at 10000 ms, 11000 is not below 10500, so the step goes to the previous
        // sentence. Paused, the grace is 0 and the current sentence restarts.
        for (std::int64_t k = c; k >= 2; --k) {
            if (!hasStoppingPunctuation(word(k - 1)->name()))
                continue;
            if (foundCurrent || word(k)->start + grace < now) {
                target = word(k)->start;
                break;
            }
            foundCurrent = true;
        }
        flash(QStringLiteral("previous_sentence"));
    } else {
        const auto last = static_cast<std::int64_t>(ad_.words.size()) - 1;
        std::int64_t found = -1;
        // Scans from the current word up to the second-to-last; the word after the first
        // punctuated one is the target. None found means no seek and no flash.
        for (std::int64_t k = c; k < last; ++k) {
            if (hasStoppingPunctuation(word(k)->name())) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return;
        target = word(found + 1)->start;
        flash(QStringLiteral("next_sentence"));
    }
    seekAndSettle(target);
}

void StepNavigation::moveToSpeakerRangeWithOffset(std::int64_t offset)
{
    if (!ad_.currentWord)
        return;
    clearSelection();
    const auto found = ad_.speakerRanges.indexOf(ad_.currentWord->speakerRange);
    if (!found)
        return;
    const auto r = static_cast<std::int64_t>(*found);
    auto rangeStart = [this](std::int64_t k) { return ad_.speakerRanges.at(static_cast<std::size_t>(k))->start; };
    std::int64_t target = 0;
    if (offset < 0) {
        // The button flashes even when no earlier range exists.
        flash(QStringLiteral("previous_range"));
        bool stepBack = false;
        // Playing, the step goes to the previous range unless the playhead is more than 1000 ms
        // into this one: with a range starting at 20000 ms and the playhead at 20800, it steps
        // back. Paused, it steps back when the current word is the range's first word.
        if (player_.rate() != 0)
            stepBack = !(rangeStart(r) + kPlayingGraceMilliseconds < player_.currentMilliseconds());
        else
            stepBack = rangeStart(r) >= ad_.currentWord->start;
        if (stepBack && r == 0)
            return;
        target = rangeStart(stepBack ? r - 1 : r);
    } else {
        flash(QStringLiteral("next_range"));
        // From the last range there is nothing ahead.
        if (r + 1 >= static_cast<std::int64_t>(ad_.speakerRanges.size()))
            return;
        target = rangeStart(r + 1);
    }
    seekAndSettle(target);
}

void StepNavigation::refreshNavigationControls()
{
    const ButtonStates states = computeButtonStates();
    // Listeners hear only of actual changes.
    if (states == states_)
        return;
    states_ = states;
    if (statesChanged_)
        statesChanged_(states_);
}

StepNavigation::ButtonStates StepNavigation::computeButtonStates() const
{
    // Starts from the stored states, so any field not assigned below keeps its last value.
    ButtonStates states = states_;
    const auto wordCount = static_cast<std::int64_t>(ad_.words.size());
    const auto rangeCount = static_cast<std::int64_t>(ad_.speakerRanges.size());
    // Before the first word every button but nextWord is off.
    if (ad_.isBeforeFirstWord) {
        states.previousSpeakerRange = states.previousSentence = states.previousWord = false;
        states.nextSentence = false;
        states.nextSpeakerRange = false;
        return states;
    }
    const bool atFirst = ad_.currentWordIndex == 0;
    states.previousSpeakerRange = states.previousSentence = states.previousWord = !atFirst;
    // With 10 words, index 9 is the last.
    const bool atLast = wordCount == ad_.currentWordIndex + 1;
    states.nextSentence = states.nextWord = !atLast;
    // Outside the last range the range button is on, and nextSentence stays as !atLast without a
    // punctuation check.
    if (rangeCount != ad_.currentSpeakerRangeIndex + 1) {
        states.nextSpeakerRange = true;
        return states;
    }
    // In the last range the range button is on only without a current word (index below 0).
    states.nextSpeakerRange = ad_.currentWordIndex < 0;
    if (states.nextSpeakerRange)
        return states;
    bool sentenceAhead = false;
    // Otherwise a next sentence needs a punctuated word from the current one up to the
    // second-to-last.
    for (std::int64_t k = std::max<std::int64_t>(ad_.currentWordIndex, 0); k < wordCount - 1 && !sentenceAhead; ++k)
        sentenceAhead = hasStoppingPunctuation(ad_.words.at(static_cast<std::size_t>(k))->name());
    states.nextSentence = states.nextSentence && sentenceAhead;
    return states;
}

}  // namespace qv::transcript
