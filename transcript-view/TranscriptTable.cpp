/*
 * Feeds the transcript table. Each speaker range takes two rows, an even one for its speaker
 * header and the odd one after it for its words, so row r belongs to range r / 2. Words-row
 * heights come from building the range's text and laying it out in an off-screen view; they are
 * rounded to whole lines and cached in ad_.rowHeights by range uuid. Reloads drop cached heights
 * and run as tasks queued on the main dispatcher, so repeated requests in one turn cost one
 * reload. Mouse hooks on each words view set the current word or a word selection. During an edit,
 * a press outside the editable window finishes the edit and is replayed when the row is rebuilt.
 */
#include "model/EditingTrace.h"
#include "transcript-view/TranscriptTable.h"

#include "model/EditingServices.h"
#include "model/ModelServices.h"
#include "model/SearchServices.h"
#include "model/SpeakerServices.h"
#include "platform/ui/ReadingDirection.h"
#include "speakers/SpeakerRangeHeaderView.h"
#include "speakers/SpeakersController.h"
#include "transcript-view/TranscriptRowText.h"
#include "transcript-view/WordHighlighter.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace qv::transcript {

namespace {

// End time of a range with nothing after it when no speaker service is present.
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

}  // namespace

TranscriptTable::TranscriptTable(AppDelegate& ad, Dispatcher& main, TranscriptPlayer& player)
    : ad_(ad), main_(main), player_(player), table_(std::make_unique<ViewTable>()), measure_(std::make_unique<TextView>())
{
    // Non-positive sizes get defaults of 14 and 12 before line heights are derived from them.
    if (ad_.textSizeDisplay <= 0)
        ad_.textSizeDisplay = 14;
    if (ad_.textSizeExport <= 0)
        ad_.textSizeExport = 12;
    updateTextSizeDisplay();
    updateTextSizeExport();
    table_->setDataSource(this);
    table_->setFloatsGroupRows(true);
    // While the media plays the transcript follows the playhead; the wheel would fight it.
    table_->setWheelScrollAllowed([this] { return player_.rate() == 0; });
    // A click beside the words (the row's margins, below the last row) is outside the word being
    // typed as much as a click on another word: it ends the edit, which is stored. Left open, the
    // word would look finished while nothing of it reaches the service.
    table_->setBackgroundPressed([this] {
        if (ad_.isEditing && ad_.editingServices)
            ad_.editingServices->finishEditingIfNecessary();
    });
}

TranscriptTable::~TranscriptTable()
{
    *alive_ = false;
    // Detached first, so the table keeps no pointer to this object once it is gone.
    table_->setDataSource(nullptr);
    // The row views go with the table: no range or state may keep pointing at one.
    for (const auto& range : ad_.speakerRanges)
        range->textView = nullptr;
    ad_.currentTextView = nullptr;
}

std::shared_ptr<QVSpeakerRange> TranscriptTable::rangeAt(std::int64_t index) const
{
    // Negative indices give null.
    return index < 0 ? nullptr : ad_.speakerRanges.at(static_cast<std::size_t>(index));
}

double TranscriptTable::rowHeightToGrid(double height) const
{
    // Rounds to the nearest whole number of lines: with lines of 20, 47 becomes 40 and 51 becomes
    // 60. A line height of 0 or less leaves the height as it is.
    const double line = ad_.lineHeightDisplay;
    if (line <= 0)
        return height;
    const float lines = static_cast<float>(height / line);
    return std::round(lines) * line;
}

std::int64_t TranscriptTable::endTimeOfSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range) const
{
    if (ad_.speakerServices)
        return ad_.speakerServices->getEndTimeForSpeakerRange(range, ad_.speakerRanges);
    // Without the speaker service the end is the next range's start, or kNoEnd when no next range
    // is found.
    const auto index = ad_.speakerRanges.indexOf(range);
    const auto next = index ? ad_.speakerRanges.at(*index + 1) : nullptr;
    return next ? next->start : kNoEnd;
}

