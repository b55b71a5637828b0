// A correction typed in the program's own window while the service cannot take it, against a
// service of the test's own: a full disk refuses the write, and the program says so in the
// service's words, keeps the correction on screen and stores it once there is room, as it does a
// speaker renamed or a range with a new speaker added; a full service gives the connection up,
// and the finished edit's sheet says the service is full instead of blaming the internet.
#include "app/shell/ApplicationShell.h"
#include "app/shell/SpeakerRangeStrip.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "editing/QVKeyHandler.h"
#include "editing/TranscriptWriter.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"
#include "speakers/SpeakerPanelRow.h"
#include "speakers/SpeakerRangeControlsView.h"
#include "speakers/SpeakersPanelView.h"
#include "transcript-view/QVTextView.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

namespace qv::shell::refused_edit {
namespace {

constexpr const char* kFile = "REFUSEDEDIT000000000000000000001";
constexpr const char* kEmail = "editor@example.com";
constexpr const char* kPassword = "secret-password";

class RefusedEditEndToEnd : public ProgramOnService {
protected:
    // Two connections at most, so that a second computer of the account and another account's
    // newcomer fill the service.
    void configureService(hub::HubServer::Options& options) override
    {
        refuseCommitsWhileDiskFull(options);
        options.maxDatabaseConnections = 2;
    }

    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        std::string uid;
        service->signUp(kEmail, &uid);
        const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, kFile, "Storm", media,
                             oneRangeTranscript({"Might", "the", "storm", "pass", "tonight."}, 600, "Ann"));

        shell->window().resize(1400, 860);
        launchAndSignIn(kEmail, 1);
        if (HasFatalFailure())
            return;
        locateMedia(kFile, media);
        openFromFilesList(kFile);
        ASSERT_TRUE(waitFor([&] {
            return ad().currentMode == 2 && !shell->window().isCoverShown() && ad().words.size() == 5 &&
                   ad().words.first()->speakerRange && ad().words.first()->speakerRange->textView && ad().isConnected &&
                   ad().hasFullAccess;
        }));
    }

    void TearDown() override
    {
        others.clear();
        ProgramOnService::TearDown();
    }

    AppDelegate& ad() { return shell->ad(); }
    std::string stored() { return storedTranscript(*service, kFile); }

    std::shared_ptr<QVWord> word(const QString& name)
    {
        for (const auto& each : ad().words)
            if (each->name() == name)
                return each;
        return nullptr;
    }

    // The row of `name` in the speakers panel; none when it shows no such speaker.
    speakers::SpeakerPanelRow* panelRow(const QString& name)
    {
        auto* panel = static_cast<speakers::SpeakersPanelView*>(shell->transcriptScreen().speakersPanel());
        for (int i = 0; i < panel->numberOfRows(); ++i)
            if (panel->row(i) && panel->row(i)->nameField()->text() == name)
                return panel->row(i);
        return nullptr;
    }

    // A click on the word `name`, which makes it current.
    void clickWord(const QString& name)
    {
        const auto w = word(name);
        ASSERT_TRUE(w && w->speakerRange && w->speakerRange->textView) << name.toStdString();
        QVTextView* view = w->speakerRange->textView;
        const QPoint at = view->boundingRectForRange({w->characterStart, w->name().size()}).center().toPoint();
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        ASSERT_TRUE(waitFor([&] { return ad().currentWord == w; })) << name.toStdString();
    }

    // The live speaker ranges as the service stores them, by start: "start: name (colour); " with
    // the name and colour of the range's speaker.
    std::string storedSpeakers()
    {
        const DatabaseValue speakers = service->value(std::string("transcripts/") + kFile + "/speakers");
        const DatabaseValue ranges = service->value(std::string("transcripts/") + kFile + "/speaker_ranges");
        std::vector<std::pair<std::int64_t, std::string>> live;
        for (const auto entry : ranges.children()) {
            if (entry.value.child("deleted").toBool())
                continue;
            const DatabaseValue speaker = speakers.child(entry.value.child("speaker").toString());
            live.emplace_back(entry.value.child("start").toInt(),
                              speaker.child("name").toString() + " (" + speaker.child("color").toString() + ")");
        }
        std::sort(live.begin(), live.end());
        std::string text;
        for (const auto& [start, speaker] : live)
            text += std::to_string(start) + ": " + speaker + "; ";
        return text;
    }

