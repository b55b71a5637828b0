/*
 * Reassigns speakers to speaker ranges and keeps each speaker's rangeCount, the stored records and
 * the undo stack in step. changeSpeakerRange defers the requested kind of change to the main
 * queue. It then hands the change to changeSpeaker, addNewSpeakerForRange or the pending-add
 * cancel. changeSpeaker and deleteNewSpeakerForRange end in consolidateSpeakerRangesWithAnimation,
 * which merges neighbouring ranges that share a speaker and returns the ranges it deleted. Each
 * undo closure calls changeSpeaker (or deleteNewSpeakerForRange) again with the former speaker,
 * those merged ranges and word copies from restoreWordsFromCopies, so undo and redo run the same
 * paths. The pending-add fields are read when a change runs and cleared once an add is finished
 * outside undo/redo.
 */
#include "speakers/SpeakerAssignment.h"

#include "model/AppDelegate.h"
#include "model/TimeUtilities.h"
#include "model/ViewServices.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/Uuid.h"
#include "platform/ui/Alert.h"
#include "speakers/SpeakerHost.h"
#include "speakers/SpeakerPalette.h"
#include "speakers/SpeakersController.h"

namespace qv::speakers {

void SpeakerAssignment::changeSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range,
                                           const std::shared_ptr<QVSpeaker>& speaker, int changeType, bool withDelay)
{
    // A null range does nothing, and so does a chosen-speaker change with no speaker; the other
    // change types never use speaker.
    if (!range || (changeType == kChangeChosenSpeaker && !speaker))
        return;
    // The work runs on the main queue, after a 0.05 delay when withDelay is set, so the pending
    // state is read when the closure runs, not when the request was made.
    c_.main().after(withDelay ? 0.05 : 0, [this, range, speaker, changeType] {
        AppDelegate& ad = c_.ad();
        // A pending add means this change finishes that add, passing the saved word copies,
        // instead of being a plain reassignment.
        const bool pending = ad.pendingNewSpeakerRange != nullptr;
        switch (changeType) {
        case kChangeNewSpeaker:
            addNewSpeakerForRange(range, pending, ad.pendingOriginalPreviousWord, ad.pendingOriginalCurrentWord);
            break;
        case kChangePreviousSpeaker:
            // While an add is pending, this choice cancels the add rather than giving the new
            // range the previous range's speaker.
            if (pending)
                c_.ranges().cancelAddNewSpeakerRange();
            else
                changeSpeakerToPreviousOnSpeakerRange(range);
            break;
        case kChangeNextSpeaker:
            // Next always reassigns; changeSpeakerToNextOnSpeakerRange passes the pending state
            // itself.
            changeSpeakerToNextOnSpeakerRange(range);
            break;
        case kChangeChosenSpeaker:
            // Choosing the speaker the range already has cancels any pending add instead.
            if (speaker != range->speaker) {
                changeSpeaker(speaker, range, {}, pending, ad.pendingOriginalPreviousWord, ad.pendingOriginalCurrentWord);
                if (const auto index = ad.speakerRanges.indexOf(range)) {
                    // Rows come in pairs per range with the header first, so range 3's header is
                    // row 6; the cell is redrawn only if it is in bounds and already built.
                    const auto row = static_cast<std::int64_t>(*index) * 2;
                    if (row < c_.host().numberOfTranscriptRows()) {
                        if (SpeakerRangeHeaderCell* cell = c_.host().existingHeaderCell(row))
                            cell->setNeedsDisplay();
                    }
                }
            } else {
                c_.ranges().cancelAddNewSpeakerRange();
            }
            break;
        default:
            break;
        }
    });
}

void SpeakerAssignment::changeSpeakerToPreviousOnSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range)
{
    AppDelegate& ad = c_.ad();
    const auto index = ad.speakerRanges.indexOf(range);
    // A range not in the list, or the first range (index 0), has no previous speaker to take, so
    // nothing changes.
    if (!index || *index < 1)
        return;
    changeSpeaker(ad.speakerRanges.at(*index - 1)->speaker, range, {}, ad.pendingNewSpeakerRange != nullptr,
                  ad.pendingOriginalPreviousWord, ad.pendingOriginalCurrentWord);
}

