/*
 * Text view for one transcript row that keeps edits and selections inside a window set by two
 * character locks, and sends keys, double clicks and edit notices to the editing services. The
 * constructor installs model callbacks. shouldChangeText vets each change through
 * refusalForChange, and clampSelection clamps each selection change. Each processed edit first
 * removes a doubled French blank and then queues a single row-height update. Locks of -1 mean no
 * window: changes are then refused silently and selections pass unchanged. Queued tasks hold a
 * weak pointer to alive_ and skip their work once the view is gone.
 */
#include "model/EditingTrace.h"
#include "transcript-view/QVTextView.h"

#include "model/EditingServices.h"
#include "model/OpenFileQueries.h"
#include "model/ViewServices.h"

#include <QKeyEvent>

#include <algorithm>

namespace {

bool isWhitespace(QChar c)
{
    // Blank, tab, no-break space, or any character of the Unicode space-separator category.
    return c == QChar(' ') || c == QChar('\t') || c == QChar(0x00A0) || c.category() == QChar::Separator_Space;
}

// The blank and the no-break space: the separators of words in the edited text.
bool isBlank(QChar c)
{
    return c == QChar(' ') || c == QChar(0x00A0);
}

bool onlyWhitespace(const QString& text)
{
    // An empty string does not count as only whitespace, so an empty replacement never takes this
    // path.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isWhitespace);
}

}  // namespace

// Checks run in a fixed order and the first match wins. The window runs from lower to text.size()
// - upper. With 50 characters, lower 10 and upper 15 it is [10, 35], so a change at {12, 3} may
// pass while {30, 8} ends at 38 and is refused silently. Negative locks, or a view that is not the
// current one, are also refused silently.
QVTextView::Refusal QVTextView::refusalForChange(const QString& text, qsizetype lower, qsizetype upper,
                                                 bool isCurrentTextView, qv::TextRange range, const QString& replacement)
{
    if (lower < 0 || upper < 0)
        return Refusal::Silent;
    const qsizetype windowEnd = text.size() - upper;
    if (!isCurrentTextView || range.location < lower || range.location + range.length > windowEnd)
        return Refusal::Silent;
    // Whitespace only, placed at the very start of the window.
    if (range.location == lower && onlyWhitespace(replacement))
        return Refusal::Beep;
    if (replacement.contains('\n') || replacement == QStringLiteral("\t"))
        return Refusal::Beep;
    // A hyphen, en dash or em dash may not open the text at position 0 of the whole string.
    if (!replacement.isEmpty() && range.location == 0 && QStringLiteral("-\u2013\u2014").contains(replacement.front()))
        return Refusal::Beep;
    // A single whitespace character next to whitespace before the range, or after it inside the
    // window, would double a blank.
    if (replacement.size() == 1 && isWhitespace(replacement.front())) {
        if (range.location > 0 && isWhitespace(text.at(range.location - 1)))
            return Refusal::Beep;
        const qsizetype after = range.location + range.length;
        if (after < windowEnd && isWhitespace(text.at(after)))
            return Refusal::Beep;
    }
    // Counts pieces split on blanks: "a b c" gives 3, and a leading blank adds an empty piece.
    if (replacement.split(' ').size() > kMaxWordsPerChange)
        return Refusal::PasteLimit;
    return Refusal::None;
}

// Forces a proposed selection into the window [lower, length - upper]. With length 50, lower 10
// and upper 15 the window end w is 35. {5, 40} becomes {10, 25}, {5, 10} becomes {10, 5}, {5, 3}
// collapses to the caret {10, 0}, {40, 0} moves to {35, 0} and {20, 20} is cut to {20, 15}.
// Negative locks leave the selection as proposed.
qv::TextRange QVTextView::clampSelection(qsizetype length, qsizetype lower, qsizetype upper, qv::TextRange proposed)
{
    if (lower < 0 || upper < 0)
        return proposed;
    const qsizetype l = lower;
    const qsizetype w = length - upper;
    const qsizetype a = proposed.location;
    const qsizetype b = proposed.length;
    const bool startOutside = a < l || a > w;
    // A zero-length selection is a caret and never counts as ending beyond the window.
    const bool endBeyond = b != 0 && a + b > w;
    if (startOutside && endBeyond)
        return {l, w - l};
    if (startOutside) {
        const qsizetype end = a + b < l ? l : std::min(a + b, w);
        const qsizetype start = a < l ? l : w;
        return {start, end - start};
    }
    if (endBeyond)
        return {a, w - a};
    return proposed;
}

