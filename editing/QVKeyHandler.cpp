/*
 * Routes the widget's key presses, key releases, modifier changes and input-method text into
 * commands on the EditingController. keyPressEvent turns each event into a KeyPress and asks
 * keyDown; keyDown either runs a command and answers true, so the event is accepted, or answers
 * false, so Qt passes the event on to the parent. Return/Enter, Delete and Shift+Left/Right are
 * handed to their own helper methods. Typed characters reach insertText from keyDown's default
 * case or from committed composed text. Most commands first check editingAllowed against the
 * shared AppDelegate flags.
 */
#include "editing/QVKeyHandler.h"

#include "editing/EditingController.h"
#include "model/CustomWordsServices.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace {

using qv::KeyPress;

// Characters that apply punctuation to the selection when typed outside an edit.
const QString kPunctuationKeys = QStringLiteral(",.\u2026\u00BF?\u00A1!;:()'\u2018\u2019\u2039\u203A-\u2013\u201C\u201D\u00AB\u00BB\"");

}  // namespace

// StrongFocus lets the widget take focus by Tab and by click. WA_InputMethodEnabled makes Qt send
// inputMethodEvent here; without it, composed text would never arrive.
QVKeyHandler::QVKeyHandler(EditingController& editing, QWidget* parent) : QWidget(parent), editing_(editing)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

// Commands are refused while a word edit is already open or the transcript is view-only.
bool QVKeyHandler::editingAllowed() const
{
    const AppDelegate& ad = editing_.environment.ad;
    return !ad.isEditing && !ad.isViewingOnly;
}

// An empty character starts the edit with no initial text.
void QVKeyHandler::startEdit(std::int64_t mode, const QString& character)
{
    editing_.session.editWordsStartWithMode(mode, character);
}

bool QVKeyHandler::keyDown(const KeyPress& key)
{
    AppDelegate& ad = editing_.environment.ad;
    ViewServices& view = editing_.environment.view();
    SpeakerServices& speakers = editing_.environment.speakers();
    // Any key pressed with Control is left to the parent widget.
    if (key.has(qv::kModifierControl))
        return false;
    const bool shift = key.has(qv::kModifierShift);
    const bool option = key.has(qv::kModifierOption);
    const bool command = key.has(qv::kModifierCommand);
    const bool repeat = key.isRepeat;
    const bool transcriptScreen = ad.currentMode == 2;
    // A lambda, so the selection is computed only in the branches that use it.
    auto selected = [this] { return editing_.getSelectedWords(); };

    // Some keys fall through to the rules of another key when none of their own cases applies.
    int code = key.keyCode;
    // The F, J and R cases run into each other and then into Return. Trace for a held letter F,
    // where repeat is true: F fails its !repeat check and continues as J. J fails, so it continues
    // as R. R fails, so it continues as Return. returnOrEnter then swallows the repeat, so a held
    // letter never reaches the parent.
    for (;;) {
        switch (code) {
        // Every branch answers true, so the bracket key is consumed even when nothing runs.
        case qv::kKeyRightBracket:
            if (command && !option && !repeat)
                view.playbackRateFaster();
            else if (!repeat && editingAllowed())
                editing_.punctuation.editWordsWithPunctuation(selected(), "[");
            return true;
        case qv::kKeyLeftBracket:
            if (command && !repeat)
                view.playbackRateSlower();
            else if (!repeat && editingAllowed() && !option)
                editing_.punctuation.editWordsWithPunctuation(selected(), "[");
            return true;
        case qv::kKeyF:
            // Ctrl+F is Find here; words are joined with Ctrl+J.
            if (command)
                return false;
            // Option+F toggles the favorite. A plain F opens a select-all edit seeded with the
            // typed character.
            if (!repeat && editingAllowed()) {
                if (option)
                    editing_.favorites.buttonPressedToggleFavorite();
                else
                    startEdit(WordEditingSession::kQVEditWordSelectAll, key.characters);
                return true;
            }
            code = qv::kKeyJ;
            continue;
        case qv::kKeyJ:
            if (!option && !repeat && editingAllowed()) {
                // Command+J joins the selected words with an empty separator.
                if (command)
                    editing_.deleteJoin.joinWords(selected(), QString(""));
                else
                    startEdit(WordEditingSession::kQVEditWordSelectAll, key.characters);
                return true;
            }
            code = qv::kKeyR;
            continue;
        case qv::kKeyR:
            // Unlike F and J, this checks only that no edit is open, not the view-only flag. Shift
            // raises the rewind argument from 5 to 10.
            if (!option && !repeat && !ad.isEditing) {
                if (command)
                    view.rewindByTime(shift ? 10 : 5);
                else
                    startEdit(WordEditingSession::kQVEditWordSelectAll, key.characters);
                return true;
            }
            code = qv::kKeyReturn;
            continue;
        case qv::kKeyReturn:
        case qv::kKeyEnter:
            return returnOrEnter(key);
        // Tab is consumed and runs no command.
        case qv::kKeyTab:
            return true;
        case qv::kKeySpace:
            if (repeat)
                return true;
            // The callbacks are checked before being called because a default FilesScreen leaves
            // them empty.
            if (ad.currentMode == 1 && files_.audioPanelOpen && files_.audioPanelOpen()) {
                if (files_.pressPlayPause)
                    files_.pressPlayPause();
            } else if (transcriptScreen && !ad.isEditing) {
                if (option)
                    view.playSelection();
                else
                    view.playPauseToggleScrollToGrid(true);
            }
            // Space is always consumed, held repeats included.
            return true;
        case qv::kKeyDelete:
            return deleteKey(key);
        case qv::kKeyForwardDelete:
            if (!repeat && editingAllowed())
                startEdit(WordEditingSession::kQVEditWordDeleteFirst);
            return true;
        case qv::kKeyLeft:
        case qv::kKeyRight: {
            const std::int64_t offset = code == qv::kKeyLeft ? -1 : 1;
            // Shift extends the selection. Repeats are allowed, so holding the key extends the
            // selection word by word.
            if (shift)
                return keyboardSelection(offset);
            view.moveToWordWithOffset(offset);
            return true;
        }
        case qv::kKeyDown:
        case qv::kKeyUp: {
            const std::int64_t direction = code == qv::kKeyDown ? 1 : -1;
            const bool shiftAlone = shift && !option && !command;
            // Shift alone applies lowercase on Down and capitalizes the first letter on Up.
            // Shift+Option+Down matches no branch and does nothing.
            if (!repeat && editingAllowed() && shiftAlone) {
                if (direction > 0)
                    editing_.caseCommands.editWordsToLowercase(selected(), true);
                else
                    editing_.caseCommands.editWordsToUppercaseFirst(selected(), true);
            } else if (direction < 0 && !repeat && editingAllowed() && shift && option && !command) {
                editing_.caseCommands.editWordsToUppercaseAll(selected(), true);
            } else if (!command && !shift) {
                if (option)
                    view.moveToSpeakerRangeWithOffset(direction);
                else
                    view.moveToSentenceWithOffset(direction);
            } else if (command && !shift && !option && !repeat && editingAllowed()) {
                const auto& visible = direction > 0 ? nextRangeButtonVisible_ : currentRangeButtonVisible_;
                if (visible && visible()) {
                    if (direction > 0)
                        speakers.changeNextSpeakerRangeStartToCurrentWord();
                    else
                        speakers.changeSpeakerRangeStartToCurrentWord();
                }
            }
            return true;
        }
        default:
            // On the transcript screen, any non-repeated unlisted key is consumed. Only one whose
            // first character is printable is typed.
            if (transcriptScreen && !repeat) {
                if (!key.characters.isEmpty() && key.characters.front().isPrint())
                    insertText(key.characters);
                return true;
            }
            return false;
        }
    }
}

