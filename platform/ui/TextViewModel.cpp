/*
 * Holds the text, its attribute runs, the temporary foreground runs and the selection, with a
 * revision counter bumped by changes that views draw. Every edit of the characters goes through
 * storageReplace. It splices the runs, moves the temporary colours and the selection, records a
 * TextChange for the view, and notes the edited range for the willProcessEditing hook. That hook
 * is deferred between beginEditing and endEditing. insertText is the user's path: it checks
 * editability and the shouldChangeText hook, then places the caret after what was inserted.
 * Selection changes pass through the willChangeSelection hook and are reported through
 * didChangeSelection.
 */
#include "platform/ui/TextViewModel.h"

#include <algorithm>
#include <utility>

namespace qv {

void TextViewModel::setCharacterLocks(qsizetype lower, qsizetype upper)
{
    // Any negative bound is stored as -1.
    lowerLock_ = lower < 0 ? -1 : lower;
    upperLock_ = upper < 0 ? -1 : upper;
}

TextRange TextViewModel::editWindow() const
{
    if (!hasEditWindow())
        return {};
    // The window runs from the lower lock to upperLock_ characters before the end, and never ends
    // before it starts. With length 100, lower 10 and upper 20 it is {10, 70}; with length 25 it
    // is {10, 0}.
    const qsizetype end = std::max(lowerLock_, length() - upperLock_);
    return {lowerLock_, end - lowerLock_};
}

bool TextViewModel::rangeInText(TextRange range) const
{
    return range.location >= 0 && range.length >= 0 && range.location + range.length <= length();
}

void TextViewModel::setString(const QString& text)
{
    // recordChange runs before text_ is replaced because it copies the removed characters out of
    // text_. The new text gets a single run in the typing attributes and the caret at its end.
    ++revision_;
    recordChange({0, length()}, text.size());
    text_ = text;
    runs_.clear();
    if (!text.isEmpty())
        runs_.push_back({{0, text.size()}, typingAttributes_});
    temporaryForeground_.clear();
    selection_ = {length(), 0};
    noteEdit({0, length()}, 0);
}

void TextViewModel::storageReplace(TextRange range, const QString& replacement, const TextAttributes& attributes)
{
    ++revision_;
    // The change is recorded first, while text_ still holds the characters being removed.
    recordChange(range, replacement.size());
    spliceRuns(range, replacement.size(), attributes);
    text_.replace(range.location, range.length, replacement);

    // The new characters have no temporary colour, and those after them keep theirs.
    const qsizetype delta = replacement.size() - range.length;
    const qsizetype changeEnd = range.location + range.length;
    // Example: replacing {5, 3} with one character gives a delta of -2. A colour run at 10 moves
    // to 8, and colour inside 5 to 8 is dropped.
    clearTemporaryForeground(range.location, changeEnd);
    for (ColorRun& run : temporaryForeground_) {
        if (run.range.location >= changeEnd)
            run.range.location += delta;
    }

    // The selection keeps its place relative to the text around the change.
    if (selection_.location >= changeEnd)
        selection_.location += delta;
    else if (selection_.location + selection_.length > range.location)
        selection_ = {std::min(selection_.location, range.location + replacement.size()), 0};
    // Example of the selection rule above: a selection of {4, 6} with {6, 2} replaced by "xyz"
    // overlaps the change and collapses to {4, 0}. A selection ending at or before the change
    // stays put. The clamps keep the result inside the new text.
    selection_.location = std::clamp<qsizetype>(selection_.location, 0, length());
    selection_.length = std::clamp<qsizetype>(selection_.length, 0, length() - selection_.location);
    // The hook is given the new characters' range and the change in length.
    noteEdit({range.location, replacement.size()}, delta);
}

void TextViewModel::replaceCharacters(TextRange range, const QString& replacement)
{
    // A range outside the text is ignored without any effect.
    if (!rangeInText(range))
        return;
    // A copy: the runs it comes from change with the edit.
    TextAttributes attributes = typingAttributes_;
    // The new characters take the attributes of the first replaced character. An insertion takes
    // those of the character before it, and an insertion at 0 takes the first run's. An empty text
    // takes the typing attributes.
    if (range.length > 0)
        attributes = attributesAt(range.location);
    else if (range.location > 0)
        attributes = attributesAt(range.location - 1);
    else if (!runs_.empty())
        attributes = runs_.front().attributes;
    storageReplace(range, replacement, attributes);
}

void TextViewModel::recordChange(TextRange range, qsizetype inserted)
{
    // Once recording has been given up, it stays off until takeTextChange puts an empty change
    // back.
    if (!change_)
        return;
    TextChange& change = *change_;
    // Nothing removed and nothing inserted marks an empty record, so this edit is taken as it
    // stands.
    if (change.removed.isEmpty() && change.inserted == 0) {
        change = {range.location, inserted, text_.mid(range.location, range.length)};
        return;
    }
    // One replacement covering both: the text between them, unchanged before, is replaced too.
    const qsizetype start = std::min(change.location, range.location);
    const qsizetype changedEnd = change.location + change.inserted;
    const qsizetype end = std::max(changedEnd, range.location + range.length);
    // Edits far apart, where no view looked between them, are not worth copying the text between.
    constexpr qsizetype kMostCopied = 16384;
    // Only the text that would be copied counts against the limit, in UTF-16 units. Past it, the
    // view lays out the whole text instead.
    if ((change.location - start) + change.removed.size() + (end - changedEnd) > kMostCopied) {
        change_.reset();
        return;
    }
    change.removed = text_.mid(start, change.location - start) + change.removed + text_.mid(changedEnd, end - changedEnd);
    change.location = start;
    change.inserted = end - start + inserted - range.length;
}

std::optional<TextChange> TextViewModel::takeTextChange()
{
    // The recorded change is handed over and an empty one starts in its place. nullopt means
    // recording was given up.
    return std::exchange(change_, TextChange{});
}

void TextViewModel::noteEdit(TextRange editedRange, qsizetype changeInLength)
{
    // Edits the processing hook makes itself, through deleteCharactersWhileProcessing, are not
    // noted, so they never re-enter the hook.
    if (processing_)
        return;
    if (pendingEdited_) {
        // Merge with the earlier edits of the batch, whose end moved with this change.
        qsizetype pendingEnd = pendingEdited_->location + pendingEdited_->length;
        // Example: pending {5, 3}, then 2 characters inserted at 0. The edit starts before the
        // pending end, so that end moves from 8 to 10 and the merge is {0, 10}.
        if (editedRange.location <= pendingEnd)
            pendingEnd += changeInLength;
        const qsizetype start = std::min(pendingEdited_->location, editedRange.location);
        const qsizetype end = std::max(pendingEnd, editedRange.location + editedRange.length);
        pendingEdited_ = TextRange{start, std::max<qsizetype>(end - start, 0)};
    } else {
        pendingEdited_ = editedRange;
    }
    pendingChangeInLength_ += changeInLength;
    // Outside a batch the hook runs at once.
    if (batchLevel_ == 0)
        processEditing();
}

void TextViewModel::processEditing()
{
    if (!pendingEdited_)
        return;
    const TextRange edited = *pendingEdited_;
    const qsizetype change = pendingChangeInLength_;
    // The pending range is cleared even when no hook is set, so it does not leak into the next
    // batch.
    pendingEdited_.reset();
    pendingChangeInLength_ = 0;
    if (!willProcessEditing_)
        return;
    // While this flag is set, deleteCharactersWhileProcessing is allowed and noteEdit ignores
    // edits.
    processing_ = true;
    willProcessEditing_(edited, change);
    processing_ = false;
}

void TextViewModel::beginEditing()
{
    ++batchLevel_;
}

void TextViewModel::endEditing()
{
    // An endEditing without a matching beginEditing is ignored.
    if (batchLevel_ == 0)
        return;
    if (--batchLevel_ == 0)
        processEditing();
}

void TextViewModel::deleteCharactersWhileProcessing(TextRange range)
{
    // Works only from inside the processing hook, and skips the editable check and the
    // shouldChangeText hook.
    if (!processing_ || !rangeInText(range))
        return;
    storageReplace(range, QString(), {});
}

bool TextViewModel::insertText(const QString& replacement, TextRange range)
{
    // A negative location means "replace the selection".
    if (range.location < 0)
        range = selection_;
    if (!editable_ || !rangeInText(range))
        return false;
    if (shouldChangeText_ && !shouldChangeText_(range, replacement))
        return false;
    // The hook may have changed the text; the range must still lie inside it.
    if (!rangeInText(range))
        return false;
    const qsizetype lengthBefore = length();
    storageReplace(range, replacement, typingAttributes_);
    // The processing hook may have removed characters: the caret goes after what remains.
    const qsizetype inserted = replacement.size() + (length() - lengthBefore - (replacement.size() - range.length));
    setSelectedRange({std::clamp<qsizetype>(range.location + inserted, 0, length()), 0});
    return true;
}

template <class Change>
void TextViewModel::changeAttributes(TextRange range, Change change)
{
    if (!rangeInText(range))
        return;
    // Both ends are split, so runs first to last hold exactly the range. Joining starts one run
    // earlier so that equal neighbours on either side merge. Example: [{0, 10}] and range {3, 4}
    // become [{0, 3}, {3, 4}, {7, 3}], and only the middle run is changed.
    ++revision_;
    if (range.length == 0)
        return;
    const std::size_t first = splitRunAt(range.location);
    const std::size_t last = splitRunAt(range.location + range.length);
    for (std::size_t i = first; i < last; ++i)
        change(runs_[i].attributes);
    joinRuns(first > 0 ? first - 1 : 0, last);
}

void TextViewModel::setForeground(TextRange range, const std::optional<QColor>& color)
{
    changeAttributes(range, [&](TextAttributes& a) { a.foreground = color; });
}

void TextViewModel::setBackground(TextRange range, const std::optional<QColor>& color)
{
    changeAttributes(range, [&](TextAttributes& a) { a.background = color; });
}

void TextViewModel::setFont(TextRange range, const std::optional<QFont>& font)
{
    changeAttributes(range, [&](TextAttributes& a) { a.font = font; });
}

TextAttributes TextViewModel::attributesAt(qsizetype index) const
{
    if (index < 0 || index >= length())
        return {};
    // The run before the first one starting past `index` holds it, since the runs start at 0 with
    // no gaps.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](qsizetype at, const AttributeRun& run) { return at < run.range.location; });
    return (after - 1)->attributes;
}

std::size_t TextViewModel::splitRunAt(qsizetype at)
{
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), at,
                                        [](qsizetype position, const AttributeRun& run) { return position < run.range.location; });
    // Answers the index of the run that now starts at `at`. It answers the run count when `at`
    // lies at or past the last run's end, and 0 when there are no runs.
    std::size_t index = std::size_t(after - runs_.begin());
    if (index == 0)
        return 0;
    AttributeRun& run = runs_[index - 1];
    const qsizetype end = run.range.location + run.range.length;
    if (at == run.range.location)
        return index - 1;
    if (at >= end)
        return index;
    AttributeRun tail{{at, end - at}, run.attributes};
    run.range.length = at - run.range.location;
    runs_.insert(runs_.begin() + std::ptrdiff_t(index), std::move(tail));
    return index;
}

