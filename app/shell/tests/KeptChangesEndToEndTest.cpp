// A correction the service cannot store (its disk full) outlives the program on this computer's
// disk, under its account: the quit and the log-out say so and let the user stay; however the
// program ends (a quit answered, SIGTERM or SIGKILL of the real `quorvantelle`), the next sign-in
// of that account here stores it once the service has room, and another account's session never
// sends it. A password reset or Close Account elsewhere signs the program out at once, saying why,
// keeping what was typed for the account's next sign-in after a reset and dropping it after a close.
// A journal that cannot be written is said on screen and in the questions; one cut in its last
// line still sends its whole lines; a kept change is not applied over a word changed elsewhere;
// and the database client's writes left on disk by another account are not sent under this one.
#include "app/LogOutController.h"
#include "app/shell/ApplicationShell.h"
#include "app/shell/ServiceSignOff.h"
#include "app/shell/TerminationSignal.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/shell/tests/XKeyboard.h"
#include "app/widgets/QVTableCellViewFile.h"
#include "editing/KeptChangesJournal.h"
#include "editing/TranscriptWriter.h"
#include "model/QVWord.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/ValueJson.h"
#include "transcript-view/QVTextView.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>

namespace qv::shell::kept_changes {
namespace {

constexpr const char* kFile = "KEPTCHANGES000000000000000000001";
constexpr const char* kEmail = "keeper@example.com";
constexpr const char* kOtherEmail = "other@example.com";
constexpr const char* kPassword = "secret-password";

class KeptChangesEndToEnd : public ProgramOnService {
protected:
    void configureService(hub::HubServer::Options& options) override
    {
        refuseCommitsWhileDiskFull(options);
        // Password-reset mails land in a file of the test's.
        options.mailCommand = "cat > '" + home.path() + "/reset-mail.txt'";
    }

    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        service->signUp(kEmail, &uid);
        service->signUp(kOtherEmail);
        media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, kFile, "Storm", media,
                             oneRangeTranscript({"Might", "the", "storm", "pass", "tonight."}, 600, "Ann"));
        launchAndSignIn(kEmail, 1);
    }

    AppDelegate& ad() { return shell->ad(); }
    std::string stored() { return storedTranscript(*service, kFile); }
    std::vector<KeptChangesJournal::Change> journalled() const { return journal.load(uid).changes; }
    bool journalHolds(const std::string& name) const
    {
        for (const auto& change : journalled())
            if (change.key == "name" && change.value.toString() == name)
                return true;
        return false;
    }

    std::shared_ptr<QVWord> word(const QString& name)
    {
        for (const auto& each : ad().words)
            if (each->name() == name)
                return each;
        return nullptr;
    }

