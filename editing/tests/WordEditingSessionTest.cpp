/*
 * Tests of the inline word-editing session: opening an edit window over selected words, applying
 * the key that started it, cancelling, finishing as one undoable step, and asking before saving
 * while offline. Each test builds a transcript through the fixture with addRange, addWords and
 * open. start(first, last) then opens the window, and text is typed through
 * textView.model().insertText. The edit ends with editWordsCancel or
 * editWordsFinishWithResumePlayback, followed by settle() before the results are checked.
 * SessionInTwoRows gives each speaker range its own text view, to check which row an edit opens in
 * and which rows a cancel rebuilds.
 */
#include "InlineEditFixture.h"

namespace {

class Session : public InlineEditFixture {};

TEST_F(Session, StartOpensTheWindowOverTheSelection)
{
    addRange("Ann");
    addWords("alpha bravo charlie delta");
    open();
    start("W2", "W3");
    EXPECT_TRUE(ad.isEditing);
    EXPECT_TRUE(textView.model().isEditable());
    // "alpha " is six characters, so the window over W2 and W3 starts at offset 6 and spans the 13
    // characters of "bravo charlie".
    EXPECT_EQ(lower(), 6);
    EXPECT_EQ(textView.model().editWindow(), (qv::TextRange{6, 13}));
    EXPECT_EQ(ad.editingTextOriginal, "bravo charlie");
    EXPECT_EQ(pendingTexts(), (QStringList{"bravo", "charlie"}));
    EXPECT_EQ(ad.wordsEditing.first(), w("W2"));
    // Caret after the last edited character; the neighbours are kept for a cancel.
    EXPECT_EQ(textView.model().selectedRange(), (qv::TextRange{19, 0}));
    EXPECT_EQ(ad.wordsEditingOriginalData.size(), 4u);
    // Offset 8 lies inside "bravo", so it must carry the editing colour.
    EXPECT_EQ(textView.model().attributesAt(8).foreground, ad.editingTextColor);
    EXPECT_TRUE(ad.debugCharacterEditing.startsWith("*****\nApp Version: "));
}

TEST_F(Session, TheStartingKeyIsApplied)
{
    addRange("Ann");
    // Going by the cases, W2 is "end." and W3 ends in a dash that stays detached after the edit.
    addWords("one end. word~\u2014 two");
    open();
    const struct {
        const char* name;
        QString word;
        std::int64_t mode;
        QString character;
        QString editingText;
        // Mode 0 with a character replaces the word but keeps its trailing punctuation, mode 1
        // deletes backwards, mode -1 deletes forwards, and mode 7 leaves the text untouched.
        qsizetype caret;  // from the window's start; -1: not placed
    } cases[] = {
        {"a letter keeps the full stop", "W2", 0, "x", "x.", 1},
        {"a letter keeps a detached dash", "W3", 0, "x", "x \u2014", 1},
        {"delete takes the last character", "W2", 1, {}, "end", 3},
        {"forward delete takes the first", "W2", -1, {}, "nd.", 0},
        {"an unknown mode applies nothing", "W2", 7, {}, "end.", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a single word, so the window covers only that word's text.
        start(c.word, c.word, c.mode, c.character);
        EXPECT_EQ(ad.editingText, c.editingText);
        EXPECT_EQ(textView.model().string().mid(lower(), c.editingText.size()), c.editingText);
        if (c.caret >= 0) {
            EXPECT_EQ(textView.model().selectedRange(), (qv::TextRange{lower() + c.caret, 0}));
        }
        // Cancelling and settling between cases makes every case start from the unedited
        // transcript.
        editing.session.editWordsCancel();
        settle();
    }
}

TEST_F(Session, DetachedDashWithParagraphMarkBecomesTwoWorkingWords)
{
    addRange("Ann");
    addWords("one \u2014~two three");
    open();
    // The paragraph mark on W2 is what makes the dash split off into a word of its own.
    w("W2")->newParagraph = true;
    start("W2", "W2");
    // The dash and "two" become separate working words. The first one is a new object that carries
    // the paragraph mark.
    ASSERT_EQ(pendingTexts(), (QStringList{"\u2014", "two"}));
    const auto dash = ad.wordsEditing.first();
    EXPECT_NE(dash, w("W2"));
    EXPECT_TRUE(dash->newParagraph);
    // The original W2 records -1 as its pending paragraph change, since the mark has moved to the
    // dash word.
    EXPECT_EQ(w("W2")->newParagraphPendingChange, -1);
    expectRangesMatchText();
}

TEST_F(Session, CancelRestoresTheWordsAndTheirNeighbours)
{
    addRange("Ann");
    addWords("alpha bravo charlie delta");
    open();
    const auto before = transcript();
    start("W2", "W3");
    // Timing locks set during the edit, on the neighbours too, must all be cleared by the cancel.
    w("W1")->lockTiming = true;
    w("W4")->lockTiming = true;
    // One insertion and one two-character deletion inside the window, which the cancel must
    // discard.
    textView.model().insertText("x", {lower() + 2, 0});
    textView.model().insertText("", {lower() + 5, 2});
    editing.session.editWordsCancel();
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(textView.lowerCharacterLock(), -1);
    EXPECT_FALSE(textView.model().isEditable());
    EXPECT_EQ(text(), "alpha bravo charlie delta");
    for (const char* uuid : {"W1", "W2", "W3", "W4"})
        EXPECT_FALSE(w(uuid)->lockTiming) << uuid;
    EXPECT_EQ(w("W2")->status, 1);
    // After the cancel "charlie" is back at offsets 12 through 18.
    EXPECT_EQ(w("W3")->characterStart, 12);
    EXPECT_EQ(w("W3")->characterEnd, 18);
    EXPECT_TRUE(ad.wordsEditing.empty());
    EXPECT_EQ(describe(transcript()), describe(before));
    // A cancelled edit leaves no step on the undo stack.
    EXPECT_FALSE(ad.undoManager->canUndo());
}

// Two ranges, "alpha bravo" and "charlie delta", each row laid out in a text view of its own.
class SessionInTwoRows : public InlineEditFixture {
protected:
    void SetUp() override
    {
        addRange("Ann");
        addWords("alpha bravo");
        addRange("Bo");
        addWords("charlie delta");
        open();
        // The row text view the transcript view makes current, as the program wires it.
        editing.setCurrentTextViewModel([this] { return ad.currentTextView ? &ad.currentTextView->model() : nullptr; });
        QVTextView* views[] = {&textView, &second};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& range = ad.speakerRanges.at(i);
            // A range's row runs up to the start of the next range. The last range runs up to
            // INT64_MAX.
            const std::int64_t end = i + 1 < ad.speakerRanges.size() ? ad.speakerRanges.at(i + 1)->start : INT64_MAX;
            // Each view holds only the text of its own range, so the two views show "alpha bravo"
            // and "charlie delta".
            views[i]->model().setString(qv::transcript::buildRowText(ad, range, end)->string);
            range->textView = views[i];
        }
        ad.currentTextView = &textView;
    }

    QVTextView second{ad, main};
};

// A key can come after a click has made a word current but before the player has reached it
// and made its row current: the edit still opens in the word's row, never in the row left
// behind, and in none when the word's row is not shown.
TEST_F(SessionInTwoRows, AnEditOpensInTheRowOfTheWordsItEdits)
{
    // W3 ("charlie") is in the second row while the first view is still current.
    select("W3", "W3");
    editing.session.editWordsStartWithMode(0, "x");
    ASSERT_TRUE(ad.isEditing);
    EXPECT_EQ(ad.currentTextView, &second);
    // The edit moves the current view to the second row and types there: "x" replaces "charlie".
    EXPECT_EQ(second.model().string(), "x delta");
    EXPECT_EQ(textView.model().string(), "alpha bravo");
    editing.session.editWordsCancel();
    settle();

    // The word's row has left the view: nothing is typed anywhere.
    ad.speakerRanges.at(1)->textView = nullptr;
    ad.currentTextView = &textView;
    select("W4", "W4");
    editing.session.editWordsStartWithMode(0, "x");
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(textView.model().string(), "alpha bravo");
}

// Escape rebuilds the row the edit was typed in from the model; a row that left the view during
// the edit is rebuilt from the rows of the words put back.
TEST_F(SessionInTwoRows, CancelRebuildsTheRowTheEditWasTypedIn)
{
    select("W3", "W3");
    editing.session.editWordsStartWithMode(0, "x");
    ASSERT_TRUE(ad.isEditing);
    // Taking the recorded calls empties them, so only the calls made by the cancel are compared.
    view.take();
    editing.session.editWordsCancel();
    EXPECT_EQ(view.take(), QStringList{"reloadRowForTableViewIndex:3"});
    settle();

    editing.session.editWordsStartWithMode(0, "x");
    ASSERT_TRUE(ad.isEditing);
    ad.speakerRanges.at(1)->textView = nullptr;
    ad.currentTextView = nullptr;
    view.take();
    editing.session.editWordsCancel();
    // With no current view, the rows holding W3 and its neighbours W2 and W4 are reloaded.
    EXPECT_EQ(view.take(), QStringList{"reloadRowsForWords:W2,W4,W3"});
}

TEST_F(Session, FinishCommitsOneUndoableStep)
{
    addRange("Ann");
    addWords("alpha bravo charlie delta");
    open();
    const auto before = transcript();
    start("W2", "W2");
    // Offset lower()+5 is just after "bravo", so the word becomes "bravoe".
    textView.model().insertText("e", {lower() + 5, 0});
    editing.session.editWordsFinishWithResumePlayback(true);
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(textView.lowerCharacterLock(), -1);
    EXPECT_EQ(text(), "alpha bravoe charlie delta");
    EXPECT_EQ(stored("words/W2/name"), qv::DatabaseValue("bravoe"));
    EXPECT_TRUE(view.calls.contains("resumePlayback"));
    // One undo must bring back the earlier transcript and one redo the edit.
    expectUndoRedoRoundTrip(before, "alpha bravo charlie delta");
}

TEST_F(Session, FinishWithoutChangeEndsLikeACancel)
{
    addRange("Ann");
    addWords("alpha bravo");
    open();
    const auto before = transcript();
    start("W2", "W2");
    // Deleting the "o" and typing it back leaves the text unchanged, so the finish has nothing to
    // commit.
    textView.model().insertText("", {lower() + 4, 1});
    textView.model().insertText("o", {lower() + 4, 0});
    editing.session.editWordsFinishWithResumePlayback(false);
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(describe(transcript()), describe(before));
    EXPECT_FALSE(ad.undoManager->canUndo());
}

TEST_F(Session, DeletingAllTextOfTheSelectionDeletesTheWords)
{
    addRange("Ann");
    addWords("alpha bravo charlie");
    open();
    start("W1", "W2");
    // Replacing the whole window with nothing removes every selected word.
    textView.model().insertText("", textView.model().editWindow());
    EXPECT_TRUE(ad.disallowLockTimingOnEditedWords);
    editing.session.editWordsFinishWithResumePlayback(true);
    settle();
    // The only word left is expected to be shown capitalised.
    EXPECT_EQ(text(), "Charlie");
    EXPECT_EQ(stored("words/W1/deleted"), qv::DatabaseValue(true));
    undo();
    EXPECT_EQ(text(), "alpha bravo charlie");
}

TEST_F(Session, FinishWhileOfflineAsksFirst)
{
    addRange("Ann");
    addWords("alpha bravo");
    open();
    const auto before = transcript();
    // Alerts without a scripted answer stay open until answerOpenAlert answers them.
    alerts.setHoldUnscripted(true);

    start("W2", "W2");
    textView.model().insertText("s", {lower() + 5, 0});
    // Viewing-only is what makes the finish stop and show the offline alert instead of committing.
    ad.isViewingOnly = true;
    editing.session.editWordsFinishWithResumePlayback(false);
    ASSERT_TRUE(alerts.hasOpenAlert());
    EXPECT_EQ(alerts.shownAlerts().back().messageText, "Changes could not be saved because there is no internet connection");
    // The edit stays open while the alert waits for an answer.
    EXPECT_TRUE(ad.isEditing);
    // Still offline, now because the service is full: "Try Again" asks again and says so; once
    // back, it commits.
    ad.serviceIsFull = true;
    // The first button is "Try Again"; it retries the save.
    alerts.answerOpenAlert(qv::kAlertFirstButtonReturn);
    ASSERT_TRUE(alerts.hasOpenAlert());
    EXPECT_EQ(alerts.shownAlerts().back().messageText,
              "Changes could not be saved yet: the service is full at the moment and reconnects by itself");
    EXPECT_EQ(alerts.shownAlerts().back().buttons, (QStringList{"Try Again", "Discard Changes"}));
    ad.serviceIsFull = false;
    ad.isViewingOnly = false;
    alerts.answerOpenAlert(qv::kAlertFirstButtonReturn);
    settle();
    EXPECT_EQ(text(), "alpha bravos");

    start("W2", "W2");
    textView.model().insertText("x", {lower(), 0});
    ad.isViewingOnly = true;
    editing.session.editWordsFinishWithResumePlayback(false);
    // The second button discards the changes, so the committed "bravos" stays and the new "x" is
    // dropped.
    alerts.answerOpenAlert(qv::kAlertFirstButtonReturn + 1);
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(text(), "alpha bravos");
    EXPECT_TRUE(ad.debugCharacterEditing.contains("user chose Cancel on alert"));
    // Undoing the one committed step brings back the transcript from before the first edit.
    undo();
    EXPECT_EQ(describe(transcript()), describe(before));
}

TEST_F(Session, FinishEditingIfNecessary)
{
    addRange("Ann");
    addWords("alpha bravo");
    open();
    showRow();
    // Without an open edit it returns false and writes nothing to the debug log.
    EXPECT_FALSE(editing.finishEditingIfNecessary());
    EXPECT_TRUE(ad.debugCharacterEditing.isEmpty());
    start("W1", "W1");
    textView.model().insertText("s", {lower() + 5, 0});
    EXPECT_TRUE(editing.finishEditingIfNecessary());
    settle();
    EXPECT_FALSE(ad.isEditing);
    EXPECT_EQ(text(), "alphas bravo");
    // Finishing this way does not resume playback.
    EXPECT_FALSE(view.calls.contains("resumePlayback"));
}

TEST_F(Session, NothingStartsWithoutACurrentWordOrView)
{
    addRange("Ann");
    addWords("alpha bravo");
    open();
    // No row is shown yet, so there is no view to edit in.
    editing.session.editWordsStartWithMode(0);
    EXPECT_FALSE(ad.isEditing);
    showRow();
    // Being before the first word stops an edit even with a row shown and a word selected.
    ad.isBeforeFirstWord = true;
    select("W1", "W1");
    editing.session.editWordsStartWithMode(0);
    EXPECT_FALSE(ad.isEditing);
    EXPECT_TRUE(ad.debugCharacterEditing.isEmpty());
}

}  // namespace
