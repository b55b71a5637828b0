#include "platform/ui/BlockTextLayout.h"

#include "platform/ui/ReadingDirection.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

// The formats that meet [from, to), relative to `from` and cut to the range.
QList<QTextLayout::FormatRange> clipFormats(const QList<QTextLayout::FormatRange>& formats, qsizetype from, qsizetype to)
{
    QList<QTextLayout::FormatRange> clipped;
    for (const QTextLayout::FormatRange& range : formats) {
        const qsizetype start = std::max<qsizetype>(range.start, from);
        const qsizetype end = std::min<qsizetype>(qsizetype(range.start) + range.length, to);
        if (start >= end)
            continue;
        QTextLayout::FormatRange part = range;
        part.start = static_cast<int>(start - from);
        part.length = static_cast<int>(end - start);
        clipped.append(part);
    }
    return clipped;
}

// Whether `clipped` is what clipFormats(formats, from, to) makes, without making it: blocks of
// other layouts are looked at, at each line start a new block might end, and most differ.
bool formatsClipTo(const QList<QTextLayout::FormatRange>& clipped, const QList<QTextLayout::FormatRange>& formats,
                   qsizetype from, qsizetype to)
{
    qsizetype matched = 0;
    for (const QTextLayout::FormatRange& range : formats) {
        const qsizetype start = std::max<qsizetype>(range.start, from);
        const qsizetype end = std::min<qsizetype>(qsizetype(range.start) + range.length, to);
        if (start >= end)
            continue;
        if (matched >= clipped.size())
            return false;
        const QTextLayout::FormatRange& part = clipped[matched++];
        if (part.start != start - from || part.length != end - start || part.format != range.format)
            return false;
    }
    return matched == clipped.size();
}

// QTextLayout breaks lines at a line separator, not at a line feed: a block's layout is given
// its text with each line feed swapped for one, which keeps every index.
QChar laidOutAs(QChar c)
{
    return c == QLatin1Char('\n') ? QChar(QChar::LineSeparator) : c;
}

QString laidOutText(QStringView text)
{
    QString laidOut = text.toString();
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return laidOut;
}

// A character that ends a line whatever the width: the whole text's layout shapes the text on
// either side of it apart.
bool breaksLine(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// The start of the whole character (as a reader sees it: an emoji with its skin tone, a family
// joined into one, a letter with its marks) drawn at `x` on `line` of `text`, given `local`, the
// layout's own answer. That may fall inside such a character, where a letter typed would split
// it, or, in a line running both ways, on another character than the one drawn there: then the
// character is found among the line's, the one whose caret places hold `x` most narrowly (those
// at the edge of a run reach across it).
int onWholeCharacter(const QTextLine& line, const QString& text, int local, double x)
{
    const int start = line.textStart();
    const int end = start + line.textLength();
    if (local < start || local >= end)
        return local;
    // The line's characters, by where each starts; most lines hold none of more than one code
    // unit, and the layout's answer stands.
    std::vector<int> starts;
    bool joined = false;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text.constData() + start, end - start);
    for (qsizetype at = 0; at >= 0 && at < end - start; at = characters.toNextBoundary()) {
        joined = joined || (!starts.empty() && start + at - starts.back() > 1);
        starts.push_back(start + static_cast<int>(at));
    }
    joined = joined || end - starts.back() > 1;
    if (!joined)
        return local;
    starts.push_back(end);
    // How wide the character [from, to) is drawn across `x`; below 0 where it is not.
    auto widthAt = [&](int from, int to) {
        const double a = line.cursorToX(from);
        const double b = line.cursorToX(to);
        return x >= std::min(a, b) && x < std::max(a, b) ? std::abs(b - a) : -1.0;
    };
    const auto after = std::upper_bound(starts.begin(), starts.end(), local);
    const int first = after[-1];
    if (widthAt(first, *after) >= 0)
        return first;
    int found = first;
    double narrowest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const double width = widthAt(starts[i], starts[i + 1]);
        if (width >= 0 && width < narrowest) {
            narrowest = width;
            found = starts[i];
        }
    }
    return found;
}

// Whether `text` is laid out as the text a layout was given.
bool laysOutAs(QStringView text, const QString& given)
{
    return text.size() == given.size()
           && std::equal(text.begin(), text.end(), given.begin(), [](QChar c, QChar in) { return laidOutAs(c) == in; });
}

// Whether `c` is written in the paragraph's direction: a block starts only between two such
// characters, so that it never splits a run of the other direction, whose order and caret
// positions depend on the text around it.
bool inParagraphDirection(QChar c, Qt::LayoutDirection direction)
{
    const QChar::Direction own = c.direction();
    return direction == Qt::LeftToRight ? own == QChar::DirL : (own == QChar::DirR || own == QChar::DirAL);
}

// A block may start at `at`: after a blank or a line break, with letters of the paragraph's
// direction on both sides (a word broken across two lines is shaped as one).
bool cleanBlockStart(const QString& text, qsizetype at, Qt::LayoutDirection direction)
{
    if (at <= 0 || at >= text.size() || !text.at(at - 1).isSpace())
        return false;
    qsizetype before = at - 1;
    while (before > 0 && text.at(before).isSpace())
        --before;
    return inParagraphDirection(text.at(at), direction) && inParagraphDirection(text.at(before), direction);
}

// Whether each line of a block of `text`, laid out in `direction`, is drawn from its own
// characters alone: left-to-right text without a right-to-left letter, an Arabic number or a
// directional control, whose run could reach across a line break and be ordered by what
// stands on the next line.
bool drawnLineByLine(QStringView text, Qt::LayoutDirection direction)
{
    if (direction != Qt::LeftToRight)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            return false;
        }
    });
}