    QMessageBox* sheetSaying(const QString& message)
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) && box->text() == message; }))
            << (box ? box->text().toStdString() : "no sheet");
        return box && box->text() == message ? box : nullptr;
    }

    // Opens the transcript and types "gale" over "storm" while the service's disk is full: the
    // program says the change is kept, and it is on this computer's disk at once.
    void keepACorrection()
    {
        startTypingACorrection();
        if (HasFatalFailure())
            return;
        diskFull = true;
        QTest::keyClick(ad().currentTextView, Qt::Key_Return);
        QMessageBox* sheet = sheetSaying("The change is not saved yet");
        ASSERT_NE(sheet, nullptr);
        pressButton(sheet, "OK");
        EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));
        EXPECT_EQ(stored(), "Might the storm pass tonight.");
    }

    // The journal line of a kept name for the word `word` of the test's file, seen as it is stored.
    std::string journalLine(const std::string& word, const std::string& name)
    {
        const std::string path = "transcripts/" + std::string(kFile) + "/words/" + word;
        return encodeValue(DatabaseValue::object({{"key", "name"}, {"path", path}, {"seen", service->value(path)}, {"value", name}})) +
               "\n";
    }

    // Opens the transcript and starts typing `typed` over `word`; the edit stays open.
    void startTypingACorrection(const QString& over = "storm", const QString& typed = "gale")
    {
        shell->window().resize(1400, 860);
        locateMedia(kFile, media);
        ASSERT_TRUE(waitFor([&] { return shell->filesList().filesSearchResults().size() == 1; }));
        openFromFilesList(kFile);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([&] {
            return ad().currentMode == 2 && !shell->window().isCoverShown() && ad().words.size() == 5 &&
                   ad().words.first()->speakerRange && ad().words.first()->speakerRange->textView && ad().isConnected &&
                   ad().hasFullAccess;
        }));
        const auto storm = word(over);
        ASSERT_NE(storm, nullptr);
        QVTextView* view = storm->speakerRange->textView;
        const QPoint at = view->boundingRectForRange({storm->characterStart, storm->name().size()}).center().toPoint();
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

    // The account's password set anew through the service's reset link, as on another computer.
    void resetPasswordElsewhere(const std::string& password)
    {
        const std::string asked = hub::testing::http(service->port(), "POST", "/auth/password-reset",
                                                     std::string(R"({"email":")") + kEmail + "\"}");
        ASSERT_EQ(asked.substr(0, 3), "200") << asked;
        std::string mail;
        ASSERT_TRUE(waitFor([&] {
            mail = readFile((home.path() + "/reset-mail.txt").toStdString()).value_or("");
            return mail.find("/reset-password?") != std::string::npos;
        }));
        const std::size_t start = mail.find("/reset-password?");
        const std::string link = mail.substr(start, mail.find_first_of(" \r\n", start) - start);
        const QUrlQuery query(QUrl(QString::fromStdString(link)).query());
        QUrlQuery form;
        for (const char* field : {"account", "at", "code"})
            form.addQueryItem(field, query.queryItemValue(field, QUrl::FullyDecoded));
        form.addQueryItem("password", QString::fromStdString(password));
        form.addQueryItem("confirm", QString::fromStdString(password));
        const std::string answer = hub::testing::http(service->port(), "POST", "/reset-password",
                                                      form.toString(QUrl::FullyEncoded).toStdString());
        ASSERT_EQ(answer.substr(0, 3), "200") << answer;
    }

    void signInWith(const std::string& email, const std::string& password)
    {
        shell->auth()->signIn(email, password, {});
        ASSERT_TRUE(waitFor([&] { return ad().isLoggedIn && ad().currentUser && ad().currentUser->email == email; }));
    }

    // Ctrl+Q as the user presses it: the window's shortcuts answer only while it is active.
    void pressQuitKeys()
    {
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
        QWidget* focus = shell->window().focusWidget();
        QTest::keyClick(focus ? focus : &shell->window(), Qt::Key_Q, Qt::ControlModifier);
    }

    // The program started anew in this process on the same home, signed in as it was kept.
    void launchAgain()
    {
        shell.reset();
        const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(service->port());
        shell = std::make_unique<ApplicationShell>(queue, *preferences,
                                                   LaunchConfiguration::fromArguments({"quorvantelle", "--service", http}));
        shell->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return ad().isLoggedIn && ad().currentMode == 1; }));
    }

    void signIn(const std::string& email) { signInWith(email, kPassword); }

    enum class End { Sigterm, QuitKeys, WindowClosed };

    // Ends the program's main loop as `how` does in the program: SIGTERM (a log-out of the
    // desktop) through the program's own handler, Ctrl+Q, or the window closed; the program's last
    // steps run. True when the loop ended with status 0.
    bool endTheProgram(End how = End::Sigterm)
    {
        bool ended = false;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &shell->window(), [&] {
            ended = true;
            shell->applicationWillTerminate();
        });
        TerminationSignal termination([] { QCoreApplication::exit(0); });
        QTimer::singleShot(0, [&] {
            switch (how) {
            case End::Sigterm:
                ::kill(::getpid(), SIGTERM);
                break;
            case End::QuitKeys:
                pressQuitKeys();
                break;
            case End::WindowClosed:
                shell->window().close();
                break;
            }
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        deadline.start(static_cast<int>(kStepDeadline * 1000));
        const int status = QApplication::exec();
        return ended && status == 0;
    }

    const KeptChangesJournal journal{KeptChangesJournal::defaultFolder()};
    std::string uid;
    QString media;
};

