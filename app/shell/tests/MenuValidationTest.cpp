// The rules the window's command table gives its menu items, row by row, at the states where
// they differ: each item is looked up in the program's own table, as its menu validates it.
#include "app/shell/ApplicationShell.h"
#include "app/shell/MenuValidation.h"
#include "platform/foundation/ManualDispatcher.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

// The program's table of commands, made once for the tests of this file.
class WindowCommands : public ::testing::Test {
public:
    // Builds one ApplicationShell for the whole suite, on a Preferences kept in a temporary folder
    // and with no service address on its command line; each suite that derives from this fixture
    // builds and tears down its own copy through the one shared `held` pointer.
    static void SetUpTestSuite()
    {
        // Kept on the heap so the folder, dispatcher and shell last from suite setup to teardown;
        // `folder` is declared first, so it already exists when the preferences take its path.
        held = new Held;
        held->preferences = std::make_unique<Preferences>(held->folder.path());
        held->shell = std::make_unique<ApplicationShell>(held->queue, *held->preferences,
                                                         LaunchConfiguration::fromArguments({"quorvantelle"}));
    }
    // Runs once after the suite's last test.
    static void TearDownTestSuite()
    {
        // Members are destroyed in reverse order of declaration, so the shell goes before the
        // preferences and dispatcher it was built on, and the folder goes last.
        delete held;
        held = nullptr;
    }

    // The item's state in `state` by the rule its entry of the table carries.
    static MenuItemState validateMenuItem(const QString& action, int tag, const MenuState& state)
    {
        // The tag is part of the lookup because several rows share one action name, such as
        // "performFindPanelAction:" with tag 1, kFindNextTag or kFindPreviousTag.
        const ShellAction* entry = findAction(held->shell->actions(), action, tag);
        // A missing entry is a non-fatal failure: the default MenuItemState is returned, so the
        // calling test keeps running and its own check is also reported.
        if (!entry) {
            ADD_FAILURE() << "no command " << action.toStdString();
            return {};
        }
        // Every command checked here must be one that the table places as a menu item.
        EXPECT_EQ(entry->place(), ShellAction::Place::MenuItem) << action.toStdString();
        return entry->validate(state, tag);
    }

private:
    // Declaration order is also construction order, which lets `preferences` use `folder` and
    // `shell` use both `queue` and `preferences`.
    struct Held {
        QTemporaryDir folder;
        ManualDispatcher queue;
        std::unique_ptr<Preferences> preferences;
        std::unique_ptr<ApplicationShell> shell;
    };
    // Null outside a running suite; `validateMenuItem` dereferences it without a check.
    static inline Held* held = nullptr;
};

// A transcript open in mode 2 with words selected, a simple file, two speaker ranges and a
// favourite word: a state where the transcript commands in the table are on, so each row can turn
// one of them off by clearing a single flag.
MenuState transcriptScreen()
{
    MenuState s;
    s.mode = 2;
    s.hasTranscript = true;
    s.hasSelectedWords = true;
    s.isSimpleFile = true;
    s.speakerRangeCount = 2;
    s.hasFavoriteWord = true;
    return s;
}

// The files list in mode 1 with user status 30 (the value the end-to-end tests treat as verified),
// external service status 1 and a selected row.
MenuState filesScreen()
{
    MenuState s;
    s.mode = 1;
    s.userStatus = 30;
    s.externalServiceStatus = 1;
    s.filesTableHasSelection = true;
    return s;
}

// One case of the table: `name` becomes the test's name and `enabled` is the expected result.
struct Row {
    const char* name;
    const char* action;
    int tag;
    MenuState state;
    bool enabled;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name << " (" << row.action << ", tag " << row.tag << ") -> " << (row.enabled ? "enabled" : "disabled");
}

// Gives each parameterised case the suite's shared command table.
class MenuValidationTable : public WindowCommands, public ::testing::WithParamInterface<Row> {};

TEST_P(MenuValidationTable, DecidesTheItem)
{
    const Row& row = GetParam();
    EXPECT_EQ(validateMenuItem(row.action, row.tag, row.state).enabled, row.enabled);
}

// `s` is taken by value, so the base screen stays as it was; for example, with(filesScreen(), ...)
// setting userStatus to 29 gives a files screen whose user is one step below 30.
MenuState with(MenuState s, const std::function<void(MenuState&)>& change)
{
    change(s);
    return s;
}

