// The Edit menu's text commands and clean-ups, and the toolbar's favourite button. Cut, Copy,
// Paste and Select All act where the keyboard focus is: in a text field, in the open inline
// edit (its pastes pass the edit's refusals and word limit), or, on the transcript screen
// outside an edit, on the selected words (Copy, Copy with Metadata, Paste). Remove
// Punctuation, Remove Speaker Ranges and Remove Favorite Ranges rewrite the open transcript
// after their confirmation. The favourite button toggles the selected words' favourite flag.
// Main thread only.
#pragma once

#include <QString>

class AppDelegate;
class EditingController;

namespace qv::speakers {
class SpeakersController;
}

namespace qv::shell {

class EditingActions {
public:
    // Everything handed in must outlive this object.
    EditingActions(AppDelegate& ad, EditingController& editing, speakers::SpeakersController& speakers);

    // Whether `action` is one of these commands.
    static bool handles(const QString& action);
    // Carries out `action` and answers true when it is one of these commands.
    bool perform(const QString& action);

private:
    bool performInFocusedField(const QString& action);
    bool performInInlineEdit(const QString& action);
    void performOnWords(const QString& action);
    // The clean-ups need the transcript screen with a transcript and no edit open: a shortcut
    // may come when the menu item would have been disabled.
    bool transcriptOutsideEdit() const;

    AppDelegate& ad_;
    EditingController& editing_;
    speakers::SpeakersController& speakers_;
};

}  // namespace qv::shell