void SpeakerAssignment::changeSpeakerToNextOnSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range)
{
    AppDelegate& ad = c_.ad();
    const auto index = ad.speakerRanges.indexOf(range);
    // Example: with 4 ranges, index 3 has no next range (3 + 1 >= 4) and nothing changes.
    if (!index || *index + 1 >= ad.speakerRanges.size())
        return;
    changeSpeaker(ad.speakerRanges.at(*index + 1)->speaker, range, {}, ad.pendingNewSpeakerRange != nullptr,
                  ad.pendingOriginalPreviousWord, ad.pendingOriginalCurrentWord);
}

// Writes the saved names back onto the live words, found again by uuid and start. For the current
// word it also writes back the newParagraph flag. It returns copies of what those words held just
// before, so the caller's undo closure can swap them back. A copy whose word is not found is
// passed through unchanged into the result.
SpeakerAssignment::WordCopies SpeakerAssignment::restoreWordsFromCopies(const std::shared_ptr<QVWord>& previous,
                                                                        const std::shared_ptr<QVWord>& current)
{
    WordCopies inverse{previous, current};
    if (previous) {
        if (const auto word = c_.wordWithUUID(previous->uuid, previous->start)) {
            inverse.previous = std::make_shared<QVWord>();
            inverse.previous->uuid = word->uuid;
            inverse.previous->start = word->start;
            inverse.previous->setName(word->name());
            word->setName(previous->name());
            c_.updateWord(word->uuid, {{"name", word->name().toStdString()}});
        }
    }
    if (current) {
        if (const auto word = c_.wordWithUUID(current->uuid, current->start)) {
            inverse.current = std::make_shared<QVWord>();
            inverse.current->uuid = word->uuid;
            inverse.current->start = word->start;
            inverse.current->setName(word->name());
            // Only the current word's copy carries newParagraph; the previous word's flag is never
            // touched.
            inverse.current->newParagraph = word->newParagraph;
            word->setName(current->name());
            word->newParagraph = current->newParagraph;
            c_.updateWord(word->uuid, {{"name", word->name().toStdString()}, {"new_paragraph", word->newParagraph}});
        }
    }
    return inverse;
}

void SpeakerAssignment::rebuildHeaderRow(std::int64_t rangeIndex)
{
    // Headers sit at even rows, two rows per range; a header past the row count or not currently
    // built is skipped.
    const std::int64_t row = rangeIndex * 2;
    if (row >= c_.host().numberOfTranscriptRows())
        return;
    if (SpeakerRangeHeaderCell* cell = c_.host().existingHeaderCell(row))
        c_.headerRows().buildSpeakerRangePopup(rangeIndex, cell, false);
}