// Rows sit in pairs that differ by one field. For example, external service status 0 still enables
// import and -1 disables it, while the library import stays enabled at -1.
const Row kRows[] = {
    {"CopyWithSelection", "copy:", 0, transcriptScreen(), true},
    {"CopyWhileEditing", "copy:", 0, with(transcriptScreen(), [](MenuState& s) { s.isEditing = true; }), true},
    {"CopyWithoutWords", "copy:", 0, with(transcriptScreen(), [](MenuState& s) { s.hasSelectedWords = false; }), false},
    {"CopyMetadataWhileEditing", "copyWithMetadata:", 0,
     with(transcriptScreen(), [](MenuState& s) { s.isEditing = true; }), false},
    {"CopyMetadata", "copyWithMetadata:", 0, transcriptScreen(), true},
    {"ExportOnTranscript", "exportToSubRip:", 0, transcriptScreen(), true},
    {"ExportOnFilesWithSelection", "exportToSubRip:", 0, filesScreen(), false},
    {"PrintWithoutTranscript", "printTranscript:", 0,
     with(transcriptScreen(), [](MenuState& s) { s.hasTranscript = false; }), false},
    {"FinalCutSimple", "exportToFinalCutProXXML:", 0, transcriptScreen(), true},
    {"FinalCutMulticam", "sendToFinalCutProX:", 0, with(transcriptScreen(), [](MenuState& s) { s.isSimpleFile = false; }),
     false},
    {"ImportVerified", "importMenuPressed:", 0, filesScreen(), true},
    {"ImportUnverified", "importMenuPressed:", 0, with(filesScreen(), [](MenuState& s) { s.userStatus = 29; }), false},
    {"ImportDuringDrop", "importMenuPressed:", 0,
     with(filesScreen(), [](MenuState& s) { s.droppedLibraryInProgress = true; }), false},
    {"ImportServiceDelayed", "importMenuPressed:", 0,
     with(filesScreen(), [](MenuState& s) { s.externalServiceStatus = 0; }), true},
    {"ImportServiceDown", "importMenuPressed:", 0,
     with(filesScreen(), [](MenuState& s) { s.externalServiceStatus = -1; }), false},
    {"LibraryVerified", "importFinalCutProXLibrary:", 0, filesScreen(), true},
    {"LibraryDuringDrop", "importFinalCutProXLibrary:", 0,
     with(filesScreen(), [](MenuState& s) { s.droppedLibraryInProgress = true; }), false},
    {"LibraryServiceDown", "importFinalCutProXLibrary:", 0,
     with(filesScreen(), [](MenuState& s) { s.externalServiceStatus = -1; }), true},
    {"LibraryOnTranscript", "importFinalCutProXLibrary:", 0, transcriptScreen(), false},
    {"CopyAudioConfiguration", "copyAudioConfiguration:", 0, with(filesScreen(), [](MenuState& s) {
         // One selected row showing a multi-channel file: copying its audio configuration is
         // allowed. The next row differs only in having two selected rows, and is expected to be
         // off.
         s.pendingSelectedRows = 1;
         s.pendingPanelShowsFile = true;
         s.pendingFileHasMultipleChannels = true;
     }), true},
    {"CopyAudioConfigurationTwoRows", "copyAudioConfiguration:", 0, with(filesScreen(), [](MenuState& s) {
         s.pendingSelectedRows = 2;
         s.pendingPanelShowsFile = true;
         s.pendingFileHasMultipleChannels = true;
     }), false},
    {"PasteAudioConfiguration", "pasteAudioConfiguration:", 0, with(filesScreen(), [](MenuState& s) {
         // Three rows selected with a configuration on the pasteboard; the next row drops the
         // pasteboard flag and expects the item off.
         s.pendingSelectedRows = 3;
         s.pasteboardHasAudioConfiguration = true;
     }), true},
    {"PasteAudioConfigurationEmpty", "pasteAudioConfiguration:", 0,
     with(filesScreen(), [](MenuState& s) { s.pendingSelectedRows = 3; }), false},
    {"FindOnTranscript", "performFindPanelAction:", 1, transcriptScreen(), true},
    {"FindNextOnTranscript", "performFindPanelAction:", kFindNextTag, transcriptScreen(), false},
    {"FindPreviousOnFiles", "performFindPanelAction:", kFindPreviousTag, filesScreen(), false},
    {"FindOnFiles", "performFindPanelAction:", 1, filesScreen(), true},
    {"FindOnLogIn", "performFindPanelAction:", 1, MenuState{}, true},
    {"FindWithoutTranscript", "performFindPanelAction:", 1,
     with(transcriptScreen(), [](MenuState& s) { s.hasTranscript = false; }), false},
    {"RemoveFavorites", "removeFavoriteRanges:", 0, transcriptScreen(), true},
    {"RemoveFavoritesNone", "removeFavoriteRanges:", 0,
     with(transcriptScreen(), [](MenuState& s) { s.hasFavoriteWord = false; }), false},
    {"RemovePunctuationEditing", "removePunctuation:", 0,
     with(transcriptScreen(), [](MenuState& s) { s.isEditing = true; }), false},
    {"RemoveSpeakerRangesTwo", "removeSpeakerRanges:", 0, transcriptScreen(), true},
    {"RemoveSpeakerRangesOne", "removeSpeakerRanges:", 0,
     with(transcriptScreen(), [](MenuState& s) { s.speakerRangeCount = 1; }), false},
    {"ShowFilesOnLogIn", "showFiles:", 0, MenuState{}, false},
    {"ShowFilesOnTranscript", "showFiles:", 0, transcriptScreen(), true},
    {"ShowTranscriptWithSelection", "showTranscript:", 0, filesScreen(), true},
    {"ShowTranscriptWithoutSelection", "showTranscript:", 0,
     with(filesScreen(), [](MenuState& s) { s.filesTableHasSelection = false; }), false},
    {"ToggleOnFiles", "toggleEditingControls:", 0, filesScreen(), false},
    {"ToggleOnTranscript", "toggleNavigationControls:", 0, transcriptScreen(), true},
    {"AnythingElse", "showPreferences:", 0, MenuState{}, true},
};