// Texts are compared a stretch of this many characters at a time before character by character:
// a keystroke in a long text changes a few characters, and the rest is compared at memory speed.
constexpr qsizetype kCompareStretch = 256;

// How many characters `a` and `b` share from their start, of the first `length`.
qsizetype commonPrefix(const QChar* a, const QChar* b, qsizetype length)
{
    qsizetype same = 0;
    while (same + kCompareStretch <= length
           && std::memcmp(a + same, b + same, std::size_t(kCompareStretch) * sizeof(QChar)) == 0)
        same += kCompareStretch;
    while (same < length && a[same] == b[same])
        ++same;
    return same;
}

// How many characters the texts ending at `aEnd` and `bEnd` share before those ends, of the last
// `length`.
qsizetype commonSuffix(const QChar* aEnd, const QChar* bEnd, qsizetype length)
{
    qsizetype same = 0;
    while (same + kCompareStretch <= length
           && std::memcmp(aEnd - same - kCompareStretch, bEnd - same - kCompareStretch,
                          std::size_t(kCompareStretch) * sizeof(QChar)) == 0)
        same += kCompareStretch;
    while (same < length && aEnd[-1 - same] == bEnd[-1 - same])
        ++same;
    return same;
}

// The stretches of the new text, in its positions, whose formats differ from those the old
// text's characters had (relative to the unchanged text around an edit). A character is drawn
// with the formats that cover it, merged in the list's order: those are compared, not the lists
// place by place, so that a format split in two by another put in its middle (the word typed in
// a long run of one colour) changes only where the new one lies. The lists are built in the same
// order each time, so that a keystroke compares them once rather than each block's formats in
// turn. In text order, none overlapping.
std::vector<std::pair<qsizetype, qsizetype>> changedFormats(const QList<QTextLayout::FormatRange>& before,
                                                            const QList<QTextLayout::FormatRange>& now, qsizetype prefix,
                                                            qsizetype oldLength, qsizetype suffix, qsizetype newLength)
{
    // An old position in the new text; one inside the replaced characters covers all of the new.
    // A start where characters were only put in is that of the character after them, which moved.
    auto startInNew = [&](qsizetype at) { return at < prefix ? at : at >= oldLength - suffix ? at + newLength - oldLength : prefix; };
    auto endInNew = [&](qsizetype at) {
        return at <= prefix ? at : at >= oldLength - suffix ? at + newLength - oldLength : newLength - suffix;
    };
    auto same = [&](const QTextLayout::FormatRange& was, const QTextLayout::FormatRange& is) {
        return startInNew(was.start) == is.start && endInNew(qsizetype(was.start) + was.length) == qsizetype(is.start) + is.length
               && was.format == is.format;
    };
    // The formats alike from the start of both lists and from their end cover the same
    // characters first and last in both: only those between them are compared character by
    // character.
    const qsizetype shorter = std::min(before.size(), now.size());
    qsizetype head = 0;
    while (head < shorter && same(before[head], now[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && same(before[before.size() - 1 - tail], now[now.size() - 1 - tail]))
        ++tail;
    // Where each of those starts and ends, walked in text order with the formats covering the
    // characters from there, by their place in their list.
    struct Edge {
        qsizetype at;
        bool old;
        bool opens;
        qsizetype place;
    };
    std::vector<Edge> edges;
    auto addEdges = [&edges](qsizetype start, qsizetype end, bool old, qsizetype place) {
        if (start < end) {
            edges.push_back({start, old, true, place});
            edges.push_back({end, old, false, place});
        }
    };
    for (qsizetype i = head; i < before.size() - tail; ++i)
        addEdges(startInNew(before[i].start), endInNew(qsizetype(before[i].start) + before[i].length), true, i);
    for (qsizetype i = head; i < now.size() - tail; ++i)
        addEdges(now[i].start, qsizetype(now[i].start) + now[i].length, false, i);
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::map<qsizetype, const QTextCharFormat*> covering[2];
    auto coverAlike = [&covering] {
        return std::equal(covering[0].begin(), covering[0].end(), covering[1].begin(), covering[1].end(),
                          [](const auto& was, const auto& is) { return *was.second == *is.second; });
    };
    std::vector<std::pair<qsizetype, qsizetype>> changed;
    for (std::size_t e = 0; e < edges.size();) {
        const qsizetype at = edges[e].at;
        if (e > 0 && !coverAlike()) {
            const qsizetype from = edges[e - 1].at;
            if (!changed.empty() && changed.back().second == from)
                changed.back().second = at;
            else
                changed.emplace_back(from, at);
        }
        for (; e < edges.size() && edges[e].at == at; ++e) {
            const Edge& edge = edges[e];
            const QList<QTextLayout::FormatRange>& list = edge.old ? before : now;
            if (edge.opens)
                covering[edge.old].emplace(edge.place, &list[edge.place].format);
            else
                covering[edge.old].erase(edge.place);
        }
    }
    return changed;
}

// Blocks are found again by this many characters from their start.
constexpr qsizetype kKeyCharacters = 32;

std::size_t keyAt(const QString& text, qsizetype at)
{
    return qHash(QStringView(text).mid(at, std::min(kKeyCharacters, text.size() - at)));
}

}  // namespace

// The blocks laid out by every layout of the thread, found by the text they were given. A block
// stays while a layout holds it, and of the others the kSharedBlocks used last.
class BlockTextLayout::SharedBlocks {
public:
    static SharedBlocks& instance()
    {
        // Never destroyed with the program's statics: its layouts hold fonts, which must go
        // before the application does; it is emptied then instead.
        static SharedBlocks* blocks = [] {
            auto* made = new SharedBlocks;
            qAddPostRoutine([] { instance().entries_.clear(); });
            return made;
        }();
        return *blocks;
    }

    // The block that laying out `text` from `at` with `formats` and `look` would make, when one
    // was made before.
    std::optional<Block> find(const QString& text, const QList<QTextLayout::FormatRange>& formats, qsizetype at,
                              const Look& look)
    {
        if (at >= text.size())
            return std::nullopt;
        auto [it, end] = entries_.equal_range(keyAt(text, at));
        for (; it != end; ++it) {
            Entry& entry = it->second;
            const Block& block = entry.block;
            const qsizetype givenEnd = at + block.givenLength;
            // A block given the rest of its text ends where that text ended: another text must
            // end there too, or its last line may break otherwise.
            if (givenEnd > text.size() || (entry.givenToEnd && givenEnd != text.size()) || !(entry.look == look))
                continue;
            if (!laysOutAs(QStringView(text).mid(at, block.givenLength), block.layout->text()))
                continue;
            if (!formatsClipTo(block.formats, formats, at, givenEnd))
                continue;
            entry.used = ++clock_;
            return block;
        }
        return std::nullopt;
    }

    void add(const Block& block, const QString& text, const Look& look)
    {
        entries_.emplace(keyAt(text, block.start), Entry{look, block, block.start + block.givenLength == text.size(), ++clock_});
        if (entries_.size() >= sweepAt_)
            sweep();
    }

private:
    struct Entry {
        Look look;
        Block block;
        bool givenToEnd = false;
        std::uint64_t used = 0;
    };

    // Drops the blocks no layout holds but the kSharedBlocks used last.
    void sweep()
    {
        std::vector<std::uint64_t> loose;
        for (const auto& [key, entry] : entries_) {
            if (entry.block.layout.use_count() == 1)
                loose.push_back(entry.used);
        }
        if (loose.size() > kSharedBlocks) {
            const auto cut = loose.end() - static_cast<std::ptrdiff_t>(kSharedBlocks);
            std::nth_element(loose.begin(), cut, loose.end());
            const std::uint64_t keepFrom = *cut;
            std::erase_if(entries_, [keepFrom](const auto& item) {
                return item.second.block.layout.use_count() == 1 && item.second.used < keepFrom;
            });
        }
        sweepAt_ = entries_.size() + kSharedBlocks;
    }

    std::unordered_multimap<std::size_t, Entry> entries_;
    std::uint64_t clock_ = 0;
    std::size_t sweepAt_ = 2 * kSharedBlocks;
};

bool BlockTextLayout::inOwnFont(QStringView text) const
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < kKnownCharacters) {
            if (!ownCharacters_[c])
                return false;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!ownFont_.supportsCharacter(c))
            return false;
    }
    return true;
}

