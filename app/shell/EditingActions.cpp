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
#include <QSet>
#include <QTextEdit>

namespace qv::shell {

namespace {

const QSet<QString>& textCommands()
{
    static const QSet<QString> actions = {"cut:", "copy:", "copyWithMetadata:", "paste:", "selectAll:"};
    return actions;
}

// The transcript's own commands: the clean-ups and the favourite button.
const QSet<QString>& transcriptCommands()
{
    static const QSet<QString> actions = {"removePunctuation:", "removeFavoriteRanges:", "buttonPressedToggleFavorite:",
                                          "removeSpeakerRanges:"};
    return actions;
}

// Cut, Copy, Paste and Select All on a Qt text widget.
template <typename Field>
bool performOn(Field* field, const QString& action)
{
    if (action == "cut:")
        field->cut();
    else if (action == "copy:")
        field->copy();
    else if (action == "paste:")
        field->paste();
    else if (action == "selectAll:")
        field->selectAll();
    else
        return false;
    return true;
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

bool EditingActions::handles(const QString& action)
{
    return textCommands().contains(action) || transcriptCommands().contains(action);
}

bool EditingActions::perform(const QString& action)
{
    if (textCommands().contains(action)) {
        if (!performInFocusedField(action) && !performInInlineEdit(action))
            performOnWords(action);
        return true;
    }
    if (!transcriptCommands().contains(action))
        return false;
    if (action == "removePunctuation:") {
        if (transcriptOutsideEdit())
            editing_.favorites.removePunctuation();
    } else if (action == "removeFavoriteRanges:") {
        if (transcriptOutsideEdit())
            editing_.favorites.removeFavoriteRanges();
    } else if (action == "buttonPressedToggleFavorite:") {
        if (ad_.currentMode == 2 && !ad_.isEditing && !ad_.isViewingOnly)
            editing_.favorites.buttonPressedToggleFavorite();
    } else if (action == "removeSpeakerRanges:") {
        if (transcriptOutsideEdit() && ad_.speakerRanges.size() > 1)
            speakers_.assignment().removeSpeakerRanges();
    }
    return true;
}

bool EditingActions::performInFocusedField(const QString& action)
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return performOn(line, action);
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return performOn(text, action);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return performOn(plain, action);
    return false;
}

bool EditingActions::performInInlineEdit(const QString& action)
{
    QVTextView* view = ad_.currentTextView;
    if (!ad_.isEditing || !view)
        return false;
    if (action == "cut:")
        view->cut();
    else if (action == "copy:")
        view->copy();
    else if (action == "paste:") {
        const QString text = QApplication::clipboard()->text();
        // Nothing to paste is refused with the alert sound, as any other refused input.
        if (qv::TextView::cleanPastedText(text).isEmpty())
            editing_.beep();
        else
            view->paste(text);
    } else if (action == "selectAll:")
        view->selectAll();
    // Copy with Metadata has no meaning inside an edit.
    return true;
}

void EditingActions::performOnWords(const QString& action)
{
    if (ad_.currentMode != 2 || !ad_.currentFile || !ad_.currentFile->hasTranscript)
        return;
    if (action == "copy:")
        editing_.selection.copy();
    else if (action == "copyWithMetadata:")
        editing_.selection.copyWithMetadata();
    else if (action == "paste:")
        editing_.selection.paste();
}

}  // namespace qv::shell