// Gives range the new speaker and registers an undo that calls this again with the former speaker,
// so undo and redo both come back here. restoreRanges holds ranges that an earlier consolidation
// deleted; on replay they are brought back before the reassignment, so the merge is reversed.
void SpeakerAssignment::changeSpeaker(const std::shared_ptr<QVSpeaker>& speaker,
                                      const std::shared_ptr<QVSpeakerRange>& range, const RangeList& restoreRanges,
                                      bool didAddSpeakerRange, const std::shared_ptr<QVWord>& originalPreviousWord,
                                      const std::shared_ptr<QVWord>& originalCurrentWord)
{
    // A null speaker or range is left alone, and so is a range whose current speaker is missing or
    // has an empty uuid.
    if (!speaker || !range || !range->speaker || range->speaker->uuid.isEmpty())
        return;
    AppDelegate& ad = c_.ad();
    UndoManager& undo = c_.undoManager();
    const bool replaying = c_.isUndoingOrRedoing();
    const std::shared_ptr<QVSpeaker> former = range->speaker;
    // Counts move first; if speaker is the former one, the -1 and +1 cancel out.
    former->rangeCount -= 1;
    speaker->rangeCount += 1;

    WordCopies inverse{originalPreviousWord, originalCurrentWord};
    // Only undo/redo restores the words, a deleted speaker and the merged ranges; a first change
    // uses the caller's word copies as its inverse, unchanged.
    if (replaying) {
        inverse = restoreWordsFromCopies(originalPreviousWord, originalCurrentWord);
        if (speaker->deleted)
            c_.records().restoreSpeaker(speaker);
        if (!restoreRanges.empty()) {
            restoreSpeakerRanges(restoreRanges);
            c_.sortSpeakerRanges();
            // The restored range earliest in sorted order took words from its predecessor, so that
            // predecessor's cached height is dropped. Example: restored ranges at indexes 4 and 2
            // give earliest 2, so range 1's height is dropped.
            std::optional<std::size_t> earliest;
            for (const auto& restored : restoreRanges) {
                const auto index = ad.speakerRanges.indexOf(restored);
                if (index && (!earliest || *index < *earliest))
                    earliest = index;
            }
            if (earliest && *earliest > 0)
                c_.dropRowHeight(ad.speakerRanges.at(*earliest - 1));
        }
    }

    range->speaker = speaker;
    c_.updateSpeakerRange(range->uuid, {{"speaker", speaker->uuid.toStdString()}});
    // The merge result goes into the undo closure, so undoing revives exactly the ranges merged
    // away here.
    const RangeList merged = consolidateSpeakerRangesWithAnimation(true);

    undo.registerUndo([this, former, range, merged, didAddSpeakerRange, inverse] {
        changeSpeaker(former, range, merged, didAddSpeakerRange, inverse.previous, inverse.current);
    });
    // Naming the action and clearing the pending fields happen only on a first change; a replay
    // keeps the name already on the stack.
    if (!replaying) {
        if (didAddSpeakerRange) {
            undo.setActionName(localizedString("Add Speaker Range"));
            ad.pendingNewSpeakerRange = nullptr;
            ad.pendingOriginalPreviousWord = nullptr;
            ad.pendingOriginalCurrentWord = nullptr;
        } else {
            undo.setActionName(localizedString("Change Speaker"));
        }
    }

    // On replay the view follows the change: the row at the player's time is reloaded and the
    // media moves to the range's start.
    if (replaying) {
        if (ViewServices* view = c_.view()) {
            view->reloadRowForWordStartTime(c_.playerMilliseconds());
            view->locateMediaFileToMilliseconds(range->start, false, false, {});
        }
    }
    // Reviving ranges changes the row count, so the whole table reloads and the current range
    // index resets to -1. Otherwise only the neighbours' headers are rebuilt, plus this range's
    // own header on replay.
    if (!restoreRanges.empty()) {
        c_.dropCurrentTextView(
            "changeSpeaker:onSpeakerRange:restoreRanges:didAddSpeakerRange:originalPreviousWord:originalCurrentWord:");
        ad.currentSpeakerRangeIndex = -1;
        if (ViewServices* view = c_.view())
            view->reloadTranscriptRows();
    } else if (const auto index = ad.speakerRanges.indexOf(range)) {
        const auto i = static_cast<std::int64_t>(*index);
        if (i > 0)
            rebuildHeaderRow(i - 1);
        if (*index + 1 < ad.speakerRanges.size())
            rebuildHeaderRow(i + 1);
        if (replaying)
            rebuildHeaderRow(i);
    }
    if (!replaying)
        c_.refreshSpeakerRangeChangesAllowed();
    c_.touchUpdated();
}

// Creates a speaker with a random colour, a localized placeholder name, rangeCount 1 and a fresh
// uuid. It stores that speaker, sets it as the panel's pending new speaker and hands range to it.
// The undo calls deleteNewSpeakerForRange to give range back to its former speaker.
void SpeakerAssignment::addNewSpeakerForRange(const std::shared_ptr<QVSpeakerRange>& range, bool didAddSpeakerRange,
                                              const std::shared_ptr<QVWord>& originalPreviousWord,
                                              const std::shared_ptr<QVWord>& originalCurrentWord)
{
    if (!range || !range->speaker)
        return;
    AppDelegate& ad = c_.ad();
    UndoManager& undo = c_.undoManager();
    const std::shared_ptr<QVSpeaker> former = range->speaker;

    auto speaker = std::make_shared<QVSpeaker>();
    speaker->color = c_.records().chooseRandomColorName();
    speaker->name = localizedString("New Speaker");
    // The count of 1 already covers range, which is why only former's count changes below.
    speaker->rangeCount = 1;
    speaker->uuid = createUUID();
    ad.speakers.add(speaker);
    c_.panel().setPendingNewSpeaker(speaker);
    c_.updateSpeaker(speaker->uuid, {{"color", speaker->color.toStdString()}, {"name", speaker->name.toStdString()}});

    former->rangeCount -= 1;
    range->speaker = speaker;
    c_.updateSpeakerRange(range->uuid, {{"speaker", speaker->uuid.toStdString()}});

    undo.registerUndo([this, range, former, didAddSpeakerRange, originalPreviousWord, originalCurrentWord] {
        deleteNewSpeakerForRange(range, former, didAddSpeakerRange, originalPreviousWord, originalCurrentWord);
    });
    // As in changeSpeaker, finishing a pending add clears the pending fields, but only outside
    // undo/redo; the action name is set either way.
    if (didAddSpeakerRange) {
        undo.setActionName(localizedString("Add Speaker Range"));
        if (!c_.isUndoingOrRedoing()) {
            ad.pendingNewSpeakerRange = nullptr;
            ad.pendingOriginalPreviousWord = nullptr;
            ad.pendingOriginalCurrentWord = nullptr;
        }
    } else {
        undo.setActionName(localizedString("Add New Speaker"));
    }
    c_.records().consolidateSpeakersWithAnimation(true);
    c_.refreshBackgroundForSpeakerRange(range);
    // Header names are reloaded on a later main-queue turn.
    c_.main().async([this] { c_.headerRows().reloadRowsAllSpeakerNames(); });
    c_.touchUpdated();
}

