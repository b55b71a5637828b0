#include "platform/ui/BlockTextLayout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

namespace qv {
namespace {

constexpr double kWidth = 160;
constexpr double kSpacing = 8;
// Small blocks, so that every text below crosses several block boundaries.
constexpr qsizetype kSmallBlocks = 24;
// One block: the whole text laid out at once.
constexpr qsizetype kWhole = 1'000'000;

QFont testFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(14);
    return font;
}

QString repeated(const QString& words, int times)
{
    QStringList all;
    for (int i = 0; i < times; ++i)
        all << words;
    return all.join(QLatin1Char(' '));
}

QTextLayout::FormatRange formatRange(int start, int length, const QTextCharFormat& format)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format = format;
    return range;
}

QList<QTextLayout::FormatRange> colouredAndEnlarged(qsizetype length)
{
    QTextCharFormat colour;
    colour.setForeground(QColor(200, 30, 30));
    QTextCharFormat larger;
    QFont font = testFont();
    font.setPointSizeF(22);
    larger.setFont(font);
    QList<QTextLayout::FormatRange> formats;
    if (length > 40)
        formats << formatRange(10, 25, colour) << formatRange(static_cast<int>(length / 2), 7, larger);
    return formats;
}

// What besides the text and formats a layout was given.
struct Look {
    QFont font = testFont();
    double width = kWidth;
    double spacing = kSpacing;
    double lineHeight = 0;
};

// Everything the view asks of a layout, compared with a layout of the whole text that shares
// nothing.
void expectSameAsWhole(const BlockTextLayout& blocks, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                       const std::string& what, const Look& look = {})
{
    SCOPED_TRACE(what);
    // A line feed breaks the line as a line separator does.
    QString separated = text;
    separated.replace(QLatin1Char('\n'), QChar::LineSeparator);
    BlockTextLayout whole(kWhole, BlockTextLayout::Sharing::Own);
    whole.update(separated, formats, look.font, look.width, look.spacing, look.lineHeight);
    ASSERT_EQ(whole.blockCount(), 1);

    const auto expected = whole.lines();
    const auto lines = blocks.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].start, expected[i].start) << "line " << i;
        EXPECT_EQ(lines[i].length, expected[i].length) << "line " << i;
        EXPECT_NEAR(lines[i].y, expected[i].y, 1e-6) << "line " << i;
        EXPECT_NEAR(lines[i].height, expected[i].height, 1e-6) << "line " << i;
        EXPECT_NEAR(lines[i].naturalWidth, expected[i].naturalWidth, 1e-6) << "line " << i;
    }
    EXPECT_NEAR(blocks.height(), whole.height(), 1e-6);

    // Each word's rectangles, as the highlight and the selection draw them.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        const auto rects = blocks.lineRectsForRange(start, i);
        const auto wanted = whole.lineRectsForRange(start, i);
        ASSERT_EQ(rects.size(), wanted.size()) << "word at " << start;
        for (std::size_t r = 0; r < rects.size(); ++r) {
            EXPECT_NEAR(rects[r].x(), wanted[r].x(), 1e-6) << "word at " << start;
            EXPECT_NEAR(rects[r].y(), wanted[r].y(), 1e-6) << "word at " << start;
            EXPECT_NEAR(rects[r].width(), wanted[r].width(), 1e-6) << "word at " << start;
        }
        start = i + 1;
    }
    // Clicks over the whole text and around it, each landing between whole characters as a
    // reader sees them (never between an emoji and its skin tone), and the caret at every
    // position, as tall as its line.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, separated);
    for (double y = -5; y < whole.height() + 20; y += 7) {
        for (double x = -5; x < look.width + 20; x += 9) {
            const qsizetype at = blocks.characterIndexForPoint({x, y});
            ASSERT_EQ(at, whole.characterIndexForPoint({x, y})) << x << "," << y;
            characters.setPosition(at);
            ASSERT_TRUE(text.isEmpty() || characters.isAtBoundary()) << "a click at " << x << "," << y << " lands inside a character at " << at;
        }
    }
    for (qsizetype position = 0; position <= text.size(); ++position)
        ASSERT_EQ(blocks.caretRect(position), whole.caretRect(position)) << "caret at " << position;
}