// Ctrl+Q with a change kept asks first; Cancel stays, sending on; Quit ends the main loop as the
// program's does. Started again on a service with room, the account's sign-in stores it, once.
TEST_F(KeptChangesEndToEnd, QuitWithAChangeKeptAsksAndTheNextLaunchStoresIt)
{
    keepACorrection();
    if (HasFatalFailure())
        return;
    const QString question = "Some changes are not saved yet.\nAre you sure you want to quit?";
    pressQuitKeys();
    QMessageBox* sheet = sheetSaying(question);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), QuitController::keptChangesInformativeText());
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-01-quit.png");
    pressButton(sheet, "Cancel");
    // Still running: it sends the change again, refused while the disk stays full.
    const int refusedBefore = refusedCommits;
    ASSERT_TRUE(waitFor([&] { return refusedCommits > refusedBefore; }, 2 * TranscriptWriter::kLongestResendSeconds));
    EXPECT_TRUE(ad().transcriptWritesKept);

    // Quit: the main loop ends, as it does in the program, and its last steps run.
    bool ended = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &shell->window(), [&] {
        ended = true;
        shell->applicationWillTerminate();
    });
    QTimer::singleShot(0, [&] { pressQuitKeys(); });
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QMessageBox* box = openMessageBox(&shell->window()); box && box->text() == question)
            pressButton(box, "Quit");
    });
    answer.start(50);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(static_cast<int>(kStepDeadline * 1000));
    EXPECT_EQ(QApplication::exec(), 0);
    answer.stop();
    deadline.stop();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));

    diskFull = false;
    launchAgain();
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return journalled().empty() && !ad().transcriptWritesKept; }));
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf(uid)));
}

// Remove Punctuation on a transcript of more words than one turn writes, with the service's disk
// full, and the desktop ending the program right after: the change of every word, written over the
// turns after the command, is in the account's journal at the end, and the next start stores all.
TEST_F(KeptChangesEndToEnd, AWholeTranscriptCommandOnAFullServiceIsKeptWholeForTheNextStart)
{
    const std::string file = "KEPTCHANGES000000000000000000002";
    const std::size_t count = 3 * TranscriptWriter::kWritesPerTurn + 7;
    std::vector<std::string> names;
    std::string before, after;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("word" + std::to_string(i) + ".");
        before += (i ? " " : "") + names.back();
        after += (i ? " word" : "word") + std::to_string(i);
    }
    storeTranscribedFile(*service, uid, file, "Long", media, oneRangeTranscript(names, 600, "Ann"));
    locateMedia(QString::fromStdString(file), media);
    ASSERT_TRUE(waitFor([&] { return shell->filesList().filesSearchResults().size() == 2; }));
    openFromFilesList(QString::fromStdString(file));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] {
        return ad().currentMode == 2 && !shell->window().isCoverShown() && ad().words.size() == count && ad().isConnected &&
               ad().hasFullAccess;
    }));

    diskFull = true;
    choose("removePunctuation:");
    QMessageBox* sheet = sheetSaying("Are you sure you want to remove all punctuation on this file?");
    ASSERT_NE(sheet, nullptr);
    pressButton(sheet, "Remove");
    ASSERT_TRUE(waitFor([&] { return word(QString::fromStdString("word" + std::to_string(count - 1))) != nullptr; }));
    ASSERT_TRUE(endTheProgram());
    EXPECT_EQ(storedTranscript(*service, file), before);
    std::size_t kept = 0;
    for (const auto& change : journalled())
        kept += change.path.starts_with("transcripts/" + file + "/words/") && change.key == "name";
    EXPECT_EQ(kept, count);

    diskFull = false;
    launchAgain();
    ASSERT_TRUE(waitFor([&] { return storedTranscript(*service, file) == after; })) << storedTranscript(*service, file);
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
}

// Log Out with a change kept asks first and leaves it kept: another account signed in next never
// sends it nor is asked about it, and the account's own next sign-in stores it.
TEST_F(KeptChangesEndToEnd, LogOutWithAChangeKeptAsksAndOnlyTheSameAccountStoresIt)
{
    keepACorrection();
    if (HasFatalFailure())
        return;
    shell->logOut();
    QMessageBox* sheet = sheetSaying("Some changes are not saved yet.\nAre you sure you want to log out?");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), LogOutController::keptChangesInformativeText());
    pressButton(sheet, "Log Out");
    // Signed out, the program holds nothing of the account's changes, and asks nothing more.
    ASSERT_TRUE(waitFor([&] { return !ad().isLoggedIn && ad().currentMode == 0 && !ad().transcriptWritesKept; }));
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));

    diskFull = false;
    signIn(kOtherEmail);
    // The other account's session carries nothing of the first: its log-out asks nothing.
    EXPECT_FALSE(ad().transcriptWritesKept);
    shell->logOut();
    ASSERT_TRUE(waitFor([&] { return !ad().isLoggedIn; }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));

    signIn(kEmail);
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return journalled().empty(); }));
}

