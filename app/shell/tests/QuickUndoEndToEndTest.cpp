// Quick editing as a hurried user does it, in the program's own window on an X display against a
// service of the test's own: a word clicked, an editing-panel button, Ctrl+Z, and the next word
// clicked before the program has caught up. The playhead, the highlight and the screen follow
// the last thing the user did.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "editing/QVEditingViewController.h"
#include "model/QVFile.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"
#include "transcript-view/QVTextView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kQuickFile = "QUICKUNDO00000000000000000000001";

class QuickUndoEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        std::string uid;
        service->signUp("editor@example.com", &uid);
        const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
        // "every might the storm pass tonight." by one speaker, a word every 600 ms.
        storeTranscribedFile(*service, uid, kQuickFile, "Storm", media,
                             oneRangeTranscript({"every", "might", "the", "storm", "pass", "tonight."}, 600, "Ann"));
        shell->window().resize(1400, 860);
        launchAndSignIn("editor@example.com", 1);
        if (HasFatalFailure())
            return;
        locateMedia(kQuickFile, media);
        openFromFilesList(kQuickFile);
        ASSERT_TRUE(waitFor([&] {
            return ad().currentMode == 2 && !shell->window().isCoverShown() && ad().words.size() == 6 &&
                   ad().words.first()->speakerRange && ad().words.first()->speakerRange->textView;
        }));
        ASSERT_TRUE(waitForIdle());
        // The window's shortcuts answer only while it is the active window.
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
    }

    AppDelegate& ad() { return shell->ad(); }
    std::string stored() { return storedTranscript(*service, kQuickFile); }

    std::shared_ptr<QVWord> word(const QString& name)
    {
        for (const auto& each : ad().words)
            if (each->name() == name)
                return each;
        return nullptr;
    }

    // A press and release on the word `name`, without waiting for what it starts.
    void pressWord(const QString& name)
    {
        const auto w = word(name);
        ASSERT_TRUE(w && w->speakerRange && w->speakerRange->textView) << name.toStdString();
        QVTextView* view = w->speakerRange->textView;
        QTest::mouseClick(view, Qt::LeftButton, {},
                          view->boundingRectForRange({w->characterStart, w->name().size()}).center().toPoint());
    }

    // The characters of the first row in the highlight's colour; the others as "_".
    std::string lit()
    {
        QVTextView* row = ad().words.first()->speakerRange->textView;
        QString shown;
        for (qsizetype i = 0; i < row->model().length(); ++i)
            shown += row->model().temporaryForegroundAt(i) ? row->model().string().at(i) : QChar('_');
        return shown.toStdString();
    }
};

TEST_F(QuickUndoEndToEnd, AWordClickedRightAfterAnUndoKeepsThePlayheadAndTheHighlight)
{
    auto* panel = static_cast<QVEditingViewController*>(shell->editingControls().panel());
    auto& player = shell->transcriptScreen().mainPlayer();
    // Edits leave the playhead where it stands rather than play on from it, so that where the
    // playhead ends up can be read.
    preferences->setObject("QVAutoPlayAfterEditing", false);
    pressWord("storm");
    ASSERT_TRUE(waitFor([&] { return ad().currentWord == word("storm"); }));

    // Uppercase All, undone at once, and "pass" clicked before the program has looked at its
    // queue: the undo's own move to "storm" comes too late to count.
    QTest::mouseClick(panel->button(QVEditingViewController::kTagUppercaseAll), Qt::LeftButton);
    ASSERT_TRUE(word("STORM"));
    QTest::keyClick(shell->editingControls().keyHandler(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(word("storm"));
    pressWord("pass");
    const auto pass = word("pass");
    ASSERT_EQ(ad().currentWord, pass);

    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(waitFor([&] { return stored() == "every might the storm pass tonight."; })) << stored();
    EXPECT_EQ(ad().currentMode, 2);
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(player.currentMilliseconds(), pass->start);
    EXPECT_EQ(lit(), "______________________pass_________");
}

}  // namespace
}  // namespace qv::shell