TEST(BlockTextLayoutTest, BlocksLayTextOutAsTheWholeTextAtOnce)
{
    const QString separator(QChar::LineSeparator);
    const struct {
        const char* what;
        QString text;
        qsizetype blocksAtLeast;
    } cases[] = {
        {"one long paragraph", repeated(QStringLiteral("so the first thing we did was look at the footage again"), 6), 8},
        {"paragraph breaks", repeated(QStringLiteral("okay") + separator + separator + QStringLiteral("then we went on and on"), 5), 5},
        {"right to left", repeated(QStringLiteral("שלום עולם זה טקסט ארוך מאוד"), 8), 5},
        {"right-to-left words in left-to-right text",
         repeated(QStringLiteral("the word مرحبا بالعالم means hello world in"), 6), 5},
        {"combining marks", repeated(QStringLiteral("cafe\u0301 nai\u0308ve re\u0301sume\u0301 a\u0300 la carte"), 8), 5},
        {"a word longer than a line", QStringLiteral("short ") + QString(90, QLatin1Char('m')) + QStringLiteral(" after it ends"), 2},
        {"a break at the very end", repeated(QStringLiteral("last line then a break"), 4) + separator, 3},
        {"nothing", QString(), 1},
        // Drawn in fallback fonts taller than the text's own, which the whole text's layout
        // makes every line of their stretch as tall as, wherever in it they stand.
        {"an emoji with a skin tone before Arabic", QStringLiteral("👍🏽 ") + repeated(QStringLiteral("مرحبا بالعالم هذا نص طويل"), 5), 1},
        {"an emoji with a skin tone before Hebrew", QStringLiteral("👍🏽 ") + repeated(QStringLiteral("שלום עולם זה טקסט ארוך"), 5), 1},
        {"skin tones and joined families in English",
         repeated(QStringLiteral("we 👍🏿 saw 👨‍👩‍👧 the 👩🏽‍💻 footage"), 5), 1},
        {"an emoji at the end of a long paragraph", repeated(QStringLiteral("we looked at the footage again"), 6) + QStringLiteral(" 🎬"), 1},
        {"direction marks and embeddings",
         repeated(QStringLiteral("he said \u200Fhello\u200E to \u202Aone\u202C \u202Bשתיים\u202C \u202Dthree\u202C \u202Efour\u202C then"), 4), 1},
        {"direction isolates", repeated(QStringLiteral("she said \u2066five\u2069 and \u2067שש\u2069 and \u2068seven\u2069 again"), 4), 1},
        // A stretch between line breaks is shaped apart from the others: the plain ones still
        // lay out in blocks of their own.
        {"an emoji in one paragraph among plain ones",
         repeated(QStringLiteral("so the first thing we did"), 4) + separator + QStringLiteral("👍🏽 ")
             + repeated(QStringLiteral("שלום עולם זה"), 4) + separator + repeated(QStringLiteral("then we looked at it again"), 4),
         4},
    };
    // With the lines' own heights, and on a grid of lines as the transcript lays them out.
    for (const double lineHeight : {0.0, 25.0}) {
        for (const auto& c : cases) {
            const auto formats = colouredAndEnlarged(c.text.size());
            BlockTextLayout blocks(kSmallBlocks);
            blocks.update(c.text, formats, testFont(), kWidth, kSpacing, lineHeight);
            EXPECT_GE(blocks.blockCount(), c.blocksAtLeast) << c.what;
            expectSameAsWhole(blocks, c.text, formats, c.what + std::string(lineHeight > 0 ? " on a grid" : ""),
                              {.lineHeight = lineHeight});
        }
    }
}

// Where a fallback font's character stands decides how tall the lines of its stretch are: one
// typed into a long paragraph laid out in many blocks, taken out again, and two paragraphs made
// one, each keep every line as the whole text lays it out, whether the layout finds the change
// itself or is told it; a text that holds a laid-out one's words and an emoji after them takes
// none of that layout's blocks whose lines would be too short.
TEST(BlockTextLayoutTest, CharactersOfFallbackFontsGiveTheirWholeStretchTheirHeight)
{
    const QString plain = repeated(QStringLiteral("we looked at the footage again and then we decided"), 8);
    QString text = plain + QLatin1Char('\n') + plain;
    BlockTextLayout compared(kSmallBlocks, BlockTextLayout::Sharing::Own);
    BlockTextLayout told(kSmallBlocks, BlockTextLayout::Sharing::Own);
    compared.update(text, {}, testFont(), kWidth, kSpacing);
    told.update(text, {0, {}, text.size()}, {}, testFont(), kWidth, kSpacing);
    ASSERT_GT(compared.blockCount(), 10);
    const struct {
        const char* what;
        qsizetype position;
        qsizetype removed;
        QString inserted;
    } edits[] = {
        {"an emoji typed in the second paragraph", plain.size() + 100, 0, QStringLiteral("👍🏽")},
        {"a letter typed after it", plain.size() + 104, 0, QStringLiteral("s")},
        {"a direction isolate typed near the first paragraph's end", plain.size() - 20, 0, QStringLiteral("\u2067")},
        {"the isolate taken out", plain.size() - 20, 1, {}},
        {"the paragraphs made one", plain.size(), 1, QStringLiteral(" ")},
        {"the emoji taken out", plain.size() + 100, 4, {}},
        {"a joined family typed at the start", 0, 0, QStringLiteral("👨‍👩‍👧 ")},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const QString removed = text.mid(e.position, e.removed);
        text.replace(e.position, e.removed, e.inserted);
        compared.update(text, {}, testFont(), kWidth, kSpacing);
        told.update(text, {e.position, removed, e.inserted.size()}, {}, testFont(), kWidth, kSpacing);
        expectSameAsWhole(compared, text, {}, std::string(e.what) + ", compared");
        expectSameAsWhole(told, text, {}, std::string(e.what) + ", told");
    }

    BlockTextLayout shared(kSmallBlocks);
    shared.update(plain, {}, testFont(), kWidth, kSpacing);
    ASSERT_GT(shared.blockCount(), 5);
    const QString withEmoji = plain + QStringLiteral(" 👍🏽");
    BlockTextLayout taking(kSmallBlocks);
    taking.update(withEmoji, {}, testFont(), kWidth, kSpacing);
    expectSameAsWhole(taking, withEmoji, {}, "a laid-out text's words with an emoji after them");
}

// Edits, applied one after the other to the same layout, that move line breaks across block
// boundaries or leave them: each keeps the blocks it can and answers as a fresh layout would.
// What an update reports as changed holds every line it drew otherwise: a line outside the band
// stands where it stood, with the same text, before the update and after it.
void expectChangesInBand(const std::vector<BlockTextLayout::Line>& before, const QString& textBefore,
                         const BlockTextLayout& blocks, const QString& text, const std::string& what)
{
    SCOPED_TRACE(what);
    const auto [top, bottom] = blocks.changedBand();
    auto outside = [top, bottom](const BlockTextLayout::Line& line) { return line.y + line.height <= top || line.y >= bottom; };
    auto drawn = [](const std::vector<BlockTextLayout::Line>& lines, const QString& of) {
        std::set<std::pair<double, QString>> all;
        for (const auto& line : lines)
            all.emplace(line.y, of.mid(line.start, line.length));
        return all;
    };
    const auto after = blocks.lines();
    const auto drawnBefore = drawn(before, textBefore);
    const auto drawnAfter = drawn(after, text);
    for (const auto& line : after) {
        if (outside(line)) {
            EXPECT_TRUE(drawnBefore.contains({line.y, text.mid(line.start, line.length)})) << "new line at " << line.y;
        }
    }
    for (const auto& line : before) {
        if (outside(line)) {
            EXPECT_TRUE(drawnAfter.contains({line.y, textBefore.mid(line.start, line.length)})) << "old line at " << line.y;
        }
    }
}

