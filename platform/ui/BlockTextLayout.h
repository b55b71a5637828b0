// Lays a long text out in blocks of whole lines, each a QTextLayout of its own, so that an edit
// lays out again only the blocks whose text or formats changed, up to where the line breaks meet
// the old ones again, and a paint draws only the blocks in view; the blocks an edit changes are
// found from where it changed the text, so that a keystroke costs the same in a long text as in
// a short one. Blocks are shared by every
// layout of the thread: a text that holds a stretch of another's (a row split in two, two rows
// made one, the same row measured and shown) lays out only what differs. The lines, hit tests
// and rectangles it answers are those of the whole text laid out at once. Main thread only.
#pragma once

#include "platform/ui/ReadingDirection.h"

#include <algorithm>
#include <limits>

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <bitset>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace qv {

class BlockTextLayout {
public:
    // Blocks end at the first clean line start (after a blank or a line break) this many
    // characters or more past their start, or at the last before the text a block is given runs
    // out: by default a line or two, so that a keystroke shapes and draws about as many
    // characters as a short text of its own would.
    // An own layout neither takes nor offers blocks: a reference to compare shared ones with.
    enum class Sharing { Shared, Own };
    explicit BlockTextLayout(qsizetype blockCharacters = 64, Sharing sharing = Sharing::Shared)
        : sharing_(sharing)
    {
        look_.blockCharacters = blockCharacters;
    }

    // The longest stretch (text between two line breaks) held to one block for its lines' heights, in characters. Past it, a keystroke
    // in a long paragraph that holds one emoji would lay all of it out again (some 50 ms a key at
    // 170,000 characters): its blocks end as anywhere else, and its lines away from such a
    // character may be shorter than the whole text's. 4,096 characters, a few minutes of one
    // speaker, cost about a millisecond a key.
    static constexpr qsizetype kLongestWholeStretch = 4096;

    // Lays `text` out at `width`, a line feed breaking the line as a line separator does. Each line
    // takes `lineHeight` when that is above 0 (its glyphs at the top, whatever their fonts), so
    // that the text's height is a whole number of lines; otherwise its own height and
    // `lineSpacing` below it. The lines run in `direction`, flush to the side they start from;
    // Qt::LayoutDirectionAuto takes that of most of the text's letters. Blocks whose text,
    // formats and place are unchanged are kept; a new font, width, spacing, line height or
    // direction lays everything out again.
    void update(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font, double width,
                double lineSpacing, double lineHeight = 0, Qt::LayoutDirection direction = Qt::LayoutDirectionAuto);
    // What the text of an update changed of the last one's: [position, position + removed.size())
    // of the old text became [position, position + inserted) of the new.
    struct Replaced {
        qsizetype position = 0;
        QStringView removed;
        qsizetype inserted = 0;
    };
    // The same, told what changed rather than finding it by comparing the texts: the layout then
    // keeps no copy of its own, and an edit costs the same wherever in a long text it falls. A
    // change that does not fit the last text lays the whole text out.
    void update(const QString& text, const Replaced& replaced, const QList<QTextLayout::FormatRange>& formats,
                const QFont& font, double width, double lineSpacing, double lineHeight = 0,
                Qt::LayoutDirection direction = Qt::LayoutDirectionAuto);
    // Drops every block: the next update lays the whole text out.
    void clear();

    double height() const { return blocks_.empty() ? 0 : blocks_.back().y + blocks_.back().height; }
    qsizetype blockCount() const { return static_cast<qsizetype>(blocks_.size()); }
    // How many blocks the last update laid out anew.
    qsizetype blocksLaidOutLastUpdate() const { return laidOut_; }
    // The heights [top, bottom) in which the last update changed what is drawn: the blocks laid
    // out anew or moved, and where those it dropped were. Empty (top >= bottom) when nothing
    // changed; the whole text's, old and new, after a new look.
    std::pair<double, double> changedBand() const { return changed_; }
    // Most blocks kept for other layouts once no layout of their own holds them.
    static constexpr std::size_t kSharedBlocks = 512;

    // One laid-out line in the coordinates of the whole text.
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
        double y = 0;
        double height = 0;
        double naturalWidth = 0;
    };
    std::vector<Line> lines() const;

    // The place under `point` between whole characters as a reader sees them (an emoji with its
    // skin tone, a family joined into one, a letter with its marks); the text's length when it
    // lies past the end.
    qsizetype characterIndexForPoint(const QPointF& point) const;
    // Rectangles of the characters [from, to), one per line they cover.
    std::vector<QRectF> lineRectsForRange(qsizetype from, qsizetype to) const;
    // The caret before `position`: its x, and its line's top and height; empty without lines.
    QRectF caretRect(qsizetype position) const;
    // The line holding `position`, across the layout's width, found without shaping its glyphs;
    // empty without lines.
    QRectF lineRect(qsizetype position) const;
    // Draws the lines that meet `clip` (the whole text when it is empty).
    void draw(QPainter* painter, const QRectF& clip) const;

private:
    struct Block {
        qsizetype start = 0;
        qsizetype length = 0;
        // The text the layout was given, from `start`: the block and some text past it.
        qsizetype givenLength = 0;
        // The text its lines depend on, from `start`: its own, and past it the text up to where
        // the line after it may first break and the character there (whether that much fits on
        // its last line ended the block), or what it was given where that is less. The rest of
        // the text it was given may change while the block is kept.
        qsizetype readLength = 0;
        double y = 0;
        double height = 0;
        // The block's lines, the first of its layout's.
        int lineCount = 0;
        // Never changed once laid out: other layouts may hold it too.
        std::shared_ptr<QTextLayout> layout;
        // The formats the layout was given, relative to `start`.
        QList<QTextLayout::FormatRange> formats;
        // Each of its lines is drawn from its own characters alone (see drawnLineByLine): a line
        // whose characters, formats and place are unchanged need not be drawn again.
        bool lineByLine = false;
    };

    // What besides its text and formats a block's lines depend on.
    struct Look {
        QFont font;
        double width = -1;
        double lineSpacing = 0;
        double lineHeight = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qsizetype blockCharacters = 0;
        bool operator==(const Look&) const = default;
    };
    class SharedBlocks;

    // The distance from the top of `line` to the top of the next.
    double pitch(const QTextLine& line) const
    {
        return look_.lineHeight > 0 ? look_.lineHeight : line.height() + look_.lineSpacing;
    }
    // How far `line` is laid out above its place on the line grid: a line holding a fallback
    // font (Thai, emoji...) taller above its baseline than the text's own font is raised by the
    // difference, so that every baseline sits where the text's font puts it and the fallback's
    // marks below the line stay inside the line's place.
    double raise(const QTextLine& line) const
    {
        return look_.lineHeight > 0 ? std::max(0.0, line.ascent() - baseAscent_) : 0.0;
    }
    // The top of `line`'s place: its grid line.
    double lineTop(const QTextLine& line) const { return line.y() + raise(line); }
    // Whether a block may end at `at` of `text` as far as its lines' heights go. The whole text's
    // layout shapes a stretch of text between two line breaks in one piece where script and
    // direction allow, as tall as the tallest font drawing any of it: an emoji or a direction
    // control the font lacks, drawn in a fallback font, makes every line of that piece as tall as
    // that font's, though it stands lines away. Blocks end inside a stretch only where all of it
    // is drawn in the look's own font or it is too long to be held whole (kLongestWholeStretch), and
    // anywhere at its start.
    bool heightsEndAt(const QString& text, qsizetype at) const;
    // Whether the stretch `stretch` must be one block for its lines to be as tall as the whole
    // text's: it holds a character of a fallback font, and is no longer than
    // kLongestWholeStretch.
    bool heldWhole(QStringView stretch) const;
    // Whether the look's own font draws every character of `text`.
    bool inOwnFont(QStringView text) const;
    // Lays out a block from `start` of `text`; it ends at the block size or where `reusable`
    // answers true for a clean line start. An `edited` block is laid out for an edit of a text
    // laid out before: it is given less text, and its layout keeps what it shaped.
    template <class Reusable>
    Block layBlock(const QString& text, const QList<QTextLayout::FormatRange>& formats, qsizetype start,
                   const Reusable& reusable, bool edited) const;
    // The blocks that meet [from, to) (by character) or [top, bottom) (by height).
    std::size_t blockAtCharacter(qsizetype position) const;
    // What an update changed of the text: the first `prefix` and the last `suffix` characters are
    // as they were.
    struct Edit {
        qsizetype prefix = 0;
        qsizetype suffix = 0;
        qsizetype oldLength = 0;
        qsizetype newLength = 0;
    };
    // What an update did to the blocks: the old ones it dropped, the indices of those it laid
    // out anew or took from another layout, and the height from which kept ones stand elsewhere
    // than they stood (the largest double when none moved).
    struct Changes {
        std::vector<Block> dropped;
        std::vector<std::size_t> fresh;
        double movedFrom = std::numeric_limits<double>::max();
    };
    // Lays out the text of an update whose first `prefix` and last `suffix` characters are those
    // of the last text, of `oldLength` characters, `removed` the old text's characters between
    // them; letters_ already counts the new text's.
    void layOut(const QString& text, qsizetype oldLength, qsizetype prefix, qsizetype suffix, QStringView removed,
                const QList<QTextLayout::FormatRange>& formats, const QFont& font, double width, double lineSpacing,
                double lineHeight, Qt::LayoutDirection direction);
    // Works out changedBand(): the lines that are not drawn as they were, of the blocks laid out
    // anew, dropped, or moved (and all below those).
    void noteChangedBand(const Changes& changes, double oldHeight, bool newLook, const Edit& edit);
    std::size_t blockAtY(double y) const;

    Look look_;
    // The letters of `text_` written each way: the direction of a text laid out in the direction
    // of most of its letters, mended by each update from what it changed.
    LetterCounts letters_;
    // The ascent of the look's font.
    double baseAscent_ = 0;
    // The look's own font, without its fallbacks; and which of the first characters it draws,
    // those of nearly every transcript, so that a long text is read through without asking it.
    QRawFont ownFont_;
    static constexpr char32_t kKnownCharacters = 0x250;
    std::bitset<kKnownCharacters> ownCharacters_;
    // The last stretch heightsEndAt read, during one update: [from, to) of the text at `text`.
    struct Stretch {
        const QChar* text = nullptr;
        qsizetype from = 0;
        qsizetype to = -1;
        bool mayEnd = true;
    };
    mutable Stretch stretch_;
    // About how many characters of the look's font fill a line.
    qsizetype lineCharacters_ = 0;
    Sharing sharing_;
    std::vector<Block> blocks_;
    // The most text any block was given since the blocks were last all dropped.
    qsizetype longestGiven_ = 0;
    // The last text, kept only for updates that are not told what changed, to compare with; its
    // length is kept either way.
    QString text_;
    bool keepsText_ = true;
    qsizetype length_ = 0;
    // The formats of the last update, to find what the next changes of them.
    QList<QTextLayout::FormatRange> formats_;
    qsizetype laidOut_ = 0;
    std::pair<double, double> changed_{0, 0};
};

}  // namespace qv