void TextViewModel::joinRuns(std::size_t from, std::size_t to)
{
    std::size_t at = from;
    // `to` drops by one with each merge because the later runs shift down.
    while (at + 1 < runs_.size() && at < to) {
        if (runs_[at].attributes == runs_[at + 1].attributes) {
            runs_[at].range.length += runs_[at + 1].range.length;
            runs_.erase(runs_.begin() + std::ptrdiff_t(at) + 1);
            --to;
        } else {
            ++at;
        }
    }
}

void TextViewModel::spliceRuns(TextRange range, qsizetype inserted, const TextAttributes& attributes)
{
    std::vector<AttributeRun>& runs = runs_;
    const qsizetype from = range.location;
    const qsizetype to = range.location + range.length;
    const qsizetype delta = inserted - range.length;
    // Answers the index of the first run ending after `at`.
    auto endsAfter = [&runs](qsizetype at) {
        return std::upper_bound(runs.begin(), runs.end(), at, [](qsizetype position, const AttributeRun& run) {
                   return position < run.range.location + run.range.length;
               }) - runs.begin();
    };
    // Runs [first, last) meet the replaced characters or hold the place where new ones go; what
    // of them lies outside the replaced characters stays, around the new characters' run.
    const std::ptrdiff_t first = endsAfter(from);
    std::ptrdiff_t last = endsAfter(to);
    std::vector<AttributeRun> pieces;
    if (first < std::ssize(runs) && runs[std::size_t(first)].range.location < from) {
        const AttributeRun& head = runs[std::size_t(first)];
        pieces.push_back({{head.range.location, from - head.range.location}, head.attributes});
    }
    if (inserted > 0)
        pieces.push_back({{from, inserted}, attributes});
    // Example: [{0, 5} A, {5, 5} B] with {3, 4} replaced by 2 characters C gives head {0, 3} A,
    // new {3, 2} C and tail {5, 3} B. The total is 8, which equals 10 - 4 + 2.
    if (last < std::ssize(runs) && runs[std::size_t(last)].range.location < to) {
        const AttributeRun& tail = runs[std::size_t(last)];
        pieces.push_back({{from + inserted, tail.range.location + tail.range.length - to}, tail.attributes});
        ++last;
    }
    for (auto run = runs.begin() + last; run != runs.end(); ++run)
        run->range.location += delta;
    runs.erase(runs.begin() + first, runs.begin() + last);
    runs.insert(runs.begin() + first, pieces.begin(), pieces.end());
    // Neighbours of equal attributes are one run.
    joinRuns(first > 0 ? std::size_t(first - 1) : 0, std::size_t(first) + pieces.size());
}