TEST(BlockTextLayoutTest, EditsLayOutOnlyWhatTheyChangeAndStayExact)
{
    QString text = repeated(QStringLiteral("we looked at the footage again and then we decided"), 12);
    QList<QTextLayout::FormatRange> formats;
    BlockTextLayout blocks(kSmallBlocks);
    blocks.update(text, formats, testFont(), kWidth, kSpacing);
    const qsizetype count = blocks.blockCount();
    ASSERT_GT(count, 10);

    QTextCharFormat highlight;
    highlight.setForeground(QColor(0, 120, 255));
    const struct {
        const char* what;
        std::function<void()> edit;
        bool local;  // lays out a few blocks only
    } edits[] = {
        {"a letter typed in the middle", [&] { text.insert(text.size() / 2, QLatin1Char('x')); }, true},
        {"a long word that pushes words down across blocks",
         [&] { text.insert(text.size() / 3, QStringLiteral("extraordinarily ")); }, true},
        {"a word taken out so the next ones move up", [&] { text.remove(text.size() / 3, 16); }, true},
        {"the first word lengthened", [&] { text.insert(0, QStringLiteral("well ")); }, true},
        {"the last word deleted", [&] { text.chop(8); }, true},
        {"a right-to-left word typed in", [&] { text.insert(text.size() / 4, QStringLiteral("שלום ")); }, true},
        {"a combining mark added", [&] { text.insert(text.indexOf(QLatin1Char('e'), text.size() / 2) + 1, QChar(0x0301)); },
         true},
        {"a word's colour", [&] { formats = {formatRange(static_cast<int>(text.size() / 2), 7, highlight)}; }, true},
        {"the colour moves on", [&] { formats = {formatRange(static_cast<int>(text.size() / 2) + 8, 5, highlight)}; }, true},
        {"a paragraph break", [&] { text.insert(text.size() / 5, QString(2, QChar::LineSeparator)); }, true},
        // The paragraph's direction follows most of its letters as edits change them.
        {"most words made Hebrew", [&] { text.replace(0, text.size() * 2 / 3, repeated(QStringLiteral("שלום עולם"), 40)); },
         false},
        {"English again", [&] { text.replace(0, 200, repeated(QStringLiteral("footage"), 60)); }, false},
        {"everything replaced", [&] { text = repeated(QStringLiteral("new words"), 40); }, false},
    };
    for (const auto& e : edits) {
        const auto linesBefore = blocks.lines();
        const QString textBefore = text;
        e.edit();
        blocks.update(text, formats, testFont(), kWidth, kSpacing);
        if (e.local) {
            EXPECT_LE(blocks.blocksLaidOutLastUpdate(), blocks.blockCount() / 3) << e.what << " of " << blocks.blockCount();
        }
        expectSameAsWhole(blocks, text, formats, e.what);
        expectChangesInBand(linesBefore, textBefore, blocks, text, e.what);
    }
    // A letter typed in the middle leaves the lines well above it as they were drawn.
    const double height = blocks.height();
    text.insert(text.size() / 2, QLatin1Char('y'));
    blocks.update(text, formats, testFont(), kWidth, kSpacing);
    const auto [top, bottom] = blocks.changedBand();
    EXPECT_LT(top, bottom);
    EXPECT_GT(top, height / 4);

    // Unchanged text and formats lay out nothing and change nothing drawn; another width lays
    // out again (the text repeats itself, so that a block may be found again further on in it),
    // and all of it is drawn anew.
    blocks.update(text, formats, testFont(), kWidth, kSpacing);
    EXPECT_EQ(blocks.blocksLaidOutLastUpdate(), 0);
    EXPECT_GE(blocks.changedBand().first, blocks.changedBand().second);
    const double narrowHeight = blocks.height();
    blocks.update(text, formats, testFont(), kWidth + 40, kSpacing);
    EXPECT_GT(blocks.blocksLaidOutLastUpdate(), 0);
    EXPECT_EQ(blocks.changedBand(), std::pair(0.0, std::max(narrowHeight, blocks.height())));
    expectSameAsWhole(blocks, text, formats, "another width", {.width = kWidth + 40});
}

// What an update redraws is the lines that changed: while the text keeps its height, the band
// reaches no further than a line or so past the first and the last line drawn otherwise.
// A word longer than the text a block is first given makes its block be given much more, which
// reaches past the short blocks after it: a letter typed some blocks on lays out that block
// again and the one typed in, not only the first of them.
TEST(BlockTextLayoutTest, AnEditReachedByABlockGivenMoreTextThanTheBlocksAfterItLaysOutEach)
{
    const QString tail = repeated(QStringLiteral("we looked at the footage again"), 8);
    QString text = QString(300, QLatin1Char('m')) + QLatin1Char(' ') + tail;
    BlockTextLayout blocks(kSmallBlocks, BlockTextLayout::Sharing::Own);
    blocks.update(text, {}, testFont(), kWidth, kSpacing);
    ASSERT_GT(blocks.blockCount(), 6);
    // Within the long word's block's text, past that of the blocks right after it.
    text.insert(text.indexOf(QStringLiteral("at the footage"), 450), QLatin1Char('x'));
    blocks.update(text, {}, testFont(), kWidth, kSpacing);
    expectSameAsWhole(blocks, text, {}, "a letter typed some blocks after the long word");
}