// The real program ends by Ctrl+Q (the question answered Quit with Return), by SIGTERM and by
// SIGKILL with the change kept: each start sends it (refused while the disk is full, and kept),
// and the start after them, on a service with room, stores it. SIGTERM ends the program through
// its main loop (status 0).
TEST_F(KeptChangesEndToEnd, TheRealProgramEndedByQuitOrSignalKeepsTheChangeForItsNextStart)
{
    keepACorrection();
    if (HasFatalFailure())
        return;
    // This process's program is cut off from the service for good, as a kill would leave it:
    // nothing of its last steps runs, and it sends nothing more.
    shell->database()->goOffline();
    shell->window().hide();

    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable()) << "the test needs an X display with XTest";
    {
        SCOPED_TRACE("Ctrl+Q");
        ProgramStart onDisplay;
        onDisplay.onDisplay = true;
        QProcess& program = startProgram(onDisplay);
        ASSERT_TRUE(waitFor([&] { return programLog(programs.size()).contains("transcript write kept to be sent again"); },
                            2 * kStepDeadline))
            << programLog(programs.size()).toStdString();
        // The sheet saying the change is kept is answered with Return, then Ctrl+Q pressed in the
        // main window, again until the window, once it has the keyboard, takes the keys.
        bool asked = false;
        for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
            ASSERT_TRUE(waitFor([&] { return keyboard.focusWindowOf(program.processId(), true); }));
            keyboard.press(XKeyboard::Key::Return);
            ASSERT_TRUE(keyboard.focusWindowOf(program.processId()));
            keyboard.press(XKeyboard::Key::Q, true);
            asked = waitFor([&] { return programLog(programs.size()).contains("asking first"); }, 1);
        }
        ASSERT_TRUE(asked) << programLog(programs.size()).toStdString();
        // Return answers the question's first button, Quit, once the question has the keyboard.
        bool ended = false;
        for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
            if (keyboard.focusWindowOf(program.processId(), true))
                keyboard.press(XKeyboard::Key::Return);
            ended = program.waitForFinished(1000);
        }
        ASSERT_TRUE(ended) << programLog(programs.size()).toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));
        EXPECT_EQ(stored(), "Might the storm pass tonight.");
    }
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        QProcess& program = startProgram();
        // It sent the change again under the account's sign-in, and the full disk refused it.
        ASSERT_TRUE(waitFor([&] { return programLog(programs.size()).contains("transcript write kept to be sent again"); },
                            2 * kStepDeadline))
            << programLog(programs.size()).toStdString();
        ASSERT_EQ(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(kStepDeadline * 1000)))
            << programLog(programs.size()).toStdString();
        if (signal == SIGTERM) {
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0);
            EXPECT_TRUE(programLog(programs.size()).contains("SIGTERM: the program ends"));
        }
        EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));
        EXPECT_EQ(stored(), "Might the storm pass tonight.");
    }

    diskFull = false;
    QProcess& last = startProgram();
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; }, 2 * kStepDeadline))
        << stored() << programLog(programs.size()).toStdString();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
    ::kill(static_cast<pid_t>(last.processId()), SIGTERM);
    ASSERT_TRUE(last.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    EXPECT_EQ(last.exitCode(), 0);
}

