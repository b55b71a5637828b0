/*
 * Tests how QVKeyHandler dispatches keys on an open three-word transcript: how Qt key events
 * become key codes and modifier flags, which keys start an inline edit and with what text, which
 * run a command at once, and which are passed on. Every test first calls openTranscript, which
 * selects the second word before any key is sent. Keys arrive through keyDown, through insertText,
 * or as real Qt events sent to the handler. After Return a guard swallows further edit-starting
 * presses until releaseGuard advances the dispatcher, so table-driven tests release it between
 * rows.
 */
#include "InlineEditFixture.h"

#include "editing/QVKeyHandler.h"
#include "model/CustomWordsServices.h"

#include <QInputMethodEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

using qv::KeyPress;

// The parameters are reordered from KeyPress's own field order (code, modifiers, repeat,
// characters) so that repeat comes last, letting most calls give just a code, or a code, flags and
// text such as press(kKeyF, 0, "f").
KeyPress press(int code, std::uint32_t modifiers = 0, const QString& characters = {}, bool repeat = false)
{
    return KeyPress{code, modifiers, repeat, characters};
}

class KeyHandler : public InlineEditFixture {
protected:
    void openTranscript(const QString& words = "alpha bravo charlie", const QString& language = "en-US")
    {
        addRange("Ann");
        addWords(words);
        open(language);
        showRow();
        select("W2", "W2");
        ad.currentMode = 2;
    }
    // Moves the dispatcher's clock forward by the whole guard window, so the next Return or Enter
    // can start an edit again.
    void releaseGuard() { main.advance(QVKeyHandler::kReturnGuardSeconds); }

    // The handler is built on the fixture's editing controller, so its commands change the same
    // transcript that text() reads back.
    QVKeyHandler handler{editing};
};

// The rows show the modifier mapping: Control becomes kModifierCommand, Meta becomes
// kModifierControl, and Alt becomes kModifierOption; a plain letter A with no mapping of its own
// becomes kKeyOther.
TEST_F(KeyHandler, QtKeyEventsMapToKeyCodes)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int code;
        std::uint32_t flags;
    } cases[] = {
        {Qt::Key_Backspace, Qt::NoModifier, qv::kKeyDelete, 0},
        {Qt::Key_Delete, Qt::NoModifier, qv::kKeyForwardDelete, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, qv::kKeyEnter, 0},
        {Qt::Key_J, Qt::ControlModifier, qv::kKeyJ, qv::kModifierCommand},
        {Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier, qv::kKeyR, qv::kModifierOption | qv::kModifierShift},
        {Qt::Key_Up, Qt::MetaModifier, qv::kKeyUp, qv::kModifierControl},
        {Qt::Key_A, Qt::NoModifier, qv::kKeyOther, 0},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const KeyPress key = qv::keyPressFromEvent(event);
        EXPECT_EQ(key.keyCode, c.code) << c.key;
        EXPECT_EQ(key.modifiers, c.flags) << c.key;
    }
}

TEST_F(KeyHandler, ReturnStartsOneEditAndIsGuarded)
{
    openTranscript();
    // A repeated Return, as from auto-repeat, starts nothing; only the fresh press that follows
    // opens the edit.
    handler.keyDown(press(qv::kKeyReturn, 0, {}, true));
    EXPECT_FALSE(ad.isEditing);
    handler.keyDown(press(qv::kKeyReturn));
    EXPECT_TRUE(ad.isEditing);
    // Cancelling the edit does not end the guard, so the Enter below is still swallowed.
    editing.editWordsCancel();
    // A second press inside the guard is swallowed, one after it is not.
    handler.keyDown(press(qv::kKeyEnter));
    EXPECT_FALSE(ad.isEditing);
    releaseGuard();
    select("W2", "W2");
    handler.keyDown(press(qv::kKeyEnter));
    EXPECT_TRUE(ad.isEditing);
}