bool QVKeyHandler::returnOrEnter(const KeyPress& key)
{
    AppDelegate& ad = editing_.environment.ad;
    // While the guard is set, later Return or Enter presses are swallowed without running
    // anything.
    if (ad.isBlockingReturnEnterKeyPress || key.isRepeat)
        return true;
    const bool shift = key.has(qv::kModifierShift);
    const bool option = key.has(qv::kModifierOption);
    const bool command = key.has(qv::kModifierCommand);
    // Range commands and the plain edit need a current word, no open edit, and a transcript that
    // is not view-only.
    const bool canChangeRanges = ad.currentWord && !ad.isEditing && !ad.isViewingOnly;
    if (option && !shift && !command && editingAllowed()) {
        editing_.environment.speakers().showSpeakerMenuForCurrentRange();
    } else if (shift && !option && !command && editingAllowed()) {
        // With an empty selection, no paragraph is added.
        if (const auto first = editing_.getSelectedWords().first())
            editing_.paragraphs.addNewParagraphForWord(first);
    } else if (command) {
        if (canChangeRanges) {
            // If the current word starts its speaker range, the menu is shown. Otherwise a new
            // range is added, auto-selected when Option is also held.
            if (ad.currentWord->speakerRange && ad.currentWord->start == ad.currentWord->speakerRange->start)
                editing_.environment.speakers().showSpeakerMenuForCurrentRange();
            else
                editing_.environment.speakers().addSpeakerRangeAutoSelect(option);
        }
    } else if (!option && canChangeRanges) {
        startEdit(WordEditingSession::kQVEditWordSelectAll);
    }
    // The guard is set after every press that gets past the check above, even when no branch ran.
    // It is cleared kReturnGuardSeconds (0.3) later on the main queue.
    ad.isBlockingReturnEnterKeyPress = true;
    editing_.environment.mainQueue.after(kReturnGuardSeconds, [&ad] { ad.isBlockingReturnEnterKeyPress = false; });
    return true;
}