// Undoes addNewSpeakerForRange. It gives range back to originalSpeaker, restoring that speaker
// first if it was deleted meanwhile. It then restores the saved words and merges ranges. Last, it
// registers a changeSpeaker redo that gives range the added speaker again and revives the ranges
// merged here.
void SpeakerAssignment::deleteNewSpeakerForRange(const std::shared_ptr<QVSpeakerRange>& range,
                                                 const std::shared_ptr<QVSpeaker>& originalSpeaker,
                                                 bool didAddSpeakerRange,
                                                 const std::shared_ptr<QVWord>& originalPreviousWord,
                                                 const std::shared_ptr<QVWord>& originalCurrentWord)
{
    if (!range || !range->speaker || !originalSpeaker)
        return;
    const std::shared_ptr<QVSpeaker> added = range->speaker;
    added->rangeCount -= 1;
    if (originalSpeaker->deleted)
        c_.records().restoreSpeaker(originalSpeaker);
    originalSpeaker->rangeCount += 1;
    range->speaker = originalSpeaker;
    c_.updateSpeakerRange(range->uuid, {{"speaker", originalSpeaker->uuid.toStdString()}});

    const WordCopies inverse = restoreWordsFromCopies(originalPreviousWord, originalCurrentWord);
    const RangeList merged = consolidateSpeakerRangesWithAnimation(true);
    c_.undoManager().registerUndo([this, added, range, merged, didAddSpeakerRange, inverse] {
        changeSpeaker(added, range, merged, didAddSpeakerRange, inverse.previous, inverse.current);
    });
    c_.main().async([this] { c_.headerRows().reloadRowsAllSpeakerNames(); });
    c_.touchUpdated();
}

// Reverses takeOutSpeakerRange for each range. It moves the range from the deleted set back into
// speakerRanges and clears its deleted flag in memory and in storage. It counts the range again on
// its speaker and revives that speaker if it was deleted. It does not sort, so callers sort
// afterwards.
void SpeakerAssignment::restoreSpeakerRanges(const RangeList& ranges)
{
    AppDelegate& ad = c_.ad();
    for (const auto& range : ranges) {
        if (range->speaker)
            range->speaker->rangeCount += 1;
        range->deleted = false;
        ad.speakerRangesDeleted.remove(range);
        ad.speakerRanges.add(range);
        c_.updateSpeakerRange(range->uuid, {{"deleted", false}});
        if (range->speaker && range->speaker->deleted)
            c_.records().restoreSpeaker(range->speaker);
    }
}

// Moves one range to the deleted set in memory only: its speaker's count drops, its text view is
// released and its cached row height is dropped. The stored deleted flag is left to the caller.
void SpeakerAssignment::takeOutSpeakerRange(const std::shared_ptr<QVSpeakerRange>& range)
{
    AppDelegate& ad = c_.ad();
    // Its words go back to the range before it, whose row grows.
    if (const auto index = ad.speakerRanges.indexOf(range); index && *index > 0)
        c_.dropRowHeight(ad.speakerRanges.at(*index - 1));
    if (range->speaker)
        range->speaker->rangeCount -= 1;
    range->deleted = true;
    range->textView = nullptr;
    ad.speakerRanges.remove(range);
    ad.speakerRangesDeleted.add(range);
    c_.dropRowHeight(range);
}