    // The words' row as it is drawn.
    QString shownRow() { return ad().words.first()->speakerRange->textView->model().string(); }

    // Opens an inline edit of `name` with a double click, as the user does, and types `typed`
    // over the whole word; the edit stays open.
    void typeOver(const QString& name, const QString& typed)
    {
        const auto w = word(name);
        ASSERT_TRUE(w && w->speakerRange && w->speakerRange->textView) << name.toStdString();
        QVTextView* view = w->speakerRange->textView;
        const QPoint at = view->boundingRectForRange({w->characterStart, w->name().size()}).center().toPoint();
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at);
        ASSERT_TRUE(waitFor([&] { return ad().isEditing && shell->window().focusWidget() == ad().currentTextView; }));
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
        QTest::keyClick(ad().currentTextView, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(ad().currentTextView, typed);
    }

    QMessageBox* sheetSaying(const QString& message)
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) && box->text() == message; }))
            << (box ? box->text().toStdString() : "no sheet");
        return box && box->text() == message ? box : nullptr;
    }

    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/" + name + ".png");
    }

    // Another database client in this process, signed in with `token`.
    DatabaseClient& connectOther(const std::string& token)
    {
        others.push_back(std::make_unique<DatabaseClient>(
            std::make_unique<RemoteConnection>(RemoteConnection::Options{service->url(), token}), queue, DatabaseClient::Options{}));
        return *others.back();
    }

    std::vector<std::unique_ptr<DatabaseClient>> others;
};