void TranscriptTable::willReloadData()
{
    // A few rows to measure find their words by a search each; grouping all words pays off only
    // when many rows are measured (opening, a new text size).
    constexpr std::size_t kGroupingPaysFrom = 64;
    // Counts rows with no cached height, stopping at 64, since the count only has to reach the
    // threshold.
    std::size_t unmeasured = 0;
    for (const auto& range : ad_.speakerRanges) {
        if (!ad_.rowHeights.contains(range->uuid) && ++unmeasured >= kGroupingPaysFrom)
            break;
    }
    if (unmeasured < kGroupingPaysFrom)
        return;
    std::vector<std::int64_t> starts;
    for (const auto& range : ad_.speakerRanges)
        starts.push_back(range->start);
    // The binary search below needs ascending starts; unsorted ranges keep the per-row search.
    if (!std::is_sorted(starts.begin(), starts.end()))
        return;
    wordsByRange_.emplace(starts.size());
    // Each word goes to the last range starting at or before it: with starts {0, 5000, 9000}, a
    // word at 5000 lands in range 1 and one at 4999 in range 0. Words before the first range are
    // left out of the grouping.
    for (const auto& word : ad_.words) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), word->start);
        if (after != starts.begin())
            (*wordsByRange_)[static_cast<std::size_t>(after - starts.begin() - 1)].push_back(word);
    }
}

double TranscriptTable::createAttributedStringForSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range)
{
    const std::vector<std::shared_ptr<QVWord>>* candidates = nullptr;
    // The grouping is used only if it was built and covers this range's index; otherwise
    // buildRowText searches on its own.
    if (wordsByRange_) {
        if (const auto index = ad_.speakerRanges.indexOf(range); index && *index < wordsByRange_->size())
            candidates = &(*wordsByRange_)[*index];
    }
    std::optional<QVAttributedText> text = buildRowText(ad_, range, endTimeOfSpeakerRange(range), candidates);
    // A range without text is one line high.
    if (!text)
        return ad_.lineHeightDisplay;
    range->text = std::make_shared<QVAttributedText>(std::move(*text));
    measure_->setTextDirection(languageDirection());
    measure_->model().setString(range->text->string);
    // Measured in the off-screen view at kMeasureWidth, laid out in the direction of the file's
    // language.
    return measure_->usedHeight(kMeasureWidth);
}

Qt::LayoutDirection TranscriptTable::languageDirection() const
{
    return directionOfLanguage(ad_.currentFile ? ad_.currentFile->language : QString());
}

void TranscriptTable::scrollToGrid()
{
    const double y = rowHeightToGrid(table_->visibleRect().y());
    currentScrollAnimation = QVScrollAnimation::animatedScrollToPoint(QPointF(0, y), table_.get(), main_);
}

qsizetype TranscriptTable::numberOfRows()
{
    // Two rows per range: even for the speaker header, odd for the words.
    return static_cast<qsizetype>(2 * ad_.speakerRanges.size());
}

double TranscriptTable::heightOfRow(qsizetype row)
{
    // Header rows are one line high.
    if (row % 2 == 0)
        return ad_.lineHeightDisplay;
    const std::int64_t index = row / 2;
    const auto range = rangeAt(index);
    if (!range)
        return ad_.lineHeightDisplay;
    // A cached height is looked up by range uuid. On a miss the text is built, measured and
    // cached, which also leaves range->text in place for viewForRow.
    if (!ad_.rowHeights.isEmpty() && !range->uuid.isNull() && ad_.rowHeights.contains(range->uuid))
        return ad_.rowHeights.value(range->uuid);
    const double height = wordsRowHeight(index, createAttributedStringForSpeakerRange(range));
    ad_.rowHeights.insert(range->uuid, static_cast<float>(height));
    return height;
}

double TranscriptTable::wordsRowHeight(std::int64_t index, double textHeight) const
{
    double height = rowHeightToGrid(textHeight);
    // The last range gets an extra line below its words: with 3 ranges, index 2 does.
    if (static_cast<std::int64_t>(ad_.speakerRanges.size()) == index + 1)
        height += ad_.lineHeightDisplay;
    return height;
}