bool BlockTextLayout::heightsEndAt(const QString& text, qsizetype at) const
{
    if (at <= 0 || at >= text.size() || breaksLine(text.at(at - 1)))
        return true;
    // The blocks of an update end in the same few stretches: each is read once.
    if (stretch_.text != text.constData() || at <= stretch_.from || at > stretch_.to) {
        qsizetype from = at;
        while (from > 0 && !breaksLine(text.at(from - 1)))
            --from;
        qsizetype to = at;
        while (to < text.size() && !breaksLine(text.at(to)))
            ++to;
        stretch_ = {text.constData(), from, to, !heldWhole(QStringView(text).mid(from, to - from))};
    }
    return stretch_.mayEnd;
}

bool BlockTextLayout::heldWhole(QStringView stretch) const
{
    return stretch.size() <= kLongestWholeStretch && !inOwnFont(stretch);
}

void BlockTextLayout::clear()
{
    blocks_.clear();
    longestGiven_ = 0;
    text_.clear();
    keepsText_ = true;
    length_ = 0;
    formats_.clear();
    letters_ = {};
}

template <class Reusable>
BlockTextLayout::Block BlockTextLayout::layBlock(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                                                 qsizetype start, const Reusable& reusable, bool edited) const
{
    // The layout is given a line and a quarter past the block's least length (past its first
    // line where that holds more), and some text past that: its lines then break, and measure,
    // as the whole text's do (a line's width can take a pixel from the words the layout looked at
    // past it), while the text shaped for a block is not much more than it shows. An edit's
    // block is given only the least length or a line and a quarter, whichever is more: a
    // keystroke then shapes about a line for each block it lays out, while a text laid out whole
    // has half as many blocks to keep and to find again when a row is split or joined. Where the
    // given text runs out before the block's least length, the block ends at its last line start
    // with that much text past it; it is laid out again with four times the text only where it
    // has none, as when its first line is one long word or the text has no blanks to end at.
    constexpr qsizetype kLookAhead = 24;
    const qsizetype lineAndQuarter = lineCharacters_ * 5 / 4;
    const qsizetype least = look_.blockCharacters;
    qsizetype given = (edited ? std::max(least, lineAndQuarter) : lineAndQuarter + (lineAndQuarter >= least ? 0 : least)) + kLookAhead;
    for (;;) {
        const qsizetype end = std::min(text.size(), start + given);
        Block block;
        block.start = start;
        block.givenLength = end - start;
        block.formats = clipFormats(formats, start, end);
        block.layout = std::make_shared<QTextLayout>(laidOutText(QStringView(text).mid(start, end - start)), look_.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The direction is the whole text's, not that of the block's first word; lines keep
        // flush to the side they start from, the ragged edge where they end.
        option.setTextDirection(look_.direction);
        option.setAlignment(look_.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        block.layout->setTextOption(option);
        block.layout->setFormats(block.formats);
        // No glyphs are kept between uses, but for an edit's blocks: a long text's would hold
        // much memory, and a paint or a hit test shapes again only the blocks it reaches; the
        // few blocks an edit lays out are drawn at once, with the glyphs shaped to lay them out.
        block.layout->setCacheEnabled(edited);
        block.layout->beginLayout();
        // How far the block's lines reach: its length, height and lines. The last place it may end
        // at is kept: a clean line start with enough given text past it.
        struct End {
            qsizetype used = 0;
            double y = 0;
            int lineCount = 0;
        };
        End ending;
        std::optional<End> fallback;
        bool ended = false;
        for (;;) {
            const qsizetype at = start + ending.used;
            const bool lookedAhead = end == text.size() || end - at >= kLookAhead;
            if (ending.used > 0 && cleanBlockStart(text, at, look_.direction) && heightsEndAt(text, at)) {
                if (lookedAhead)
                    fallback = ending;
                if (ending.used >= least || reusable(at)) {
                    ended = lookedAhead;
                    break;
                }
            }
            QTextLine line = block.layout->createLine();
            if (!line.isValid()) {
                ended = true;
                break;
            }
            line.setLineWidth(std::max(1.0, look_.width));
            const qsizetype lineEnd = line.textStart() + line.textLength();
            // A line that reaches the end of the given text may have been cut there.
            if (end < text.size() && lineEnd >= end - start)
                break;
            line.setPosition(QPointF(0, ending.y - raise(line)));
            ending.used = lineEnd;
            ending.y += pitch(line);
            ++ending.lineCount;
        }
        if (!ended && fallback)
            ending = *fallback;
        if (ended || fallback) {
            // The lines past the block are laid out out of sight and never answered; the next
            // block's first line is laid out here too, so that the block's last line is not its
            // layout's last: the layout places a click past the end of a line before its closing
            // blank on every line but the last.
            if (block.layout->lineCount() == ending.lineCount && ending.used < end - start) {
                QTextLine next = block.layout->createLine();
                if (next.isValid())
                    next.setLineWidth(std::max(1.0, look_.width));
            }
            for (int i = ending.lineCount; i < block.layout->lineCount(); ++i)
                block.layout->lineAt(i).setPosition(QPointF(0, -1e7));
        }
        block.layout->endLayout();
        if (!ended && !fallback) {
            given *= 4;
            continue;
        }
        block.length = ending.used;
        block.readLength = block.givenLength;
        if (block.length < block.givenLength) {
            const qsizetype after = start + block.length;
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text.constData() + after, end - after);
            const qsizetype nextBreak = breaks.toNextBoundary();
            if (nextBreak > 0)
                block.readLength = std::min(block.givenLength, block.length + nextBreak + 1);
        }
        block.height = ending.y;
        block.lineCount = ending.lineCount;
        block.lineByLine = drawnLineByLine(block.layout->text(), look_.direction);
        return block;
    }
}

void BlockTextLayout::update(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font,
                             double width, double lineSpacing, double lineHeight, Qt::LayoutDirection direction)
{
    const qsizetype newLength = text.size();
    if (!keepsText_) {
        // Without the last text nothing is known to be kept: the blocks laid out before are
        // found again among the shared ones.
        letters_ = countLetters(text);
        layOut(text, length_, 0, 0, {}, formats, font, width, lineSpacing, lineHeight, direction);
        text_ = text;
        text_.detach();
        keepsText_ = true;
        return;
    }
    // The text before `prefix` and the last `suffix` characters are as they were.
    const qsizetype oldLength = text_.size();
    const qsizetype shorter = std::min(oldLength, newLength);
    const qsizetype prefix = commonPrefix(text_.constData(), text.constData(), shorter);
    const qsizetype suffix = commonSuffix(text_.constData() + oldLength, text.constData() + newLength, shorter - prefix);
    // Only the letters between them are counted: a keystroke reads a letter or two, not the text.
    letters_ -= countLetters(QStringView(text_).mid(prefix, oldLength - suffix - prefix));
    letters_ += countLetters(QStringView(text).mid(prefix, newLength - suffix - prefix));
    layOut(text, oldLength, prefix, suffix, QStringView(text_).mid(prefix, oldLength - suffix - prefix), formats, font,
           width, lineSpacing, lineHeight, direction);
    // Edited in place, never shared with the caller's: the caller's next edit of a text shared
    // with it would copy the whole text.
    if (prefix < newLength || text_.size() != newLength)
        text_.replace(prefix, text_.size() - prefix - suffix, text.constData() + prefix, newLength - suffix - prefix);
}

void BlockTextLayout::update(const QString& text, const Replaced& replaced, const QList<QTextLayout::FormatRange>& formats,
                             const QFont& font, double width, double lineSpacing, double lineHeight,
                             Qt::LayoutDirection direction)
{
    const qsizetype oldLength = length_;
    const qsizetype newLength = text.size();
    const qsizetype removed = replaced.removed.size();
    const bool fits = replaced.position >= 0 && replaced.inserted >= 0 && replaced.position + removed <= oldLength
                      && oldLength - removed + replaced.inserted == newLength;
    text_.clear();
    keepsText_ = false;
    if (!fits) {
        letters_ = countLetters(text);
        layOut(text, oldLength, 0, 0, {}, formats, font, width, lineSpacing, lineHeight, direction);
        return;
    }
    // The replaced characters are compared with those put in their place, which a programmatic
    // change often gives back in part.
    const QChar* inserted = text.constData() + replaced.position;
    const qsizetype shorter = std::min(removed, replaced.inserted);
    const qsizetype same = commonPrefix(replaced.removed.data(), inserted, shorter);
    const qsizetype sameAtEnd =
        commonSuffix(replaced.removed.data() + removed, inserted + replaced.inserted, shorter - same);
    qsizetype prefix = replaced.position + same;
    qsizetype suffix = oldLength - replaced.position - removed + sameAtEnd;
    letters_ -= countLetters(replaced.removed.mid(same, removed - same - sameAtEnd));
    letters_ += countLetters(QStringView(text).mid(prefix, newLength - suffix - prefix));
    // An unchanged text is told as a comparison would find it: the whole of it before the edit.
    if (oldLength == newLength && prefix + suffix == oldLength) {
        prefix = oldLength;
        suffix = 0;
    }
    layOut(text, oldLength, prefix, suffix, replaced.removed.mid(same, removed - same - sameAtEnd), formats, font, width,
           lineSpacing, lineHeight, direction);
}

void BlockTextLayout::layOut(const QString& text, qsizetype oldLength, qsizetype prefix, qsizetype suffix,
                             QStringView removed, const QList<QTextLayout::FormatRange>& formats, const QFont& font, double width,
                             double lineSpacing, double lineHeight, Qt::LayoutDirection direction)
{
    const qsizetype newLength = text.size();
    length_ = newLength;
    if (direction == Qt::LayoutDirectionAuto)
        direction = letters_.direction();
    const Look look{font, width, lineSpacing, lineHeight, direction, look_.blockCharacters};
    const double oldHeight = height();
    const bool newLook = !(look == look_);
    if (newLook) {
        blocks_.clear();
        longestGiven_ = 0;
        formats_.clear();
        oldLength = prefix = suffix = 0;
    }
    if (!ownFont_.isValid() || !(look.font == look_.font)) {
        ownFont_ = QRawFont::fromFont(look.font);
        for (char32_t c = 0; c < kKnownCharacters; ++c)
            ownCharacters_[c] = ownFont_.supportsCharacter(c);
    }
    stretch_ = {};
    look_ = look;
    const QFontMetricsF metrics(look_.font);
    baseAscent_ = metrics.ascent();
    lineCharacters_ = static_cast<qsizetype>(std::max(1.0, look_.width) / std::max(1.0, metrics.averageCharWidth()));
    const qsizetype delta = newLength - oldLength;

    const qsizetype oldEditEnd = oldLength - suffix;
    const auto formatsChanged = changedFormats(formats_, formats, prefix, oldLength, suffix, newLength);
    // Whether the formats of [from, to) of the new text are those its characters had.
    auto sameFormats = [&formatsChanged](qsizetype from, qsizetype to) {
        const auto it = std::upper_bound(formatsChanged.begin(), formatsChanged.end(), from,
                                         [](qsizetype at, const auto& stretch) { return at < stretch.second; });
        return it == formatsChanged.end() || it->first >= to;
    };
    // Where an old block that is kept starts in the new text: as it did before the edit, moved
    // by `delta` after it.
    auto newStart = [&](qsizetype oldStart) { return oldStart < prefix ? oldStart : oldStart + delta; };
    // Whether an old block would be laid out just the same from `start` of the new text: the
    // text and formats its lines depend on are unchanged, before the edit or after it. The block
    // before an edit early in a line is kept.
    auto keptAt = [&](const Block& block, qsizetype start) {
        const qsizetype readEnd = block.start + block.readLength;
        // The text it read ended with the whole text: it must still.
        const bool sameText = block.start >= oldEditEnd || (readEnd <= prefix && (readEnd < oldLength || oldLength == newLength));
        // Where a character of a fallback font came into its stretch, the stretch is one block.
        return sameText && sameFormats(start, start + block.readLength) && heightsEndAt(text, start)
               && heightsEndAt(text, start + block.length);
    };

    // The runs of old blocks [first, last) that may not be kept: those that read text of the edit
    // or text whose formats changed. Found from where the changes are, not by looking at every block.
    std::vector<std::pair<std::size_t, std::size_t>> stale;
    // The blocks that read text of [from, to) of the old text, and, with `touching`, those that
    // read text up to `from`. Blocks read more text or less, so that one before `from` may reach it
    // where the next does not: each run of those that do is laid out on its own. An edit is laid
    // out even where it reaches no block: letters put in at the start, before the first.
    auto markStale = [&](qsizetype from, qsizetype to, bool touching, bool edit) {
        // No block starting more than the longest given text before `from` reads it.
        std::size_t first = static_cast<std::size_t>(
            std::lower_bound(blocks_.begin(), blocks_.end(), from - longestGiven_,
                             [](const Block& block, qsizetype at) { return block.start < at; })
            - blocks_.begin());
        auto reaches = [&](const Block& block) {
            const qsizetype readEnd = block.start + block.readLength;
            return readEnd > from || (touching && readEnd == from);
        };
        const auto last = static_cast<std::size_t>(
            std::lower_bound(blocks_.begin() + std::ptrdiff_t(first), blocks_.end(), to,
                             [](const Block& block, qsizetype at) { return block.start < at; })
            - blocks_.begin());
        bool marked = false;
        while (first < last) {
            if (!reaches(blocks_[first])) {
                ++first;
                continue;
            }
            std::size_t end = first;
            while (end < last && reaches(blocks_[end]))
                ++end;
            stale.emplace_back(first, end);
            marked = true;
            first = end;
        }
        if (!marked && edit)
            stale.emplace_back(last, last);
    };
    if (blocks_.empty())
        stale.emplace_back(0, 0);
    if (prefix < oldEditEnd || oldLength != newLength) {
        // Letters put at the very end change the block whose text read ended with the text.
        const bool atEnd = prefix == oldLength;
        markStale(prefix, atEnd ? oldLength + 1 : oldEditEnd, atEnd, true);
        // A character of a fallback font put in, or two stretches made one, may leave the blocks
        // of the edit's stretch ending where they may no longer: every block that starts in it, or
        // reaches into it from before, is laid out again (those before it that only read some of
        // its text are kept: the whole text's layout shapes that text apart from theirs).
        const qsizetype newEditEnd = newLength - suffix;
        if (std::any_of(removed.begin(), removed.end(), breaksLine)
            || !inOwnFont(QStringView(text).mid(prefix, newEditEnd - prefix))) {
            qsizetype from = prefix;
            while (from > 0 && !breaksLine(text.at(from - 1)))
                --from;
            qsizetype to = newEditEnd;
            while (to < newLength && !breaksLine(text.at(to)))
                ++to;
            if (heldWhole(QStringView(text).mid(from, to - from))) {
                const auto startsAfter = [](qsizetype at, const Block& block) { return at < block.start; };
                const auto first = std::upper_bound(blocks_.begin(), blocks_.end(), from, startsAfter);
                const auto last = std::lower_bound(blocks_.begin(), blocks_.end(), to - delta,
                                                   [](const Block& block, qsizetype at) { return block.start < at; });
                // The block before the first that starts in the stretch reaches into it (none
                // when no block starts before it, or there are no blocks at all).
                const auto firstStarting = static_cast<std::size_t>(first - blocks_.begin());
                stale.emplace_back(firstStarting > 0 ? firstStarting - 1 : 0, static_cast<std::size_t>(last - blocks_.begin()));
            }
        }
    }
    for (const auto& [from, to] : formatsChanged) {
        const qsizetype newEditEnd = newLength - suffix;
        if (to <= prefix)
            markStale(from, to, false, false);
        else if (from >= newEditEnd)
            markStale(from - delta, to - delta, false, false);
        else
            markStale(std::min(from, prefix), std::max(to - delta, oldEditEnd), false, false);
    }
    std::sort(stale.begin(), stale.end());

    SharedBlocks& shared = SharedBlocks::instance();
    // One another layout made of the same text.
    auto sharedAt = [&](qsizetype position) -> std::optional<Block> {
        if (sharing_ == Sharing::Own)
            return std::nullopt;
        std::optional<Block> found = shared.find(text, formats, position, look_);
        // Its end, where another text let it end, must be one this text lets it end at too.
        if (found && !heightsEndAt(text, position + found->length))
            return std::nullopt;
        return found;
    };

    // An edit of a text laid out before, not a text laid out whole.
    const bool editing = !blocks_.empty();
    Changes changes;
    laidOut_ = 0;
    // The blocks before `done` are those of the new text; from it on, the old text's.
    std::size_t done = 0;
    // How far the old blocks from `done` on stand below where they stood.
    double moved = 0;
    // The old blocks before `done` are brought into the new text's positions and heights.
    auto keepUpTo = [&](std::size_t end) {
        if (done < end && moved != 0)
            changes.movedFrom = std::min(changes.movedFrom, std::min(blocks_[done].y, blocks_[done].y + moved));
        // A keystroke moves every block after it: the loops are kept to what changes.
        for (; done < end && blocks_[done].start < prefix; ++done)
            blocks_[done].y += moved;
        if (delta != 0) {
            for (std::size_t i = done; i < end; ++i)
                blocks_[i].start += delta;
        }
        if (moved != 0) {
            for (std::size_t i = done; i < end; ++i)
                blocks_[i].y += moved;
        }
        done = std::max(done, end);
    };
    // How many more blocks the runs laid out again so far have than they had: the runs are
    // found in the old list.
    std::ptrdiff_t added = 0;
    for (const auto& run : stale) {
        // A run may have been laid out again, or in part, with one before it.
        keepUpTo(std::max<std::ptrdiff_t>(std::ptrdiff_t(done), std::ptrdiff_t(run.first) + added));
        const std::size_t begin = done;
        qsizetype position = begin == 0 ? 0 : blocks_[begin - 1].start + blocks_[begin - 1].length;
        double y = begin == 0 ? 0 : blocks_[begin - 1].y + blocks_[begin - 1].height;
        // The old blocks are walked down from `next` in step with the new text; those passed by
        // are dropped, and laying out stops at the first that would be laid out the same.
        std::size_t next = begin;
        auto oldAt = [&](qsizetype at) {
            for (; next < blocks_.size(); ++next) {
                const Block& block = blocks_[next];
                // A block starting in the replaced text is never kept; the others stand in the
                // same order in both texts.
                const bool replaced = block.start >= prefix && block.start < oldEditEnd;
                const qsizetype start = newStart(block.start);
                if (!replaced && start > at)
                    return false;
                if (!replaced && start == at && keptAt(block, start))
                    return true;
                changes.dropped.push_back(std::move(blocks_[next]));
            }
            return false;
        };
        std::vector<Block> laid;
        bool metOld = false;
        while (position < newLength || (begin == 0 && laid.empty())) {
            metOld = oldAt(position);
            if (metOld)
                break;
            Block block;
            if (std::optional<Block> found = sharedAt(position)) {
                block = std::move(*found);
            } else {
                block = layBlock(text, formats, position, [&](qsizetype at) { return oldAt(at) || sharedAt(at); }, editing);
                if (sharing_ == Sharing::Shared)
                    shared.add(block, text, look_);
                ++laidOut_;
            }
            longestGiven_ = std::max(longestGiven_, block.givenLength);
            block.start = position;
            block.y = y;
            position += block.length;
            y += block.height;
            const bool stuck = block.length == 0;
            laid.push_back(std::move(block));
            if (stuck)
                break;
        }
        // Laid out to the end of the text, none of the old blocks left is kept.
        if (!metOld) {
            for (; next < blocks_.size(); ++next)
                changes.dropped.push_back(std::move(blocks_[next]));
        }
        // The dropped blocks [begin, next) give way to those laid out.
        const std::size_t count = laid.size();
        if (count == next - begin) {
            std::move(laid.begin(), laid.end(), blocks_.begin() + std::ptrdiff_t(begin));
        } else {
            blocks_.erase(blocks_.begin() + std::ptrdiff_t(begin), blocks_.begin() + std::ptrdiff_t(next));
            blocks_.insert(blocks_.begin() + std::ptrdiff_t(begin), std::make_move_iterator(laid.begin()),
                           std::make_move_iterator(laid.end()));
        }
        added += std::ptrdiff_t(count) - std::ptrdiff_t(next - begin);
        for (std::size_t i = begin; i < begin + count; ++i)
            changes.fresh.push_back(i);
        done = begin + count;
        moved = done < blocks_.size() ? y - blocks_[done].y : 0;
    }
    keepUpTo(blocks_.size());
    formats_ = formats;
    noteChangedBand(changes, oldHeight, newLook, {prefix, suffix, oldLength, newLength});
}

void BlockTextLayout::noteChangedBand(const Changes& changes, double oldHeight, bool newLook, const Edit& edit)
{
    if (newLook) {
        changed_ = {0, std::max(oldHeight, height())};
        return;
    }
    // The blocks kept where they were are drawn as they were; the lines of those dropped and of
    // those put in their place are compared by where they stand and what they show in the new
    // text's positions, and those that cannot be told the same are drawn again.
    using LinePlace = std::tuple<double, double, qsizetype, qsizetype>;
    struct DrawnLine {
        LinePlace place;
        std::optional<QList<QTextLayout::FormatRange>> formats;
    };
    // Line by line in the first few such blocks, where an edit's lines are; past them the blocks
    // have been replaced whole (another text given), and are drawn again whole.
    constexpr int kBlocksComparedByLine = 4;
    auto drawnLines = [this, &edit](const std::vector<const Block*>& blocks, qsizetype length, qsizetype delta) {
        std::vector<DrawnLine> lines;
        int compared = 0;
        for (const Block* block : blocks) {
            if (++compared > kBlocksComparedByLine) {
                lines.push_back({{block->y, block->height, -1, -1}, {}});
                continue;
            }
            for (int i = 0; i < block->lineCount; ++i) {
                const QTextLine line = block->layout->lineAt(i);
                const qsizetype start = block->start + line.textStart();
                const qsizetype end = start + line.textLength();
                DrawnLine drawn{{block->y + lineTop(line), std::max(pitch(line), line.height()), start, line.textLength()}, {}};
                // Its characters and the one on each side of them are as they were: before the
                // change, or after it and moved by `delta`; any, where only formats changed.
                const bool unchangedText = edit.prefix == edit.oldLength && edit.oldLength == edit.newLength;
                const bool before = end < edit.prefix || unchangedText;
                const bool after = start > length - edit.suffix;
                if (block->lineByLine && (before || after)) {
                    std::get<2>(drawn.place) += after ? delta : 0;
                    drawn.formats = clipFormats(block->formats, line.textStart(), line.textStart() + line.textLength());
                }
                lines.push_back(std::move(drawn));
            }
        }
        return lines;
    };
    std::vector<const Block*> dropped;
    for (const Block& block : changes.dropped)
        dropped.push_back(&block);
    std::vector<const Block*> fresh;
    for (std::size_t index : changes.fresh)
        fresh.push_back(&blocks_[index]);
    const qsizetype delta = edit.newLength - edit.oldLength;
    const std::vector<DrawnLine> oldLines = drawnLines(dropped, edit.oldLength, delta);
    const std::vector<DrawnLine> newLines = drawnLines(fresh, edit.newLength, 0);
    auto kept = [](const std::vector<DrawnLine>& lines) {
        std::map<LinePlace, const QList<QTextLayout::FormatRange>*> places;
        for (const DrawnLine& line : lines) {
            if (line.formats)
                places.emplace(line.place, &*line.formats);
        }
        return places;
    };
    const auto keptBefore = kept(oldLines);
    const auto keptNow = kept(newLines);
    double top = std::numeric_limits<double>::max();
    double bottom = std::numeric_limits<double>::lowest();
    auto widen = [&](const std::vector<DrawnLine>& lines, const std::map<LinePlace, const QList<QTextLayout::FormatRange>*>& other) {
        for (const DrawnLine& line : lines) {
            const auto same = line.formats ? other.find(line.place) : other.end();
            if (same != other.end() && *same->second == *line.formats)
                continue;
            const auto [lineTop, extent, start, length] = line.place;
            top = std::min(top, lineTop);
            bottom = std::max(bottom, lineTop + extent);
        }
    };
    widen(newLines, keptBefore);
    widen(oldLines, keptNow);
    if (changes.movedFrom < std::numeric_limits<double>::max()) {
        top = std::min(top, changes.movedFrom);
        bottom = std::max({bottom, oldHeight, height()});
    }
    changed_ = top < bottom ? std::pair{top, bottom} : std::pair{0.0, 0.0};
}

std::vector<BlockTextLayout::Line> BlockTextLayout::lines() const
{
    std::vector<Line> lines;
    for (const Block& block : blocks_) {
        for (int i = 0; i < block.lineCount; ++i) {
            const QTextLine line = block.layout->lineAt(i);
            lines.push_back({block.start + line.textStart(), line.textLength(), block.y + lineTop(line), line.height(),
                             line.naturalTextWidth()});
        }
    }
    return lines;
}

std::size_t BlockTextLayout::blockAtCharacter(qsizetype position) const
{
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                         [](qsizetype at, const Block& block) { return at < block.start; });
    return after == blocks_.begin() ? 0 : static_cast<std::size_t>(after - blocks_.begin() - 1);
}