// A second start on the same home while the program runs, signed in with a change kept, brings
// the running one to the front and ends before it signs in: the first's sign-in stands, its kept
// change is stored once the service has room, and nothing writes the journal beside it.
TEST_F(KeptChangesEndToEnd, ASecondStartOnTheSameHomeHandsOverAndLeavesTheFirstSignedIn)
{
    keepACorrection();
    if (HasFatalFailure())
        return;
    shell->database()->goOffline();
    shell->window().hide();

    QProcess& first = startProgram();
    ASSERT_TRUE(waitFor([&] { return programLog(1).contains("transcript write kept to be sent again"); }, 2 * kStepDeadline))
        << programLog(1).toStdString();
    QProcess& second = startProgram();
    ASSERT_TRUE(second.waitForFinished(static_cast<int>(kStepDeadline * 1000))) << programLog(2).toStdString();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return programLog(1).contains("another start brings this program to the front"); }))
        << programLog(1).toStdString();
    EXPECT_FALSE(programLog(2).contains("sending again")) << programLog(2).toStdString();

    diskFull = false;
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; }, 2 * kStepDeadline))
        << stored() << programLog(1).toStdString();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(programLog(1).contains("the service ended this account's sign-in")) << programLog(1).toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    EXPECT_EQ(first.exitCode(), 0);
}

// A correction still being typed when the desktop ends the program (SIGTERM) is finished and
// stored as Return would; with the service's disk full it waits in the account's journal, and the
// next start stores it.
TEST_F(KeptChangesEndToEnd, EveryEndWithAnEditOpenStoresTheWord)
{
    struct Case {
        const char* name;
        End how;
        const char* over;
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {"SIGTERM", End::Sigterm, "storm", "gale", "Might the gale pass tonight."},
        {"Ctrl+Q", End::QuitKeys, "pass", "clear", "Might the gale clear tonight."},
        {"the window closed", End::WindowClosed, "tonight.", "today.", "Might the gale clear today."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.how != End::Sigterm)
            launchAgain();
        startTypingACorrection(each.over, each.typed);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(endTheProgram(each.how));
        EXPECT_FALSE(ad().isEditing);
        // Answered within the end's wait as a rule; on a loaded machine the answer may come after
        // it, and then takes the word out of the journal just the same.
        EXPECT_TRUE(waitFor([&] { return stored() == each.stored; })) << stored();
        EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
    }
}

// The program's own handling of the desktop's SIGTERM, through the real program on the display: a
// word being typed over in it when the signal comes is finished and stored as Return stores it.
TEST_F(KeptChangesEndToEnd, TheRealProgramEndedByTheDesktopWithAWordBeingTypedStoresIt)
{
    XKeyboard display;
    ASSERT_TRUE(display.usable()) << "the test needs an X display with XTest";
    // Where the file's row is in a window of the size the real program is given, as this
    // process's program lays it out: the same code on the same display.
    const QSize size(1400, 860);
    shell->window().resize(size);
    shell->window().show();
    QVTableCellViewFile* cell = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cell = shell->filesList().cellAtRow(0, true);
        return shell->window().size() == size && cell && cell->imageView()->isVisible();
    }));
    ASSERT_TRUE(waitForIdle());
    const QPoint row = cell->imageView()->mapTo(&shell->window(), cell->imageView()->rect().center());
    // This process's program leaves the service, which drops its entries.
    shell->database()->goOffline();
    shell->window().hide();
    {
        Preferences programSettings(home.path() + "/program-config/Quorvantelle");
        AppDelegate scratch;
        auto located = std::make_shared<QVMediaFile>();
        located->url = QUrl::fromLocalFile(media);
        LocalFileData(scratch, programSettings).saveLocalDataForFileUUID(kFile, false, true, -1, -1, {located}, -1);
    }

    ProgramStart onDisplay;
    onDisplay.onDisplay = true;
    onDisplay.arguments = {"-geometry", QStringLiteral("%1x%2+0+0").arg(size.width()).arg(size.height())};
    QProcess& program = startProgram(onDisplay);
    const std::size_t launch = programs.size();
    const qint64 pid = program.processId();
    // A double click on the row opens the file once the program lists it.
    const std::string editors = "files/" + std::string(kFile) + "/users_online/" + uid;
    bool opened = false;
    for (int attempt = 0; attempt < 40 && !opened; ++attempt) {
        if (display.windowSize(pid) == size)
            display.doubleClick(pid, row.x(), row.y());
        opened = waitFor([&] { return !service->value(editors).isNull(); }, 1);
    }
    ASSERT_TRUE(opened) << programLog(launch).toStdString();
    // Open, the transcript shows its current word (the first) in the highlight's red among the
    // first rows; letters typed then replace it in an edit.
    const QRect firstRows(size.width() / 5, 190, size.width() * 3 / 5, 200);
    ASSERT_TRUE(waitFor([&] {
        const QImage shown = display.grab(pid, firstRows);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (const QColor pixel = shown.pixelColor(x, y); pixel.red() > 200 && pixel.green() < 120 && pixel.blue() < 120)
                    return true;
        return false;
    })) << programLog(launch).toStdString();
    display.type("gale");
    // Another start's hand-over goes through the program's main loop after the keys, which the
    // display has delivered: the letters are in the edit when the signal comes.
    QProcess& toTheFront = startProgram();
    ASSERT_TRUE(toTheFront.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    ASSERT_TRUE(waitFor([&] { return programLog(launch).contains("another start brings this program to the front"); }))
        << programLog(launch).toStdString();
    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_EQ(stored(), "Might the storm pass tonight.") << "the edit ended before the signal";
    ASSERT_TRUE(catchesSignal(pid, SIGTERM));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(kStepDeadline * 1000))) << programLog(launch).toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return stored() == "gale the storm pass tonight."; })) << stored() << programLog(launch).toStdString();
}