TranscriptWordsCell* TranscriptTable::makeWordsCell()
{
    // A reused cell keeps the hooks installed when it was created. They find the row through
    // rowForView at event time, so they follow the cell's current row.
    auto* cell = static_cast<TranscriptWordsCell*>(table_->dequeueReusableView(kWordView));
    if (cell)
        return cell;
    cell = new TranscriptWordsCell(ad_, main_);
    table_->setIdentifier(cell, kWordView);
    QVTextView* view = cell->textView();
    view->setBackgroundShaper([this, view](const std::vector<QRectF>& rects, const QColor& color) {
        // At least one line, from the used height divided by the line height; favourite-coloured
        // backgrounds are reshaped separately.
        const int lines = std::max(1, static_cast<int>(std::lround(view->usedHeight() / ad_.lineHeightDisplay)));
        return reshapeHighlightRects(rects, color == favoriteBackgroundColor(), ad_.lineHeightDisplay,
                                     view->height() - 30, lines);
    });
    auto rangeIndex = [this, view] { return table_->rowForView(view) / 2; };
    view->setMouseDownHook([this, view, rangeIndex](const QPointF& point) {
        // The extension direction restarts with each press.
        ad_.selectionExtensionDirection = 0;
        const std::int64_t index = rangeIndex();
        // During an edit, a press inside the editable window is left to the text view. A press
        // outside it stores the range and point and finishes the edit; viewForRow replays the
        // press once that row is rebuilt.
        if (!ad_.isEditing) {
            mouseDownOnTextViewAtPoint(point, index);
        } else if (pointIsExternal(point, index)) {
            ad_.mouseDownPendingSpeakerRangeIndex = index;
            ad_.mouseDownPendingPoint = point;
            if (ad_.editingServices)
                ad_.editingServices->finishEditingIfNecessary();
        }
        (void)view;
    });
    view->setMouseDraggedHook([this, rangeIndex](const QPointF& point) { mouseDraggedOnTextViewAtPoint(point, rangeIndex()); });
    view->setMouseMovedHook([this, view, rangeIndex](const QPointF& point) {
        const bool external = ad_.isEditing && pointIsExternal(point, rangeIndex());
        // I-beam only over the editable window of the row being edited.
        view->setCursor(ad_.isEditing && !external ? Qt::IBeamCursor : Qt::ArrowCursor);
    });
    return cell;
}

void TranscriptTable::fillWordsCell(TranscriptWordsCell* cell, std::int64_t row,
                                    const std::shared_ptr<QVSpeakerRange>& range)
{
    cell->setSpeakerRange(range);
    cell->applyTextSize(ad_);
    QVTextView* view = cell->textView();
    view->setTextDirection(languageDirection());
    TextViewModel& model = view->model();
    // A reused cell may carry state from another range, so attributes, highlight and layout are
    // reset before the new text is shown.
    model.setTypingAttributes({});
    model.setString(range->text->string);
    // Background runs go in before foreground runs.
    for (const auto& run : range->text->backgrounds)
        model.setBackground(run.range, run.color);
    for (const auto& run : range->text->foregrounds)
        model.setForeground(run.range, run.color);
    model.setEditable(false);
    model.setSelectable(false);
    view->setHighlightedRange({0, 0});
    view->invalidateLayout();
    // Other code reaches the row view through the range; prepareForReuse clears this link.
    range->textView = view;
    // Only the first range's words row, row 1, can show the marker before the first word.
    cell->preFirstWordIndicator()->setVisible(row == 1 && ad_.isBeforeFirstWord);
}