void TextViewModel::clearTemporaryForeground(qsizetype from, qsizetype to)
{
    std::vector<ColorRun> kept;
    // One extra slot is reserved, since a run that straddles the cleared span splits in two.
    kept.reserve(temporaryForeground_.size() + 1);
    for (const ColorRun& run : temporaryForeground_) {
        const qsizetype start = run.range.location;
        const qsizetype end = start + run.range.length;
        // Parts of a run outside the span are kept, on one side or both.
        if (end <= from || start >= to) {
            kept.push_back(run);
            continue;
        }
        if (start < from)
            kept.push_back({{start, from - start}, run.color});
        if (end > to)
            kept.push_back({{to, end - to}, run.color});
    }
    temporaryForeground_ = std::move(kept);
}

void TextViewModel::setTemporaryForeground(TextRange range, const QColor& color)
{
    if (!rangeInText(range))
        return;
    ++revision_;
    clearTemporaryForeground(range.location, range.location + range.length);
    if (range.length == 0)
        return;
    // After the clear no run overlaps the new one, so inserting by start position keeps the list
    // sorted.
    const auto after = std::upper_bound(temporaryForeground_.begin(), temporaryForeground_.end(), range.location,
                                        [](qsizetype at, const ColorRun& run) { return at < run.range.location; });
    auto run = temporaryForeground_.insert(after, {range, color});
    // A run of the same colour that it touches becomes one with it, as the colour is drawn.
    auto touches = [](const ColorRun& first, const ColorRun& second) {
        return first.color == second.color && first.range.location + first.range.length == second.range.location;
    };
    // Runs merge only when their colours are equal and one ends exactly where the other starts;
    // the next neighbour is checked first, then the previous one.
    if (run + 1 != temporaryForeground_.end() && touches(*run, *(run + 1))) {
        run->range.length += (run + 1)->range.length;
        temporaryForeground_.erase(run + 1);
    }
    if (run != temporaryForeground_.begin() && touches(*(run - 1), *run)) {
        (run - 1)->range.length += run->range.length;
        temporaryForeground_.erase(run);
    }
}

