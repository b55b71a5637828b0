/*
 * Each rule turns a MenuState, and the menu item's tag, into a MenuItemState: whether the item is
 * enabled and, for some items, a title to show. The rules read only the state they are given, so
 * the caller must fill MenuState first.
 */
#include "app/shell/MenuValidation.h"

#include "platform/foundation/LocalizedString.h"

namespace qv::shell {

namespace {

// From this account status on, importing is allowed (a verified account).
constexpr std::int64_t kImportUserStatus = 29;

// "Undo" alone, or followed by the step's name: "Undo Edit Words".
QString undoMenuTitle(const QString& verb, const QString& actionName)
{
    // Only the verb goes through localizedString; the step's name is added as it is, e.g. "Undo"
    // and "Edit Words" give "Undo Edit Words".
    const QString title = localizedString(verb);
    return actionName.isEmpty() ? title : title + QLatin1Char(' ') + actionName;
}

// Most transcript rules build on this: mode 2 and a loaded transcript.
bool transcript(const MenuState& s) { return s.mode == 2 && s.hasTranscript; }

}  // namespace

namespace menu_rules {

MenuItemState always(const MenuState&, int) { return {true, {}}; }

MenuItemState transcriptExport(const MenuState& s, int) { return {transcript(s), {}}; }

MenuItemState partnerEditorExport(const MenuState& s, int) { return {transcript(s) && s.isSimpleFile, {}}; }

MenuItemState importMedia(const MenuState& s, int)
{
    // The test is strictly greater than 29, so status 30 is the first that imports. A negative
    // external service status blocks media import but not library import.
    return {s.mode == 1 && s.userStatus > kImportUserStatus && !s.droppedLibraryInProgress && s.externalServiceStatus >= 0,
            {}};
}

MenuItemState importLibrary(const MenuState& s, int)
{
    return {s.mode == 1 && s.userStatus > kImportUserStatus && !s.droppedLibraryInProgress, {}};
}

MenuItemState copy(const MenuState& s, int) { return {transcript(s) && s.hasSelectedWords, {}}; }

MenuItemState copyWithMetadata(const MenuState& s, int) { return {transcript(s) && !s.isEditing && s.hasSelectedWords, {}}; }

MenuItemState copyAudioConfiguration(const MenuState& s, int)
{
    // Copying needs exactly one selected pending row, while pasting below takes any count above
    // zero.
    return {s.mode == 1 && s.pendingSelectedRows == 1 && s.pendingPanelShowsFile && s.pendingFileHasMultipleChannels, {}};
}

MenuItemState pasteAudioConfiguration(const MenuState& s, int)
{
    return {s.mode == 1 && s.pasteboardHasAudioConfiguration && s.pendingSelectedRows > 0, {}};
}

MenuItemState removePunctuation(const MenuState& s, int) { return {transcript(s) && !s.isEditing, {}}; }

MenuItemState removeSpeakerRanges(const MenuState& s, int)
{
    // A single speaker range leaves nothing to remove, so at least two are needed.
    return {transcript(s) && !s.isEditing && s.speakerRangeCount > 1, {}};
}

MenuItemState removeFavoriteRanges(const MenuState& s, int)
{
    return {transcript(s) && !s.isEditing && s.hasFavoriteWord, {}};
}

MenuItemState find(const MenuState& s, int tag)
{
    // Find Next and Find Previous are always disabled by this rule, whatever the state.
    if (tag == kFindNextTag || tag == kFindPreviousTag)
        return {false, {}};
    // Outside mode 2, Find is always enabled; in mode 2 it needs a transcript.
    return {s.mode == 2 ? s.hasTranscript : true, {}};
}

MenuItemState undo(const MenuState& s, int)
{
    // Without an undo step the name is dropped, so the title is just "Undo".
    return {s.canUndo, undoMenuTitle(QStringLiteral("Undo"), s.canUndo ? s.undoActionName : QString())};
}

MenuItemState redo(const MenuState& s, int)
{
    return {s.canRedo, undoMenuTitle(QStringLiteral("Redo"), s.canRedo ? s.redoActionName : QString())};
}

MenuItemState showFiles(const MenuState& s, int) { return {s.mode == 1 || s.mode == 2, {}}; }

MenuItemState showTranscript(const MenuState& s, int) { return {(s.mode == 1 || s.mode == 2) && s.filesTableHasSelection, {}}; }

MenuItemState toggleEditingControls(const MenuState& s, int)
{
    // Enabled in mode 2 only; the title names the opposite of the current state.
    return {s.mode == 2, localizedString(s.showEditingControls ? QStringLiteral("Hide Editing Controls")
                                                               : QStringLiteral("Show Editing Controls"))};
}

MenuItemState toggleNavigationControls(const MenuState& s, int)
{
    return {s.mode == 2, localizedString(s.showNavigationControls ? QStringLiteral("Hide Navigation Controls")
                                                                  : QStringLiteral("Show Navigation Controls"))};
}

}  // namespace menu_rules

}  // namespace qv::shell