QWidget* TranscriptTable::viewForRow(qsizetype row)
{
    const std::int64_t index = row / 2;
    const auto range = rangeAt(index);
    if (!range)
        return nullptr;
    if (row % 2 == 0) {
        // Without a speakers controller the header row has no view.
        if (!speakers_)
            return nullptr;
        auto* cell = static_cast<speakers::SpeakerRangeHeaderView*>(table_->dequeueReusableView(kSpeakerView));
        if (!cell) {
            cell = new speakers::SpeakerRangeHeaderView(*speakers_);
            table_->setIdentifier(cell, kSpeakerView);
        }
        cell->setSpeakerRange(range);
        speakers_->headerRows().buildSpeakerRangePopup(index, cell, range == ad_.pendingNewSpeakerRange);
        return cell;
    }
    // Words rows show only text built earlier, by heightOfRow on a cache miss; empty or missing
    // text gives no view.
    if (!range->text || range->text->string.isEmpty())
        return nullptr;
    TranscriptWordsCell* cell = makeWordsCell();
    fillWordsCell(cell, row, range);

    std::weak_ptr<bool> alive = alive_;
    // The replay is queued so the cell is in place first; the stored point and index are cleared
    // after one replay.
    if (ad_.mouseDownPendingSpeakerRangeIndex == index) {
        main_.async([this, alive, index] {
            if (alive.expired() || !ad_.mouseDownPendingPoint)
                return;
            mouseDownOnTextViewAtPoint(*ad_.mouseDownPendingPoint, index);
            ad_.mouseDownPendingPoint.reset();
            ad_.mouseDownPendingSpeakerRangeIndex = -1;
        });
    } else if (!ad_.isEditing && highlighter_) {
        // Settled means mode 2, the load transition done and rows preloaded to the last media
        // time; a settled view does not centre the word.
        const bool settled = ad_.currentMode == 2 && !ad_.loadFileDoTransitionInProgress && ad_.hasPreloadedRowsToLastMediaTime;
        const std::int64_t now = player_.currentMilliseconds();
        // Only the row under the playhead re-highlights, at the time the queued task runs.
        if (range->start <= now && now < endTimeOfSpeakerRange(range)) {
            const bool autoScroll = ad_.loadFileDoTransitionInProgress || ad_.currentMode != 2;
            main_.async([this, alive, settled, autoScroll] {
                if (!alive.expired() && highlighter_)
                    highlighter_->highlightWordAtTime(player_.currentMilliseconds(), true, !settled, autoScroll);
            });
        }
    }
    return cell;
}

void TranscriptTable::prepareForReuse(QWidget* view)
{
    // Header views reset themselves.
    if (auto* header = dynamic_cast<speakers::SpeakerRangeHeaderView*>(view)) {
        header->prepareForReuse();
        return;
    }
    auto* cell = dynamic_cast<TranscriptWordsCell*>(view);
    if (!cell)
        return;
    qv::appendToEditingTrace(ad_.debugCharacterEditing,
                             QString::asprintf("\nprepareForReuse called for speakerRange %p\n",
                                               static_cast<const void*>(cell->speakerRange().get())));
    if (const auto& range = cell->speakerRange()) {
        // A recycled view that is the current text view is made read-only and dropped, so editing
        // does not continue in a view about to show another range.
        if (ad_.currentTextView == range->textView && ad_.currentTextView) {
            ad_.currentTextView->model().setSelectable(false);
            ad_.currentTextView->model().setEditable(false);
            dropCurrentTextView(QStringLiteral("prepareForReuse"));
        }
        range->textView = nullptr;
    }
    cell->setSpeakerRange(nullptr);
    cell->textView()->model().setSelectable(false);
    cell->textView()->model().setEditable(false);
    // Locks back at -1 remove the edit window from the recycled view.
    cell->textView()->setCharacterLocks(-1, -1);
    qv::appendToEditingTrace(ad_.debugCharacterEditing,
                             QStringLiteral("*****\nin prepareForReuse lower/upperCharacterLock was set to -1\n"));
}

TranscriptWordsCell* TranscriptTable::wordsCell(std::int64_t row, bool makeIfNecessary)
{
    // Words cells sit only on odd rows; makeIfNecessary lets the table create one.
    if (row < 0 || row % 2 == 0)
        return nullptr;
    return dynamic_cast<TranscriptWordsCell*>(table_->viewAtRow(row, makeIfNecessary));
}

speakers::SpeakerRangeHeaderCell* TranscriptTable::existingHeaderCell(std::int64_t row)
{
    // Header cells sit on even rows and are never created here.
    if (row < 0 || row % 2 != 0)
        return nullptr;
    return dynamic_cast<speakers::SpeakerRangeHeaderView*>(table_->viewAtRow(row, false));
}

void TranscriptTable::buildSpeakerMenu()
{
    if (ad_.searchServices)
        ad_.searchServices->buildSpeakerMenu();
}

void TranscriptTable::searchForString(const QString&)
{
    // The string argument is not passed on.
    if (ad_.searchServices)
        ad_.searchServices->searchForString();
}

void TranscriptTable::resetFocus()
{
    // While a word is edited the keys belong to its row: a task queued before the edit opened
    // (the end of a rename, say) must not take them to the table's key handler.
    if (ad_.isEditing && ad_.currentTextView)
        ad_.currentTextView->setFocus();
    else
        table_->setFocus();
}