// A block's last line ends where the next word would not fit on it: a long word starting the
// next line, cut short a letter at a time from its end, moves up onto that line once it fits
// there, though the letters cut lie further past the line's end than a block looks ahead. Blocks
// of a line each, and lines left more and more full before the word.
TEST(BlockTextLayoutTest, ALongWordCutShortMovesUpOntoTheLineBeforeOnceItFits)
{
    const Look look{.width = 400};
    const QString longWord = QStringLiteral("incomprehensibilitiesofthefootage");
    for (int shortWords = 4; shortWords < 12; ++shortWords) {
        SCOPED_TRACE(shortWords);
        QString text = repeated(QStringLiteral("ab"), shortWords);
        const qsizetype wordAt = text.size() + 1;
        text += QLatin1Char(' ') + longWord + QLatin1Char(' ') + repeated(QStringLiteral("we looked at the footage again"), 4);
        BlockTextLayout blocks(8, BlockTextLayout::Sharing::Own);
        blocks.update(text, {}, look.font, look.width, look.spacing);
        ASSERT_EQ(blocks.lines().at(1).start, wordAt);
        for (qsizetype end = wordAt + longWord.size(); end > wordAt + 4; --end) {
            text.remove(end - 1, 1);
            blocks.update(text, {}, look.font, look.width, look.spacing);
            expectSameAsWhole(blocks, text, {}, "the long word cut to " + std::to_string(end - 1 - wordAt), look);
        }
    }
}

// A paragraph longer than a stretch held whole, with an emoji at its start: a letter typed in its
// middle lays out the few blocks around it, not the whole paragraph, as in one without the emoji.
TEST(BlockTextLayoutTest, ALetterTypedInAVeryLongParagraphHoldingAnEmojiLaysOutOnlyTheBlocksNearIt)
{
    const Look look{.width = 400};
    for (const QString& start : {QString(), QStringLiteral("👍🏽 ")}) {
        SCOPED_TRACE(start.isEmpty() ? "without an emoji" : "with an emoji");
        QString text = start + repeated(QStringLiteral("so the first thing we did was look at the footage again"),
                                        int(2 * BlockTextLayout::kLongestWholeStretch / 55));
        ASSERT_GT(text.size(), BlockTextLayout::kLongestWholeStretch);
        BlockTextLayout blocks;
        blocks.update(text, {}, look.font, look.width, look.spacing);
        ASSERT_GT(blocks.blockCount(), 20);
        const qsizetype at = text.indexOf(QStringLiteral("footage"), text.size() / 2);
        text.insert(at, QLatin1Char('x'));
        blocks.update(text, BlockTextLayout::Replaced{at, QStringView(), 1}, {}, look.font, look.width, look.spacing);
        EXPECT_LE(blocks.blocksLaidOutLastUpdate(), 3);
    }
}

// Lines each a block of its own, the text a block is given running on into the lines after it:
// a letter typed after a line's first word lays out that line alone, the lines before it being
// ended by what their next line starts with.
TEST(BlockTextLayoutTest, ALetterTypedAfterALinesFirstWordLaysOutThatLineAlone)
{
    const Look look{.width = 400};
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("we looked at the footage again");
    QString text = lines.join(QLatin1Char('\n'));
    BlockTextLayout blocks(8, BlockTextLayout::Sharing::Own);
    blocks.update(text, {}, look.font, look.width, look.spacing);
    ASSERT_EQ(blocks.blockCount(), 12);
    for (int line = 2; line < 10; line += 3) {
        SCOPED_TRACE(line);
        text.insert(text.indexOf(QStringLiteral("the footage"), blocks.lines().at(std::size_t(line)).start), QLatin1Char('x'));
        blocks.update(text, {}, look.font, look.width, look.spacing);
        EXPECT_EQ(blocks.blocksLaidOutLastUpdate(), 1);
        expectSameAsWhole(blocks, text, {}, "a letter typed in the line's fourth word", look);
    }
}