TEST_F(KeyHandler, EditingKeysFollowTheirRulesAndChains)
{
    const struct {
        const char* name;
        KeyPress key;
        const char* text;  // the transcript afterwards
        const char* editingText;  // of the edit that opened; nullptr: none opened
    } cases[] = {
        {"Command-J joins", press(qv::kKeyJ, qv::kModifierCommand), "alpha bravocharlie", nullptr},
        {"Command-F is left to Find and joins nothing", press(qv::kKeyF, qv::kModifierCommand), "alpha bravo charlie",
         nullptr},
        {"plain F starts an edit with the letter", press(qv::kKeyF, 0, "f"), "alpha bravo charlie", "f"},
        {"Delete starts by removing the last character", press(qv::kKeyDelete), "alpha bravo charlie", "brav"},
        {"Forward Delete removes the first", press(qv::kKeyForwardDelete), "alpha bravo charlie", "ravo"},
        {"Command-Delete deletes the words", press(qv::kKeyDelete, qv::kModifierCommand), "alpha charlie", nullptr},
        {"Shift-Option-Up upper-cases", press(qv::kKeyUp, qv::kModifierShift | qv::kModifierOption), "alpha BRAVO charlie",
         nullptr},
        {"Shift-Up capitalises", press(qv::kKeyUp, qv::kModifierShift), "alpha Bravo charlie", nullptr},
        {"Shift-Option-Down does nothing", press(qv::kKeyDown, qv::kModifierShift | qv::kModifierOption),
         "alpha bravo charlie", nullptr},
        {"a typed comma punctuates", press(qv::kKeyOther, 0, ","), "alpha bravo, charlie", nullptr},
        {"a typed letter starts an edit", press(qv::kKeyOther, 0, "q"), "alpha bravo charlie", "q"},
        {"Control keys pass on", press(qv::kKeyDelete, qv::kModifierControl), "alpha bravo charlie", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        openTranscript();
        // The name test also matches "Command-F ... joins nothing", so that row gets the two-word
        // selection too, and its expected text shows that nothing was joined.
        if (std::string(c.name).find("join") != std::string::npos)
            select("W2", "W3");
        handler.keyDown(c.key);
        // Draining the queue lets the command finish before text() is read.
        settle();
        EXPECT_EQ(text(), QString::fromUtf8(c.text));
        EXPECT_EQ(ad.isEditing, c.editingText != nullptr);
        if (c.editingText) {
            EXPECT_EQ(ad.editingText, QString::fromUtf8(c.editingText));
        }
        // Each row closes any open edit and releases the guard, so the next row's key is not
        // swallowed.
        if (ad.isEditing)
            editing.editWordsCancel();
        releaseGuard();
    }
}

// Delete belongs to the custom words panel while it is in edit mode, and only plain Delete.
TEST_F(KeyHandler, DeleteDeletesTheSelectedCustomWordsWhileThePanelIsInEditMode)
{
    // Reports edit mode from a field the test flips, and counts how many times deletion was asked
    // for.
    struct Panel final : CustomWordsServices {
        bool editing = true;
        int deletions = 0;
        bool isEditingCustomWords() const override { return editing; }
        void deleteSelectedCustomWords() override { ++deletions; }
    } panel;
    ad.customWordsServices = &panel;
    openTranscript();
    handler.keyDown(press(qv::kKeyDelete));
    // The repeated Delete is ignored: two presses leave one deletion.
    handler.keyDown(press(qv::kKeyDelete, 0, {}, true));
    EXPECT_EQ(panel.deletions, 1);
    EXPECT_FALSE(ad.isEditing);
    panel.editing = false;
    // Once the panel leaves edit mode, plain Delete goes to the transcript and opens an edit
    // instead.
    handler.keyDown(press(qv::kKeyDelete));
    EXPECT_EQ(panel.deletions, 1);
    EXPECT_TRUE(ad.isEditing);
    editing.editWordsCancel();
    releaseGuard();
    panel.editing = true;
    // Command-Delete skips the panel even while it is in edit mode, and deletes the selected W2.
    handler.keyDown(press(qv::kKeyDelete, qv::kModifierCommand));
    settle();
    EXPECT_EQ(panel.deletions, 1);
    EXPECT_EQ(text(), "alpha charlie");
    // The panel is a local object, so the pointer to it is cleared before the panel goes out of
    // scope.
    ad.customWordsServices = nullptr;
}

TEST_F(KeyHandler, SpanishQuestionMarkWraps)
{
    // With Spanish, "?" on the selected "dos" adds an opening ¿ before it and capitalises the
    // following word.
    openTranscript("uno dos tres", "es");
    handler.insertText("?");
    settle();
    EXPECT_EQ(text(), "uno \u00BFdos? Tres");
    EXPECT_TRUE(view.calls.contains("resumePlayback"));
}

TEST_F(KeyHandler, PageKeysScrollTheTranscriptAPage)
{
    openTranscript();
    QScrollArea transcript;
    transcript.resize(300, 200);
    auto* content = new QWidget;
    content->resize(280, 2000);
    transcript.setWidget(content);
    handler.setPageKeysTarget(&transcript);
    QScrollBar* bar = transcript.verticalScrollBar();
    // Each PageDown or PageUp moves the target's scroll bar by one pageStep: down, down, up ends
    // at one page, and no edit starts.
    QTest::keyClick(&handler, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    QTest::keyClick(&handler, Qt::Key_PageDown);
    QTest::keyClick(&handler, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), bar->pageStep());
    EXPECT_FALSE(ad.isEditing);
}

TEST_F(KeyHandler, EscapeOnKeyUpCancels)
{
    openTranscript();
    handler.keyDown(press(qv::kKeyOther, 0, "z"));
    ASSERT_TRUE(ad.isEditing);
    // Escape on key down leaves the edit open; only the key's release cancels it and records why.
    handler.keyDown(press(qv::kKeyEscape));
    EXPECT_TRUE(ad.isEditing);
    QTest::keyRelease(&handler, Qt::Key_Escape);
    EXPECT_FALSE(ad.isEditing);
    EXPECT_TRUE(ad.debugCharacterEditing.contains("because user pressed Escape key"));
    EXPECT_EQ(text(), "alpha bravo charlie");
}

TEST_F(KeyHandler, ViewOnlyRefusesEveryEditBeforeItStartsAndSaysWhy)
{
    openTranscript();
    ad.isViewingOnly = true;
    ad.isConnected = true;
    alerts.setHoldUnscripted(true);
    // In view-only mode, Delete, Shift-Up and typed text start nothing and show no alert at all.
    handler.keyDown(press(qv::kKeyDelete));
    handler.keyDown(press(qv::kKeyUp, qv::kModifierShift));
    handler.insertText("x");
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_FALSE(alerts.hasOpenAlert());

    // Plain R, and F and J that fall through to it, would open an edit that could never be
    // saved: each is refused at once, with the real reason.
    for (const auto& [code, character] : {std::pair{qv::kKeyR, "r"}, {qv::kKeyF, "f"}, {qv::kKeyJ, "j"}}) {
        handler.keyDown(press(code, 0, character));
        EXPECT_FALSE(ad.isEditing) << character;
        ASSERT_TRUE(alerts.hasOpenAlert()) << character;
        EXPECT_EQ(alerts.shownAlerts().back().messageText, "Another user is editing this file.");
        alerts.answerOpenAlert(qv::kAlertFirstButtonReturn);
    }
    // Once disconnected, the same refusal names the lost connection instead of the other user.
    ad.isConnected = false;
    handler.keyDown(press(qv::kKeyR, 0, "r"));
    ASSERT_TRUE(alerts.hasOpenAlert());
    EXPECT_EQ(alerts.shownAlerts().back().messageText, "No internet connection was found.");
    alerts.answerOpenAlert(qv::kAlertFirstButtonReturn);
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(text(), "alpha bravo charlie");
}

TEST_F(KeyHandler, CompositionTypesOnlyItsCommittedText)
{
    openTranscript();
    // A dead accent being composed marks text but starts no edit; only the committed é opens one,
    // holding just that character.
    QInputMethodEvent preedit(QStringLiteral("\u00B4"), {});
    QApplication::sendEvent(&handler, &preedit);
    EXPECT_TRUE(handler.hasMarkedText());
    EXPECT_FALSE(ad.isEditing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00E9"));
    QApplication::sendEvent(&handler, &commit);
    EXPECT_FALSE(handler.hasMarkedText());
    ASSERT_TRUE(ad.isEditing);
    EXPECT_EQ(ad.editingText, "\u00E9");
}

}  // namespace