bool TranscriptTable::isOptionKeyDown()
{
    // The modifiers of the event being handled (the click on the button), not a round trip to
    // the display server for those of this moment.
    return QApplication::keyboardModifiers() & Qt::AltModifier;
}

void TranscriptTable::preloadRowsToLastMediaTime()
{
    // Creates the views of every range starting at or before the last media time, in order,
    // stopping at the first range that starts later. With lastMediaTime 65000 and starts {0,
    // 30000, 70000}, rows 0 to 3 are built.
    const std::int64_t last = ad_.currentFile ? ad_.currentFile->lastMediaTime : 0;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(ad_.speakerRanges.size()); ++i) {
        const auto range = rangeAt(i);
        if (!range || last < range->start)
            break;
        table_->viewAtRow(2 * i, true);
        table_->viewAtRow(2 * i + 1, true);
    }
    // Set even when no row was built; the load transition is then attempted.
    ad_.hasPreloadedRowsToLastMediaTime = true;
    if (ad_.modelServices)
        ad_.modelServices->loadFileAttemptTransition();
}

void TranscriptTable::clearSelection()
{
    if (ad_.editingServices)
        ad_.editingServices->clearSelection();
}

std::optional<QString> TranscriptTable::speakerRangeUUIDFromRow(std::int64_t row) const
{
    if (row < 0)
        return std::nullopt;
    // Both rows of a range map to it: rows 4 and 5 give range 2.
    const auto range = rangeAt(row / 2);
    if (!range)
        return std::nullopt;
    return range->uuid;
}

void TranscriptTable::reloadRowForTableViewIndex(std::int64_t row)
{
    clearSelection();
    // The height is dropped at once so the coming reload measures the row again.
    if (const auto uuid = speakerRangeUUIDFromRow(row))
        ad_.rowHeights.remove(*uuid);
    // A row already queued is not queued twice in the same turn.
    if (!rowsQueued_.insert(row).second)
        return;
    std::weak_ptr<bool> alive = alive_;
    main_.async([this, alive, row] {
        // A full reload in between clears rowsQueued_, so erase finds nothing and this row is not
        // reloaded again.
        if (!alive.expired() && rowsQueued_.erase(row) > 0) {
            reloadQueuedRow(row);
            transcriptShown();
        }
    });
}

void TranscriptTable::dropCurrentTextView(const QString& method)
{
    ad_.currentTextView = nullptr;
    qv::appendToEditingTrace(ad_.debugCharacterEditing,
                             QStringLiteral("*****\nin %1 self.currentTextView assigned to nil\n").arg(method));
}

void TranscriptTable::reloadTranscriptTable(const QString& method)
{
    // Drops every cached height, whereas reloadTranscriptRows keeps them.
    ad_.rowHeights.clear();
    reloadTranscriptRows(method);
}

void TranscriptTable::reloadTranscriptRows(const QString& method)
{
    clearSelection();
    dropCurrentTextView(method);
    queueReload();
}

void TranscriptTable::queueReload()
{
    // One queued reload at a time.
    if (reloadQueued_)
        return;
    reloadQueued_ = true;
    std::weak_ptr<bool> alive = alive_;
    main_.async([this, alive] {
        // The flag is checked again because reloadQueuedRows may already have run directly.
        if (!alive.expired() && reloadQueued_)
            reloadQueuedRows();
    });
}

void TranscriptTable::reloadQueuedRows()
{
    // A full reload takes the place of any single rows queued beside it.
    if (reloadQueued_) {
        reloadQueued_ = false;
        // The whole reload measures again every row whose height was dropped.
        rowsQueued_.clear();
        table_->reloadData();
        transcriptShown();
        return;
    }
    // Queued rows are taken out before reloading and reloaded in ascending order, since std::set
    // keeps them sorted.
    const std::set<std::int64_t> rows = std::exchange(rowsQueued_, {});
    for (const std::int64_t row : rows)
        reloadQueuedRow(row);
    if (!rows.empty())
        transcriptShown();
}

void TranscriptTable::transcriptShown()
{
    // The rows show the transcript as it now is: so do the search results.
    if (ad_.searchServices)
        ad_.searchServices->transcriptChanged();
}

