/*
 * Shows search results as a two-column table whose cells are read from the Source callbacks each
 * time they are needed, so the table stores no copy of them. ResultsModel answers only row counts
 * and plain texts for display, accessibility and tooltips, and signals resets and single-row
 * changes. ResultsDelegate paints each cell: the speaker as a tag, and the words through
 * shownWords, which fits the abstract to the cell's width. Both hold references to the table's
 * source_, so they are valid only while the table lives. Selection changes and presses on the
 * already selected row reach the owner through the two callbacks.
 */
#include "search/QVTableViewSearch.h"

#include "platform/ui/ReadingDirection.h"

#include <QAbstractTableModel>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace qv::search {

namespace {

// The blank in the first two keeps the mark apart from the word beside it; the third goes straight
// after a word cut on characters.
const QString kCutBefore = QStringLiteral("\u2026 ");
const QString kCutAfter = QStringLiteral(" \u2026");
const QString kCutInside = QStringLiteral("\u2026");

// The found words bold and the coloured ranges in their colours, later ones over earlier ones.
QList<QTextLayout::FormatRange> cellFormats(const QVTableViewSearch::WordsCell& cell)
{
    // Bold and colour set different properties of the format, so a found word inside a coloured
    // range is drawn both bold and coloured.
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const QVSearchRange& range : cell.bold)
        formats.append({int(range.location), int(range.length), bold});
    for (const auto& colored : cell.colors) {
        QTextCharFormat format;
        format.setForeground(colored.color);
        formats.append({int(colored.range.location), int(colored.range.length), format});
    }
    return formats;
}

// The colour of the character at `at`, when a coloured range holds it.
std::optional<QColor> colorAt(const QVTableViewSearch::WordsCell& cell, qsizetype at)
{
    // Every range is checked and the last that holds `at` is kept, as later ranges win; with [0,5)
    // red and [3,8) blue, 4 gives blue, 2 red, 9 none.
    std::optional<QColor> color;
    for (const auto& colored : cell.colors)
        if (colored.range.location <= at && at < colored.range.location + colored.range.length)
            color = colored.color;
    return color;
}

// The text from `start` to `end` with the marks of what was cut before and after it.
QVTableViewSearch::ShownWords cutWords(const QVTableViewSearch::WordsCell& cell,
                                       const QList<QTextLayout::FormatRange>& formats, Qt::LayoutDirection direction,
                                       qsizetype start, qsizetype end, const QString& before, const QString& after)
{
    QVTableViewSearch::ShownWords shown;
    // Example: text "one two three", start 4, end 7, before "… " gives "… two …", shift -2, and a
    // bold range at 4 of length 3 moves to 2.
    shown.text = before + cell.text.mid(start, end - start) + after;
    shown.direction = direction;
    const qsizetype shift = before.size() - start;
    for (const QTextLayout::FormatRange& format : formats) {
        // Each format is clipped to [start, end); one wholly outside it ends with to <= from and
        // is dropped.
        const qsizetype from = std::max<qsizetype>(format.start, start);
        const qsizetype to = std::min<qsizetype>(format.start + format.length, end);
        if (to > from)
            shown.formats.append({int(from + shift), int(to - from), format.format});
    }
    // A mark takes the colour of the character beside it, so a mark beside a dimmed word is dimmed
    // too; only the ellipsis itself is coloured, not its blank.
    const auto markIn = [&](qsizetype at, qsizetype mark) {
        if (const auto color = colorAt(cell, at)) {
            QTextCharFormat format;
            format.setForeground(*color);
            shown.formats.append({int(mark), 1, format});
        }
    };
    if (!before.isEmpty())
        markIn(start, 0);
    if (!after.isEmpty())
        markIn(end - 1, shown.text.size() - 1);
    return shown;
}

class ResultsModel final : public QAbstractTableModel {
public:
    explicit ResultsModel(const QVTableViewSearch::Source& source) : source_(source) {}
    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent asks for children, which a flat table has none of; an unset rowCount
        // callback gives an empty table.
        return parent.isValid() || !source_.rowCount ? 0 : source_.rowCount();
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Other roles give an invalid QVariant; the delegate paints from the source itself, so
        // these texts serve accessibility and the tooltip, which shows the whole abstract.
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
            return {};
        if (index.column() == 0)
            return source_.speakerCell(index.row()).name;
        return source_.wordsCell(index.row()).text;
    }
    void reset()
    {
        // Nothing happens between the two calls because the data lives in the source; attached
        // views drop what they hold and ask again.
        beginResetModel();
        endResetModel();
    }
    void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, 1)); }

