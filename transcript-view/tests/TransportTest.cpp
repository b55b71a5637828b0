/*
 * Tests the transcript's playback transport and step navigation, driven through the view
 * controller against the fixture's recorded player. The areas covered are rate stepping and
 * storage, where play starts, scrubbing, rewinding, stops that race pending seeks, word, sentence
 * and range steps, and button states. Each test loads the short script and acts on the controller
 * or transport. It then runs queued work with main.drain() before checking player.milliseconds,
 * the recorded seeks and player.playing, which holds the applied rate while playing and 0 when
 * paused. A highlight call is what makes a word current before a step or a check.
 */
#include "transcript-view/StepNavigation.h"
#include "transcript-view/TranscriptTransport.h"
#include "transcript-view/TranscriptViewController.h"
#include "transcript-view/tests/TranscriptFixture.h"

#include <QTemporaryDir>

#include <functional>

namespace qv::transcript::testing {
namespace {

class TransportTest : public TranscriptFixture {
protected:
    // Every test starts from the short script. Its word starts used below are word 0 at 1000, 1 at
    // 1500, 2 at 2000, 3 at 3000 and 5 at 5000 ms, and word 4 covers 3400.
    void SetUp() override { load(shortScript()); }
    // Writes the percent straight into the preferences under the transport's key, bypassing the
    // buttons, so tests can plant values the buttons would never store.
    void setStoredRate(std::int64_t percent) { preferences.setObject(TranscriptTransport::kPlaybackRateKey, PreferenceValue(percent)); }

    // Members initialise top to bottom, so this order matters: the folder exists before
    // preferences use its path, and transport exists before navigation and view take it.
    // Reordering would hand them unconstructed objects.
    QTemporaryDir folder;
    Preferences preferences{folder.path()};
    TranscriptTransport transport{ad, main, player, preferences, table, highlighter};
    StepNavigation navigation{ad, main, player, transport, highlighter};
    TranscriptViewController view{table, highlighter, transport, navigation, player};
};

TEST_F(TransportTest, RatesStepBetweenOneAndTwoAndBadValuesFallBack)
{
    // Each case is a stored rate, a step direction and the rate afterwards. Steps move 50 points
    // within 100..200 and stop at the ends. A stored value off that ladder (175, 0, -50) counts as
    // 100, so 175 stepped faster gives 150.
    const struct {
        std::int64_t stored;
        bool faster;
        std::int64_t after;
    } cases[] = {
        {100, true, 150}, {150, true, 200}, {200, true, 200}, {100, false, 100},
        {200, false, 150}, {175, true, 150}, {0, false, 100}, {-50, true, 150},
    };
    for (const auto& c : cases) {
        setStoredRate(c.stored);
        c.faster ? view.playbackRateFaster() : view.playbackRateSlower();
        EXPECT_EQ(transport.ratePercent(), c.after) << c.stored << (c.faster ? " faster" : " slower");
    }
    // 999 is off the ladder too, so play starts at 1.0. A stored 150 stepped faster while playing
    // reaches the player at once as 2.0.
    setStoredRate(999);
    view.playPauseToggleScrollToGrid(false);
    main.drain();
    EXPECT_EQ(player.playing, 1.0);
    setStoredRate(150);
    view.playbackRateFaster();
    EXPECT_EQ(player.playing, 2.0);
}

TEST_F(TransportTest, RateButtonsStoreTheRateAndApplyItOnlyWhilePlaying)
{
    std::vector<std::int64_t> shown;
    // Records each rate the transport reports; the final list shows that the rejected 120 and
    // starting playback report nothing.
    transport.setRateChanged([&](std::int64_t percent) { shown.push_back(percent); });
    transport.buttonPressedPlaybackRate(150);
    EXPECT_EQ(transport.ratePercent(), 150);
    // Not playing, so the stored rate is not pushed to the player.
    EXPECT_EQ(player.playing, 0.0);
    // A rate the buttons do not offer changes nothing.
    transport.buttonPressedPlaybackRate(120);
    EXPECT_EQ(transport.ratePercent(), 150);
    view.playPauseToggleScrollToGrid(false);
    main.drain();
    // Play picks up the stored 150 as 1.5.
    EXPECT_EQ(player.playing, 1.5);
    transport.buttonPressedPlaybackRate(200);
    EXPECT_EQ(player.playing, 2.0);
    view.playbackRateSlower();
    EXPECT_EQ(player.playing, 1.5);
    EXPECT_EQ(shown, (std::vector<std::int64_t>{150, 200, 150}));
}

TEST_F(TransportTest, PlayStartsAtAWordBoundary)
{
    const struct {
        const char* name;
        std::int64_t playhead;
        std::int64_t startsAt;
    } cases[] = {
        {"inside a word", 1650, 1500},
        {"in a gap: the word before it", 2700, 2000},
        {"at the end: from the top", 60000, 0},
    };
    for (const auto& c : cases) {
        // Reset between cases, since each case's play leaves the player running and its seeks
        // recorded.
        player.playing = 0;
        player.milliseconds = c.playhead;
        player.seeks.clear();
        view.playPauseToggleScrollToGrid(false);
        main.drain();
        EXPECT_EQ(player.milliseconds, c.startsAt) << c.name;
        EXPECT_EQ(player.playing, 1.0) << c.name;
        ASSERT_FALSE(player.seeks.empty()) << c.name;
        // The play's seek carries its flag set, whereas the scrub seek in a later test has it
        // clear.
        EXPECT_TRUE(player.seeks.back().second) << c.name;
    }
    // Toggling while playing pauses at once, with no drain needed.
    view.playPauseToggleScrollToGrid(false);
    EXPECT_EQ(player.playing, 0);
}

TEST_F(TransportTest, BeforeTheFirstWordPlayStartsWhereThePlayheadIs)
{
    player.milliseconds = 400;
    // Highlighting 400, before word 0 at 1000, marks the playhead as before the first word, the
    // one case where play makes no seek.
    highlighter.highlightWordAtTime(400, true, false, false);
    ASSERT_TRUE(ad.isBeforeFirstWord);
    view.playPauseToggleScrollToGrid(false);
    main.drain();
    EXPECT_EQ(player.milliseconds, 400);
    EXPECT_EQ(player.playing, 1.0);
    EXPECT_TRUE(player.seeks.empty());
}

TEST_F(TransportTest, ToggleWithASelectionStartsAtItsFirstWord)
{
    ad.selectionWordStart = word(3);
    ad.selectionWordEnd = word(4);
    view.playPauseToggleScrollToGrid(false);
    main.drain();
    EXPECT_EQ(player.milliseconds, 3000);
    // Starting playback consumes the selection and makes its first word current.
    EXPECT_EQ(ad.selectionWordStart, nullptr);
    EXPECT_EQ(ad.currentWord, word(3));
    EXPECT_EQ(player.playing, 1.0);
}

TEST_F(TransportTest, ScrubsLandOnTheGridAndOneAtATime)
{
    // Two words, 1210..1400 and 1500..1800, form a local list for the static scrubTarget.
    QVOrderedSet<QVWord> words;
    for (auto [start, end] : {std::pair{1210, 1400}, {1500, 1800}}) {
        auto w = std::make_shared<QVWord>();
        w->start = start;
        w->end = end;
        words.add(w);
    }
    // A time inside a word, or in the gap after it, lands just past that word's start (1234 and
    // 1450 both go to 1220). Times before the first word, at or after the last word's end, or with
    // no words at all come back unchanged.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1234, 1220}, {1450, 1220}, {1700, 1520}, {1800, 1800},
                                                           {5000, 5000}, {100, 100}};
    for (const auto& [to, lands] : cases)
        EXPECT_EQ(TranscriptTransport::scrubTarget(words, to), lands) << to;
    EXPECT_EQ(TranscriptTransport::scrubTarget({}, 1234), 1234);

