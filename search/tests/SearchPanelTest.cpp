/*
 * Drives the search panel against a small transcript held in an AppDelegate. The fixture fills it
 * with eight one-second words in two speaker ranges, wires in a view stub that logs transport
 * calls and a speaker stub, then builds the panel with callbacks that record highlighted times and
 * focus resets. Seeks complete only when the ManualDispatcher is drained. Each test therefore
 * types or selects, drains, then checks what the panel shows and which calls reached the view.
 * playerAt reports where the player landed after a seek, and a test can replace it to model a
 * player that cannot reach a result.
 */
#include "model/SpeakerServices.h"
#include "model/ViewServices.h"
#include "platform/foundation/ManualDispatcher.h"
#include "search/QVSearchViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>

namespace qv::search {
namespace {

// Records the transport calls the panel makes; a seek completes on the next turn.
class RecordingView final : public ViewServices {
public:
    // Keeps the fixture's dispatcher so that a seek can post its completion instead of running it
    // at once.
    explicit RecordingView(Dispatcher& main) : main_(main) {}
    // Each transport call the panel makes, in order, as a "name:args" string. Tests compare the
    // whole list, so any extra or reordered call changes every expectation built on it.
    QStringList calls;

    void reloadRowsForWords(const QVOrderedSet<QVWord>&) override {}
    void reloadRowForWordStartTime(std::int64_t) override {}
    void reloadRowForTableViewIndex(std::int64_t) override {}
    void reloadTranscriptTable() override {}
    void updateRowHeightForTextView(QVTextView*) override {}
    void resetCurrentWordTiming() override {}
    void highlightFromWord(const std::shared_ptr<QVWord>& from, const std::shared_ptr<QVWord>& to, bool) override
    {
        // Logs the start times of the first and last words to select, e.g. "select:0-2000" for the
        // first result's two cats.
        calls << QString("select:%1-%2").arg(from->start).arg(to->start);
    }
    void mouseDownOnTextViewAtPoint(const QPointF&, std::int64_t) override {}
    void mouseDraggedOnTextViewAtPoint(const QPointF&, std::int64_t) override {}
    bool pointIsExternal(const QPointF&, std::int64_t) override { return false; }
    double playerRate() override { return 0; }
    // Logged because each choice of a result in these tests is expected to begin with this call.
    void stopPlayback() override { calls << "stopPlayback"; }
    void resumePlayback() override {}
    // The tests expect a false flag to appear as "playPause:0".
    void playPauseToggleScrollToGrid(bool grid) override { calls << QString("playPause:%1").arg(grid); }
    void playContinue() override {}
    void playSelection() override {}
    void locateMediaFileToWord(const std::shared_ptr<QVWord>&) override {}
    void locateMediaFileToMilliseconds(std::int64_t, bool, bool, std::function<void()>) override {}
    // Logs the target, then posts done(true) to the dispatcher. The panel learns the seek finished
    // only when the test drains it, so isLocatingToSearchResult can be seen true between selecting
    // a row and draining.
    void seekToMilliseconds(std::int64_t ms, std::function<void(bool)> done) override
    {
        calls << QString("seek:%1").arg(ms);
        main_.async([done] { done(true); });
    }
    void moveToWordWithOffset(std::int64_t) override {}
    void moveToSentenceWithOffset(std::int64_t) override {}
    void moveToSpeakerRangeWithOffset(std::int64_t) override {}
    void playbackRateFaster() override {}
    void playbackRateSlower() override {}
    void rewindByTime(std::int64_t) override {}
    void clearSelectionDurationDisplay() override {}

private:
    Dispatcher& main_;
};

class ListedSpeakers final : public SpeakerServices {
public:
    std::vector<std::shared_ptr<QVSpeaker>> list;
    std::int64_t getEndTimeForSpeakerRange(const std::shared_ptr<QVSpeakerRange>&, const QVOrderedSet<QVSpeakerRange>&) override
    {
        // Every range is taken to run to the end of time, so no range end bounds anything in these
        // tests.
        return INT64_MAX;
    }
    void addSpeakerRangeAutoSelect(bool) override {}
    void changeSpeakerRangeStartToCurrentWord() override {}
    void changeNextSpeakerRangeStartToCurrentWord() override {}
    void showSpeakerMenuForCurrentRange() override {}
    void refreshSpeakerRangeChangesAllowed() override {}
    void consolidateSpeakersWithAnimation(bool) override {}
    void restoreSpeaker(const std::shared_ptr<QVSpeaker>&) override {}
    // Only "red" maps to a colour; any other name gives an invalid QColor.
    QColor colorForColorName(const QString& name) override { return name == "red" ? QColor(Qt::red) : QColor(); }
    void buildSpeakersList() override {}
    void refreshSpeakersWithAnimation() override {}
    void allowEditing(bool) override {}
    // Returns the list the fixture fills: Ann first, then the unnamed speaker.
    std::vector<std::shared_ptr<QVSpeaker>> speakersList() override { return list; }
};

// "cat one. cat two. and | so cat three." in two ranges: Ann (red) speaks the first five words,
// an unnamed speaker the rest; each word lasts 1 s.
class SearchPanelTest : public ::testing::Test {
protected:
    // The panel is built last, once stubs, colours and transcript are in place. Ranges are added
    // before words because each word takes its range from ad.speakerRanges by index.
    SearchPanelTest()
    {
        ad.viewServices = &view;
        ad.speakerServices = &speakers;
        ad.brandColor = QColor(255, 65, 20);
        ad.dimmedTextColor = QColor(150, 150, 150);
        ann->name = "Ann";
        ann->color = "red";
        speakers.list = {ann, unnamed};
        const QStringList names{"cat", "one.", "cat", "two.", "and", "so", "cat", "three."};
        for (int i = 0; i < 2; ++i) {
            auto range = std::make_shared<QVSpeakerRange>();
            range->speaker = i == 0 ? ann : unnamed;
            // Ranges start at 0 and 5000 ms; 5000 is the start of word 5, so the range change
            // falls on a word boundary.
            range->start = i * 5000;
            ad.speakerRanges.add(range);
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto word = std::make_shared<QVWord>();
            word->setName(names[i]);
            word->start = i * 1000;
            word->end = i * 1000 + 1000;
            // Words 0 to 4 belong to Ann's range, words 5 to 7 to the unnamed speaker's.
            word->speakerRange = ad.speakerRanges.at(i < 5 ? 0 : 1);
            ad.words.add(word);
        }
        // Ready to play, so choosing a result seeks.
        // AResultThePlayerCannotReachSelectsItsFoundWords turns this off per case.
        ad.isReadyToPlay = true;
        // The callbacks record each highlighted time and count focus resets. The player position
        // goes through a lambda that calls playerAt at each use, so a test that reassigns playerAt
        // later is seen by the panel already built.
        panel = std::make_unique<QVSearchViewController>(
            ad, main, QVSearchViewController::Services{[this](std::int64_t t) { highlights.push_back(t); }, [] {},
                                                       [this] { ++resetFocusCount; }, [this] { return playerAt(); }});
        // Shown and made active so that isVisible can report true and focus can move into the
        // search field.
        panel->view()->resize(320, 400);
        panel->view()->show();
        QApplication::setActiveWindow(panel->view());
    }
    // Focuses the field before setting the text, so the search runs as text typed in the field
    // (compare ShortTextOutsideTheFieldGivesTheFocusBack). It then drains queued work so results
    // and messages are current.
    void type(const QString& text)
    {
        panel->searchField()->setFocus();
        panel->searchField()->setText(text);
        main.drain();
    }