private:
    const QVTableViewSearch::Source& source_;
};

// The speaker's colour as a tag rounded on its left corners; the words on light grey. A row not
// selected shows its tag and background half transparent; its words stay opaque, so that words
// not yet heard, drawn in the dimmed colour, are still read against the background.
class ResultsDelegate final : public QStyledItemDelegate {
public:
    ResultsDelegate(const QVTableViewSearch::Source& source, QObject* parent) : QStyledItemDelegate(parent), source_(source) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const double rowOpacity = option.state & QStyle::State_Selected ? 1.0 : 0.5;
        // The band is kRowHeight high, not the row's height, so on a 25-point pitch the lower 5
        // points of each row stay unpainted as the gap between rows.
        const QRectF bounds(option.rect.x(), option.rect.y(), option.rect.width(), QVTableViewSearch::kRowHeight);
        const QFont font = QVTableViewSearch::cellFont(option.font);
        painter->setFont(font);
        if (index.column() == 0) {
            const QVTableViewSearch::SpeakerCell cell = source_.speakerCell(index.row());
            painter->setOpacity(rowOpacity);
            painter->setPen(Qt::NoPen);
            painter->setBrush(cell.color);
            painter->drawPath(QVTableViewSearch::leftRoundedTag(bounds));
            painter->setOpacity(1.0);
            painter->setPen(Qt::white);
            // The name is inset 8 points on the left and 4 on the right, and elided to the width
            // less those 12.
            painter->drawText(bounds.adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              painter->fontMetrics().elidedText(cell.name, Qt::ElideRight, int(bounds.width()) - 12));
        } else {
            const QVTableViewSearch::WordsCell cell = source_.wordsCell(index.row());
            painter->setOpacity(rowOpacity);
            painter->fillRect(bounds, QColor::fromRgbF(0.925f, 0.925f, 0.925f));
            painter->setOpacity(1.0);
            drawWords(painter, cell, font, QVTableViewSearch::wordsTextRect(option.rect));
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Rows are kRowPitch high, the same as the vertical header's fixed section size.
        return {100, QVTableViewSearch::kRowPitch};
    }

private:
    static void drawWords(QPainter* painter, const QVTableViewSearch::WordsCell& cell, const QFont& font, const QRectF& r)
    {
        // The cut is chosen for the text rect's width, then laid out again to be drawn.
        const QVTableViewSearch::ShownWords shown = QVTableViewSearch::shownWords(cell, font, r.width());
        QTextLayout layout(shown.text, font);
        layout.setFormats(shown.formats);
        const QTextLine line = QVTableViewSearch::layOutOnOneLine(layout, shown.direction);
        if (!line.isValid())
            return;
        painter->setPen(Qt::black);
        // Right-to-left words start from the cell's right edge, as their transcript's lines do.
        const double left = shown.direction == Qt::RightToLeft ? r.right() - line.naturalTextWidth() : r.left();
        // The line is centred in the band; a 16-point line in a 20-point band starts 2 points
        // down.
        layout.draw(painter, QPointF(left, r.top() + (r.height() - line.height()) / 2));
    }

    const QVTableViewSearch::Source& source_;
};

}  // namespace

QVTableViewSearch::QVTableViewSearch(Source source, QWidget* parent)
    : QTableView(parent), source_(std::move(source)), model_(new ResultsModel(source_))
{
    setObjectName(QStringLiteral("searchResultsTable"));
    // Parented here so the model is deleted with the table; the destructor does nothing else.
    model_->setParent(this);
    setModel(model_);
    setItemDelegate(new ResultsDelegate(source_, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowPitch);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // At construction the widget's width is used; resizeEvent uses the viewport's width
    // afterwards.
    horizontalHeader()->resizeSection(0, speakerColumnWidth(width()));
    horizontalHeader()->setStretchLastSection(true);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Selection shows as opacity alone.
    QPalette colors = palette();
    colors.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(colors);
    // The connection must come after setModel, which installs the selection model this listens to.
    QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The callback is optional; a cleared selection reports -1.
        if (selectionChanged_)
            selectionChanged_(selectedRow());
    });
}

QVTableViewSearch::~QVTableViewSearch() = default;

QFont QVTableViewSearch::cellFont(QFont base)
{
    base.setPointSize(12);
    return base;
}