TEST(BlockTextLayoutTest, AnUpdateToldWhatChangedLaysOutAsOneThatComparesTheTexts)
{
    // Two layouts of the same edits: one finds each change by comparing the texts, the other is
    // told it, as a view is by its model; they lay out, drop and redraw the same.
    QString text = repeated(QStringLiteral("we looked at the footage again and then we decided"), 12);
    QList<QTextLayout::FormatRange> formats;
    BlockTextLayout compared(kSmallBlocks, BlockTextLayout::Sharing::Own);
    BlockTextLayout told(kSmallBlocks, BlockTextLayout::Sharing::Own);
    compared.update(text, formats, testFont(), kWidth, kSpacing);
    told.update(text, {0, {}, text.size()}, formats, testFont(), kWidth, kSpacing);

    QTextCharFormat highlight;
    highlight.setForeground(QColor(0, 120, 255));
    const qsizetype middle = text.size() / 2;
    const struct {
        const char* what;
        qsizetype position;
        qsizetype removed;
        QString inserted;
        // Where the change told is wider than the edit: [position - wider, end + wider).
        qsizetype wider = 0;
        bool formatsOnly = false;
    } edits[] = {
        {"a letter typed at the start", 0, 0, QStringLiteral("x")},
        {"the first letter deleted", 0, 1, {}},
        {"a letter typed in the middle", middle, 0, QStringLiteral("x")},
        {"a word deleted in the middle", middle - 20, 7, {}},
        {"a word replaced in the middle, told with the text around it", middle, 6, QStringLiteral("shots"), 30},
        {"a letter typed at the end", -1, 0, QStringLiteral("s")},
        {"the last letters deleted", -8, 8, {}},
        {"a paragraph break", middle / 2, 0, QStringLiteral("\n\n")},
        {"a word's colour only", middle, 0, {}, 0, true},
        {"everything replaced", 0, -1, repeated(QStringLiteral("new words"), 40)},
        {"the same text given back whole", 0, -1, {}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const qsizetype position = e.position < 0 ? text.size() + e.position : e.position;
        const qsizetype removed = e.removed < 0 ? text.size() : e.removed;
        const QString inserted = e.what == std::string("the same text given back whole") ? text : e.inserted;
        const qsizetype from = std::max<qsizetype>(0, position - e.wider);
        const qsizetype to = std::min(text.size(), position + removed + e.wider);
        const QString removedText = text.mid(from, to - from);
        if (e.formatsOnly)
            formats = {formatRange(static_cast<int>(middle), 7, highlight)};
        text.replace(position, removed, inserted);
        compared.update(text, formats, testFont(), kWidth, kSpacing);
        told.update(text, {from, removedText, to - from - removed + inserted.size()}, formats, testFont(), kWidth, kSpacing);
        EXPECT_EQ(told.blocksLaidOutLastUpdate(), compared.blocksLaidOutLastUpdate());
        EXPECT_EQ(told.changedBand(), compared.changedBand());
        expectSameAsWhole(told, text, formats, e.what);
    }

    // A change that does not fit the last text (the layout was updated without its model) lays
    // the whole text out; so does an update not told what changed after ones that were.
    const QString before = text;
    text.insert(3, QStringLiteral("abc"));
    told.update(text, {3, {}, 1}, formats, testFont(), kWidth, kSpacing);
    EXPECT_EQ(told.blocksLaidOutLastUpdate(), told.blockCount());
    expectSameAsWhole(told, text, formats, "a change that does not fit");
    text = before;
    told.update(text, formats, testFont(), kWidth, kSpacing);
    expectSameAsWhole(told, text, formats, "not told after told");
    text.insert(middle, QLatin1Char('y'));
    told.update(text, formats, testFont(), kWidth, kSpacing);
    EXPECT_LT(told.blocksLaidOutLastUpdate(), told.blockCount() / 3);
    expectSameAsWhole(told, text, formats, "compared again");
}

void expectBandIsTheChangedLines(const std::vector<BlockTextLayout::Line>& before, const QString& textBefore,
                                 double heightBefore, const BlockTextLayout& blocks, const QString& text)
{
    if (blocks.height() != heightBefore)
        return;
    std::set<std::pair<double, QString>> drawnBefore;
    for (const auto& line : before)
        drawnBefore.emplace(line.y, textBefore.mid(line.start, line.length));
    const auto after = blocks.lines();
    double top = blocks.height();
    double bottom = 0;
    for (const auto& line : after) {
        if (!drawnBefore.contains({line.y, text.mid(line.start, line.length)})) {
            top = std::min(top, line.y);
            bottom = std::max(bottom, line.y + line.height);
        }
    }
    const double pitch = after.size() > 1 ? after[1].y - after[0].y : 0;
    const auto [bandTop, bandBottom] = blocks.changedBand();
    EXPECT_GE(bandTop, top - pitch - 1);
    EXPECT_LE(bandBottom, bottom + 2 * pitch);
}

// A view's long text in its default blocks, typed in as a user does: a keystroke anywhere in it,
// a line feed typed and taken out, a paste across blocks and its undo lay out the blocks near the
// change, and redraw the lines that changed, whatever the text's length.
TEST(BlockTextLayoutTest, TypingInALongTextLaysOutAndRedrawsOnlyTheLinesNearIt)
{
    const Look look{.width = 400};
    // Words as speech runs, in no repeating order: the line breaks after a change meet the old
    // ones again a few lines on, as in a transcript. Under 4,096 characters, which the whole
    // text's layout would shape in two pieces.
    const QStringList words = QStringLiteral("so the first thing we did was look at footage again and then "
                                             "everybody decided quietly it mostly worked out fine").split(' ');
    QStringList spoken;
    for (unsigned i = 0, seed = 7; i < 560; ++i, seed = seed * 1103515245u + 12345u)
        spoken << words[static_cast<int>((seed >> 16) % unsigned(words.size()))];
    QString text = spoken.join(QLatin1Char(' '));
    const QString pasted = repeated(QStringLiteral("then a long quote pasted in"), 12);
    QString beforePaste;
    BlockTextLayout blocks;
    blocks.update(text, {}, look.font, look.width, look.spacing);
    const qsizetype count = blocks.blockCount();
    ASSERT_GT(count, 30);
    auto middle = [&text](int part) { return text.indexOf(QLatin1Char(' '), text.size() * part / 6) + 1; };
    const struct {
        const char* what;
        std::function<void()> edit;
        qsizetype blocksAtMost;
    } edits[] = {
        {"a letter typed at the start", [&] { text.insert(0, QLatin1Char('x')); }, 2},
        // An edit's blocks are a line each: the line typed in, the line before it where the word
        // typed in starts the line (whether it fits there ended the line before), and those after
        // it where a word moves on to them.
        {"a letter typed in the middle", [&] { text.insert(middle(3) + 2, QLatin1Char('x')); }, 4},
        {"a letter typed at the end", [&] { text.append(QLatin1Char('x')); }, 2},
        {"a letter deleted in the middle", [&] { text.remove(middle(3) - 5, 1); }, 4},
        // The lines after a line break flow anew until they meet the old ones.
        {"a line feed typed", [&] { text[middle(2) - 1] = QLatin1Char('\n'); }, count / 2},
        {"the line feed taken out", [&] { text[text.indexOf(QLatin1Char('\n'))] = QLatin1Char(' '); }, count / 2},
        {"a paste across blocks", [&] { beforePaste = text, text.insert(middle(4), pasted + QLatin1Char(' ')); }, count / 2},
        {"the paste undone", [&] { text = beforePaste; }, 3},
        // The lines flow anew to the end, past the old blocks there.
        {"a long word typed a few lines before the end",
         [&] { text.insert(blocks.lines().rbegin()[5].start, QStringLiteral("extraordinarily ")); }, count / 3},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const auto linesBefore = blocks.lines();
        const QString textBefore = text;
        const double heightBefore = blocks.height();
        e.edit();
        blocks.update(text, {}, look.font, look.width, look.spacing);
        EXPECT_LE(blocks.blocksLaidOutLastUpdate(), e.blocksAtMost) << " of " << blocks.blockCount();
        expectSameAsWhole(blocks, text, {}, e.what, look);
        expectChangesInBand(linesBefore, textBefore, blocks, text, e.what);
        expectBandIsTheChangedLines(linesBefore, textBefore, heightBefore, blocks, text);
    }

    // Words typed letter by letter and a letter taken back now and then, a word moving on to the
    // next line and back: the blocks of the text's earlier versions are there to be found again.
    // In a text that repeats a phrase, the lines after a change may flow anew to its end, past
    // the old blocks there.
    const QString phrase = repeated(QStringLiteral("so the first thing we did was look at the footage again and"), 60);
    for (const QString& typedInto : {text, phrase}) {
        SCOPED_TRACE(typedInto.left(20).toStdString());
        text = typedInto;
        blocks.update(text, {}, look.font, look.width, look.spacing);
        const qsizetype typedAt = middle(3);
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            const auto linesBefore = blocks.lines();
            const QString textBefore = text;
            const double heightBefore = blocks.height();
            if (i % 8 == 7)
                text.remove(typedAt + i - 1, 1);
            else
                text.insert(typedAt + i, i % 5 == 4 ? QLatin1Char(' ') : QLatin1Char('m'));
            blocks.update(text, {}, look.font, look.width, look.spacing);
            expectChangesInBand(linesBefore, textBefore, blocks, text, "typed");
            if (typedInto != phrase)
                expectBandIsTheChangedLines(linesBefore, textBefore, heightBefore, blocks, text);
        }
        expectSameAsWhole(blocks, text, {}, "words typed", look);
    }
}