std::size_t BlockTextLayout::blockAtY(double y) const
{
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), y,
                                     [](double at, const Block& block) { return at < block.y + block.height; });
    return static_cast<std::size_t>(it - blocks_.begin());
}

qsizetype BlockTextLayout::characterIndexForPoint(const QPointF& point) const
{
    for (std::size_t b = blockAtY(point.y()); b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        const int count = block.lineCount;
        for (int i = 0; i < count; ++i) {
            const QTextLine line = block.layout->lineAt(i);
            if (point.y() >= block.y + lineTop(line) + pitch(line))
                continue;
            // A right-to-left line ends on its left, where its text leaves off.
            const bool pastLineEnd = look_.direction == Qt::RightToLeft
                                         ? point.x() < line.width() - line.naturalTextWidth()
                                         : point.x() >= line.naturalTextWidth();
            const bool lastLine = b + 1 == blocks_.size() && i == count - 1;
            if (pastLineEnd && lastLine)
                return length_;
            const int local = onWholeCharacter(line, block.layout->text(),
                                               line.xToCursor(std::max(0.0, point.x()), QTextLine::CursorOnCharacter),
                                               point.x());
            // Right of a right-to-left line that is neither the text's first nor its last, the
            // whole text's layout answers the position before the line's start (the blank ending
            // the line above); a block's own layout has nothing before its first line. The
            // line's text is measured from where its alignment puts it.
            const double textRight = line.width() - line.horizontalAdvance() + line.naturalTextWidth();
            if (local == 0 && i == 0 && b > 0 && !lastLine && look_.direction == Qt::RightToLeft && point.x() >= textRight)
                return block.start - 1;
            return block.start + local;
        }
    }
    return length_;
}