// The disk fills while a correction is typed: the sheet gives the service's sentence and says the
// correction is kept; it stays on screen while the program sends it again, and once there is room
// it is stored, with its undo step whole.
TEST_F(RefusedEditEndToEnd, ACorrectionTheServiceCannotStoreStaysOnScreenAndIsStoredOnceThereIsRoom)
{
    typeOver("storm", "gale");
    diskFull = true;
    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    QMessageBox* sheet = sheetSaying("The change is not saved yet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().startsWith("The service said: the service could not store the write ("))
        << sheet->informativeText().toStdString();
    EXPECT_TRUE(sheet->informativeText().endsWith(
        "nothing of it was kept. The change stays in the transcript and is saved as soon as the service can store it."))
        << sheet->informativeText().toStdString();
    screenshot("refused-edit-01-kept");
    pressButton(sheet, "OK");

    // Sent again and refused again, the correction stays in the transcript on screen.
    const int refusedBefore = refusedCommits;
    ASSERT_TRUE(waitFor([&] { return refusedCommits > refusedBefore; }));
    EXPECT_FALSE(waitFor([&] { return word("gale") == nullptr || !shownRow().contains("gale"); }, 1));
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);

    diskFull = false;
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; }, 2 * TranscriptWriter::kLongestResendSeconds))
        << stored();
    EXPECT_TRUE(waitFor([&] { return !ad().transcriptWritesKept; }));
    EXPECT_TRUE(shownRow().startsWith("Might the gale pass")) << shownRow().toStdString();
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("refused-edit-02-stored");

    shell->window().activateWindow();
    QTest::keyClick(shell->editingControls().keyHandler(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return stored() == "Might the storm pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return shownRow().startsWith("Might the storm pass"); })) << shownRow().toStdString();
}

// The disk fills, then Ann is renamed in the speakers panel and a range with a new speaker is
// added at "pass": the one sheet says the change is kept; names and range stay on screen while
// the program sends them again, and once there is room the service stores them, the new records
// whole.
TEST_F(RefusedEditEndToEnd, SpeakerChangesTheServiceCannotStoreStayOnScreenAndAreStoredOnceThereIsRoom)
{
    ASSERT_EQ(storedSpeakers(), "0: Ann (purple); ");
    speakers::SpeakerPanelRow* ann = panelRow("Ann");
    ASSERT_NE(ann, nullptr);
    diskFull = true;
    QLineEdit* field = ann->nameField();
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, "Anna");
    QTest::keyClick(field, Qt::Key_Return);
    QMessageBox* sheet = sheetSaying("The change is not saved yet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().startsWith("The service said: the service could not store the write ("))
        << sheet->informativeText().toStdString();
    pressButton(sheet, "OK");

    // A range at "pass", through the strip's add button, given a new speaker in the menu it opens.
    clickWord("pass");
    const std::int64_t passStart = word("pass")->start;
    QToolButton* add = shell->editingControls().speakerRangeStrip().controls().addButton();
    ASSERT_TRUE(waitFor([&] { return add->isVisible(); }));
    QTest::mouseClick(add, Qt::LeftButton);
    QMenu* menu = nullptr;
    QAction* newSpeaker = nullptr;
    ASSERT_TRUE(waitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text() == "New Speaker")
                newSpeaker = action;
        return newSpeaker != nullptr;
    }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(newSpeaker).center());
    ASSERT_TRUE(waitFor([&] {
        return ad().speakerRanges.size() == 2 && ad().speakerRanges.last()->speaker->name == "New Speaker" &&
               !ad().pendingNewSpeakerRange && panelRow("New Speaker");
    }));

    // Sent again and refused again, the changes stay on screen, told once; so does the full stop
    // the new range put after "storm".
    const int refusedBefore = refusedCommits;
    ASSERT_TRUE(waitFor([&] { return refusedCommits > refusedBefore; }));
    EXPECT_FALSE(waitFor([&] { return ad().speakerRanges.size() != 2 || !panelRow("Anna") || !panelRow("New Speaker"); }, 1));
    EXPECT_EQ(ad().speakerRanges.first()->speaker->name, "Anna");
    EXPECT_TRUE(word("storm."));
    EXPECT_EQ(storedSpeakers(), "0: Ann (purple); ");
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    screenshot("refused-edit-04-speakers-kept");
    EXPECT_TRUE(ad().transcriptWritesKept);
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);

    diskFull = false;
    const std::string color = ad().speakerRanges.last()->speaker->color.toStdString();
    const std::string expected = "0: Anna (purple); " + std::to_string(passStart) + ": New Speaker (" + color + "); ";
    ASSERT_TRUE(waitFor([&] { return storedSpeakers() == expected; }, 2 * TranscriptWriter::kLongestResendSeconds))
        << storedSpeakers();
    EXPECT_TRUE(waitFor([&] { return stored() == "Might the storm. Pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return !ad().transcriptWritesKept; }));
    EXPECT_TRUE(panelRow("Anna") && panelRow("New Speaker"));
    EXPECT_EQ(ad().speakerRanges.size(), 2u);
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("refused-edit-05-speakers-stored");
}

// A newcomer takes the program's connection while an edit is open: finishing it asks again with a
// sheet that says the service is full and reconnects by itself, and once a place is free the
// edit is stored with Try Again.
TEST_F(RefusedEditEndToEnd, FinishingAnEditWhileTheServiceIsFullSaysSoAndTryAgainStoresIt)
{
    typeOver("storm", "calm");
    // A second computer of the account, in use, then another account's newcomer.
    const std::string answer = hub::testing::http(service->port(), "POST", "/auth/sign-in",
                                                  std::string(R"({"email":")") + kEmail + R"(","password":")" + kPassword + R"("})");
    ASSERT_EQ(answer.substr(0, 3), "200") << answer;
    const std::string token =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(4))).object().value("token").toString().toStdString();
    bool written = false;
    connectOther(token).reference("users/" + ad().currentUser->uid + "/second_copy").setValue(true, [&](const DatabaseResult& error) {
        written = !error;
    });
    ASSERT_TRUE(waitFor([&] { return written; }));
    connectOther(service->signUp("bob@example.com"));
    ASSERT_TRUE(waitFor([&] { return !ad().isConnected && ad().serviceIsFull && ad().isViewingOnly; }));

    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    const QString full = "Changes could not be saved yet: the service is full at the moment and reconnects by itself";
    QMessageBox* sheet = sheetSaying(full);
    ASSERT_NE(sheet, nullptr);
    screenshot("refused-edit-03-service-full");
    EXPECT_TRUE(ad().isEditing);

    // Bob goes: the program takes its place back, and Try Again stores the edit.
    others.pop_back();
    ASSERT_TRUE(waitFor([&] { return ad().isConnected && !ad().isViewingOnly; }));
    pressButton(sheet, "Try Again");
    EXPECT_TRUE(waitFor([&] { return stored() == "Might the calm pass tonight."; })) << stored();
    EXPECT_FALSE(ad().isEditing);
}

}  // namespace
}  // namespace qv::shell::refused_edit