TEST_F(KeptChangesEndToEnd, SigtermWithAnEditOpenOnAFullServiceKeepsTheWordForTheNextStart)
{
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    diskFull = true;
    ASSERT_TRUE(endTheProgram());
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    EXPECT_TRUE(journalHolds("gale"));

    diskFull = false;
    launchAgain();
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
}

// A click beside the words, in the row's margin, ends the edit as a click on another word does:
// the word that looks finished is stored.
TEST_F(KeptChangesEndToEnd, AClickInTheMarginFinishesTheEdit)
{
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    QVTextView* view = ad().currentTextView;
    QWidget* row = view->parentWidget();
    ASSERT_NE(row, nullptr);
    const QPoint margin(view->geometry().left() / 2, view->geometry().center().y());
    ASSERT_EQ(row->childAt(margin), nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, margin);
    EXPECT_TRUE(waitFor([&] { return !ad().isEditing; }));
    EXPECT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; })) << stored();
}

// The password is reset on another computer while a correction is being typed here: the program
// signs out at once, saying why, and keeps what was typed; another account signed in next sends
// none of it; the account signed in with its new password stores it.
TEST_F(KeptChangesEndToEnd, APasswordResetElsewhereSignsOutAtOnceAndKeepsWhatWasTyped)
{
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    resetPasswordElsewhere("A-new-passw0rd");
    if (HasFatalFailure())
        return;
    QMessageBox* sheet = sheetSaying(ServiceSignOff::message());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), ServiceSignOff::informativeText("password_changed", true));
    EXPECT_TRUE(waitFor([&] { return !ad().isLoggedIn && ad().currentMode == 0; }));
    // Shown above the window on a display without a window manager, the sentence is seen.
    XKeyboard display;
    EXPECT_TRUE(waitFor([&] { return display.topWindow() == sheet->winId(); }));
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-02-password-changed.png");
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));
    pressButton(sheet, "OK");

    signIn(kOtherEmail);
    EXPECT_FALSE(ad().transcriptWritesKept);
    shell->logOut();
    ASSERT_TRUE(waitFor([&] { return !ad().isLoggedIn; }));
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));

    signInWith(kEmail, "A-new-passw0rd");
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale pass tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return journalled().empty(); }));
}

// The account is closed in the browser while a correction is being typed: the program signs out
// at once, saying the account is closed and the change dropped, and keeps nothing of it.
TEST_F(KeptChangesEndToEnd, AnAccountClosedElsewhereSignsOutAtOnceAndDropsWhatWasTyped)
{
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    QUrlQuery form;
    form.addQueryItem("email", kEmail);
    form.addQueryItem("password", kPassword);
    form.addQueryItem("confirm", "yes");
    const std::string answer =
        hub::testing::http(service->port(), "POST", "/close-account", form.toString(QUrl::FullyEncoded).toStdString());
    ASSERT_EQ(answer.substr(0, 3), "200") << answer;
    QMessageBox* sheet = sheetSaying(ServiceSignOff::message());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), ServiceSignOff::informativeText("account_closed", true));
    EXPECT_TRUE(waitFor([&] { return !ad().isLoggedIn && ad().currentMode == 0 && !ad().transcriptWritesKept; }));
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-03-account-closed.png");
    pressButton(sheet, "OK");

    // Nothing of it stays to be sent by the next account's session.
    signIn(kOtherEmail);
    EXPECT_FALSE(ad().transcriptWritesKept);
    EXPECT_TRUE(journalled().empty());
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf(uid)));
}