std::vector<QRectF> BlockTextLayout::lineRectsForRange(qsizetype from, qsizetype to) const
{
    std::vector<QRectF> rects;
    for (std::size_t b = blockAtCharacter(from); b < blocks_.size() && blocks_[b].start < to; ++b) {
        const Block& block = blocks_[b];
        for (int i = 0; i < block.lineCount; ++i) {
            const QTextLine line = block.layout->lineAt(i);
            const qsizetype lineStart = block.start + line.textStart();
            const qsizetype start = std::max(from, lineStart);
            const qsizetype end = std::min(to, lineStart + line.textLength());
            if (start >= end)
                continue;
            const double x1 = line.cursorToX(static_cast<int>(start - block.start));
            const double x2 = line.cursorToX(static_cast<int>(end - block.start));
            rects.emplace_back(std::min(x1, x2), block.y + lineTop(line), std::abs(x2 - x1), pitch(line));
        }
    }
    return rects;
}

QRectF BlockTextLayout::caretRect(qsizetype position) const
{
    if (blocks_.empty())
        return {};
    const Block& block = blocks_[blockAtCharacter(position)];
    const int local = static_cast<int>(position - block.start);
    const QTextLine line = block.layout->lineForTextPosition(local);
    if (!line.isValid())
        return {};
    return QRectF(line.cursorToX(local), block.y + lineTop(line), 1, line.height());
}

QRectF BlockTextLayout::lineRect(qsizetype position) const
{
    if (blocks_.empty())
        return {};
    const Block& block = blocks_[blockAtCharacter(position)];
    const QTextLine line = block.layout->lineForTextPosition(static_cast<int>(position - block.start));
    if (!line.isValid())
        return {};
    return QRectF(0, block.y + lineTop(line), std::max(1.0, look_.width), std::max(pitch(line), line.height()));
}

void BlockTextLayout::draw(QPainter* painter, const QRectF& clip) const
{
    // Line by line: a block's layout holds, past its last line, the first line of the next
    // block out of sight, and a clipped draw of the whole layout would go by that line.
    for (std::size_t b = clip.isEmpty() ? 0 : blockAtY(clip.top()); b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        if (!clip.isEmpty() && block.y > clip.bottom())
            break;
        for (int i = 0; i < block.lineCount; ++i) {
            const QTextLine line = block.layout->lineAt(i);
            const double top = block.y + lineTop(line);
            if (!clip.isEmpty() && (top + std::max(pitch(line), line.height()) < clip.top() || top > clip.bottom()))
                continue;
            line.draw(painter, QPointF(0, block.y));
        }
    }
}

}  // namespace qv