QRectF QVTableViewSearch::wordsTextRect(const QRect& cellRect)
{
    // Same 20-point band as the delegate's, inset 6 on the left and 4 on the right: a cell at x
    // 110, 300 wide, gives text from 116 to 406.
    return QRectF(cellRect.x(), cellRect.y(), cellRect.width(), kRowHeight).adjusted(6, 0, -4, 0);
}

QTextLine QVTableViewSearch::layOutOnOneLine(QTextLayout& layout, Qt::LayoutDirection direction)
{
    QTextOption option = layout.textOption();
    // Auto is resolved from the text here, so the layout is always given a definite direction.
    option.setTextDirection(direction == Qt::LayoutDirectionAuto ? directionOfText(layout.text()) : direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
    return line;
}

QVTableViewSearch::ShownWords QVTableViewSearch::shownWords(const WordsCell& cell, const QFont& font, double width)
{
    const QList<QTextLayout::FormatRange> formats = cellFormats(cell);
    const Qt::LayoutDirection direction =
        cell.direction == Qt::LayoutDirectionAuto ? directionOfText(cell.text) : cell.direction;
    QTextLayout layout(cell.text, font);
    layout.setFormats(formats);
    const QTextLine line = layOutOnOneLine(layout, direction);
    // An empty text, or one that fits, is shown whole with its formats unchanged.
    if (!line.isValid() || line.naturalTextWidth() <= width)
        return {cell.text, formats, direction};
    // The width between two positions, whichever way the text runs: an estimate, for the
    // marks and the text beside them are shaped together, in fonts the marks' own font may
    // not be, and runs of the other direction do not lie between their ends.
    const auto span = [&](qsizetype from, qsizetype to) { return std::abs(line.cursorToX(int(to)) - line.cursorToX(int(from))); };
    // The width the shown text takes, as it will be drawn.
    const auto shownWidth = [&](const ShownWords& shown) {
        QTextLayout laid(shown.text, font);
        laid.setFormats(shown.formats);
        return layOutOnOneLine(laid, shown.direction).naturalTextWidth();
    };

    // The words, [start, end) each, between the blanks.
    std::vector<std::pair<qsizetype, qsizetype>> words;
    // Splitting at single blanks; "a  bc" gives [0,1) and [3,5), the empty piece between the
    // blanks skipped by end > start, and start running to size so the last word is taken.
    for (qsizetype start = 0; start <= cell.text.size();) {
        qsizetype end = cell.text.indexOf(QLatin1Char(' '), start);
        if (end < 0)
            end = cell.text.size();
        if (end > start)
            words.emplace_back(start, end);
        start = end + 1;
    }
    // A text of blanks alone has no words and is shown as it is.
    if (words.empty())
        return {cell.text, formats, direction};
    const auto count = static_cast<qsizetype>(words.size());
    qsizetype found = 0;
    if (!cell.bold.empty()) {
        // found becomes the word whose end lies past the start of the front bold range, capped at
        // the last word; with no bold range it is the first word.
        while (found < count - 1 && words[std::size_t(found)].second <= cell.bold.front().location)
            ++found;
    }
    const QFontMetricsF metrics(font);
    // The marks are measured alone, in the cell font, for the estimates.
    const double before = metrics.horizontalAdvance(kCutBefore);
    const double after = metrics.horizontalAdvance(kCutAfter);
    // The words [first, last) with the marks of what they leave out, estimated.
    const auto widthOf = [&](qsizetype first, qsizetype last) {
        // Example: words 2 to 4 of 8 take their span plus both marks; words 0 to 7 take the span
        // alone.
        return span(words[std::size_t(first)].first, words[std::size_t(last - 1)].second) + (first > 0 ? before : 0) +
               (last < count ? after : 0);
    };
    const auto start = [&](qsizetype word) { return words[std::size_t(word)].first; };
    const auto end = [&](qsizetype word) { return words[std::size_t(word)].second; };
    const auto wordsShown = [&](qsizetype first, qsizetype last) {
        return cutWords(cell, formats, direction, start(first), end(last - 1), first > 0 ? kCutBefore : QString(),
                        last < count ? kCutAfter : QString());
    };

    ShownWords shown = wordsShown(found, found + 1);
    if (shownWidth(shown) > width) {
        // The found word alone is too wide: as many of its whole characters as fit.
        const double room = width - (found > 0 ? before : 0) - metrics.horizontalAdvance(kCutInside);
        // Grapheme boundaries, so a cut never splits a character from its combining marks.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, cell.text);
        characters.setPosition(int(start(found)));
        std::vector<qsizetype> cuts{start(found)};
        // cuts starts with the word's start, so it is never empty; the scan stops at the word's
        // end, at no further boundary (-1), or when the estimate exceeds the room.
        for (qsizetype next = characters.toNextBoundary(); next > 0 && next < end(found) && span(start(found), next) <= room;
             next = characters.toNextBoundary())
            cuts.push_back(next);
        const auto cutAt = [&](qsizetype cut) {
            return cutWords(cell, formats, direction, start(found), cut, found > 0 ? kCutBefore : QString(), kCutInside);
        };
        shown = cutAt(cuts.back());
        // Estimates may be generous, so cuts are given back one at a time until the drawn width
        // fits or only the word's start is left.
        while (cuts.size() > 1 && shownWidth(shown) > width) {
            cuts.pop_back();
            shown = cutAt(cuts.back());
        }
        return shown;
    }
    // A little of what leads to the found word, then what follows it, then more before it.
    qsizetype first = found;
    qsizetype last = found + 1;
    // With width 400, the words before the found one take at most 100 here, then those after it
    // fill what they can, then earlier words take any room left.
    while (first > 0 && span(start(first - 1), start(found)) <= width / 4 && widthOf(first - 1, last) <= width)
        --first;
    while (last < count && widthOf(first, last + 1) <= width)
        ++last;
    while (first > 0 && widthOf(first - 1, last) <= width)
        --first;
    // Words are given back, those after the found one first, until the text as drawn fits.
    shown = wordsShown(first, last);
    // The found word is never given back: last drops only while it is past found, and first never
    // passes found while more than one word is shown.
    while (last - first > 1 && shownWidth(shown) > width) {
        if (last - 1 > found)
            --last;
        else
            ++first;
        shown = wordsShown(first, last);
    }
    return shown;
}

int QVTableViewSearch::speakerColumnWidth(int tableWidth)
{
    // A third of the table within the bounds: 240 gives 80, 120 gives 56, 600 gives 110.
    return std::clamp(tableWidth / 3, kSpeakerColumnMinimum, kSpeakerColumnMaximum);
}

void QVTableViewSearch::resizeEvent(QResizeEvent* event)
{
    // Resized before the base handler lays out the columns, so the stretched last column takes the
    // rest.
    horizontalHeader()->resizeSection(0, speakerColumnWidth(viewport()->width()));
    QTableView::resizeEvent(event);
}

QPainterPath QVTableViewSearch::leftRoundedTag(const QRectF& r)
{
    QPainterPath path(QPointF(r.right(), r.top()));
    path.lineTo(r.left() + 10, r.top());
    // Both control points at the corner give a curve from 10 along the top to 10 down the side;
    // the right edge is closed straight.
    path.cubicTo(r.topLeft(), r.topLeft(), QPointF(r.left(), r.top() + 10));
    path.lineTo(r.left(), r.bottom() - 10);
    path.cubicTo(r.bottomLeft(), r.bottomLeft(), QPointF(r.left() + 10, r.bottom()));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

// model_ is always the ResultsModel made in the constructor, so the cast holds.
void QVTableViewSearch::reloadData() { static_cast<ResultsModel*>(model_)->reset(); }

void QVTableViewSearch::reloadRow(int row)
{
    // Rows outside the current count are ignored.
    if (row >= 0 && row < model_->rowCount())
        static_cast<ResultsModel*>(model_)->rowChanged(row);
}

int QVTableViewSearch::selectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single-row selection leaves at most one selected row; none gives -1.
    return rows.isEmpty() ? -1 : rows.front().row();
}

void QVTableViewSearch::selectRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    // Selects both columns of the row and makes it current, which fires selectionChanged and so
    // the callback.
    selectionModel()->setCurrentIndex(model_->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Clearing fires selectionChanged, so the callback gets -1.
void QVTableViewSearch::clearSelectedRow() { selectionModel()->clearSelection(); }

void QVTableViewSearch::mousePressEvent(QMouseEvent* event)
{
    // Read before the base handler, which changes the selection.
    const int before = selectedRow();
    QTableView::mousePressEvent(event);
    const int row = indexAt(event->position().toPoint()).row();
    // Only a press on the row that was selected before and is still selected after reports a
    // reselection; a press on another row is reported by selectionChanged alone.
    if (row >= 0 && row == before && selectedRow() == row && reselected_)
        reselected_(row);
}

}  // namespace qv::search