void TranscriptTable::reloadQueuedRow(std::int64_t row)
{
    // Rows queued earlier may no longer exist after the ranges changed.
    if (row / 2 >= static_cast<std::int64_t>(ad_.speakerRanges.size()) || row >= table_->numberOfRows())
        return;
    // The table is told the height changed before the row is rebuilt.
    table_->noteHeightOfRowChanged(row);
    table_->reloadRow(row);
}

void TranscriptTable::reloadRowForWordStartTime(std::int64_t milliseconds)
{
    std::int64_t k = -1;
    // Finds the first range starting after the time; the range before it holds the word, and its
    // words row is 2k - 1. With starts {0, 5000, 9000} and 6000 ms, k is 2 and row 3 reloads. No
    // later range, or a time before range 1, reloads the whole table.
    for (std::size_t i = 0; i < ad_.speakerRanges.size(); ++i) {
        if (ad_.speakerRanges.at(i)->start > milliseconds) {
            k = static_cast<std::int64_t>(i);
            break;
        }
    }
    if (k >= 1)
        reloadRowForTableViewIndex(2 * k - 1);
    else
        reloadTranscriptTable(QStringLiteral("reloadRowForWordStartTime:"));
}

void TranscriptTable::reloadRowsForWords(const QVOrderedSet<QVWord>& words)
{
    if (words.empty())
        return;
    clearSelection();
    std::vector<std::shared_ptr<QVSpeakerRange>> ranges;
    std::set<const QVSpeakerRange*> seen;
    // Each range is collected once, by pointer, in the order its words come.
    for (const auto& word : words) {
        if (word && word->speakerRange && seen.insert(word->speakerRange.get()).second)
            ranges.push_back(word->speakerRange);
    }
    std::vector<std::int64_t> rows;
    for (const auto& range : ranges) {
        const auto index = ad_.speakerRanges.indexOf(range);
        // A range not found in ad_.speakerRanges falls back to a full reload and queues no single
        // rows.
        if (!index) {
            reloadTranscriptTable(QStringLiteral("reloadRowsForWords:"));
            return;
        }
        rows.push_back(2 * static_cast<std::int64_t>(*index) + 1);
    }
    for (std::int64_t row : rows)
        reloadRowForTableViewIndex(row);
}

void TranscriptTable::updateRowHeightForTextView(QVTextView* textView)
{
    // The row is measured as the table measures it, from the text the view now lays out: the
    // text view keeps the size of its cell and does not grow with its text.
    const qsizetype row = table_->rowForView(textView);
    // Only a cached height is updated, and an unchanged one stops here. With no cached height the
    // table is just told, and heightOfRow measures on its next call.
    if (const auto uuid = speakerRangeUUIDFromRow(row); uuid && ad_.rowHeights.contains(*uuid)) {
        const double height = wordsRowHeight(row / 2, textView->usedHeight(kMeasureWidth));
        if (height == ad_.rowHeights.value(*uuid))
            return;
        ad_.rowHeights.insert(*uuid, height);
    }
    table_->noteHeightOfRowChanged(row);
}

void TranscriptTable::updateTextSizeDisplay()
{
    // The line height and the measuring view's look change at once; with a file open, clearing the
    // cache and reloading wait for the next turn.
    ad_.lineHeightDisplay = TranscriptWordsCell::lineHeightForTextSize(ad_.textSizeDisplay);
    TranscriptWordsCell::applyTextLook(*measure_, ad_);
    if (!ad_.currentFile)
        return;
    std::weak_ptr<bool> alive = alive_;
    main_.async([this, alive] {
        if (alive.expired())
            return;
        ad_.rowHeights.clear();
        dropCurrentTextView(QStringLiteral("updateTextSizeDisplay"));
        table_->reloadData();
    });
}

void TranscriptTable::updateTextSizeExport()
{
    // Export line height is the text size plus 11: size 12 gives 23.
    ad_.lineHeightExport = ad_.textSizeExport + 11;
}

std::int64_t TranscriptTable::indexOfWord(const std::shared_ptr<QVWord>& word) const
{
    const auto index = ad_.words.indexOf(word);
    // -1 when the word is not in the list.
    return index ? static_cast<std::int64_t>(*index) : -1;
}