// A keystroke that adds or takes away a format (the letter typed in another colour, a word's
// colour taken off, a word coloured in a long run of another) among many lays out the blocks
// around it only, not every block before or after it: the other formats have moved in the list,
// or been split, but cover their characters as they did. A layout that shares nothing
// shows it, finding no block elsewhere.
TEST(BlockTextLayoutTest, AFormatAddedOrTakenAwayAmongManyLaysOutOnlyItsBlocks)
{
    QString text = repeated(QStringLiteral("we looked at the footage again and then we decided"), 12);
    QTextCharFormat colour;
    colour.setForeground(QColor(200, 30, 30));
    QTextCharFormat typed;
    typed.setForeground(QColor(0, 120, 255));
    QList<QTextLayout::FormatRange> formats;
    for (int at = 3; at + 6 < text.size(); at += 40)
        formats << formatRange(at, 6, colour);
    BlockTextLayout blocks(kSmallBlocks, BlockTextLayout::Sharing::Own);
    blocks.update(text, formats, testFont(), kWidth, kSpacing);
    ASSERT_GT(blocks.blockCount(), 10);
    const int middle = static_cast<int>(formats.size() / 2);
    const int typedAt = formats[middle].start + 20;
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"a letter typed in another colour",
         [&] {
             text.insert(typedAt, QLatin1Char('x'));
             for (QTextLayout::FormatRange& range : formats) {
                 if (range.start > typedAt)
                     ++range.start;
             }
             formats.insert(middle + 1, formatRange(typedAt, 1, typed));
         }},
        {"a word's colour taken off", [&] { formats.removeAt(middle - 1); }},
        {"a letter typed in the colour of the text before it, where another colour begins and runs to the end",
         [&] {
             formats = {formatRange(0, typedAt, typed), formatRange(typedAt, static_cast<int>(text.size()) - typedAt, colour)};
             blocks.update(text, formats, testFont(), kWidth, kSpacing);
             text.insert(typedAt, QLatin1Char('y'));
             formats = {formatRange(0, typedAt + 1, typed), formatRange(typedAt + 1, static_cast<int>(text.size()) - typedAt - 1, colour)};
         }},
        {"a word's own colour taken off and the colour after it, which runs to the end, begun before it",
         [&] {
             const int word = typedAt + 10;
             formats = {formatRange(word, 5, typed), formatRange(word + 5, static_cast<int>(text.size()) - word - 5, colour)};
             blocks.update(text, formats, testFont(), kWidth, kSpacing);
             formats = {formatRange(word - 1, static_cast<int>(text.size()) - word + 1, colour)};
         }},
        {"a word given its own colour in the middle of one that runs from the start to the end",
         [&] {
             const int word = typedAt + 10;
             formats = {formatRange(0, static_cast<int>(text.size()), colour)};
             blocks.update(text, formats, testFont(), kWidth, kSpacing);
             formats = {formatRange(0, word, colour), formatRange(word, 5, typed),
                        formatRange(word + 5, static_cast<int>(text.size()) - word - 5, colour)};
         }},
    };
    for (const auto& e : edits) {
        e.edit();
        blocks.update(text, formats, testFont(), kWidth, kSpacing);
        // The blocks the change's text reaches, laid out again a line each.
        EXPECT_LE(blocks.blocksLaidOutLastUpdate(), 5) << e.what << " of " << blocks.blockCount();
        expectSameAsWhole(blocks, text, formats, e.what);
    }
}

