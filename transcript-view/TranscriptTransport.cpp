/*
 * Drives playback for the open transcript: play and pause, the playback rate kept in the
 * preferences, seeks to words, times and scrub-bar positions, and playing a selected stretch
 * through `selection_` when one is set. Seeks finish asynchronously, so each completion checks the
 * weak `alive_` token and does nothing once the transport is gone. Completions that would start
 * playing also capture `stops_` and skip the play if `stopPlayback` ran in the meantime. Starting
 * to play usually snaps back to the start of a word, waits for that seek, has the highlighter mark
 * the word and then sets the chosen rate.
 */
#include "transcript-view/TranscriptTransport.h"

#include "model/EditingServices.h"
#include "model/SpeakerServices.h"
#include "model/StringPunctuation.h"
#include "transcript-view/TranscriptTable.h"
#include "transcript-view/WordHighlighter.h"

#include <cmath>

namespace qv::transcript {

namespace {

// The first word that holds `milliseconds` (start <= t < end).
std::shared_ptr<QVWord> wordContaining(const QVOrderedSet<QVWord>& words, std::int64_t milliseconds)
{
    // A linear scan of every word that returns the first match, or null when the time falls in a
    // gap, before the first word or after the last.
    for (const auto& word : words) {
        if (word->start <= milliseconds && word->end > milliseconds)
            return word;
    }
    return nullptr;
}

}  // namespace

TranscriptTransport::TranscriptTransport(AppDelegate& ad, Dispatcher& main, TranscriptPlayer& player,
                                         Preferences& preferences, TranscriptTable& table, WordHighlighter& highlighter)
    : ad_(ad), main_(main), player_(player), preferences_(preferences), table_(table), highlighter_(highlighter)
{
    // Registered as defaults, so a key never written still reads as the default rate and as
    // auto-play on.
    preferences_.registerDefaults({{kPlaybackRateKey, PreferenceValue(kDefaultRatePercent)},
                                   {kAutoPlayAfterEditingKey, PreferenceValue(true)}});
}

std::int64_t TranscriptTransport::ratePercent() const
{
    const std::int64_t stored = preferences_.integerForKey(kPlaybackRateKey);
    // Only the three rates the buttons offer are accepted; any other stored value, such as one
    // left by a step outside that set, reads as the default.
    return stored == 100 || stored == 150 || stored == 200 ? stored : kDefaultRatePercent;
}

void TranscriptTransport::playbackRateFaster()
{
    const std::int64_t rate = ratePercent();
    // Steps up until `kMaxRatePercent` and never past it.
    if (rate >= kMaxRatePercent)
        return;
    storeRate(rate + kRateStepPercent);
    // A paused player only has the preference changed; the rate is applied on the next play. The
    // rate is read back through `ratePercent` so the player gets the same validated value as a
    // later play would.
    if (player_.rate() != 0)
        player_.setRate(static_cast<float>(ratePercent()) / 100.0f);
}

void TranscriptTransport::playbackRateSlower()
{
    const std::int64_t rate = ratePercent();
    // Steps down until the default rate and never below it.
    if (rate <= kDefaultRatePercent)
        return;
    storeRate(rate - kRateStepPercent);
    if (player_.rate() != 0)
        player_.setRate(static_cast<float>(ratePercent()) / 100.0f);
}

void TranscriptTransport::storeRate(std::int64_t percent)
{
    preferences_.setObject(kPlaybackRateKey, PreferenceValue(percent));
    // The listener is optional and hears each stored rate, including rates set while paused.
    if (rateChanged_)
        rateChanged_(percent);
}

void TranscriptTransport::buttonPressedPlaybackRate(std::int64_t percent)
{
    // Unsupported percentages are ignored without storing anything.
    if (percent != 100 && percent != 150 && percent != 200)
        return;
    storeRate(percent);
    // While paused, the rate is only stored; `playAtChosenRateScrollToGrid` applies it when
    // playback next starts.
    if (player_.rate() == 0)
        return;
    player_.pause();
    player_.setRate(static_cast<float>(percent) / 100.0f);
}

void TranscriptTransport::buttonPressedPlayPauseToggle()
{
    // If a pending edit was closed, the highlight is resynced to the playhead before toggling.
    if (ad_.editingServices && ad_.editingServices->finishEditingIfNecessary())
        highlighter_.highlightWordAtTime(player_.currentMilliseconds(), true, false, true);
    playPauseToggleScrollToGrid(true);
}

void TranscriptTransport::clearSelection()
{
    // Without editing services, only the selection's two ends are cleared; `clearSelectionWords`
    // also clears the mouse anchors.
    if (ad_.editingServices)
        ad_.editingServices->clearSelection();
    else
        ad_.selectionWordStart = ad_.selectionWordEnd = nullptr;
}

void TranscriptTransport::refreshSpeakerRangeChangesAllowed()
{
    if (ad_.speakerServices)
        ad_.speakerServices->refreshSpeakerRangeChangesAllowed();
}

void TranscriptTransport::clearSelectionWords()
{
    ad_.selectionWordMouseDown = nullptr;
    ad_.selectionWordMouseUp = nullptr;
    ad_.selectionWordStart = nullptr;
    ad_.selectionWordEnd = nullptr;
}

bool TranscriptTransport::landed(std::int64_t milliseconds, bool finished) const
{
    // Without media nothing moves and nothing overtakes: the transcript follows the user.
    return finished || !player_.hasItem() || player_.currentMilliseconds() == milliseconds;
}

void TranscriptTransport::stopPlayback()
{
    // A play still waiting for its seek (an edit's resume, a click on play) must not start
    // after the user or an edit has stopped the player.
    ++stops_;
    player_.pause();
    if (playingChanged_)
        playingChanged_(false);
}

void TranscriptTransport::playAtChosenRateScrollToGrid(bool scrollToGrid)
{
    // Media that are missing leave the player without an item: the transcript still shows and
    // scrolls, but nothing plays, and the controls must not say otherwise.
    if (!player_.hasItem())
        return;
    if (scrollToGrid)
        table_.scrollToGrid();
    // The start is recorded in milliseconds on a timescale of 1000.
    ad_.playbackStartTime = MediaTime(player_.currentMilliseconds(), 1000);
    player_.setRate(static_cast<float>(ratePercent()) / 100.0f);
    if (playingChanged_)
        playingChanged_(true);
}

void TranscriptTransport::playPauseToggleScrollToGrid(bool scrollToGrid)
{
    // The toggle first stops a running selection playback, then stops normal playback, and only
    // starts playing when neither is running.
    if (selection_ && selection_->selectionRate() != 0) {
        stopSelectionPlaybackAndHidePlayerLayer(false, false);
        return;
    }
    if (player_.rate() != 0) {
        stopPlayback();
        return;
    }
    stopSelectionPlaybackAndHidePlayerLayer(true, false);
    // At or past the end, playback restarts from zero. For example, with a duration of 60 s and a
    // playhead at 60000 ms, 60 <= 60 holds, so the seek goes to 0.
    if (player_.durationSeconds() <= player_.currentMilliseconds() / 1000.0)
        setCurrentTimeSeconds(0);
    std::weak_ptr<bool> alive = alive_;
    // With both ends of a selection set, playback starts at the selection's first word. That word
    // becomes current and the selection is cleared before the seek.
    if (ad_.selectionWordStart && ad_.selectionWordEnd) {
        const auto first = ad_.selectionWordStart;
        ad_.currentWord = first;
        const auto index = ad_.words.indexOf(first);
        ad_.currentWordIndex = index ? static_cast<std::int64_t>(*index) : -1;
        clearSelection();
        player_.seek(first->start, true, [this, alive, scrollToGrid, start = first->start, stops = stops_](bool finished) {
            if (alive.expired())
                return;
            if (landed(start, finished))
                highlighter_.highlightWordAtTime(start, true, false, false);
            if (stops == stops_)
                playScrollToGrid(scrollToGrid);
        });
        return;
    }
    highlighter_.highlightWordAtTime(player_.currentMilliseconds(), true, false, false);
    playScrollToGrid(scrollToGrid);
}

void TranscriptTransport::playScrollToGrid(bool scrollToGrid)
{
    // Before the first word there is nothing to snap to, so playback starts at once from the
    // playhead.
    if (ad_.isBeforeFirstWord) {
        playAtChosenRateScrollToGrid(scrollToGrid);
        return;
    }
    if (!ad_.currentFile || !ad_.currentFile->hasTranscript)
        return;
    const std::int64_t now = player_.currentMilliseconds();
    std::optional<std::int64_t> start;
    // The playhead snaps back to the start of the word under it. In a gap, it snaps back to the
    // start of the word before the next word. For example, with words at [1000,1500) and
    // [2000,2600) and now = 1700, the next word is index 1, so the seek goes to 1000.
    if (const auto word = wordContaining(ad_.words, now)) {
        start = word->start;
    } else if (now == 0) {
        start = 0;
    } else {
        ad_.currentWord = nullptr;
        ad_.currentWordIndex = -1;
        std::optional<std::size_t> after;
        for (std::size_t i = 0; i < ad_.words.size(); ++i) {
            if (ad_.words.at(i)->start >= now) {
                after = i;
                break;
            }
        }
        // Past the start of the last word, with no word under the playhead, nothing plays.
        if (!after)
            return;
        if (*after > 0)
            start = ad_.words.at(*after - 1)->start;
    }
    clearSelection();
    // Reached when the gap lies before the first word: playback starts from the playhead without a
    // seek.
    if (!start) {
        highlighter_.highlightWordAtTime(now, true, false, false);
        playAtChosenRateScrollToGrid(scrollToGrid);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    player_.seek(*start, true, [this, alive, scrollToGrid, at = *start, stops = stops_](bool finished) {
        if (alive.expired())
            return;
        if (landed(at, finished))
            highlighter_.highlightWordAtTime(at, true, false, false);
        if (stops == stops_)
            playAtChosenRateScrollToGrid(scrollToGrid);
    });
}

void TranscriptTransport::resumePlayback()
{
    // Resumes only when the preference allows it and the player is paused.
    if (preferences_.boolForKey(kAutoPlayAfterEditingKey) && player_.rate() == 0)
        playPauseToggleScrollToGrid(true);
}

void TranscriptTransport::playContinue()
{
    QVOrderedSet<QVWord> selected;
    if (ad_.editingServices)
        selected = ad_.editingServices->getSelectedWords();
    const auto first = selected.first();
    if (!first) {
        // Without selected words, this is a plain toggle that does not scroll to the grid.
        playPauseToggleScrollToGrid(false);
        return;
    }
    if (!ad_.editingServices || !ad_.editingServices->finishEditingIfNecessary())
        return;
    highlighter_.highlightWordAtTime(player_.currentMilliseconds(), true, false, true);
    // Walks back from the first selected word to give about a second of lead-in, stopping at a
    // word that ends a sentence. For example, with the first word at 5000 the limit is 4000; with
    // earlier words at 4600, 4200 and 3800 it moves to 4600, then 4200, then 3800, and stops there
    // because 3800 is not after 4000.
    const std::int64_t limit = first->start - 1000;
    auto candidate = first;
    auto index = ad_.words.indexOf(candidate);
    while (index && *index > 0 && candidate->start > limit && candidate->end > limit) {
        const auto before = ad_.words.at(*index - 1);
        if (hasStoppingPunctuation(before->name()))
            break;
        candidate = before;
        index = *index - 1;
    }
    locateMediaFileToMilliseconds(candidate->start, true, true, {});
}

void TranscriptTransport::rewindByTime(std::int64_t seconds)
{
    // A running playback is stopped first through the toggle, so the seek lands paused and then
    // plays.
    if (player_.rate() > 0)
        playPauseToggleScrollToGrid(false);
    std::int64_t target = player_.currentMilliseconds() - seconds * 1000;
    // A target inside a word moves to that word's start so the word is heard whole.
    if (const auto word = wordContaining(ad_.words, target))
        target = word->start;
    locateMediaFileToMilliseconds(target, true, false, {});
}

void TranscriptTransport::locateMediaFileToMilliseconds(std::int64_t milliseconds, bool shouldPlay,
                                                        bool scrollToGridOnPlay, std::function<void()> callback)
{
    // The player already stands there: nothing to wait for. The callback is run here, before it
    // is handed to the seek's completion (which would leave it empty for this road).
    if (milliseconds == player_.currentMilliseconds()) {
        if (callback)
            callback();
        highlighter_.highlightWordAtTime(milliseconds, true, false, true);
        refreshSpeakerRangeChangesAllowed();
        if (shouldPlay)
            playPauseToggleScrollToGrid(scrollToGridOnPlay);
        return;
    }
    // Captures `stops_` now, so a stop during the seek cancels the play but still runs the
    // callback.
    auto finish = [this, shouldPlay, scrollToGridOnPlay, callback = std::move(callback), stops = stops_] {
        if (callback)
            callback();
        refreshSpeakerRangeChangesAllowed();
        if (shouldPlay && stops == stops_)
            playPauseToggleScrollToGrid(scrollToGridOnPlay);
    };
    std::weak_ptr<bool> alive = alive_;
    // The finished flag is ignored: the callback and the optional play run however the seek ended.
    player_.seek(milliseconds, true, [alive, finish = std::move(finish)](bool) {
        if (!alive.expired())
            finish();
    });
}

void TranscriptTransport::locateMediaFileToWord(const std::shared_ptr<QVWord>& word)
{
    if (!word)
        return;
    std::weak_ptr<bool> alive = alive_;
    // A word picked meanwhile (a click right after an undo) is where the user is now: the
    // playhead stays with it and with its highlight.
    std::weak_ptr<QVWord> current = ad_.currentWord;
    main_.after(kLocateWordDelay, [this, alive, current, start = word->start] {
        // If the captured word has been freed, `lock` gives null, which matches only when no word
        // is current now.
        if (!alive.expired() && current.lock() == ad_.currentWord)
            player_.seek(start, true, {});
    });
}

void TranscriptTransport::seekToMilliseconds(std::int64_t milliseconds, std::function<void(bool finished)> done)
{
    player_.seek(milliseconds, true, std::move(done));
}

void TranscriptTransport::setCurrentTimeSeconds(double seconds)
{
    clearSelectionWords();
    // The seconds are cut to whole seconds before scaling, so 2.7 seeks to 2000 ms.
    player_.seek(static_cast<std::int64_t>(seconds) * 1000, true, {});
}

// Between words, the target is the last word that ended before the time. A time inside a word uses
// that word. The start is rounded down to the scrub grid and moved one grid step later. With no
// words, or at or after the last word's end, the time passes through unchanged.
std::int64_t TranscriptTransport::scrubTarget(const QVOrderedSet<QVWord>& words, std::int64_t milliseconds)
{
    const auto last = words.last();
    if (!last)
        return milliseconds;
    auto word = wordContaining(words, milliseconds);
    if (!word && milliseconds < last->end) {
        for (const auto& candidate : words) {
            if (candidate->end < milliseconds)
                word = candidate;
        }
    }
    if (!word)
        return milliseconds;
    return word->start / kScrubGridMilliseconds * kScrubGridMilliseconds + kScrubGridMilliseconds;
}

void TranscriptTransport::positionMediaFileAsProportion(double proportion)
{
    clearSelectionWords();
    // Only one scrub seek runs at a time; positions that arrive while one is running are dropped
    // until its completion clears the flag.
    if (ad_.isSeekingToScrubBarPosition)
        return;
    const float seconds = static_cast<float>(player_.durationSeconds()) * static_cast<float>(proportion);
    // Rounded, not cut: the bar's end is the media's last millisecond, not one before it.
    const auto milliseconds = static_cast<std::int64_t>(std::lround(seconds * 1000.0f));
    ad_.isSeekingToScrubBarPosition = true;
    std::weak_ptr<bool> alive = alive_;
    player_.seek(scrubTarget(ad_.words, milliseconds), false, [this, alive](bool) {
        if (!alive.expired())
            ad_.isSeekingToScrubBarPosition = false;
    });
}

void TranscriptTransport::playSelection()
{
    if (!selection_)
        return;
    std::shared_ptr<QVWord> first = ad_.selectionWordStart;
    std::shared_ptr<QVWord> last = ad_.selectionWordEnd;
    // Without both ends of a selection, the current word alone is played.
    if (ad_.currentWord && (!first || !last))
        first = last = ad_.currentWord;
    // With one end of a selection and no current word there is no stretch to play.
    if (!first || !last)
        return;
    // Plays from the first word's start to the last word's end.
    selection_->playSelection(first->start, last->end);
}

void TranscriptTransport::stopSelectionPlaybackAndHidePlayerLayer(bool hide, bool playNormal)
{
    if (selection_)
        selection_->stopSelection(hide);
    // Resets to normal speed, not to the chosen rate.
    if (playNormal)
        player_.setRate(1.0);
}

}  // namespace qv::transcript