QVTextView::QVTextView(AppDelegate& ad, qv::Dispatcher& main, QWidget* parent) : qv::TextView(parent), ad_(ad), main_(main)
{
    // No window until locks are set, so no change passes shouldChangeText until then.
    setCharacterLocks(-1, -1);
    model().setShouldChangeText(
        [this](qv::TextRange range, const QString& replacement) { return shouldChangeText(range, replacement); });
    model().setWillChangeSelection([this](qv::TextRange, qv::TextRange proposed) {
        // The previous selection is not used; only the proposed one is clamped against the current
        // locks.
        return clampSelection(model().length(), lowerCharacterLock(), upperCharacterLock(), proposed);
    });
    model().setDidChangeSelection([this] {
        if (ad_.editingServices)
            ad_.editingServices->updateTypingAttributesForTextView(model());
    });
    model().setWillProcessEditing([this](qv::TextRange edited, qsizetype changeInLength) {
        // The blank is removed before the height update is queued, so the queued measurement sees
        // the text without it.
        removeDoubledFrenchBlank(edited, changeInLength);
        queueRowHeightUpdate();
    });
    setKeyHook([this](QKeyEvent* event) { return handleKey(event); });
    // A double click on the words opens an edit of them; during an edit it selects as usual.
    setMouseUpHook([this](const QPointF&, int clickCount) {
        // Returning false lets the view handle single clicks, and any click during an edit,
        // itself.
        if (clickCount < 2 || ad_.isEditing || !ad_.editingServices)
            return false;
        ad_.editingServices->editWordsStartFromDoubleClick();
        return true;
    });
    // Kept as callbacks so shouldChangeText and handleKey call them without knowing the services;
    // each does nothing without editing services.
    beep_ = [this] {
        if (ad_.editingServices)
            ad_.editingServices->beep();
    };
    pasteLimit_ = [this] {
        if (ad_.editingServices)
            ad_.editingServices->showPasteLimitErrorMessage();
    };
    return_ = [this] {
        if (ad_.isEditing && ad_.editingServices)
            ad_.editingServices->editWordsFinishWithResumePlayback(true);
    };
}

bool QVTextView::shouldChangeText(qv::TextRange range, const QString& replacement)
{
    const Refusal refusal = refusalForChange(model().string(), lowerCharacterLock(), upperCharacterLock(),
                                             ad_.currentTextView == this, range, replacement);
    // Beep and PasteLimit both beep; a silent refusal does not.
    if (refusal != Refusal::Silent && refusal != Refusal::None && beep_)
        beep_();
    if (refusal == Refusal::PasteLimit && pasteLimit_)
        pasteLimit_();
    if (refusal != Refusal::None)
        return false;
    // Longer text (composed or pasted) comes in without blanks at its ends. The trimmed text
    // takes the place of the original in the view as well as in the words being edited: were
    // only the words told, the row would show blanks that no word accounts for.
    if (replacement.size() > 2) {
        // Changes of one or two characters are never trimmed, so a typed blank keeps its place.
        const QString trimmed = replacement.trimmed();
        if (trimmed != replacement) {
            if (model().insertText(trimmed, range))
                invalidateLayout();
            update();
            return false;
        }
    }
    if (ad_.editingServices) {
        qv::appendToEditingTrace(ad_.debugCharacterEditing,
                                 QStringLiteral("calling willEditTextView from QVTextView shouldChangeTextInRange\n"));
        // Editing services hear of the change before this method returns true and the model
        // applies it.
        ad_.editingServices->willEditTextView(model(), range, replacement);
    }
    return true;
}