bool QVKeyHandler::deleteKey(const KeyPress& key)
{
    AppDelegate& ad = editing_.environment.ad;
    // Outside mode 2, on a repeat, or when editing is refused, Delete is consumed and does
    // nothing.
    if (ad.currentMode != 2 || key.isRepeat || !editingAllowed())
        return true;
    const bool shift = key.has(qv::kModifierShift);
    const bool option = key.has(qv::kModifierOption);
    const bool command = key.has(qv::kModifierCommand);
    // Plain Delete removes the selected custom words, not transcript words, while the custom-words
    // list is being edited.
    if (!shift && !option && !command && ad.customWordsServices && ad.customWordsServices->isEditingCustomWords()) {
        ad.customWordsServices->deleteSelectedCustomWords();
    } else if (!shift && !option && !command) {
        startEdit(WordEditingSession::kQVEditWordDeleteLast);
    } else if (shift && !option && !command) {
        if (const auto first = editing_.getSelectedWords().first())
            editing_.paragraphs.deleteParagraphForWord(first);
    } else if (command && !shift && !option) {
        editing_.deleteJoin.deleteWords(editing_.getSelectedWords());
    } else if (option && !shift && !command) {
        editing_.punctuation.deletePunctuationForWords(editing_.getSelectedWords());
    }
    // Delete combined with several modifiers matches no branch but is still consumed.
    return true;
}

bool QVKeyHandler::keyboardSelection(std::int64_t offset)
{
    AppDelegate& ad = editing_.environment.ad;
    // The first Shift+arrow fixes which end moves, and this code never resets it. Example:
    // Shift+Left sets -1, so a later Shift+Right moves the start forward and shrinks the
    // selection.
    if (ad.selectionExtensionDirection == 0)
        ad.selectionExtensionDirection = offset < 0 ? -1 : 1;
    if (ad.selectionExtensionDirection == -1)
        editing_.selection.changeSelectionStartWordWithOffset(offset);
    else
        editing_.selection.changeSelectionEndWordWithOffset(offset);
    return true;
}

bool QVKeyHandler::keyUp(const KeyPress& key)
{
    // All releases other than Escape go to QWidget::keyReleaseEvent.
    if (key.keyCode != qv::kKeyEscape)
        return false;
    AppDelegate& ad = editing_.environment.ad;
    // Escape is consumed even when no edit is open. The trace is recorded before the edit is
    // cancelled.
    if (ad.isEditing) {
        editing_.environment.appendTrace("\n\neditWordsCancel called from QVKeyHandler because user pressed Escape key\n\n");
        editing_.session.editWordsCancel();
    }
    return true;
}

void QVKeyHandler::flagsChanged(std::uint32_t modifiers)
{
    // Only in mode 1, and only when the callback is set, does the files screen learn whether
    // Option is held.
    if (editing_.environment.ad.currentMode == 1 && files_.optionChanged)
        files_.optionChanged((modifiers & qv::kModifierOption) != 0);
}

void QVKeyHandler::insertText(const QString& text)
{
    const AppDelegate& ad = editing_.environment.ad;
    // Text is dropped while an edit is open or the transcript is view-only.
    if (ad.isEditing || ad.isViewingOnly || text.isEmpty())
        return;
    // A single punctuation character acts on the selection and never opens an edit.
    if (text.size() == 1 && kPunctuationKeys.contains(text.front())) {
        const QVOrderedSet<QVWord> words = editing_.getSelectedWords();
        const QChar mark = text.front();
        // In Spanish, either form of the mark wraps the selected words in that mark on both sides
        // and resumes playback. Example: "?" and "¿" both wrap in question marks.
        if (editing_.environment.languageIs("es") && (mark == QChar(0x00A1) || mark == QChar('!'))) {
            editing_.wrap.wrapWords(WrapCommands::Kind::ExclamationMarks, words);
            editing_.environment.view().resumePlayback();
        } else if (editing_.environment.languageIs("es") && (mark == QChar(0x00BF) || mark == QChar('?'))) {
            editing_.wrap.wrapWords(WrapCommands::Kind::QuestionMarks, words);
            editing_.environment.view().resumePlayback();
        } else {
            editing_.punctuation.editWordsWithPunctuation(words, text);
        }
        return;
    }
    // Anything else, such as letters or multi-character commits, opens a select-all edit seeded
    // with the text.
    startEdit(WordEditingSession::kQVEditWordSelectAll, text);
}

void QVKeyHandler::keyPressEvent(QKeyEvent* event)
{
    // QPointer becomes null once the target is destroyed; the page keys then fall through to
    // keyDown.
    if ((event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) && pageKeysTarget_) {
        QCoreApplication::sendEvent(pageKeysTarget_, event);
        return;
    }
    if (keyDown(qv::keyPressFromEvent(*event)))
        event->accept();
    else
        event->ignore();
}

void QVKeyHandler::keyReleaseEvent(QKeyEvent* event)
{
    if (keyUp(qv::keyPressFromEvent(*event)))
        event->accept();
    else
        QWidget::keyReleaseEvent(event);
}

void QVKeyHandler::inputMethodEvent(QInputMethodEvent* event)
{
    // A composition in progress is only remembered; its committed text is typed text.
    markedText_ = event->preeditString();
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    event->accept();
}

QVariant QVKeyHandler::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Reporting ImEnabled as true lets the input method treat this widget as a text target.
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}