    // With a 10-second duration, 0.15 is 1500 ms, which lands at 1520 on the script's words and
    // starts a scrub seek.
    player.duration = 10;
    ad.selectionWordStart = word(0);
    transport.positionMediaFileAsProportion(0.15);
    EXPECT_TRUE(ad.isSeekingToScrubBarPosition);
    ad.selectionWordStart = word(0);
    // A second scrub while the first is pending clears the selection but makes no seek of its own.
    transport.positionMediaFileAsProportion(0.5);
    EXPECT_EQ(ad.selectionWordStart, nullptr);
    ASSERT_EQ(player.seeks.size(), 1u);
    EXPECT_EQ(player.seeks[0], (std::pair<std::int64_t, bool>{1520, false}));
    // Draining completes the pending seek and clears the flag.
    main.drain();
    EXPECT_FALSE(ad.isSeekingToScrubBarPosition);
}

TEST_F(TransportTest, RewindAlwaysPlaysFromAWordStart)
{
    // 6600 minus 5 s is 1600, inside word 1, so the seek goes back to its start at 1500 and
    // playback resumes.
    player.milliseconds = 6600;
    view.rewindByTime(5);
    main.drain();
    EXPECT_EQ(player.seeks.front().first, 1500);
    EXPECT_EQ(player.playing, 1.0);
}

TEST_F(TransportTest, AStopWhileAPlayWaitsForItsSeekKeepsThePlayerStopped)
{
    // An edit's resume, play with a selection and a located play each seek first and play on
    // completion; a stop in between (the user, or an edit starting) wins.
    const struct {
        const char* name;
        std::function<void()> play;
    } cases[] = {
        {"resume after an edit", [&] { view.resumePlayback(); }},
        {"play from a selection", [&] {
             ad.selectionWordStart = word(3);
             ad.selectionWordEnd = word(4);
             view.playPauseToggleScrollToGrid(false);
         }},
        {"located play", [&] { view.locateMediaFileToMilliseconds(3400, true, false, {}); }},
    };
    for (const auto& c : cases) {
        // Each case starts paused inside word 1, then the stop arrives before any queued work
        // runs.
        player.playing = 0;
        player.milliseconds = 1650;
        c.play();
        view.stopPlayback();
        main.drain();
        EXPECT_EQ(player.playing, 0) << c.name;
        // The next play is not held back by the old stop.
        view.playPauseToggleScrollToGrid(false);
        main.drain();
        EXPECT_EQ(player.playing, 1.0) << c.name;
    }
}

TEST_F(TransportTest, APlayOvertakenByASeekElsewherePlaysFromThereWithoutHighlightingTheOldPlace)
{
    // An edit resumes from "Hello" (1000), then the user clicks the word at 3400 before that
    // seek lands: the transcript stays on the clicked word, and playback starts there.
    player.milliseconds = 1200;
    // Both seeks are queued before anything is drained.
    view.resumePlayback();
    view.locateMediaFileToMilliseconds(3400, false, false, {});
    // With word 4 made current here, completing the earlier resume must neither move the highlight
    // back to word 0 nor play from 1000.
    highlighter.highlightWordAtTime(3400, true, false, false);
    ASSERT_EQ(ad.currentWord, word(4));
    main.drain();
    EXPECT_EQ(ad.currentWord, word(4));
    EXPECT_EQ(player.milliseconds, 3400);
    EXPECT_EQ(player.playing, 1.0);
}

TEST_F(TransportTest, WordSentenceAndRangeSteps)
{
    // "Hello there. Third | Ben speaks | Cleo ends."
    word(1)->setName("there.");
    // With word 0 current, the next-word step seeks to word 1 at 1500 and flashes its button until
    // kFlashSeconds pass on the main queue.
    highlighter.highlightWordAtTime(1000, true, false, false);
    view.moveToWordWithOffset(1);
    main.drain();
    EXPECT_EQ(player.milliseconds, 1500);
    EXPECT_TRUE(navigation.flashingButtons().contains("next_word"));
    main.advance(StepNavigation::kFlashSeconds);
    EXPECT_TRUE(navigation.flashingButtons().isEmpty());
    view.moveToWordWithOffset(-1);  // the current word is still word 0: nothing to do
    main.drain();
    EXPECT_EQ(player.seeks.size(), 1u);

    // Word 4 is current, and word 1's new name ends a sentence, so the sentence before word 4's
    // starts at word 2.
    player.milliseconds = 3400;
    highlighter.highlightWordAtTime(3400, true, false, false);
    view.moveToSentenceWithOffset(-1);  // back to "Third", which follows "there."
    main.drain();
    EXPECT_EQ(player.milliseconds, 2000);
    highlighter.highlightWordAtTime(2000, true, false, false);
    // Playing from 2500 is 500 ms after word 2 begins, so the back step skips the sentence word 2
    // starts and lands on word 0 at 1000.
    player.playing = 1;
    player.milliseconds = 2500;
    view.moveToSentenceWithOffset(-1);  // inside the grace: a sentence starting at word 1 is never taken
    main.drain();
    EXPECT_EQ(player.milliseconds, 1000);

    player.playing = 0;
    highlighter.highlightWordAtTime(3000, true, false, false);
    view.moveToSpeakerRangeWithOffset(-1);  // the first word of its range: the range before
    main.drain();
    EXPECT_EQ(player.milliseconds, 1000);
    highlighter.highlightWordAtTime(3400, true, false, false);
    view.moveToSpeakerRangeWithOffset(-1);  // inside a range: its own start
    main.drain();
    EXPECT_EQ(player.milliseconds, 3000);
    // Nothing was highlighted since the last step, so word 4 is still current and the next range
    // starts at 5000.
    view.moveToSpeakerRangeWithOffset(1);
    main.drain();
    EXPECT_EQ(player.milliseconds, 5000);
}

TEST_F(TransportTest, ButtonStatesFollowTheCurrentWord)
{
    using States = StepNavigation::ButtonStates;
    highlighter.highlightWordAtTime(1000, true, false, false);
    // At word 0 the first three entries are false and the last three true.
    EXPECT_EQ(navigation.buttonStates(), (States{false, false, false, true, true, true}));
    // In the last range, with no sentence end ahead before the last word.
    highlighter.highlightWordAtTime(5000, true, false, false);
    EXPECT_EQ(navigation.buttonStates(), (States{true, true, true, true, false, false}));
    word(5)->setName("Cleo.");
    highlighter.highlightWordAtTime(5000, true, false, false);
    EXPECT_EQ(navigation.buttonStates(), (States{true, true, true, true, true, false}));
    // 5600 is in the last word, so the last three entries are false; at 200, before the first
    // word, all six are.
    highlighter.highlightWordAtTime(5600, true, false, false);
    EXPECT_EQ(navigation.buttonStates(), (States{true, true, true, false, false, false}));
    highlighter.highlightWordAtTime(200, true, false, false);
    EXPECT_EQ(navigation.buttonStates(), (States{false, false, false, false, false, false}));
}

}  // namespace
}  // namespace qv::transcript::testing