std::shared_ptr<QVWord> TranscriptTable::wordFromPoint(const QPointF& point, std::int64_t speakerRangeIndex)
{
    const auto range = rangeAt(speakerRangeIndex);
    if (!range || !range->textView || range->textView->model().string().isEmpty())
        return nullptr;
    const QString& text = range->textView->model().string();
    qsizetype c = range->textView->characterIndexForPoint(point);
    if (c < 0 || c >= text.size())
        return nullptr;
    // A click on a blank counts for the character after it: in "hello world" a click on index 5 is
    // taken as 6.
    if (text.at(c) == QChar(' '))
        ++c;
    // Linear scan over all words; character ends are inclusive, so the first word of this range
    // covering c wins.
    for (const auto& word : ad_.words) {
        if (word->speakerRange == range && word->characterStart <= c && word->characterEnd >= c)
            return word;
    }
    return nullptr;
}

void TranscriptTable::refreshControls()
{
    if (ad_.editingServices)
        ad_.editingServices->refreshEditingOptions();
    if (ad_.speakerServices)
        ad_.speakerServices->refreshSpeakerRangeChangesAllowed();
}

void TranscriptTable::mouseDownOnTextViewAtPoint(const QPointF& point, std::int64_t speakerRangeIndex)
{
    ad_.selectionWordMouseDown = wordFromPoint(point, speakerRangeIndex);
    // A press away from any word clears the mouse-down word and changes nothing else.
    if (!ad_.selectionWordMouseDown)
        return;
    resetFocus();
    if (ad_.searchServices)
        ad_.searchServices->clearSelectedRow();
    // The mouse-down and mouse-up words start equal, so a press without a drag picks just that
    // word and clears any range.
    ad_.selectionWordMouseUp = ad_.selectionWordMouseDown;
    if (ad_.currentTextView && !ad_.currentTextView->model().string().isEmpty())
        ad_.currentTextView->removeHighlight();
    ad_.currentWord = ad_.selectionWordMouseDown;
    ad_.currentWordIndex = indexOfWord(ad_.currentWord);
    if (highlighter_)
        highlighter_->highlightFromWord(ad_.selectionWordMouseDown, ad_.selectionWordMouseDown, false);
    ad_.selectionWordStart = nullptr;
    ad_.selectionWordEnd = nullptr;
    refreshControls();
}

void TranscriptTable::mouseDraggedOnTextViewAtPoint(const QPointF& point, std::int64_t speakerRangeIndex)
{
    // Dragging pauses playback.
    if (player_.rate() != 0)
        player_.pause();
    ad_.selectionWordMouseUp = wordFromPoint(point, speakerRangeIndex);
    if (!ad_.selectionWordMouseUp)
        return;
    const auto down = ad_.selectionWordMouseDown;
    const auto up = ad_.selectionWordMouseUp;
    if (!down)
        return;
    // Back on the pressed word acts as a single press; otherwise the two words are ordered by
    // start time into selection start and end.
    if (down == up) {
        ad_.currentWord = down;
        ad_.currentWordIndex = indexOfWord(down);
        if (highlighter_)
            highlighter_->highlightFromWord(down, down, false);
        ad_.selectionWordStart = nullptr;
        ad_.selectionWordEnd = nullptr;
    } else {
        const bool downFirst = down->start < up->start;
        ad_.selectionWordStart = downFirst ? down : up;
        ad_.selectionWordEnd = downFirst ? up : down;
        if (highlighter_)
            highlighter_->highlightFromWord(ad_.selectionWordStart, ad_.selectionWordEnd, false);
    }
    refreshControls();
}

bool TranscriptTable::pointIsExternal(const QPointF& point, std::int64_t speakerRangeIndex)
{
    const auto range = rangeAt(speakerRangeIndex);
    if (!range || !range->textView || range->textView->model().string().isEmpty())
        return false;
    QVTextView* view = range->textView;
    // While editing, any other row's view is outside.
    if (ad_.isEditing && view != ad_.currentTextView)
        return true;
    const qsizetype lower = view->lowerCharacterLock();
    const qsizetype upper = view->upperCharacterLock();
    // No locks means no window, so nothing is outside.
    if (lower < 0 || upper < 0)
        return false;
    const qsizetype c = view->characterIndexForPoint(point);
    // With length 50, lower 10 and upper 15, indices 10 to 34 are inside and 35 is outside.
    return c >= view->model().length() - upper || c < lower;
}

}  // namespace qv::transcript