// The journal cannot be written (a file stands where its folder goes): once a change is kept, the
// program says on screen that it is not on this computer's disk, and Quit and Log Out say it is
// lost if the program ends now. Once the folder can be made, the next round of sending writes
// the journal whole, and the questions say the change is kept again.
TEST_F(KeptChangesEndToEnd, AJournalThatCannotBeWrittenIsSaidOnScreenAndInTheQuestions)
{
    std::filesystem::remove_all(KeptChangesJournal::defaultFolder());
    ASSERT_TRUE(replaceFile(KeptChangesJournal::defaultFolder(), "not a folder").empty());
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    diskFull = true;
    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    QMessageBox* sheet = sheetSaying("The change is not saved yet");
    ASSERT_NE(sheet, nullptr);
    pressButton(sheet, "OK");
    sheet = sheetSaying("The changes cannot be kept on this computer");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().endsWith("but they are lost if the program ends before that."))
        << sheet->informativeText().toStdString();
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-04-not-on-disk.png");
    pressButton(sheet, "OK");
    EXPECT_TRUE(ad().keptChangesNotOnDisk);

    pressQuitKeys();
    sheet = sheetSaying("Some changes are not saved yet.\nAre you sure you want to quit?");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), QuitController::keptChangesInformativeText(false));
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-05-quit-loses.png");
    pressButton(sheet, "Cancel");
    shell->logOut();
    sheet = sheetSaying("Some changes are not saved yet.\nAre you sure you want to log out?");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), LogOutController::keptChangesInformativeText(false));
    pressButton(sheet, "Cancel");

    std::filesystem::remove(KeptChangesJournal::defaultFolder());
    ASSERT_TRUE(waitFor([&] { return journalHolds("gale") && !ad().keptChangesNotOnDisk; },
                        2 * TranscriptWriter::kLongestResendSeconds));
    EXPECT_TRUE(ad().transcriptWritesKept);
    pressQuitKeys();
    sheet = sheetSaying("Some changes are not saved yet.\nAre you sure you want to quit?");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), QuitController::keptChangesInformativeText());
    pressButton(sheet, "Cancel");
}

// A journal cut short in its last line (a power cut): the next start sends every whole line, tells
// the user that some kept changes could not be read, and sets aside the cut line alone.
TEST_F(KeptChangesEndToEnd, AJournalCutInItsLastLineSendsTheWholeLinesAndSaysSo)
{
    const std::string cut = "{\"key\":\"name\",\"path\":\"transcripts/" + std::string(kFile) + "/words/word4\",\"va";
    ASSERT_TRUE(replaceFile(journal.fileOf(uid), journalLine("word2", "gale") + journalLine("word3", "blow") + cut)
                    .empty());
    launchAgain();
    if (HasFatalFailure())
        return;
    QMessageBox* sheet = sheetSaying("Some kept changes could not be read");
    ASSERT_NE(sheet, nullptr);
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-06-unreadable.png");
    pressButton(sheet, "OK");
    ASSERT_TRUE(waitFor([&] { return stored() == "Might the gale blow tonight."; })) << stored();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(journal.fileOf(uid)); }));
    EXPECT_EQ(readFile(journal.fileOf(uid).string() + ".damaged"), cut + "\n");

}

// A folder standing where the account's journal goes is set aside whole at the next start, and a
// change kept afterwards is on this computer's disk in its place.
TEST_F(KeptChangesEndToEnd, AFolderWhereTheJournalGoesIsSetAside)
{
    std::filesystem::create_directories(journal.fileOf(uid) / "inside");
    launchAgain();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] {
        const auto& files = shell->filesList().filesSearchResults();
        return std::any_of(files.begin(), files.end(), [](const auto& file) { return file->uuid == kFile; });
    }));
    keepACorrection();
    EXPECT_TRUE(std::filesystem::is_directory(journal.fileOf(uid).string() + ".damaged/inside"));
    EXPECT_TRUE(std::filesystem::is_regular_file(journal.fileOf(uid)));
}