void TextViewModel::removeTemporaryForeground(TextRange range)
{
    if (!rangeInText(range))
        return;
    ++revision_;
    clearTemporaryForeground(range.location, range.location + range.length);
}

std::optional<QColor> TextViewModel::temporaryForegroundAt(qsizetype index) const
{
    if (index < 0 || index >= length())
        return std::nullopt;
    const auto after = std::upper_bound(temporaryForeground_.begin(), temporaryForeground_.end(), index,
                                        [](qsizetype at, const ColorRun& run) { return at < run.range.location; });
    // No run starts at or before `index`.
    if (after == temporaryForeground_.begin())
        return std::nullopt;
    const ColorRun& run = *(after - 1);
    if (index >= run.range.location + run.range.length)
        return std::nullopt;
    return run.color;
}

void TextViewModel::setSelectedRange(TextRange proposed)
{
    // The hook sees the old and the proposed selection and may answer another. The answer is
    // clamped: in a 10-character text {8, 5} becomes {8, 2}. An unchanged result bumps no revision
    // and calls no hook.
    TextRange chosen = willChangeSelection_ ? willChangeSelection_(selection_, proposed) : proposed;
    chosen.location = std::clamp<qsizetype>(chosen.location, 0, length());
    chosen.length = std::clamp<qsizetype>(chosen.length, 0, length() - chosen.location);
    if (chosen == selection_)
        return;
    ++revision_;
    selection_ = chosen;
    if (didChangeSelection_)
        didChangeSelection_();
}

void TextViewModel::selectAll()
{
    // A view with an edit window selects only that window.
    setSelectedRange(hasEditWindow() ? editWindow() : TextRange{0, length()});
}

}  // namespace qv