// In a long block, an edit that moves no line break and a word given another colour are drawn
// again on their own line, not the block's others; text that runs both ways is drawn again
// whole, its runs being ordered across lines.
TEST(BlockTextLayoutTest, AnEditInALongBlockChangesOnlyTheLinesItChanges)
{
    // Digits are all as wide: one put for another moves nothing on its line.
    const QString english = repeated(QStringLiteral("we took 12 shots of the footage again and then 34 more"), 20);
    const QString mixed = repeated(QStringLiteral("we took 12 shots of שלום עולם again and then 34 more"), 20);
    QTextCharFormat colour;
    colour.setForeground(QColor(0, 120, 255));
    const struct {
        const char* what;
        QString text;
        bool recoloured;
        bool lineByLine;
    } cases[] = {
        {"a digit changed", english, false, true},
        {"a word recoloured", english, true, true},
        {"a digit changed in text that runs both ways", mixed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockTextLayout blocks(kWhole);
        blocks.update(c.text, {}, testFont(), kWidth, kSpacing);
        ASSERT_EQ(blocks.blockCount(), 1);
        const auto before = blocks.lines();
        ASSERT_GT(before.size(), 20u);
        const qsizetype at = c.text.indexOf(QStringLiteral("34"), c.text.size() / 2);
        const auto& line = *std::find_if(before.begin(), before.end(), [at](const auto& l) { return l.start + l.length > at; });
        QString text = c.text;
        QList<QTextLayout::FormatRange> formats;
        if (c.recoloured)
            formats << formatRange(static_cast<int>(at), 2, colour);
        else
            text[at] = QLatin1Char('7');
        blocks.update(text, formats, testFont(), kWidth, kSpacing);
        expectSameAsWhole(blocks, text, formats, c.what);
        expectChangesInBand(before, c.text, blocks, text, c.what);
        const auto [top, bottom] = blocks.changedBand();
        EXPECT_LE(top, line.y);
        EXPECT_GE(bottom, line.y + line.height);
        if (c.lineByLine)
            EXPECT_LT(bottom - top, 2 * line.height + kSpacing);
        else
            EXPECT_EQ(std::pair(top, bottom), std::pair(0.0, blocks.height()));
    }
}

// Layouts share their blocks: a row split in two, two rows made one again and a text measured in
// one view and shown in another lay out only what differs, and a block is taken only where it
// would be laid out just so: not at another width, font, spacing or line height, not with other
// formats, and not where it ran to its text's end and the other text goes on.
TEST(BlockTextLayoutTest, LayoutsShareWhatTheirTextsHaveInCommon)
{
    // Words of their own and no two alike, so that no block is found but those of this text.
    QStringList words;
    const QStringList phrase = QStringLiteral("the quarry road was closed so we took the ferry over at dawn").split(' ');
    for (int i = 0; i < 30 * phrase.size(); ++i) {
        // The count in letters: a block starts only between letters.
        QString count;
        for (int n = i + 1; n > 0; n /= 26)
            count += QChar('a' + n % 26);
        words << phrase[i % phrase.size()] + count;
    }
    const QString whole = words.join(QLatin1Char(' '));
    const QList<QTextLayout::FormatRange> none;
    // A row's width, some words to a line.
    const Look row{.width = 400};
    auto lay = [](BlockTextLayout& layout, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                  const Look& look) { layout.update(text, formats, look.font, look.width, look.spacing, look.lineHeight); };

    BlockTextLayout before(kSmallBlocks);
    lay(before, whole, none, row);
    ASSERT_GT(before.blockCount(), 20);
    // Split at a line's start, the second part keeps the whole's blocks; split inside a line, its
    // lines break otherwise until they meet the whole's again.
    const auto lines = before.lines();
    const qsizetype lineStart = lines[lines.size() / 3].start;
    const qsizetype insideLine = whole.indexOf(QLatin1Char(' '), lines[lines.size() / 2].start + 1) + 1;
    for (const qsizetype cut : {lineStart, insideLine}) {
        const QString first = whole.left(cut - 1);
        const QString second = whole.mid(cut);
        BlockTextLayout firstPart(kSmallBlocks);
        lay(firstPart, first, none, row);
        BlockTextLayout secondPart(kSmallBlocks);
        lay(secondPart, second, none, row);
        if (cut == lineStart) {
            EXPECT_LE(secondPart.blocksLaidOutLastUpdate(), 1);
        }
        expectSameAsWhole(firstPart, first, none, "the first part of a split", row);
        expectSameAsWhole(secondPart, second, none, "the second part of a split", row);
    }
    // Undone, the split leaves the whole's blocks.
    BlockTextLayout joined(kSmallBlocks);
    lay(joined, whole, none, row);
    EXPECT_EQ(joined.blocksLaidOutLastUpdate(), 0);
    expectSameAsWhole(joined, whole, none, "the parts joined again", row);
    const QString second = whole.mid(lineStart);

    // The same text in another look lays out every block.
    QFont larger = testFont();
    larger.setPointSizeF(15);
    const struct {
        const char* what;
        Look look;
    } looks[] = {
        {"another width", {.width = row.width + 30}},
        {"another font", {.font = larger, .width = row.width}},
        {"another spacing", {.width = row.width, .spacing = kSpacing + 2}},
        {"a line height", {.width = row.width, .lineHeight = 25}},
    };
    for (const auto& [what, look] : looks) {
        BlockTextLayout other(kSmallBlocks);
        lay(other, second, none, look);
        EXPECT_EQ(other.blocksLaidOutLastUpdate(), other.blockCount()) << what;
        expectSameAsWhole(other, second, none, what, look);
    }

    // Other formats (a larger word moves the line breaks) and a text that goes on past the end of
    // the laid-out one answer as their own whole layouts.
    const auto formats = colouredAndEnlarged(second.size());
    BlockTextLayout formatted(kSmallBlocks);
    lay(formatted, second, formats, row);
    expectSameAsWhole(formatted, second, formats, "the second part with other formats", row);
    const QString longer = whole + QStringLiteral(" and on");
    BlockTextLayout goesOn(kSmallBlocks);
    lay(goesOn, longer, none, row);
    expectSameAsWhole(goesOn, longer, none, "the text with words after its end", row);
}

// A paint of any part of a long text, as a view repaints what scrolled into it, shows the lines
// of that part just as a paint of the text laid out at once shows them there; with a line height
// given, every line takes exactly that much.
TEST(BlockTextLayoutTest, PaintsAnyPartAsTheWholeText)
{
    const QString text = repeated(QStringLiteral("so the first thing we did was look at the footage again"), 30);
    QTextCharFormat colour;
    colour.setForeground(QColor(200, 30, 30));
    const QList<QTextLayout::FormatRange> formats{formatRange(300, 400, colour)};
    for (const double lineHeight : {0.0, 25.0}) {
        SCOPED_TRACE(lineHeight);
        BlockTextLayout blocks(kSmallBlocks);
        blocks.update(text, formats, testFont(), kWidth, kSpacing, lineHeight);
        BlockTextLayout whole(kWhole, BlockTextLayout::Sharing::Own);
        whole.update(text, formats, testFont(), kWidth, kSpacing, lineHeight);
        ASSERT_GT(blocks.blockCount(), 20);
        const auto lines = whole.lines();
        if (lineHeight > 0) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                ASSERT_EQ(lines[i].y, static_cast<double>(i) * lineHeight) << "line " << i;
            EXPECT_EQ(whole.height(), static_cast<double>(lines.size()) * lineHeight);
        }
        const int height = static_cast<int>(std::ceil(whole.height()));
        QImage expected(static_cast<int>(kWidth), height, QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            QPainter painter(&expected);
            whole.draw(&painter, {});
        }
        // The top, a part a line and a half into the text, parts deep in it and the end.
        for (const double top : {0.0, 37.0, whole.height() / 2 + 11, whole.height() * 0.8, whole.height() - 120}) {
            const QRect part(0, static_cast<int>(top), static_cast<int>(kWidth), 120);
            QImage painted(expected.size(), QImage::Format_RGB32);
            painted.fill(Qt::white);
            {
                QPainter painter(&painted);
                painter.setClipRect(part);
                blocks.draw(&painter, part);
            }
            const QImage wanted = expected.copy(part);
            QImage blank(wanted.size(), QImage::Format_RGB32);
            blank.fill(Qt::white);
            ASSERT_NE(wanted, blank) << "the part from " << top << " holds text";
            EXPECT_TRUE(painted.copy(part) == wanted) << "the part from " << top;
        }
    }
}