bool QVTextView::singleCharRangeisWithinEditingText(qsizetype location, qsizetype length) const
{
    // A window location below 0 means no window. The range must also lie in the current text
    // view's window: with window {10, 25}, index 34 is inside and 35 is not.
    const qv::TextRange window = model().editWindow();
    return window.location >= 0 && ad_.currentTextView == this && location >= window.location &&
           location + length <= window.location + window.length;
}

void QVTextView::removeDoubledFrenchBlank(qv::TextRange edited, qsizetype changeInLength)
{
    // Acts only during an edit in a French file, and only on changes that did not shorten the
    // text.
    if (!ad_.isEditing || changeInLength < 0 || !languageIs(ad_, QStringLiteral("fr")))
        return;
    const QString& text = model().string();
    // Only a two-character insertion with a blank in it is considered.
    if (edited.length != 2 || edited.location < 0 || edited.location + edited.length > text.size())
        return;
    const QString inserted = text.mid(edited.location, 2);
    if (!isBlank(inserted.at(0)) && !isBlank(inserted.at(1)))
        return;
    const auto blankInWindow = [&](qsizetype index) {
        return index >= 0 && index < text.size() && singleCharRangeisWithinEditingText(index, 1) && isBlank(text.at(index));
    };
    // After "vrai ", an inserted no-break space and "!" would follow the typed blank, so the
    // inserted blank is deleted, leaving one. Otherwise a blank just after the insertion removes
    // the inserted second character when it is whitespace.
    if (blankInWindow(edited.location - 1) && isWhitespace(inserted.at(0)))
        model().deleteCharactersWhileProcessing({edited.location, 1});
    else if (blankInWindow(edited.location + 2) && isWhitespace(inserted.at(1)))
        model().deleteCharactersWhileProcessing({edited.location + 1, 1});
}

void QVTextView::queueRowHeightUpdate()
{
    // The flag allows at most one queued update; edits in the same turn of the main loop share it.
    if (!ad_.isEditing || rowHeightUpdateQueued_)
        return;
    rowHeightUpdateQueued_ = true;
    main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        rowHeightUpdateQueued_ = false;
        // The edit may have ended, or the view collapsed to no height, by the time the task runs.
        if (ad_.isEditing && ad_.viewServices && height() > 0)
            ad_.viewServices->updateRowHeightForTextView(this);
    });
}

void QVTextView::setCharacterLocks(qsizetype lower, qsizetype upper)
{
    model().setCharacterLocks(lower, upper);
}

void QVTextView::highlight(qv::TextRange range, const QColor& color)
{
    // Ranges that are empty or reach past the text are ignored; only the last highlighted range is
    // remembered for removeHighlight.
    if (range.location < 0 || range.length <= 0 || range.location + range.length > model().length())
        return;
    model().setTemporaryForeground(range, color);
    highlightedRange_ = range;
    update();
}

void QVTextView::removeHighlight()
{
    // A zero length means nothing is highlighted.
    if (highlightedRange_.length == 0)
        return;
    model().removeTemporaryForeground(highlightedRange_);
    highlightedRange_ = {0, 0};
    update();
}

bool QVTextView::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && ad_.isEditing && ad_.editingServices) {
        ad_.editingServices->editWordsCancel();
        return true;
    }
    // Control and Space during an edit ends it and plays on from a little before the edited
    // words. Either Control key counts: the one labelled so, and the one the system calls Meta.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // A press with Alt held as well is not this shortcut; auto-repeats are swallowed without
    // playing again.
    if (event->key() == Qt::Key_Space && ad_.isEditing && (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) &&
        !(modifiers & Qt::AltModifier)) {
        if (!event->isAutoRepeat() && ad_.viewServices)
            ad_.viewServices->playContinue();
        return true;
    }
    // Other keys go back to default handling.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // The guard flag lives on ad_ and is shared by every text view, so a Return in one row also
    // blocks the others until it clears.
    if (ad_.isBlockingReturnEnterKeyPress || event->isAutoRepeat())
        return true;
    if (return_)
        return_();
    ad_.isBlockingReturnEnterKeyPress = true;
    // Cleared after kReturnGuardSeconds; the task captures the delegate rather than the view.
    main_.after(kReturnGuardSeconds, [&ad = ad_] { ad.isBlockingReturnEnterKeyPress = false; });
    return true;
}