// The database client's writes left on disk under another account (the program ended before the
// service answered them) are never sent under the account the real program signs in as next: a
// home under /home, where the client keeps its writes on disk, holds one to a word of this
// account's file, which it could store; it waits aside for its own account instead.
TEST_F(KeptChangesEndToEnd, WritesLeftOnDiskByAnotherAccountAreNotSentUnderThisOne)
{
    QTemporaryDir homeFolder("/home/qv-kept-changes-XXXXXX");
    ASSERT_TRUE(homeFolder.isValid());
    const std::filesystem::path saved = homeFolder.path().toStdString() + "/.firebase";
    {
        DatabaseBackend backend;
        DatabaseClient::Options options;
        options.persistenceFolder = saved;
        options.startOnline = false;
        DatabaseClient client(backend, queue, options);
        client.setAccount("someone-else");
        client.reference("transcripts/" + std::string(kFile) + "/words/word2/name").setValue("gust");
    }
    ASSERT_TRUE(std::filesystem::exists(saved / "pending.jsonl"));
    shell->database()->goOffline();
    shell->window().hide();

    ProgramStart inThatHome;
    inThatHome.environment = {{"XDG_DATA_HOME", QString::fromStdString(dataHome().string())}, {"HOME", homeFolder.path()}};
    QProcess& program = startProgram(inThatHome);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(saved / "pending-someone-else.jsonl"); }, 2 * kStepDeadline))
        << programLog(programs.size()).toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    EXPECT_EQ(stored(), "Might the storm pass tonight.");
    EXPECT_TRUE(std::filesystem::exists(saved / "pending-someone-else.jsonl"));
}

// A change kept here while another computer corrects the same word: when this computer can send
// again, the other computer's newer word stays, and the user is told which kept change was not
// applied; nothing of it stays kept.
TEST_F(KeptChangesEndToEnd, AKeptChangeOverAWordChangedElsewhereIsNotAppliedAndSaidSo)
{
    keepACorrection();
    if (HasFatalFailure())
        return;
    shell->database()->goOffline();
    diskFull = false;
    service->serviceWrite("transcripts/" + std::string(kFile) + "/words/word2/name", DatabaseValue("squall"));
    ASSERT_EQ(stored(), "Might the squall pass tonight.");
    shell->database()->goOnline();
    QMessageBox* sheet = sheetSaying("Some kept changes were not applied");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().contains(QString::fromUtf8("\u201Cgale\u201D"))) << sheet->informativeText().toStdString();
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-changes-07-not-applied.png");
    pressButton(sheet, "OK");
    EXPECT_TRUE(waitFor([&] { return !ad().transcriptWritesKept && journalled().empty() && word("squall"); }));
    EXPECT_EQ(stored(), "Might the squall pass tonight.");
}

// A word corrected with the line down while another computer corrects the same word: when the
// line is back the correction is judged whole as the service applies it, so the other computer's
// word stands alone where one word stood, and the sheet names the word not applied.
TEST_F(KeptChangesEndToEnd, ACorrectionMadeWithTheLineDownOverAWordCorrectedElsewhereLeavesOneWord)
{
    startTypingACorrection();
    if (HasFatalFailure())
        return;
    shell->database()->goOffline();
    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return journalHolds("gale"); }));
    const std::string words = "transcripts/" + std::string(kFile) + "/words/";
    const DatabaseValue was = service->value(words + "word2");
    service->serviceWrite(words + "word2/deleted", DatabaseValue(true));
    service->serviceWrite(words + "elsewhere", was.withChild("name", DatabaseValue("breeze")));
    ASSERT_EQ(stored(), "Might the breeze pass tonight.");

    shell->database()->goOnline();
    QMessageBox* sheet = sheetSaying("Some kept changes were not applied");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->informativeText().contains(QString::fromUtf8("\u201Cgale\u201D"))) << sheet->informativeText().toStdString();
    pressButton(sheet, "OK");
    EXPECT_TRUE(waitFor([&] { return !ad().transcriptWritesKept && journalled().empty(); }));
    EXPECT_EQ(stored(), "Might the breeze pass tonight.");
}

}  // namespace
}  // namespace qv::shell::kept_changes
