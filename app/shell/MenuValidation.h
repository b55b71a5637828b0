// The rules that decide whether a menu item is enabled, by screen and state, and the titles of
// the two panel toggles and of Undo and Redo (which carry the name of the step they act on).
// Each item of the window's command table (ShellActions.h) names its rule beside its handler.
#pragma once

#include <QString>

#include <cstdint>

namespace qv::shell {

// The Find Next and Find Previous items of the find menu.
inline constexpr int kFindNextTag = 2;
inline constexpr int kFindPreviousTag = 3;

// What the table reads, gathered from the state record and the windows at validation time.
struct MenuState {
    std::int64_t mode = 0;
    bool hasTranscript = false;
    bool isEditing = false;
    bool hasSelectedWords = false;
    // The open file is one media file, not a multicam, synchronized or compound clip.
    bool isSimpleFile = false;
    bool hasFavoriteWord = false;
    std::size_t speakerRangeCount = 0;
    std::int64_t userStatus = 0;
    bool droppedLibraryInProgress = false;
    std::int64_t externalServiceStatus = 0;
    std::size_t pendingSelectedRows = 0;
    bool pendingPanelShowsFile = false;
    bool pendingFileHasMultipleChannels = false;
    bool pasteboardHasAudioConfiguration = false;
    bool filesTableHasSelection = false;
    bool showEditingControls = true;
    bool showNavigationControls = true;
    // The undo manager the window has now: what it can undo and redo, and the steps' names.
    bool canUndo = false;
    bool canRedo = false;
    QString undoActionName;
    QString redoActionName;
};

struct MenuItemState {
    bool enabled = true;
    // A new title for the item; empty leaves it as it is.
    QString title;
};

// A rule: the item's state, given the state of the program and the tag of the item.
using MenuRule = MenuItemState (*)(const MenuState& state, int tag);

namespace menu_rules {

// Enabled whatever the state: About, Preferences, Quit, Cut, Paste, Select All, the Help items...
MenuItemState always(const MenuState& state, int tag);
// The exports and Print of the open transcript.
MenuItemState transcriptExport(const MenuState& state, int tag);
// The partner editor's export and send: a transcript of one media file.
MenuItemState partnerEditorExport(const MenuState& state, int tag);
MenuItemState importMedia(const MenuState& state, int tag);
MenuItemState importLibrary(const MenuState& state, int tag);
MenuItemState copy(const MenuState& state, int tag);
MenuItemState copyWithMetadata(const MenuState& state, int tag);
MenuItemState copyAudioConfiguration(const MenuState& state, int tag);
MenuItemState pasteAudioConfiguration(const MenuState& state, int tag);
MenuItemState removePunctuation(const MenuState& state, int tag);
MenuItemState removeSpeakerRanges(const MenuState& state, int tag);
MenuItemState removeFavoriteRanges(const MenuState& state, int tag);
// Find, and Find Next and Find Previous (by their tags), off unless the search panel says otherwise.
MenuItemState find(const MenuState& state, int tag);
MenuItemState undo(const MenuState& state, int tag);
MenuItemState redo(const MenuState& state, int tag);
MenuItemState showFiles(const MenuState& state, int tag);
MenuItemState showTranscript(const MenuState& state, int tag);
MenuItemState toggleEditingControls(const MenuState& state, int tag);
MenuItemState toggleNavigationControls(const MenuState& state, int tag);

}  // namespace menu_rules

}  // namespace qv::shell
