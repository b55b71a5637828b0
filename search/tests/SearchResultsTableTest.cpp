// How the results table cuts an abstract too wide for its cell: on whole words (whole characters
// for a found word too wide alone), a whole "…" at each end that was cut, the found word shown,
// and the bold and colours kept on their words.
#include "search/QVTableViewSearch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace qv::search {
namespace {

// The two cut marks: an ellipsis and a blank before the words when the start was cut, and a blank
// and an ellipsis after them when the end was cut.
const QString kCutBefore = QStringLiteral("\u2026 ");
const QString kCutAfter = QStringLiteral(" \u2026");

// Lays the shown text out with its formats on one line in the shown direction and returns its
// width. The formats include bold, which is wider.
double naturalWidth(const QVTableViewSearch::ShownWords& shown, const QFont& font)
{
    QTextLayout layout(shown.text, font);
    layout.setFormats(shown.formats);
    return QVTableViewSearch::layOutOnOneLine(layout, shown.direction).naturalTextWidth();
}

// The format of `shown` over [at, at + length) that sets `property`, if one covers it whole.
const QTextLayout::FormatRange* formatOver(const QVTableViewSearch::ShownWords& shown, qsizetype at, qsizetype length,
                                           int property)
{
    // Keeps the last format that covers the whole span and sets the property. It returns null when
    // none does, which the checks use to assert that a span has no colour of its own.
    const QTextLayout::FormatRange* found = nullptr;
    for (const auto& format : shown.formats)
        if (format.start <= at && at + length <= format.start + format.length && format.format.hasProperty(property))
            found = &format;
    return found;
}

// True at either end of the text, or where a blank lies on either side of the position.
bool isWordEdge(const QString& text, qsizetype at)
{
    return at == 0 || at == text.size() || text.at(at) == QLatin1Char(' ') || text.at(at - 1) == QLatin1Char(' ');
}

TEST(SearchResultsTable, AnAbstractTooWideIsCutOnWholeWordsWithAWholeEllipsisAtEachCut)
{
    // The cell font is derived from the application font, so widths measured here match those
    // shownWords works with.
    const QFont font = QVTableViewSearch::cellFont(QApplication::font());
    const QFontMetricsF metrics(font);
    const QColor dimmed(0, 0, 0, 128);
    // Each case gives the cell width as a piece of text rather than as pixels, so it holds for any
    // font.
    const struct {
        const char* what;
        QString text;
        QString found;
        // The cell's width in widths of the text's first `widthOf` characters (all: the whole text).
        QString widthOf;
        bool cutBefore;
        bool cutAfter;
    } cases[] = {
        {"it fits", "so the first thing", "first", "so the first thing", false, false},
        {"found in the middle", "one two three four five six footage seven eight nine ten eleven", "footage",
         "five six footage seven eight", true, true},
        {"found first", "footage then so thing and look again whole light", "footage", "footage then so", false, true},
        {"found last", "then so thing and look again whole light footage", "footage", "whole light footage", true, false},
        {"found near the start: no room wasted before it", "so footage then decided to cut the whole interview short",
         "footage", "so footage then decided", false, true},
        {"right to left, found in the middle",
         QStringLiteral("\u05d0\u05d7\u05ea \u05e9\u05ea\u05d9\u05d9\u05dd \u05e9\u05dc\u05d5\u05e9 \u05d0\u05e8\u05d1\u05e2 "
                        "\u05d7\u05de\u05e9 \u05e9\u05e9 \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05e9\u05d1\u05e2 "
                        "\u05e9\u05de\u05d5\u05e0\u05d4 \u05ea\u05e9\u05e2 \u05e2\u05e9\u05e8"),
         QStringLiteral("\u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd"),
         QStringLiteral("\u05d7\u05de\u05e9 \u05e9\u05e9 \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05e9\u05d1\u05e2 "
                        "\u05e9\u05de\u05d5\u05e0\u05d4"),
         true, true},
        {"right to left after a Latin word, found in the middle",
         QStringLiteral("OK \u05d0\u05d7\u05ea \u05e9\u05ea\u05d9\u05d9\u05dd \u05e9\u05dc\u05d5\u05e9 \u05d0\u05e8\u05d1\u05e2 "
                        "\u05d7\u05de\u05e9 \u05e9\u05e9 \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05e9\u05d1\u05e2 "
                        "\u05e9\u05de\u05d5\u05e0\u05d4 \u05ea\u05e9\u05e2 \u05e2\u05e9\u05e8"),
         QStringLiteral("\u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd"),
         QStringLiteral("\u05d7\u05de\u05e9 \u05e9\u05e9 \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05e9\u05d1\u05e2 "
                        "\u05e9\u05de\u05d5\u05e0\u05d4"),
         true, true},
        {"right to left after a Latin word, found first",
         QStringLiteral("OK \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05d0\u05d7\u05ea \u05e9\u05ea\u05d9\u05d9\u05dd "
                        "\u05e9\u05dc\u05d5\u05e9 \u05d0\u05e8\u05d1\u05e2 \u05d7\u05de\u05e9 \u05e9\u05e9 \u05e9\u05d1\u05e2"),
         QStringLiteral("\u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd"),
         QStringLiteral("OK \u05e6\u05d9\u05dc\u05d5\u05de\u05d9\u05dd \u05d0\u05d7\u05ea \u05e9\u05ea\u05d9\u05d9\u05dd"),
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QVTableViewSearch::WordsCell cell;
        cell.text = c.text;
        // The found word is bold. unheard starts one blank after it: "first" at 7 in "so the first
        // thing" gives 7 + 5 + 1 = 13, so only "thing" is dimmed.
        const qsizetype foundAt = c.text.indexOf(c.found);
        cell.bold = {{foundAt, c.found.size()}};
        // The words after the found one are not heard yet.
        const qsizetype unheard = std::min(foundAt + c.found.size() + 1, c.text.size());
        // When the found word ends the text, nothing after it is dimmed and no colour is set.
        if (unheard < c.text.size())
            cell.colors = {{{unheard, c.text.size() - unheard}, dimmed}};
        QFont bold = font;
        bold.setBold(true);
        // The target width is widthOf measured in the plain font, plus the extra the found word
        // takes in bold, plus 2 px of slack.
        const double width = metrics.horizontalAdvance(c.widthOf) + QFontMetricsF(bold).horizontalAdvance(c.found) -
                             metrics.horizontalAdvance(c.found) + 2;
        const QVTableViewSearch::ShownWords shown = QVTableViewSearch::shownWords(cell, font, width);

        // Whatever was cut, the laid-out result must fit the cell.
        EXPECT_LE(naturalWidth(shown, font), width) << shown.text.toStdString();
        // Read in the direction of most of its letters, whatever its first word.
        EXPECT_EQ(shown.direction, c.found.at(0).direction() == QChar::DirR ? Qt::RightToLeft : Qt::LeftToRight);
        // A cut at either end must show its mark, and only then.
        EXPECT_EQ(shown.text.startsWith(kCutBefore), c.cutBefore) << shown.text.toStdString();
        EXPECT_EQ(shown.text.endsWith(kCutAfter), c.cutAfter) << shown.text.toStdString();
        // Between the marks, whole words of the abstract, the found one among them, bold.
        const QString words = shown.text.mid(c.cutBefore ? kCutBefore.size() : 0,
                                             shown.text.size() - (c.cutBefore ? kCutBefore.size() : 0) -
                                                 (c.cutAfter ? kCutAfter.size() : 0));
        // The kept words must appear unchanged in the abstract and start and end on word edges.
        // Starting after 0 must coincide with the before mark, and ending short with the after
        // mark.
        const qsizetype from = c.text.indexOf(words);
        ASSERT_GE(from, 0) << words.toStdString();
        EXPECT_TRUE(isWordEdge(c.text, from) && isWordEdge(c.text, from + words.size())) << words.toStdString();
        EXPECT_EQ(from > 0, c.cutBefore);
        EXPECT_EQ(from + words.size() < c.text.size(), c.cutAfter);
        const qsizetype foundShown = shown.text.indexOf(c.found);
        ASSERT_GE(foundShown, 0) << shown.text.toStdString();
        // The found word must lie inside a single bold format.
        const auto* weight = formatOver(shown, foundShown, c.found.size(), QTextFormat::FontWeight);
        ASSERT_TRUE(weight);
        EXPECT_EQ(weight->format.fontWeight(), QFont::Bold);
        // The found word is drawn as heard; the words after it and the mark beside them dimmed.
        EXPECT_FALSE(formatOver(shown, foundShown, 1, QTextFormat::ForegroundBrush));
        // after is the first character past the found word and its blank. Both it and the text's
        // last character, which is the after mark when the end was cut, must carry the dimmed
        // colour.
        const qsizetype after = foundShown + c.found.size() + 1;
        if (after < shown.text.size()) {
            for (const qsizetype at : {after, shown.text.size() - 1}) {
                const auto* colour = formatOver(shown, at, 1, QTextFormat::ForegroundBrush);
                ASSERT_TRUE(colour) << at;
                EXPECT_EQ(colour->format.foreground().color(), dimmed);
            }
        }
        // When nothing is cut, the abstract is shown exactly as written.
        if (!c.cutBefore && !c.cutAfter) {
            EXPECT_EQ(shown.text, c.text);
        }
    }
}

TEST(SearchResultsTable, AFoundWordTooWideAloneIsCutOnWholeCharacters)
{
    const QFont font = QVTableViewSearch::cellFont(QApplication::font());
    QVTableViewSearch::WordsCell cell;
    // Accents written as combining marks: a letter and its mark are one character.
    cell.text = QStringLiteral("so cafe\u0301cafe\u0301cafe\u0301cafe\u0301cafe\u0301cafe\u0301 then");
    // Bold covers everything from 3 up to the blank before "then": a single found word too wide
    // for any width tried.
    cell.bold = {{3, cell.text.indexOf(QStringLiteral(" then")) - 3}};
    const QString found = cell.text.mid(3, cell.bold.front().length);
    // At each width the text keeps the before mark, a non-empty start of the found word, and a
    // bare ellipsis with no blank, since the cut falls inside the word.
    for (const double width : {60.0, 90.0, 120.0, 150.0}) {
        SCOPED_TRACE(width);
        const QVTableViewSearch::ShownWords shown = QVTableViewSearch::shownWords(cell, font, width);
        EXPECT_LE(naturalWidth(shown, font), width) << shown.text.toStdString();
        ASSERT_TRUE(shown.text.startsWith(kCutBefore)) << shown.text.toStdString();
        ASSERT_TRUE(shown.text.endsWith(QChar(0x2026))) << shown.text.toStdString();
        const QString kept = shown.text.mid(kCutBefore.size(), shown.text.size() - kCutBefore.size() - 1);
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_TRUE(found.startsWith(kept)) << kept.toStdString();
        // The kept prefix must end on a grapheme boundary, so no letter is split from its
        // combining accent.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, found);
        characters.setPosition(int(kept.size()));
        EXPECT_TRUE(characters.isAtBoundary()) << kept.toStdString();
    }
}

// The table as it paints: an abstract starts from the side its words start from, so that its
// ragged edge is where it ends; right-to-left ones, cut or whole, from the cell's right edge.
TEST(SearchResultsTable, AbstractsStartFromTheSideTheirWordsStartFrom)
{
    const struct {
        const char* what;
        QString text;
        bool rightToLeft;
    } rows[] = {
        {"English", "so the first thing", false},
        {"Hebrew", "שלום עולם", true},
        {"Arabic", "مرحبا بالعالم", true},
        {"Hebrew cut at both ends", "אחת שתיים שלוש ארבע חמש שש שבע שמונה תשע עשר אחת עשרה שתים עשרה שלוש עשרה", true},
        {"English with Hebrew words", "the word שלום", false},
    };
    const int count = int(std::size(rows));
    // The table reads its rows through callbacks: a count, a speaker cell and a words cell. Only
    // the long right-to-left row gets a bold range, at 41 with length 3, so that it is cut at both
    // ends.
    QVTableViewSearch table({[&] { return count; }, [](int) { return QVTableViewSearch::SpeakerCell{"Ann", Qt::red}; },
                             [&](int row) {
                                 QVTableViewSearch::WordsCell cell{rows[row].text, {}, {}};
                                 if (rows[row].text.startsWith(QStringLiteral("אחת")))
                                     cell.bold = {{41, 3}};
                                 return cell;
                             }});
    // Painted at 360 px wide after pending events are processed, then grabbed as an image.
    table.resize(360, 300);
    table.show();
    QApplication::processEvents();
    const QImage image = table.viewport()->grab().toImage();
    for (int row = 0; row < count; ++row) {
        SCOPED_TRACE(rows[row].what);
        // wordsTextRect gives the area inside the cell where text is drawn, so gaps are measured
        // from its edges rather than the cell's.
        const QRectF text = QVTableViewSearch::wordsTextRect(table.visualRect(table.model()->index(row, 1)));
        int inkLeft = image.width();
        int inkRight = -1;
        // The ink extent covers every pixel darker than grey 128 inside that area.
        for (int y = int(text.top()); y < int(text.bottom()); ++y)
            for (int x = int(text.left()); x < int(text.right()); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
        ASSERT_GE(inkRight, 0) << "the words are drawn";
        const double gapLeft = inkLeft - text.left();
        // right() is one past the last pixel column, hence the - 1.
        const double gapRight = text.right() - 1 - inkRight;
        // Right-to-left rows must reach the right edge within 3 px and leave over 40 px free on
        // the left. Row 3 is cut to fill the width, so its left gap is not checked. Left-to-right
        // rows, including the one with right-to-left words, mirror this.
        if (rows[row].rightToLeft) {
            EXPECT_LE(gapRight, 3) << gapLeft << " " << gapRight;
            if (row != 3) {
                EXPECT_GT(gapLeft, 40) << gapLeft << " " << gapRight;
            }
        } else {
            EXPECT_LE(gapLeft, 3) << gapLeft << " " << gapRight;
            EXPECT_GT(gapRight, 40) << gapLeft << " " << gapRight;
        }
    }
}

}  // namespace
}  // namespace qv::search