    // Member order matters. main precedes view, which holds a reference to it, and ad precedes
    // panel. Members are destroyed in reverse, so the panel goes before the delegate and
    // dispatcher it uses.
    ManualDispatcher main;
    AppDelegate ad;
    RecordingView view{main};
    ListedSpeakers speakers;
    std::shared_ptr<QVSpeaker> ann = std::make_shared<QVSpeaker>();
    std::shared_ptr<QVSpeaker> unnamed = std::make_shared<QVSpeaker>();
    std::unique_ptr<QVSearchViewController> panel;
    std::vector<std::int64_t> highlights;
    // Counts calls to the focus-reset callback.
    int resetFocusCount = 0;
    // Where the player stands after a seek: where it was sent, unless a test says otherwise.
    std::function<std::int64_t()> playerAt = [this] {
        // Reads the last logged seek, or "seek:0" if there is none. mid(5) drops the "seek:"
        // prefix, so "seek:5000" gives 5000.
        const QString last = view.calls.filter("seek:").isEmpty() ? QString("seek:0") : view.calls.filter("seek:").last();
        return last.mid(5).toLongLong();
    };
};

TEST_F(SearchPanelTest, TypingShowsMessagesThenResults)
{
    // One character while typing asks for more, and the no-results area is shown.
    type("c");
    EXPECT_EQ(panel->noResultsMessage()->text(), "Minimum 2 characters required");
    EXPECT_TRUE(panel->noResultsDisplay()->isVisible());
    // Two results: the two cats in Ann's range share one, and the cat at 6 s in the other range
    // forms the second. The unnamed speaker is listed as "Unknown Speaker".
    type("cat");
    EXPECT_EQ(panel->searchResults().size(), 2u);
    EXPECT_FALSE(panel->noResultsDisplay()->isVisible());
    EXPECT_TRUE(panel->tableView()->isVisible());
    EXPECT_EQ(panel->tableView()->model()->rowCount(), 2);
    EXPECT_EQ(panel->tableView()->model()->index(0, 0).data().toString(), "Ann");
    EXPECT_EQ(panel->tableView()->model()->index(1, 0).data().toString(), "Unknown Speaker");
    // A term found nowhere switches back to the no-results message.
    type("dog");
    EXPECT_EQ(panel->noResultsMessage()->text(), "No search results");
    EXPECT_TRUE(panel->noResultsDisplay()->isVisible());
}

// The darkest grey drawn in the words cell of `row`.
int darkestInWords(QVTableViewSearch* table, int row)
{
    // Grabs what the viewport painted and takes the minimum grey over the words column of the row;
    // 255 means nothing darker than white was drawn there.
    const QImage image = table->viewport()->grab().toImage();
    const QRect cell = table->visualRect(table->model()->index(row, 1));
    int darkest = 255;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// In the panel at its narrowest the abstract gets most of the width and is whole in its tooltip;
// the words of a result not yet heard and not selected are dimmed, yet dark enough to be read.
TEST_F(SearchPanelTest, ResultsCanBeReadAtThePanelsNarrowestUnheardOnesToo)
{
    // Half-transparent black is set before typing so the rows are built with it; the panel is then
    // narrowed to 240 px.
    ad.dimmedTextColor = QColor::fromRgbF(0, 0, 0, 0.5);
    panel->view()->resize(240, 400);
    type("cat");
    QApplication::processEvents();
    QVTableViewSearch* table = panel->tableView();
    // The words column keeps at least 140 px and the speaker column its own minimum.
    EXPECT_GE(table->columnWidth(1), 140);
    EXPECT_GE(table->columnWidth(0), QVTableViewSearch::kSpeakerColumnMinimum);
    // The tooltip carries the whole abstract, whatever was cut to fit the cell.
    EXPECT_EQ(table->model()->index(0, 1).data(Qt::ToolTipRole).toString(), panel->searchResults()[0].abstract);
    EXPECT_EQ(table->model()->index(1, 0).data(Qt::ToolTipRole).toString(), "Unknown Speaker");

    // Row 1 is not selected and no word has been heard yet, so its words are dimmed; a grey below
    // 140 keeps them readable.
    EXPECT_LT(darkestInWords(table, 1), 140) << "unheard words on a row not selected";
    // Status 1 marks every word heard; after reloading, row 1 should be drawn near black.
    for (const auto& word : ad.words)
        word->status = 1;
    table->reloadData();
    EXPECT_LT(darkestInWords(table, 1), 60) << "heard words stay black";
}

TEST_F(SearchPanelTest, ShortTextOutsideTheFieldGivesTheFocusBack)
{
    // The text is set without focusing the field and the search is run directly. A single
    // character then gives "No search results" instead of the minimum-length message, and the
    // focus-reset callback fires.
    panel->searchField()->setText("c");
    panel->searchField()->clearFocus();
    panel->searchForString();
    EXPECT_EQ(panel->noResultsMessage()->text(), "No search results");
    EXPECT_GE(resetFocusCount, 1);
}

TEST_F(SearchPanelTest, ChoosingAResultSeeksAndPlaysItEvenWhenChosenAgain)
{
    // Selecting row 1 starts locating, which stays in progress until the queued seek completion
    // runs on drain.
    type("cat");
    panel->tableView()->selectRow(1);
    EXPECT_TRUE(panel->isLocatingToSearchResult());
    main.drain();
    EXPECT_FALSE(panel->isLocatingToSearchResult());
    // Playback is stopped, the player sent to 5000 ms (the second result's start), then resumed
    // with false. The start time becomes 5 s as a MediaTime of 5000 over 1000, and the highlight
    // callback got 5000 once.
    EXPECT_EQ(view.calls, (QStringList{"stopPlayback", "seek:5000", "playPause:0"}));
    EXPECT_EQ(ad.playbackStartTime, MediaTime(5000, 1000));
    EXPECT_EQ(highlights, (std::vector<std::int64_t>{5000}));

    // A click on the selected row plays it again.
    view.calls.clear();
    const QRect cell = panel->tableView()->visualRect(panel->tableView()->model()->index(1, 1));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(cell.center()), panel->tableView()->viewport()->mapToGlobal(QPointF(cell.center())),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel->tableView()->viewport(), &press);
    main.drain();
    EXPECT_EQ(view.calls, (QStringList{"stopPlayback", "seek:5000", "playPause:0"}));
}

// Where the player cannot take the user to a result (nothing ready to play, or media shorter
// than the transcript), its found words are selected and nothing plays: the first row's two
// "cat"s (0 s and 2 s) in the first range, the second row's one at 6 s.
TEST_F(SearchPanelTest, AResultThePlayerCannotReachSelectsItsFoundWords)
{
    // first and last are word indices of the expected selection; calls is the expected transport
    // log.
    struct Case {
        const char* name;
        bool ready;
        int row;
        QStringList calls;
        std::int64_t first, last;
    };
    const Case cases[] = {
        {"not ready", false, 0, {"stopPlayback", "select:0-2000"}, 0, 2},
        {"stuck at 0", true, 1, {"stopPlayback", "seek:5000", "select:6000-6000"}, 6, 6},
    };
    for (const Case& c : cases) {
        type("cat");
        view.calls.clear();
        highlights.clear();
        // Each case runs a fresh search and clears logs and selection, so its expectations see
        // only its own row choice.
        ad.selectionWordStart = ad.selectionWordEnd = nullptr;
        ad.isReadyToPlay = c.ready;
        // The player reports 0 after any seek. In the ready case the seek to 5000 therefore lands
        // short, and the panel is expected to select word 6 alone.
        playerAt = [] { return std::int64_t{0}; };
        panel->tableView()->selectRow(c.row);
        main.drain();
        EXPECT_EQ(view.calls, c.calls) << c.name;
        EXPECT_EQ(ad.selectionWordStart, ad.words.at(static_cast<std::size_t>(c.first))) << c.name;
        EXPECT_EQ(ad.selectionWordEnd, ad.words.at(static_cast<std::size_t>(c.last))) << c.name;
        // The current word moves to the first found word as well, nothing is highlighted, and
        // locating has ended.
        EXPECT_EQ(ad.currentWord, ad.words.at(static_cast<std::size_t>(c.first))) << c.name;
        EXPECT_TRUE(highlights.empty()) << c.name;
        EXPECT_FALSE(panel->isLocatingToSearchResult()) << c.name;
        // Clears the row so that the next case's selectRow is a real change.
        panel->clearSelectedRow();
    }
}

TEST_F(SearchPanelTest, FindNextPreviousAndReturn)
{
    type("cat");
    // With no row selected, neither stepping action is enabled.
    EXPECT_FALSE(panel->validateFindPanelAction(QVSearchViewController::kFindNextTag)) << "no row selected";
    EXPECT_FALSE(panel->validateFindPanelAction(QVSearchViewController::kFindPreviousTag));
    // Return in the field selects the first result. There is no earlier row, so only next is
    // enabled.
    emit panel->searchField()->returnPressed();
    main.drain();
    EXPECT_EQ(panel->tableView()->selectedRow(), 0);
    EXPECT_TRUE(panel->validateFindPanelAction(QVSearchViewController::kFindNextTag));
    EXPECT_FALSE(panel->validateFindPanelAction(QVSearchViewController::kFindPreviousTag));
    panel->performFindPanelAction(QVSearchViewController::kFindNextTag);
    main.drain();
    EXPECT_EQ(panel->tableView()->selectedRow(), 1);
    // Row 1 is the last row, so next is disabled there.
    EXPECT_FALSE(panel->validateFindPanelAction(QVSearchViewController::kFindNextTag));
    EXPECT_TRUE(view.calls.contains("seek:5000")) << "the newly selected result plays";
    panel->performFindPanelAction(QVSearchViewController::kFindPreviousTag);
    main.drain();
    EXPECT_EQ(panel->tableView()->selectedRow(), 0);
    panel->clearSelectedRow();
    EXPECT_EQ(panel->tableView()->selectedRow(), -1);
}

TEST_F(SearchPanelTest, SpeakerFilterSearchesAgainAndColoursTheHeader)
{
    type("cat");
    QComboBox* popUp = panel->speakerPopUpButton();
    // Four entries; only the first, "Any Speaker", and Ann at index 2 are checked.
    ASSERT_EQ(popUp->count(), 4);
    EXPECT_EQ(popUp->itemText(0), "Any Speaker");
    EXPECT_EQ(popUp->itemText(2), "Ann");
    // Choosing Ann searches again. Only her range's result remains, and the header takes the
    // colour colorForColorName gives for "red".
    panel->changedSpeakerPopUpButton(2);
    main.drain();
    EXPECT_EQ(panel->filteredSpeaker(), ann);
    EXPECT_EQ(panel->speakerHeaderColor(), QColor(Qt::red));
    ASSERT_EQ(panel->searchResults().size(), 1u);
    // Rebuilding the menu keeps both the filter and the pop-up's index.
    panel->buildSpeakerMenu();
    EXPECT_EQ(panel->filteredSpeaker(), ann) << "rebuilding the menu keeps the filter";
    EXPECT_EQ(popUp->currentIndex(), 2);
    // Back to any speaker: no filter, a grey header and both results again.
    panel->changedSpeakerPopUpButton(0);
    main.drain();
    EXPECT_EQ(panel->filteredSpeaker(), nullptr);
    EXPECT_EQ(panel->speakerHeaderColor(), QColor(128, 128, 128));
    EXPECT_EQ(panel->searchResults().size(), 2u);
}

TEST_F(SearchPanelTest, FollowingPlaybackColoursTheWordBeingHeard)
{
    type("cat");
    // Word 0 is marked heard, so the other words of row 0's abstract "cat one. cat two. and" start
    // dimmed: "one." at 4, "cat" at 9, "two." at 13 and "and" at 18.
    ad.words.at(0)->status = 1;
    auto colours = [&](int row) {
        // Lists each coloured range as "location:#AARRGGBB", in the order the cell holds them.
        QStringList found;
        for (const auto& colored : panel->wordsCellForRow(row).colors)
            found << QString("%1:%2").arg(colored.range.location).arg(colored.color.name(QColor::HexArgb));
        return found;
    };
    const QString dim = ad.dimmedTextColor.name(QColor::HexArgb);
    const QString brand = ad.brandColor.name(QColor::HexArgb);
    EXPECT_EQ(colours(0), (QStringList{"4:" + dim, "9:" + dim, "13:" + dim, "18:" + dim})) << "unheard words are dimmed";

    // 2500 ms falls in word 2, the second cat at location 9, so its brand colour is added after
    // the dimmed ranges.
    panel->highlightCurrentWordAtTime(2500);
    EXPECT_EQ(colours(0), (QStringList{"4:" + dim, "9:" + dim, "13:" + dim, "18:" + dim, "9:" + brand}));
    // Playback moves to the second result: the first shows its plain abstract.
    panel->highlightCurrentWordAtTime(5500);
    EXPECT_TRUE(colours(0).isEmpty());
    // At 5500 ms word 5, "so", is playing; it is the first word of row 1's abstract, at location
    // 0.
    EXPECT_EQ(colours(1).back(), "0:" + brand);
    // Past every result nothing is coloured any more.
    panel->highlightCurrentWordAtTime(60000);
    EXPECT_TRUE(colours(1).isEmpty());
}

TEST_F(SearchPanelTest, BetweenWordsTheLastHeardWordIsHalfTransparent)
{
    // Word 3 is cut short to end at 3500 and word 4 moved to 3800, leaving a span with no word.
    ad.words.at(3)->start = 3000;
    ad.words.at(3)->end = 3500;
    ad.words.at(4)->start = 3800;
    type("cat");
    panel->highlightCurrentWordAtTime(2500);
    // 3600 falls in that span. The cell keeps the word highlighted at 2500 (location 9) rather
    // than word 3, which was never reported, and draws it at half alpha.
    panel->highlightCurrentWordAtTime(3600);
    const auto cell = panel->wordsCellForRow(0);
    ASSERT_FALSE(cell.colors.empty());
    EXPECT_EQ(cell.colors.back().range.location, 9) << "still the word last heard";
    EXPECT_NEAR(cell.colors.back().color.alphaF(), 0.5, 0.01);
}

TEST_F(SearchPanelTest, WhileScrubbingTheResultBeingHeardIsCentredAtOnce)
{
    // Forty sentences of five words, each a result of its own.
    ad.words.clear();
    // Every fifth word is "cat.", so each sentence of five ends in a match; all the words are put
    // in the first range.
    for (int i = 0; i < 200; ++i) {
        auto word = std::make_shared<QVWord>();
        word->setName(i % 5 == 4 ? QStringLiteral("cat.") : QStringLiteral("word"));
        word->start = i * 1000;
        word->end = i * 1000 + 1000;
        word->speakerRange = ad.speakerRanges.first();
        ad.words.add(word);
    }
    type("cat");
    ASSERT_EQ(panel->searchResults().size(), 40u);
    ad.isScrubbingMedia = true;
    // 30 * 5000 + 4500 = 154500 ms lands in word 154, the cat ending sentence 30, which is result
    // 30.
    panel->highlightCurrentWordAtTime(30 * 5000 + 4500);
    const int height = panel->tableView()->height();
    // Centring means row 30's top minus half the table's height and 10 px more, clamped to the
    // scroll bar's maximum. It holds with no events processed, so the scroll is immediate.
    const int expected = std::min(30 * QVTableViewSearch::kRowPitch - int(std::lround(height * 0.5)) - 10,
                                  panel->tableView()->verticalScrollBar()->maximum());
    EXPECT_EQ(panel->tableView()->verticalScrollBar()->value(), expected);
}

}  // namespace
}  // namespace qv::search
