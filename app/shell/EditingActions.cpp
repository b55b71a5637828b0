/*
 * Routes each Edit-menu text command to the first place that accepts it: the focused Qt text
 * field, then the open inline edit of the current text view, then the selected transcript words
 * through the editing controller's selection. The clean-ups and the favourite toggle first check
 * the app delegate's mode, file and editing flags, because a shortcut can arrive while the menu
 * item would be disabled. All the state read here lives in the app delegate; this object keeps
 * only references.
 */
#include "app/shell/EditingActions.h"

#include "editing/EditingController.h"
#include "model/AppDelegate.h"
#include "model/QVFile.h"
#include "speakers/SpeakersController.h"
#include "transcript-view/QVTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qv::shell {

namespace {

// Cut, Copy, Paste and Select All on a Qt text widget; Copy with Metadata is not theirs.
template <typename Field, typename Command>
bool performOn(Field* field, Command command)
{
    // Copy with Metadata returns false, so textCommand moves on to the inline edit or the words;
    // that command never stops at a text field.
    switch (command) {
    case Command::Cut: field->cut(); return true;
    case Command::Copy: field->copy(); return true;
    case Command::Paste: field->paste(); return true;
    case Command::SelectAll: field->selectAll(); return true;
    case Command::CopyWithMetadata: return false;
    }
    // Reached only for a value outside the enum; false lets the caller try the next target.
    return false;
}

}  // namespace

EditingActions::EditingActions(AppDelegate& ad, EditingController& editing, speakers::SpeakersController& speakers)
    : ad_(ad), editing_(editing), speakers_(speakers)
{
}

bool EditingActions::transcriptOutsideEdit() const
{
    return ad_.currentMode == 2 && ad_.currentFile && ad_.currentFile->hasTranscript && !ad_.isEditing;
}

void EditingActions::textCommand(TextCommand command)
{
    // The order gives priority: a focused field wins over the inline edit, which wins over the
    // words. The words handle only Copy, Copy with Metadata and Paste, so Cut or Select All with
    // no field and no edit does nothing.
    if (!performInFocusedField(command) && !performInInlineEdit(command))
        performOnWords(command);
}

void EditingActions::removePunctuation()
{
    if (transcriptOutsideEdit())
        editing_.favorites.removePunctuation();
}

void EditingActions::removeFavoriteRanges()
{
    if (transcriptOutsideEdit())
        editing_.favorites.removeFavoriteRanges();
}

void EditingActions::removeSpeakerRanges()
{
    // The call is skipped when the delegate holds a single speaker range or none.
    if (transcriptOutsideEdit() && ad_.speakerRanges.size() > 1)
        speakers_.assignment().removeSpeakerRanges();
}

void EditingActions::toggleFavorite()
{
    // Unlike the clean-ups, no file with a transcript is required here, but a view-only transcript
    // refuses the toggle.
    if (ad_.currentMode == 2 && !ad_.isEditing && !ad_.isViewingOnly)
        editing_.favorites.buttonPressedToggleFavorite();
}

bool EditingActions::performInFocusedField(TextCommand command)
{
    QWidget* focus = QApplication::focusWidget();
    // qobject_cast returns null for any other widget type, so each branch is tried in turn and a
    // focus on a non-text widget returns false.
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return performOn(line, command);
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return performOn(text, command);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return performOn(plain, command);
    return false;
}

bool EditingActions::performInInlineEdit(TextCommand command)
{
    QVTextView* view = ad_.currentTextView;
    // Once an edit is open, every command counts as handled here, Copy with Metadata included, so
    // none of them reaches the selected words.
    if (!ad_.isEditing || !view)
        return false;
    switch (command) {
    case TextCommand::Cut: view->cut(); break;
    case TextCommand::Copy: view->copy(); break;
    case TextCommand::Paste: {
        const QString text = QApplication::clipboard()->text();
        // Nothing to paste is refused with the alert sound, as any other refused input.
        if (qv::TextView::cleanPastedText(text).isEmpty())
            editing_.beep();
        else
            view->paste(text);
        break;
    }
    case TextCommand::SelectAll: view->selectAll(); break;
    // Copy with Metadata has no meaning inside an edit.
    case TextCommand::CopyWithMetadata: break;
    }
    return true;
}

void EditingActions::performOnWords(TextCommand command)
{
    // The words are reached only in mode 2 with a current file that has a transcript; otherwise
    // the command is dropped silently.
    if (ad_.currentMode != 2 || !ad_.currentFile || !ad_.currentFile->hasTranscript)
        return;
    if (command == TextCommand::Copy)
        editing_.selection.copy();
    else if (command == TextCommand::CopyWithMetadata)
        editing_.selection.copyWithMetadata();
    else if (command == TextCommand::Paste)
        editing_.selection.paste();
}

}  // namespace qv::shell