// Each row's `name` becomes its test name, so names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MenuValidationTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

class MenuValidation : public WindowCommands {};

TEST_F(MenuValidation, PanelTogglesFollowTheirPreference)
{
    // The panel toggles start as "Hide" because the default MenuState does not set
    // showEditingControls or showNavigationControls to false.
    MenuState s = transcriptScreen();
    EXPECT_EQ(validateMenuItem("toggleEditingControls:", 0, s).title, "Hide Editing Controls");
    s.showEditingControls = false;
    EXPECT_EQ(validateMenuItem("toggleEditingControls:", 0, s).title, "Show Editing Controls");
    s.showNavigationControls = false;
    EXPECT_EQ(validateMenuItem("toggleNavigationControls:", 0, s).title, "Show Navigation Controls");
    // An item without its own title rule returns an empty title.
    EXPECT_TRUE(validateMenuItem("copy:", 0, s).title.isEmpty());
}

TEST_F(MenuValidation, UndoAndRedoNameTheirStepAndAreOffWithNothingToDo)
{
    MenuState s = transcriptScreen();
    // With canUndo and canRedo both unset, each item is off and shows its bare word.
    for (const char* action : {"undo:", "redo:"}) {
        const MenuItemState item = validateMenuItem(action, 0, s);
        EXPECT_FALSE(item.enabled) << action;
        // `action` is a const char*, so it is turned into a std::string to compare text rather
        // than pointers.
        EXPECT_EQ(item.title, action == std::string("undo:") ? "Undo" : "Redo");
    }
    s.canUndo = true;
    s.undoActionName = "Edit Words";
    EXPECT_TRUE(validateMenuItem("undo:", 0, s).enabled);
    EXPECT_EQ(validateMenuItem("undo:", 0, s).title, "Undo Edit Words");
    // An empty step name falls back to the bare "Undo".
    s.undoActionName.clear();
    EXPECT_EQ(validateMenuItem("undo:", 0, s).title, "Undo");
    s.canRedo = true;
    s.redoActionName = "Speaker Name";
    EXPECT_EQ(validateMenuItem("redo:", 0, s).title, "Redo Speaker Name");
    // A name left over from a step that is gone is not shown.
    s.canRedo = false;
    // After a stale name was set, "Redo Speaker Name" goes back to "Redo" once canRedo is false.
    EXPECT_EQ(validateMenuItem("redo:", 0, s).title, "Redo");
}

}  // namespace
}  // namespace qv::shell