// After deleting each range in memory and in storage, it resorts. It resets the current range
// index and word start and end times to -1, so none points at a removed range, then reloads the
// rows.
void SpeakerAssignment::markSpeakerRangesDeleted(const RangeList& ranges)
{
    AppDelegate& ad = c_.ad();
    for (const auto& range : ranges) {
        takeOutSpeakerRange(range);
        c_.updateSpeakerRange(range->uuid, {{"deleted", true}});
    }
    c_.sortSpeakerRanges();
    c_.dropCurrentTextView("consolidateSpeakerRangesWithAnimation:");
    ad.currentSpeakerRangeIndex = -1;
    ad.currentWordStartTime = -1;
    ad.currentWordEndTime = -1;
    if (ViewServices* view = c_.view())
        view->reloadTranscriptRows();
}

// Walks the sorted ranges and collects each range whose speaker equals that of the last kept
// range. A range of a gray speaker is never collected and becomes the new point of comparison.
// Example: speakers A, A, B, B, A collect the second A and the second B, leaving A, B, A. The
// collected ranges are deleted and returned, so an undo can revive them.
RangeList SpeakerAssignment::consolidateSpeakerRangesWithAnimation(bool animate)
{
    AppDelegate& ad = c_.ad();
    c_.sortSpeakerRanges();
    RangeList merged;
    std::shared_ptr<QVSpeakerRange> previous;
    for (const auto& range : ad.speakerRanges) {
        if (!previous || (range->speaker && range->speaker->color == kColorNameGray)) {
            previous = range;
        } else if (range->speaker == previous->speaker) {
            merged.push_back(range);
            // The kept range takes over the merged range's words, so its cached height is dropped;
            // previous stays put, so a run A, A, A merges both later ranges into the first.
            c_.dropRowHeight(previous);
        } else {
            previous = range;
        }
    }
    if (!merged.empty()) {
        markSpeakerRangesDeleted(merged);
        c_.touchUpdated();
    }
    // Speaker consolidation is posted to a later main-queue turn whether or not anything merged.
    c_.main().async([this, animate] { c_.records().consolidateSpeakersWithAnimation(animate); });
    c_.host().resetFocus();
    return merged;
}

// After a warning sheet, gives every range the first range's speaker and clears the undo stack.
// The follow-up consolidation then merges all ranges into the first, unless that speaker's colour
// is gray.
void SpeakerAssignment::removeSpeakerRanges()
{
    // Refused in view-only mode before the sheet opens, and checked again when it closes.
    if (c_.refusedWhileViewingOnly())
        return;
    Alert alert;
    alert.style = AlertStyle::Warning;
    alert.buttons = {localizedString("Remove"), localizedString("Cancel")};
    alert.messageText = localizedString("Are you sure you want to remove all speaker ranges on this file?");
    alert.informativeText = localizedString("You cannot undo this action.");
    c_.alerts().beginSheet(alert, [this](int returnCode) {
        // The edit right may have gone to another computer while the sheet was open.
        if (returnCode != kAlertFirstButtonReturn || c_.refusedWhileViewingOnly())
            return;
        AppDelegate& ad = c_.ad();
        const auto first = ad.speakerRanges.first();
        if (!first || !first->speaker)
            return;
        const auto speaker = first->speaker;
        // Starts at 1, since range 0 already has the speaker; counts move one range at a time, so
        // the first speaker ends up counting every range.
        for (std::size_t i = 1; i < ad.speakerRanges.size(); ++i) {
            const auto range = ad.speakerRanges.at(i);
            if (range->speaker)
                range->speaker->rangeCount -= 1;
            speaker->rangeCount += 1;
            range->speaker = speaker;
            c_.updateSpeakerRange(range->uuid, {{"speaker", speaker->uuid.toStdString()}});
        }
        // Older steps would act on ranges this merge deletes.
        c_.undoManager().removeAllActions();
        c_.touchUpdated();
        // Runs without animation on a later turn, after the sheet's callback has returned.
        c_.main().async([this] { c_.assignment().consolidateSpeakerRangesWithAnimation(false); });
    });
}

}  // namespace qv::speakers
