/*
 * Tests how the transcript table builds each range's text, sizes rows on the line grid, reloads
 * rows, keeps few cells while scrolling, and maps mouse points to words, all on the fixture's
 * shown table. A typical test loads a script, acts on the table or the speakers subsystem, then
 * drains the hand-driven main queue so deferred row reloads and measurements have run before it
 * checks. neededLineHeight works out the expected line height from the fonts themselves, apart
 * from the table's own code. One test builds the transport, navigation and view controller around
 * the fixture so speaker commands can run and be undone.
 */
#include "platform/foundation/Preferences.h"
#include "platform/foundation/UndoManager.h"
#include "transcript-view/StepNavigation.h"
#include "transcript-view/TranscriptRowText.h"
#include "transcript-view/TranscriptTransport.h"
#include "transcript-view/TranscriptViewController.h"
#include "transcript-view/TranscriptWordsCell.h"
#include "transcript-view/tests/TranscriptFixture.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

namespace qv::transcript::testing {
namespace {

using Rects = std::vector<QRectF>;

class RowTextTest : public TranscriptFixture {};

// The display line the fonts in use need at text size `size`: its words' lines 3 points below
// the row's top, each as tall as its tallest font, Latin, Hebrew and Arabic each measured apart,
// whichever fallback font draws them; room below the words' baseline for the ink of Chinese,
// Thai and emoji, but for the last half pixel; in whole pixels; and never less than the size
// plus 11.
double neededLineHeight(double size)
{
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    // The largest ascent plus descent over the Latin, Hebrew and Arabic samples; each is laid out
    // alone on one wide line, so the fallback font one script needs does not change another's
    // measure.
    double tallest = 0;
    for (const QString& sample : {QStringLiteral("Agjpqy,"), QStringLiteral("שלום עולם"), QStringLiteral("لغة عربية")}) {
        QTextLayout layout(sample, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        tallest = std::max(tallest, line.ascent() + line.descent());
    }
    // The deepest ink below the baseline: a glyph's baseline y less the line's ascent, plus the
    // bottom of its bounding box, over every glyph of the Chinese, Thai and emoji samples.
    double below = 0;
    for (const QString& sample : {QStringLiteral("中文字"), QStringLiteral("ฎฏฤปู่ญาติ"), QStringLiteral("😀👍🎬")}) {
        QTextLayout layout(sample, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
                below = std::max(below, run.positions()[i].y() - line.ascent() + run.rawFont().boundingRect(run.glyphIndexes()[i]).bottom());
    }
    // std::round rather than std::ceil on the ink term is what gives up to half a pixel; the size
    // plus 11 floor means a size of 14 never yields less than 25, whatever the fonts measure.
    return std::max({size + 11, std::ceil(TranscriptWordsCell::kInsetY + tallest),
                     std::round(TranscriptWordsCell::kInsetY + QFontMetricsF(font).ascent() + below)});
}

TEST_F(RowTextTest, WordsJoinWithBlanksAndParagraphBreaks)
{
    load({{"a", 0, 10, 0, true}, {"b", 20, 30, -1, true}, {"c", 40, 50}});
    const auto range = ad.speakerRanges.first();
    ASSERT_TRUE(range->text);
    // "b" opens a paragraph, so two newlines come before it; the first word's paragraph flag adds
    // nothing because nothing comes before it.
    EXPECT_EQ(range->text->string, "a\n\nb c");
    const std::pair<std::int64_t, std::int64_t> expected[] = {{0, 0}, {3, 3}, {5, 5}};
    for (std::size_t i = 0; i < 3; ++i) {
        // characterEnd is the index of the word's last character, so for these one-letter words it
        // equals characterStart.
        EXPECT_EQ(word(i)->characterStart, expected[i].first);
        EXPECT_EQ(word(i)->characterEnd, expected[i].second);
        EXPECT_EQ(word(i)->speakerRange, range);
    }
}

TEST_F(RowTextTest, RunsOfUnheardAndFavouriteWordsMerge)
{
    // The text is "ab c de fav heard"; words 3 and 4 are marked heard, words 0 to 2 are not.
    load({{"ab", 0, 10, 0}, {"c", 20, 30}, {"de", 40, 50}, {"fav", 60, 70}, {"heard", 80, 90}});
    word(3)->favorite = true;
    word(3)->status = 1;
    word(4)->status = 1;
    word(4)->favorite = true;
    word(0)->favorite = true;
    table.createAttributedStringForSpeakerRange(ad.speakerRanges.first());
    const auto& text = *ad.speakerRanges.first()->text;
    ASSERT_EQ(text.foregrounds.size(), 1u);
    // The three unheard words are dimmed as one run of 7 characters, blanks included, rather than
    // one run per word.
    EXPECT_EQ(text.foregrounds[0].range, (TextRange{0, 7}));
    EXPECT_EQ(text.foregrounds[0].color, ad.dimmedTextColor);
    // A favourite unheard word and a later run of favourites are separate ranges.
    ASSERT_EQ(text.backgrounds.size(), 2u);
    EXPECT_EQ(text.backgrounds[0].range, (TextRange{0, 2}));
    // "fav heard" starts at character 8 and is 9 long; the favourite "ab" is not joined to it
    // because unheard words lie between.
    EXPECT_EQ(text.backgrounds[1].range, (TextRange{8, 9}));
}

TEST_F(RowTextTest, HighlightRectanglesSitOnTheLines)
{
    const struct {
        const char* name;
        Rects given;
        bool favorite;
        int lines;
        Rects expected;
    } cases[] = {
        {"one line, favourite", {{0, 0, 40, 25}}, true, 1, {{-2, 0, 44, 28}}},
        {"one line, highlight", {{0, 0, 40, 25}}, false, 1, {{0, 0, 40, 28}}},
        {"normal line", {{10, 25, 40, 25}}, false, 3, {{10, 25, 40, 20}}},
        {"last line", {{10, 50, 40, 25}}, false, 3, {{10, 50, 40, 28}}},
        {"two whole lines", {{0, 0, 40, 50}}, false, 3, {{0, 0, 40, 20}, {0, 25, 40, 20}, {0, 0, 40, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reshapeHighlightRects(c.given, c.favorite, 25, 75 - 30, c.lines), c.expected) << c.name;
}

TEST_F(RowTextTest, RowHeightsRoundToTheLineGrid)
{
    ad.textSizeDisplay = 14;
    table.updateTextSizeDisplay();
    const double line = ad.lineHeightDisplay;
    ASSERT_EQ(line, neededLineHeight(14));
    const std::pair<double, double> cases[] = {
        {2.5 * line, 3 * line}, {2.49 * line, 2 * line}, {1.4 * line, line}, {1.5 * line, 2 * line}, {0, 0}};
    for (const auto& [height, grid] : cases)
        EXPECT_EQ(table.rowHeightToGrid(height), grid) << height;
}

TEST_F(RowTextTest, TheLastRowCarriesOneEmptyLineAndEmptyRangesOneLine)
{
    load(shortScript());
    auto empty = std::make_shared<QVSpeakerRange>();
    empty->start = 9000;
    empty->uuid = "empty";
    ad.speakerRanges.add(empty);
    table.tableView().reloadData();
    // Ben's row is one line, like the last (empty) range's text plus its extra line.
    const double line = ad.lineHeightDisplay;
    // Each range takes two rows, a header row then its words row, so row 3 is Ben's words and rows
    // 6 and 7 belong to the empty range.
    EXPECT_EQ(table.tableView().rectOfRow(3).height(), line);
    EXPECT_EQ(table.tableView().rectOfRow(7).height(), 2 * line);
    EXPECT_EQ(table.tableView().rectOfRow(6).height(), line);
    // The empty range gets no words cell and no text is ever built for it.
    EXPECT_EQ(table.wordsCell(7, true), nullptr);
    EXPECT_FALSE(empty->text);
}

TEST_F(RowTextTest, TextSizeChangeMeasuresEveryRowAgain)
{
    load(shortScript());
    // Loading measured the rows, so a size change must clear these cached heights for the new line
    // height to reach them.
    EXPECT_FALSE(ad.rowHeights.isEmpty());
    ad.textSizeDisplay = 20;
    table.updateTextSizeDisplay();
    EXPECT_EQ(ad.lineHeightDisplay, neededLineHeight(20));
    main.drain();
    // Row 0 is a header row and row 3 a one-line words row: after the drain both match the new
    // line height.
    EXPECT_EQ(table.tableView().rectOfRow(0).height(), ad.lineHeightDisplay);
    EXPECT_EQ(table.tableView().rectOfRow(3).height(), ad.lineHeightDisplay);
}

// Rows of a file that mixes scripts each start from the side most of their words start from,
// whatever their first word: Hebrew and Arabic ones at the right edge of their text, with the
// ragged edge on the left; the English one at the left. In a file whose language is written right
// to left, every row does.
TEST_F(RowTextTest, EachRowStartsFromTheSideMostOfItsWordsStartFrom)
{
    // Five ranges: Hebrew, English, Arabic, then "OK" with two Hebrew words, then "OK so" with
    // three Arabic words; the last two start from the right because most of their words are
    // written right to left.
    const std::vector<ScriptWord> script = {
        {"שלום", 0, 300, 0},       {"לכולם", 400, 700},      {"Good", 1000, 1300, 1},  {"morning", 1400, 1700},
        {"مرحبا", 2000, 2300, 2},  {"بالعالم", 2400, 2700}, {"OK", 3000, 3300, 0},    {"שלום", 3400, 3700},
        {"לכולם", 3800, 4100},     {"OK", 4400, 4500, 1},    {"so", 4600, 4700},       {"مرحبا", 4800, 5000},
        {"بالعالم", 5100, 5300},  {"كلها", 5400, 5600}};
    const struct {
        const char* language;
        bool rightToLeft[5];
    } files[] = {{"en-US", {true, false, true, true, true}}, {"", {true, false, true, true, true}},
                 {"he", {true, true, true, true, true}}};
    load(script);
    for (const auto& file : files) {
        SCOPED_TRACE(file.language);
        ad.currentFile->language = file.language;
        // A reload rebuilds every row for the new language before the views are checked.
        table.reloadTranscriptTable(QStringLiteral("test"));
        main.drain();
        for (std::int64_t range = 0; range < 5; ++range) {
            SCOPED_TRACE(range);
            QVTextView* view = rowView(range);
            ASSERT_NE(view, nullptr);
            // The row's ink, drawn: the runs of a row in both directions are placed apart from
            // where their characters' positions say.
            const QImage image = view->grab().toImage();
            int left = image.width();
            int right = -1;
            // Only the first display line is scanned, and any pixel darker than gray 200 counts as
            // ink.
            for (int y = 0; y < std::min(image.height(), int(ad.lineHeightDisplay)); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 200) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            ASSERT_LE(left, right);
            // The ink must be narrower than half the view, or touching one edge would say nothing
            // about the side the row starts from.
            ASSERT_GT(view->width(), 2 * (right - left));
            // Within a letter's side bearing of the edge.
            if (file.rightToLeft[range])
                EXPECT_GE(right, view->width() - 4);
            else
                EXPECT_LE(left, 3);
        }
    }
}

class TableReloadTest : public TranscriptFixture {};

TEST_F(TableReloadTest, NoRangesGiveNoRowsAndPreloadingStillFinishes)
{
    load({});
    EXPECT_EQ(table.tableView().numberOfRows(), 0);
    // With no ranges the preload has no rows to walk, yet it must still set the flag so waiting
    // code goes on.
    ad.hasPreloadedRowsToLastMediaTime = false;
    table.preloadRowsToLastMediaTime();
    EXPECT_TRUE(ad.hasPreloadedRowsToLastMediaTime);
}

TEST_F(TableReloadTest, WordTimesPickARowOrTheWholeTable)
{
    load(shortScript());
    const struct {
        std::int64_t time;
        bool fullReload;
    } cases[] = {
        {1500, false},  // Ann's row: only its height goes
        {3000, false},
        {5600, true},   // in the last range
        {500, true},    // before the first range
    };
    for (const auto& c : cases) {
        // Set before each case so a full reload, which clears it, can be told apart from a row
        // reload, which keeps it.
        ad.currentTextView = rowView(0);
        table.reloadRowForWordStartTime(c.time);
        EXPECT_EQ(ad.rowHeights.isEmpty(), c.fullReload) << c.time;
        EXPECT_EQ(ad.currentTextView == nullptr, c.fullReload) << c.time;
        main.drain();
        // After the drain every one of the three ranges has a measured height again, either way.
        EXPECT_EQ(ad.rowHeights.size(), 3) << c.time;
    }
}

TEST_F(TableReloadTest, WordsOfAnUnknownRangeReloadEverything)
{
    load(shortScript());
    QVOrderedSet<QVWord> words;
    // Word 3 lies in range1, so only that range's cached height is dropped.
    words.add(word(3));
    table.reloadRowsForWords(words);
    EXPECT_FALSE(ad.rowHeights.contains("range1"));
    EXPECT_TRUE(ad.rowHeights.contains("range0"));
    main.drain();
    // A range the table does not list cannot be matched to a row, so every cached height goes.
    word(0)->speakerRange = std::make_shared<QVSpeakerRange>();
    words.add(word(0));
    table.reloadRowsForWords(words);
    EXPECT_TRUE(ad.rowHeights.isEmpty());
    main.drain();
    // A row reload whose row went away meanwhile is skipped.
    table.reloadRowForTableViewIndex(5);
    // Three ranges gave six rows; removing the last leaves four, so the queued reload of row 5
    // finds no row when it runs.
    ad.speakerRanges.remove(ad.speakerRanges.last());
    table.tableView().reloadData();
    main.drain();
    EXPECT_EQ(table.tableView().numberOfRows(), 4);
}

// Adding a range, moving a range's start and undoing them measure again only the rows whose
// words changed; every other row keeps its text and height, and the table still shows each
// word in the range that holds it.
TEST_F(TableReloadTest, SpeakerRangeCommandsMeasureOnlyTheRowsTheyChange)
{
    // Preferences live in a temporary folder; the controller stack gives the speakers commands
    // view services and an undo manager to record on.
    QTemporaryDir folder;
    Preferences preferences{folder.path()};
    TranscriptTransport transport{ad, main, player, preferences, table, highlighter};
    StepNavigation navigation{ad, main, player, transport, highlighter};
    TranscriptViewController view{table, highlighter, transport, navigation, player};
    ad.viewServices = &view;
    ad.undoManager = std::make_shared<UndoManager>(main);
    // 60 words at 6 per range make 10 ranges; words 12 to 17 form range2.
    load(evenScript(60, 6));
    // Each range's text is compared by address, so a range counts as changed when its text object
    // was replaced, and a new range always does.
    auto texts = [this] {
        std::map<QString, const QVAttributedText*> byRange;
        for (const auto& range : ad.speakerRanges)
            byRange[range->uuid] = range->text.get();
        return byRange;
    };
    auto rebuilt = [&](const std::map<QString, const QVAttributedText*>& before) {
        QStringList changed;
        for (const auto& [uuid, text] : texts()) {
            const auto found = before.find(uuid);
            if (found == before.end() || found->second != text)
                changed << uuid;
        }
        return changed;
    };
    // Every word's start must fall between its range's start and the next range's start, end
    // excluded.
    auto wordsInTheirRows = [this] {
        for (const auto& w : ad.words) {
            const auto end = speakers.getEndTimeForSpeakerRange(w->speakerRange, ad.speakerRanges);
            if (w->start < w->speakerRange->start || w->start >= end)
                return false;
        }
        return true;
    };

    // Word 15 is the fourth of range2: a new range starts there.
    ad.currentWord = word(15);
    ad.currentWordIndex = 15;
    auto before = texts();
    speakers.addSpeakerRangeAutoSelect(true);
    main.drain();
    ASSERT_EQ(ad.speakerRanges.size(), 11u);
    QStringList changed = rebuilt(before);
    changed.sort();
    // The two changed ranges are range2, cut short, and the new range, whose uuid is not known in
    // advance.
    EXPECT_EQ(changed.size(), 2) << changed.join(' ').toStdString();
    EXPECT_TRUE(changed.contains("range2"));
    EXPECT_TRUE(wordsInTheirRows());
    // Eleven ranges at two rows each.
    EXPECT_EQ(table.tableView().numberOfRows(), 22);

    before = texts();
    ad.undoManager->undo();
    main.drain();
    // The range the undo removes is no longer listed, so only the regrown range2 shows as rebuilt.
    EXPECT_EQ(rebuilt(before), QStringList{"range2"});
    EXPECT_TRUE(wordsInTheirRows());

    // Moving range3's start back to word 15 changes range2 and range3 only.
    ad.currentWord = word(15);
    ad.currentWordIndex = 15;
    before = texts();
    // Range3 starts at word 18; moving its start to word 15 passes words 15 to 17 from range2 to
    // range3.
    speakers.changeNextSpeakerRangeStartToCurrentWord();
    main.drain();
    changed = rebuilt(before);
    changed.sort();
    EXPECT_EQ(changed, (QStringList{"range2", "range3"}));
    EXPECT_TRUE(wordsInTheirRows());
    before = texts();
    ad.undoManager->undo();
    main.drain();
    changed = rebuilt(before);
    changed.sort();
    EXPECT_EQ(changed, (QStringList{"range2", "range3"}));
    EXPECT_TRUE(wordsInTheirRows());
}

TEST_F(TableReloadTest, ALongTranscriptScrollsWithFewCells)
{
    std::vector<ScriptWord> script;
    std::vector<std::string> names;
    // All names are made before any c_str() is taken: growing the vector later could move the
    // strings and leave the script's pointers dangling.
    for (int i = 0; i < 3000; ++i)
        names.push_back("word" + std::to_string(i));
    for (int i = 0; i < 3000; ++i)
        script.push_back({names[std::size_t(i)].c_str(), i * 400, i * 400 + 300, i % 40 == 0 ? i / 40 % 3 : -1});
    // 3000 words at 40 per range make 75 ranges, hence 150 rows.
    load(script);
    ViewTable& view = table.tableView();
    EXPECT_EQ(view.numberOfRows(), 150);
    // Scrolls to the end in 400-pixel steps so cells are made and let go along the way.
    for (double y = 0; y < view.documentHeight(); y += 400)
        view.scrollToPoint({0, y});
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_NE(table.wordsCell(149, false), nullptr);
    // Row 149 near the bottom keeps its cell while row 1, long scrolled past, has none.
    EXPECT_EQ(table.wordsCell(1, false), nullptr);
}

TEST_F(TableReloadTest, TheWheelScrollsOnlyWhilePaused)
{
    load(evenScript(400, 20));
    ViewTable& view = table.tableView();
    auto wheel = [&] {
        // One downward wheel notch at the viewport's top left.
        QWheelEvent event({10, 10}, {10, 10}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
        return view.verticalScrollBar()->value();
    };
    player.playing = 1;
    // While the player's rate is not zero the wheel leaves the table where it is.
    EXPECT_EQ(wheel(), 0);
    player.playing = 0;
    EXPECT_GT(wheel(), 0);
}

class MouseSelectionTest : public TranscriptFixture {};

TEST_F(MouseSelectionTest, PointsMapToWords)
{
    load(shortScript());
    QVTextView* ann = rowView(0);
    ASSERT_NE(ann, nullptr);
    // "Hello there,\n\nThird": the blank after "Hello" takes the next word.
    const QRectF blank = ann->boundingRectForRange({5, 1});
    // Character 5 is the blank after "Hello"; it maps to the word after it.
    EXPECT_EQ(table.wordFromPoint(blank.center(), 0), word(1));
    EXPECT_EQ(table.wordFromPoint(pointOf(word(2)), 0), word(2));
    // Characters 12 and 13 are the two newlines of the paragraph break, so character 13 is the
    // empty line.
    const QRectF breakLine = ann->boundingRectForRange({13, 1});
    EXPECT_EQ(table.wordFromPoint(breakLine.center(), 0), nullptr);
    EXPECT_EQ(table.wordFromPoint({590, 200}, 0), nullptr);
    // Range indices past the last range or below zero find no word.
    EXPECT_EQ(table.wordFromPoint(pointOf(word(0)), 7), nullptr);
    EXPECT_EQ(table.wordFromPoint(pointOf(word(0)), -1), nullptr);

    ad.currentWord = word(4);
    // A press that finds no word keeps the current word.
    table.mouseDownOnTextViewAtPoint(breakLine.center(), 0);
    EXPECT_EQ(ad.currentWord, word(4));
}

TEST_F(MouseSelectionTest, DragsSelectSpansEitherWay)
{
    load(shortScript());
    player.milliseconds = 1000;
    // The press makes word 2 current and is the anchor for the drags that follow.
    table.mouseDownOnTextViewAtPoint(pointOf(word(2)), 0);
    EXPECT_EQ(ad.currentWord, word(2));
    EXPECT_EQ(ad.currentWordIndex, 2);
    player.playing = 1;
    table.mouseDraggedOnTextViewAtPoint(pointOf(word(0)), 0);
    // Dragging while playing pauses the player once.
    EXPECT_EQ(player.pauses, 1);
    EXPECT_EQ(ad.selectionWordStart, word(0));
    // Dragging back from the anchor still leaves start before end.
    EXPECT_EQ(ad.selectionWordEnd, word(2));
    EXPECT_EQ(ad.currentWord, word(2));
    // The run covers "Hello there,\n\nThird": 5 + 1 + 6 + 2 + 5 = 19 characters.
    EXPECT_EQ(rowView(0)->highlightedRange(), (TextRange{0, 19}));
    EXPECT_EQ(highlighter.selectionDurationDisplay(), "| 3 words selected | 0:02");

    table.mouseDraggedOnTextViewAtPoint(pointOf(word(2)), 0);
    // Dragging back onto the anchor alone clears the selection, but word 2 stays current.
    EXPECT_EQ(ad.selectionWordStart, nullptr);
    EXPECT_EQ(ad.selectionWordEnd, nullptr);
    EXPECT_EQ(ad.currentWord, word(2));
    // A drag onto no word leaves the selection as it was.
    table.mouseDraggedOnTextViewAtPoint(pointOf(word(0)), 0);
    table.mouseDraggedOnTextViewAtPoint({590, 200}, 0);
    EXPECT_EQ(ad.selectionWordStart, word(0));
    // Words in two ranges select, but only a run inside one range is highlighted.
    table.mouseDraggedOnTextViewAtPoint(pointOf(word(3)), 1);
    EXPECT_EQ(ad.selectionWordEnd, word(3));
}

TEST_F(MouseSelectionTest, ClicksOutsideTheEditWindow)
{
    std::vector<ScriptWord> script{{"aaaaaaaaa", 0, 10, 0}};
    for (int i = 0; i < 6; ++i)
        script.push_back({"bbbbb", 20 + 10 * i, 25 + 10 * i});
    load(script);
    QVTextView* view = rowView(0);
    // Nine a's plus six blanks each followed by five b's: 9 + 6 × 6 = 45 characters.
    ASSERT_EQ(view->model().length(), 45);
    view->setCharacterLocks(10, 5);
    ad.isEditing = true;
    ad.currentTextView = view;
    auto at = [&](qsizetype c) { return view->boundingRectForRange({c, 1}).center(); };
    // With locks of 10 and 5, characters 10 to 39 count as inside and 9 and 40 outside, so the
    // five characters from 40 to 44 and the ten before 10 are outside.
    EXPECT_FALSE(table.pointIsExternal(at(10), 0));
    EXPECT_FALSE(table.pointIsExternal(at(39), 0));
    EXPECT_TRUE(table.pointIsExternal(at(9), 0));
    EXPECT_TRUE(table.pointIsExternal(at(40), 0));
    ad.currentTextView = nullptr;
    // While editing, with no current text view every point counts as outside.
    EXPECT_TRUE(table.pointIsExternal(at(20), 0));
    ad.isEditing = false;
    view->setCharacterLocks(-1, -1);
    EXPECT_FALSE(table.pointIsExternal(at(0), 0));
}

TEST_F(MouseSelectionTest, APendingClickIsReplayedOnceWhenTheRowIsBuilt)
{
    load(shortScript());
    // Range 1's words sit in row 3, which is the row reloaded below.
    ad.mouseDownPendingSpeakerRangeIndex = 1;
    const QPointF point = pointOf(word(4));
    ad.mouseDownPendingPoint = point;
    table.reloadRowForTableViewIndex(3);
    main.drain();
    // The replayed press lands on "speaks", and the pending point and range index are cleared so
    // it is not replayed again.
    EXPECT_EQ(ad.currentWord, word(4));
    EXPECT_EQ(ad.mouseDownPendingSpeakerRangeIndex, -1);
    EXPECT_FALSE(ad.mouseDownPendingPoint);
}

}  // namespace
}  // namespace qv::transcript::testing
