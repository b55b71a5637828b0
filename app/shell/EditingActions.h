// The Edit menu's text commands and clean-ups, and the toolbar's favourite button. Cut, Copy,
// Paste and Select All act where the keyboard focus is: in a text field, in the open inline
// edit (its pastes pass the edit's refusals and word limit), or, on the transcript screen
// outside an edit, on the selected words (Copy, Copy with Metadata, Paste). Remove
// Punctuation, Remove Speaker Ranges and Remove Favorite Ranges rewrite the open transcript
// after their confirmation. The favourite button toggles the selected words' favourite flag.
// Main thread only.
#pragma once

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

    void cut() { textCommand(TextCommand::Cut); }
    void copy() { textCommand(TextCommand::Copy); }
    void copyWithMetadata() { textCommand(TextCommand::CopyWithMetadata); }
    void paste() { textCommand(TextCommand::Paste); }
    void selectAll() { textCommand(TextCommand::SelectAll); }
    void removePunctuation();
    void removeFavoriteRanges();
    void removeSpeakerRanges();
    // The favourite button.
    void toggleFavorite();

private:
    enum class TextCommand { Cut, Copy, CopyWithMetadata, Paste, SelectAll };

    // Where the keyboard focus is: a text field, the open inline edit, or the selected words.
    void textCommand(TextCommand command);
    bool performInFocusedField(TextCommand command);
    bool performInInlineEdit(TextCommand command);
    void performOnWords(TextCommand command);
    // The clean-ups need the transcript screen with a transcript and no edit open: a shortcut
    // may come when the menu item would have been disabled.
    bool transcriptOutsideEdit() const;

    AppDelegate& ad_;
    EditingController& editing_;
    speakers::SpeakersController& speakers_;
};

}  // namespace qv::shell