// Each line sits flush against the side its text starts from, the ragged edge where it ends: a
// right-to-left text against the right edge, its short last line too, a click at the right edge
// landing on its first letter; a left-to-right text against the left. Hit tests, rectangles and
// carets stay those of the whole text laid out at once.
// A paragraph reads in the direction of most of its letters, whatever its first word, or in the
// one it is given (its language's): its lines start flush on that side.
TEST(BlockTextLayoutTest, LinesStartFlushOnTheSideTheirDirectionStartsFrom)
{
    const struct {
        const char* what;
        QString text;
        Qt::LayoutDirection given;
        bool rightToLeft;
    } cases[] = {
        {"Hebrew", repeated(QStringLiteral("שלום עולם זה טקסט ארוך"), 5) + QStringLiteral(" סוף"), Qt::LayoutDirectionAuto, true},
        {"Arabic", repeated(QStringLiteral("مرحبا بالعالم هذا نص طويل"), 5) + QStringLiteral(" نهاية"), Qt::LayoutDirectionAuto, true},
        {"Hebrew starting with an English word", QStringLiteral("OK ") + repeated(QStringLiteral("שלום עולם"), 6),
         Qt::LayoutDirectionAuto, true},
        {"Arabic starting with English words", QStringLiteral("OK so ") + repeated(QStringLiteral("مرحبا بالعالم"), 6),
         Qt::LayoutDirectionAuto, true},
        {"English with Arabic words", repeated(QStringLiteral("the word مرحبا means hello"), 5), Qt::LayoutDirectionAuto, false},
        {"English starting with a Hebrew word", QStringLiteral("שלום ") + repeated(QStringLiteral("hello world"), 6),
         Qt::LayoutDirectionAuto, false},
        {"English words in a right-to-left language", repeated(QStringLiteral("hello world"), 7), Qt::RightToLeft, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockTextLayout blocks(kSmallBlocks);
        blocks.update(c.text, {}, testFont(), kWidth, kSpacing, 0, c.given);
        const auto lines = blocks.lines();
        ASSERT_GE(lines.size(), 3u);
        // The ink of each line, drawn: the runs of a line in both directions are placed apart
        // from where their characters' positions say.
        QImage image(int(kWidth), int(std::ceil(blocks.height())) + 1, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setPen(Qt::black);
            blocks.draw(&painter, {});
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            int left = image.width();
            int right = -1;
            for (int y = int(lines[i].y); y < std::min<int>(image.height(), int(lines[i].y + lines[i].height)); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qRed(image.pixel(x, y)) < 128) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            ASSERT_LE(left, right) << "line " << i;
            // Within a letter's side bearing of the edge.
            if (c.rightToLeft)
                EXPECT_GE(right, kWidth - 4) << "line " << i;
            else
                EXPECT_LE(left, 3) << "line " << i;
        }
        // The edge the lines start from holds the first letter, when that is of their direction.
        if ((c.text.at(0).direction() == QChar::DirL) != c.rightToLeft) {
            const QPointF startEdge(c.rightToLeft ? kWidth - 1 : 1, lines[0].height / 2);
            EXPECT_EQ(blocks.characterIndexForPoint(startEdge), 0);
        }
        if (c.given == Qt::LayoutDirectionAuto)
            expectSameAsWhole(blocks, c.text, {}, c.what);
    }
}

}  // namespace
}  // namespace qv
