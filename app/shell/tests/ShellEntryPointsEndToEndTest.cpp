// The shell's own entry points, reached as a user reaches them in the program's window on an X
// display: the log-out with a transcript open, the Find and Escape keys on each screen, the
// missing-media button, the menu shortcuts after the screen changed under them, a file
// deleted on another computer of the account, the media types of the open panel and the text of
// an exported PDF.
#include "app/shell/tests/EndToEndSupport.h"
#include "app/shell/tests/OpenedUrls.h"
#include "intake/audio/QVAudioConfigurationViewController.h"

#include "app/shell/MainWindow.h"
#include "app/widgets/QVAccountPopoverViewController.h"
#include "app/widgets/NewsletterSubscription.h"
#include "app/widgets/QVAuthViewController.h"
#include "app/widgets/QVFilesViewController.h"
#include "model/AppDelegate.h"
#include "model/ExportShell.h"
#include "model/QVFile.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/foundation/Log.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/DatabaseValue.h"
#include "platform/ui/ViewTable.h"
#include "search/QVSearchViewController.h"
#include "search/QVTableViewSearch.h"
#include "sdk/telemetry/ZEZavEdurov.h"
#include "transcript-view/QVTextView.h"
#include "transcript-view/TranscriptWordsCell.h"

#include <QAction>
#include <QMessageBox>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QTextBrowser>
#include <QTimer>
#include <QTest>
#include <QTabWidget>
#include <QToolButton>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::shell {
namespace {

constexpr const char* kAnnFile = "SHELLANN000000000000000000000001";

class ShellEntryPoints : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        media = QString::fromStdString(test::testMedia("sine10.mp3"));
        annUid = storeAccountWithFile("ann@example.com", kAnnFile, "Interview");
        shell->window().resize(1280, 800);
        shell->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }));
    }

    // A new account holding one transcribed file; answers its uid.
    std::string storeAccountWithFile(const std::string& email, const char* uuid, const char* name)
    {
        std::string uid;
        service->signUp(email, &uid);
        std::vector<std::string> words;
        for (int i = 0; i < 12; ++i)
            words.push_back("word" + std::to_string(i));
        storeTranscribedFile(*service, uid, uuid, name, media, oneRangeTranscript(words, 500, "Speaker 1"));
        // Verified, so that the account may import.
        service->serviceWrite("users/" + uid + "/status", DatabaseValue(30));
        return uid;
    }

    void signIn(const std::string& email, std::size_t files)
    {
        shell->auth()->signIn(email, "secret-password", {});
        ASSERT_TRUE(waitFor([&] {
            return shell->ad().isLoggedIn && shell->ad().currentMode == 1 && shell->filesList().filesSearchResults().size() == files;
        }));
        // The sign-in form's field, left by the change of screen, says nothing of its address.
        QApplication::processEvents();
        for (QWidget* window : QApplication::topLevelWidgets())
            for (QLabel* label : window->findChildren<QLabel*>())
                EXPECT_FALSE(label->isVisible() && label->text() == "Invalid email address") << "after signing in";
    }

    // Logs out through the account popover's Log Out button, as the user does.
    void logOut()
    {
        shell->performAction("showAccountPopover:", 0);
        QPushButton* button = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                for (QPushButton* each : window->findChildren<QPushButton*>())
                    if (each->text() == "Log Out" && each->isVisible())
                        button = each;
            return button != nullptr;
        }));
        button->click();
        ASSERT_TRUE(waitFor([&] { return !shell->ad().isLoggedIn && shell->ad().currentMode == 0; }));
    }

    // Opens the files list's row of `uuid` with its media located on this computer at `at`
    // (the test's media when empty).
    void open(const char* uuid, const QString& at = {})
    {
        AppDelegate& ad = shell->ad();
        locateMedia(uuid, at.isEmpty() ? media : at);
        openFromFilesList(uuid);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return ad.currentMode == 2 && !shell->window().isCoverShown() && !ad.words.empty(); }));
    }

    QString media;
    std::string annUid;
};

TEST_F(ShellEntryPoints, ALogOutWithATranscriptOpenLeavesNothingOfTheAccountForTheNext)
{
    signIn("ann@example.com", 1);
    open(kAnnFile);
    AppDelegate& ad = shell->ad();
    ASSERT_TRUE(waitFor([&] { return !service->value(std::string("files/") + kAnnFile + "/users_online").isNull(); }));

    logOut();
    ASSERT_FALSE(HasFatalFailure());

    // Ann's entry on her file went while she could still remove it.
    EXPECT_TRUE(waitFor([&] { return service->value(std::string("files/") + kAnnFile + "/users_online").isNull(); }));
    EXPECT_TRUE(service->value("users_online/" + annUid).isNull());
    EXPECT_EQ(ad.currentFile, nullptr);
    EXPECT_TRUE(ad.words.empty());
    EXPECT_TRUE(ad.speakerRanges.empty());

    // Bob signs in on the same computer: nothing of Ann's transcript follows him, his session
    // listens at nothing of hers, and a change to it reaches nothing here.
    std::vector<std::string> refused;
    const LogSink previous = setLogSink([&](LogLevel level, std::string_view message) {
        if (level >= LogLevel::Warning && message.find("cannot listen") != std::string_view::npos)
            refused.emplace_back(message);
    });
    storeAccountWithFile("bob@example.com", "SHELLBOB000000000000000000000002", "Bob's file");
    signIn("bob@example.com", 1);
    service->serviceWrite(std::string("transcripts/") + kAnnFile + "/words/word0/name", DatabaseValue("changed"));
    // Bob's line has been answered after the change: a listen of Ann's data would have had it,
    // or its refusal, by then.
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(ad.currentFile, nullptr);
    EXPECT_TRUE(ad.words.empty());
    EXPECT_EQ(shell->filesList().filesSearchResults().front()->uuid, "SHELLBOB000000000000000000000002");
    setLogSink(previous);
    EXPECT_TRUE(refused.empty()) << refused.front();
}

// Presses `key` with `modifiers` where the keyboard focus is, as the user does.
void press(ApplicationShell& shell, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &shell.window();
    QTest::keyClick(focus, key, modifiers);
}

TEST_F(ShellEntryPoints, FindAndEscapeOnEachScreen)
{
    shell->window().activateWindow();
    ASSERT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));
    // The log-in screen: Find does nothing, and Escape leaves the focus where it is.
    QWidget* before = QApplication::focusWidget();
    press(*shell, Qt::Key_F, Qt::ControlModifier);
    press(*shell, Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), before);

    signIn("ann@example.com", 1);
    QLineEdit* search = shell->filesList().searchField();
    shell->filesList().tableView()->setFocus();
    press(*shell, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return search->hasFocus(); }));
    // Escape takes the focus from the search field to the files.
    press(*shell, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !search->hasFocus() && QApplication::focusWidget() != nullptr; }));

    // On the transcript screen Find goes to the search tab's field.
    open(kAnnFile);
    shell->performAction("selectRightPanelTab:", 0);
    press(*shell, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return shell->window().selectedRightPanelTab() == 1; }));
}

TEST_F(ShellEntryPoints, TheMissingMediaButtonShowsTheMediaTabAndSaysSo)
{
    preferences->setObject("QVShowMissingMediaWarning", false);
    signIn("ann@example.com", 1);
    open(kAnnFile, home.path() + "/moved-away.mp3");
    QToolButton* button = shell->window().missingMediaButton();
    ASSERT_TRUE(waitFor([&] { return button->isVisible(); }));
    shell->performAction("selectRightPanelTab:", 0);

    button->click();
    QWidget* popover = nullptr;
    ASSERT_TRUE(waitFor([&] {
        popover = shell->window().findChild<QWidget*>("missingMediaPopover");
        return popover && popover->isVisible();
    }));
    EXPECT_EQ(shell->window().selectedRightPanelTab(), 2);
    QApplication::processEvents();
    shell->window().grab().save(shots + "/shell-missing-media-popover.png");
    // A second press closes it and leaves the tab alone.
    shell->performAction("selectRightPanelTab:", 1);
    button->click();
    EXPECT_TRUE(waitFor([&] {
        return !shell->window().findChild<QWidget*>("missingMediaPopover") || !popover->isVisible();
    }));
    EXPECT_EQ(shell->window().selectedRightPanelTab(), 1);
}

// The modal window the program shows next, answered with `answer` once it is up; its class name.
QString classOfNextModal(const std::function<void()>& open, const std::function<void(QWidget*)>& answer)
{
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !shown.isEmpty())
            return;
        shown = QString::fromLatin1(modal->metaObject()->className());
        answer(modal);
    });
    poll.start(50);
    open();
    waitFor([&] { return !shown.isEmpty(); });
    return shown;
}

TEST_F(ShellEntryPoints, MenuShortcutsFollowTheScreenTheyArePressedOn)
{
    shell->window().activateWindow();
    signIn("ann@example.com", 1);
    // The File menu as the files screen validates it, then a transcript opened.
    shell->window().validateAllMenus();
    ASSERT_FALSE(shell->window().action("printTranscript:")->isEnabled());
    open(kAnnFile);
    shell->window().activateWindow();
    ASSERT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));
    const QString printPanel = classOfNextModal([&] { press(*shell, Qt::Key_P, Qt::ControlModifier); },
                                                [](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection); });
    EXPECT_FALSE(printPanel.isEmpty()) << "Ctrl+P showed no print panel in the transcript";

    // Back on the files list, with the menus as the transcript left them: Ctrl+O imports.
    shell->window().validateAllMenus();
    ASSERT_FALSE(shell->window().action("importMenuPressed:")->isEnabled());
    shell->performAction("showFiles:", 0);
    ASSERT_TRUE(waitFor([&] { return shell->ad().currentMode == 1; }));
    // (Without a window manager the window does not come back active by itself after a modal.)
    shell->window().activateWindow();
    ASSERT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));
    shell->filesList().tableView()->setFocus();
    press(*shell, Qt::Key_O, Qt::ControlModifier);
    QWidget* panel = nullptr;
    EXPECT_TRUE(waitFor([&] {
        panel = shell->window().findChild<QWidget*>("addFilesPanel");
        return panel && panel->isVisible();
    })) << "Ctrl+O showed no open panel on the files list";
    if (panel)
        QMetaObject::invokeMethod(panel, "reject");
}

TEST_F(ShellEntryPoints, AFileDeletedAndRestoredOnAnotherComputerLeavesAndRejoinsTheList)
{
    signIn("ann@example.com", 1);
    open(kAnnFile);
    AppDelegate& ad = shell->ad();
    QVFilesViewController& files = shell->filesList();

    // The other computer marks the file deleted, as its status pop-up does.
    service->serviceWrite(std::string("files/") + kAnnFile + "/deleted", DatabaseValue(std::int64_t{1'765'000'200'000}));
    ASSERT_TRUE(waitFor([&] { return ad.currentMode == 1 && files.filesSearchResults().empty(); }));
    EXPECT_EQ(ad.currentFile, nullptr) << "the deleted file's transcript stays open for editing";
    files.changeStatusSearch(-1);
    ASSERT_TRUE(waitFor([&] { return files.filesSearchResults().size() == 1; }));
    EXPECT_EQ(files.filesSearchResults().front()->uuid, kAnnFile);

    // Restored there, it leaves the deleted files here and shows under every status again.
    service->serviceWrite(std::string("files/") + kAnnFile + "/deleted", DatabaseValue());
    ASSERT_TRUE(waitFor([&] { return files.filesSearchResults().empty(); }));
    files.changeStatusSearch(0);
    EXPECT_TRUE(waitFor([&] { return files.filesSearchResults().size() == 1; }));
}

TEST_F(ShellEntryPoints, ANewAccountThatAsksForTheNewsletterIsOnTheServicesListAndTheNextIsAskedAfresh)
{
    QVAuthViewController* signIn = shell->signIn();
    // Fills in the sign-up form of `first` as a person does, ticking the newsletter when asked.
    auto signUp = [&](const QString& first, bool newsletter) {
        signIn->emailTextField()->setText(first.toLower() + ".park@example.com");
        signIn->continueButton()->click();
        ASSERT_TRUE(waitFor([&] { return signIn->mode() == QVAuthViewController::kModeCreateAccount; }));
        // Typed, as a person does: the form follows the keys.
        QTest::keyClicks(signIn->firstNameTextField(), first);
        QTest::keyClicks(signIn->lastNameTextField(), "Park");
        QTest::keyClicks(signIn->passwordCreateTextField(), "Correct-horse-42");
        QTest::keyClicks(signIn->passwordConfirmTextField(), "Correct-horse-42");
        ASSERT_TRUE(waitFor([&] { return signIn->newsletterCheckbox()->isEnabled(); }));
        // Nothing of the sign-up before is ticked for this one.
        EXPECT_FALSE(signIn->newsletterCheckbox()->isChecked()) << first.toStdString();
        EXPECT_FALSE(signIn->legalCheckbox()->isChecked()) << first.toStdString();
        signIn->legalCheckbox()->setChecked(true);
        if (newsletter)
            signIn->newsletterCheckbox()->setChecked(true);
        signIn->continueButton()->click();
        ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
        pressButton(openMessageBox(&shell->window()), "Remember");
        // The new account's own records are stored (its name is shown from them) before the
        // next person comes.
        ASSERT_TRUE(waitFor([&] {
            return shell->ad().isLoggedIn && shell->ad().currentMode == 1 &&
                   shell->window().accountButton()->text().startsWith(first + " Park");
        }));
        ASSERT_TRUE(waitForIdle());
    };
    auto subscribed = [&] {
        QStringList emails;
        QFile list(home.path() + "/service/newsletter/subscriptions.jsonl");
        if (list.open(QIODevice::ReadOnly))
            while (!list.atEnd())
                emails << QJsonDocument::fromJson(list.readLine()).object().value("email").toString();
        return emails;
    };

    signUp("Cleo", true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return !subscribed().isEmpty(); }));
    QFile list(home.path() + "/service/newsletter/subscriptions.jsonl");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QJsonObject line = QJsonDocument::fromJson(list.readLine()).object();
    EXPECT_EQ(line.value("email").toString(), "cleo.park@example.com");
    EXPECT_EQ(line.value("first_name").toString(), "Cleo");
    EXPECT_EQ(line.value("last_name").toString(), "Park");

    // The next person on this program does not tick the box, and is not subscribed; the one
    // after does, and is: the list then holds the two who asked, in turn.
    logOut();
    signUp("Dana", false);
    ASSERT_FALSE(HasFatalFailure());
    logOut();
    signUp("Emil", true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return subscribed().size() >= 2; }));
    EXPECT_EQ(subscribed(), (QStringList{"cleo.park@example.com", "emil.park@example.com"}));
}

TEST_F(ShellEntryPoints, TheLargestNewsletterRequestTheProgramMakesIsTaken)
{
    // The longest address and names longer than the program sends, in letters of two bytes each.
    const QString label(60, u'e');
    const QString email = QString(64, u'c') + "@" + label + "." + label + "." + label + ".test";
    const QString longName = QString(149, QChar(0x0174)) + "x";
    // Where the cut falls inside a character beyond the basic plane, that character goes whole.
    const QString cutName = QString(kNewsletterNameCharacters - 1, QChar(0x0174)) + QString::fromUtf8("\U0001F600") + "x";
    QVAuthViewController* signIn = shell->signIn();
    signIn->emailTextField()->setText(email);
    signIn->continueButton()->click();
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == QVAuthViewController::kModeCreateAccount; }));
    // The form follows the keys: the last letter of each name is typed.
    for (auto [name, text] : {std::pair{signIn->firstNameTextField(), longName}, {signIn->lastNameTextField(), cutName}}) {
        name->setText(text.chopped(1));
        QTest::keyClicks(name, text.right(1));
    }
    QTest::keyClicks(signIn->passwordCreateTextField(), "Correct-horse-42");
    QTest::keyClicks(signIn->passwordConfirmTextField(), "Correct-horse-42");
    ASSERT_TRUE(waitFor([&] { return signIn->newsletterCheckbox()->isEnabled(); }));
    signIn->legalCheckbox()->setChecked(true);
    signIn->newsletterCheckbox()->setChecked(true);
    signIn->continueButton()->click();
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    pressButton(openMessageBox(&shell->window()), "Remember");

    QFile list(home.path() + "/service/newsletter/subscriptions.jsonl");
    ASSERT_TRUE(waitFor([&] { return list.exists() && list.size() > 0; }));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QJsonObject line = QJsonDocument::fromJson(list.readLine()).object();
    EXPECT_EQ(line.value("email").toString(), email);
    EXPECT_EQ(line.value("first_name").toString(), longName.left(kNewsletterNameCharacters));
    EXPECT_EQ(line.value("last_name").toString(), cutName.left(kNewsletterNameCharacters - 1));
}

TEST_F(ShellEntryPoints, TheNextAccountFindsTheFilesListWithNoSearchAndEveryStatus)
{
    signIn("ann@example.com", 1);
    QVFilesViewController& files = shell->filesList();
    // Ann looks for her deleted files with a name she remembers.
    QTest::keyClicks(files.searchField(), "Interv");
    QComboBox* status = files.searchStatusPopUpButton();
    const int deleted = status->findText("Deleted");
    ASSERT_GE(deleted, 0);
    status->setCurrentIndex(deleted);
    emit status->activated(deleted);
    ASSERT_TRUE(waitFor([&] { return files.filesSearchStatus() == -1 && files.filesSearchResults().empty(); }));

    logOut();
    storeAccountWithFile("bob@example.com", "SHELLBOB000000000000000000000002", "Bob's file");
    signIn("bob@example.com", 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(files.searchField()->text(), "");
    EXPECT_EQ(files.filesSearchStatus(), 0);
    EXPECT_EQ(status->currentData().toLongLong(), 0);
    EXPECT_EQ(files.filesSearchResults().front()->uuid, "SHELLBOB000000000000000000000002");
}

// A sign-up signs in twice (the account's first session, then the one kept), and a log-out ends
// the session: the service cuts the lines still on a session that ends, which the program heard as
// a fault and logged as an error, though it had ended the session itself. Without an ingestion
// address the telemetry is not started, and telling it the user's id was an error at every sign-in.
// A log that cries wolf hides real faults: nothing expected is logged as an error.
TEST_F(ShellEntryPoints, ASignUpAndALogOutLogNoError)
{
    std::mutex lock;
    std::vector<std::string> errors;
    const LogSink previous = setLogSink([&](LogLevel level, std::string_view message) {
        if (level >= LogLevel::Error) {
            std::lock_guard guard(lock);
            errors.emplace_back(message);
        }
    });
    const ze::ZELogHandler previousTelemetryHandler = ze::ZELogger::logHandler();
    ze::ZEZavEdurov::setLogHandler([&](const ze::ZELogMessageProvider& message, ze::ZELogLevel level, const std::string& tag,
                                       const char*, const char*, std::uint32_t) {
        if (level >= ze::ZELogLevelError) {
            std::lock_guard guard(lock);
            errors.push_back("[" + tag + "] " + message());
        }
    });
    AppDelegate& ad = shell->ad();
    fillInSignUp(*shell->signIn(), "dana.reyes@example.com", "Correct-horse-42");
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    pressButton(openMessageBox(&shell->window()), "Remember");
    // The account's record is written on the second session.
    ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1 && ad.userStatus == 10 && ad.currentUser; }));
    const std::string uid = ad.currentUser->uid;
    ASSERT_TRUE(waitFor([&] { return !service->value("users_online/" + uid).isNull(); }));

    shell->performAction("showAccountPopover:", 0);
    QPushButton* logOut = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->text() == "Log Out" && button->isVisible())
                    logOut = button;
        return logOut != nullptr;
    }));
    logOut->click();
    ASSERT_TRUE(waitFor([&] { return !ad.isLoggedIn && !shell->auth()->currentUser(); }));
    QApplication::processEvents();
    ze::ZELogger::flush();
    setLogSink(previous);
    ze::ZEZavEdurov::setLogHandler(previousTelemetryHandler);
    std::lock_guard guard(lock);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A sign-up takes several steps (the account, a second sign-in, the account's records), and the
// user may log out before the last is done. Whenever the log-out comes, the program is back on
// the sign-in screen for good, the account's presence entry is gone from the service, and nothing
// of the account runs later on the next account's session.
TEST_F(ShellEntryPoints, ALogOutRightAfterASignUpEndsEverythingOfTheAccount)
{
    struct Case {
        const char* email;
        // Logs out as soon as the files screen shows, or once the account's records are stored.
        bool atOnce;
    };
    // A write of the account sent again on the next one's session is refused there, and logged.
    // One still unanswered at the log-out (a slow machine leaves one now and then) is dropped there
    // instead, with the sign-out as its reason, and never sent: that is not a fault.
    struct RefusalsHeard {
        std::mutex lock;
        std::vector<std::string> lines;
        LogSink previous = setLogSink([this](LogLevel, std::string_view message) {
            if (message.find("refused") != std::string_view::npos &&
                message.find("its account signed out before the service answered") == std::string_view::npos) {
                std::lock_guard guard(lock);
                lines.emplace_back(message);
            }
        });
        ~RefusalsHeard() { setLogSink(previous); }
    } refusals;
    AppDelegate& ad = shell->ad();
    QVAuthViewController* form = shell->signIn();
    QProgressBar* progress = form->view()->findChild<QProgressBar*>();
    ASSERT_NE(progress, nullptr);
    for (const Case& c : {Case{"eve.at.once@example.com", true}, Case{"fay.settled@example.com", false}}) {
        SCOPED_TRACE(c.email);
        fillInSignUp(*form, c.email, "Correct-horse-42");
        ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
        pressButton(openMessageBox(&shell->window()), "Remember");
        ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1 && ad.currentUser; }));
        const std::string uid = ad.currentUser->uid;
        if (!c.atOnce) {
            ASSERT_TRUE(waitFor([&] {
                return ad.userIsOnline && service->value("users/" + uid + "/status").toInt() == 10 &&
                       !service->value("users_online/" + uid + "/" + ad.currentUserOnlineRef.key()).isNull();
            }));
        }
        logOut();
        ASSERT_FALSE(HasFatalFailure());
        // The sign-up's form is at rest once its steps are over, done or given up.
        ASSERT_TRUE(waitFor([&] { return progress->isHidden() && form->mode() == QVAuthViewController::kModeEmail; }));
        ASSERT_TRUE(waitFor([&] { return service->value("users_online/" + uid).isNull(); }));
        ASSERT_TRUE(waitForIdle());
        EXPECT_FALSE(shell->auth()->currentUser());
        EXPECT_FALSE(ad.isLoggedIn);
        EXPECT_EQ(ad.currentMode, 0);
        EXPECT_EQ(shell->window().tabView()->currentIndex(), 0);

        // The next person signs in on this program and works undisturbed by the one before.
        signIn("ann@example.com", 1);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
        EXPECT_EQ(ad.currentUser->uid, annUid);
        EXPECT_TRUE(service->value("users_online/" + uid).isNull());
        EXPECT_EQ(shell->window().tabView()->currentIndex(), 1);
        {
            std::lock_guard guard(refusals.lock);
            EXPECT_TRUE(refusals.lines.empty()) << refusals.lines.front();
        }
        logOut();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return service->value("users_online/" + annUid).isNull(); }));
    }
}

TEST_F(ShellEntryPoints, TheViewMenuHidesAndShowsTheEditingAndNavigationControls)
{
    signIn("ann@example.com", 1);
    open(kAnnFile);
    QWidget* editing = shell->editingControls().panel();
    ASSERT_TRUE(waitFor([&] { return editing->isVisible(); }));
    const int shownTop = shell->transcriptScreen().tableWidget()->mapTo(&shell->window(), QPoint()).y();
    QAction* item = shell->window().action("toggleEditingControls:");
    shell->window().validateAllMenus();
    EXPECT_EQ(item->text(), "Hide Editing Controls");
    item->trigger();
    // The controls go and the transcript takes their room.
    auto top = [&] { return shell->transcriptScreen().tableWidget()->mapTo(&shell->window(), QPoint()).y(); };
    EXPECT_TRUE(waitFor([&] { return !editing->isVisible() && top() <= shownTop - 50; })) << shownTop << " " << top();
    shell->window().validateAllMenus();
    EXPECT_EQ(item->text(), "Show Editing Controls");
    shell->window().grab().save(shots + "/shell-editing-controls-hidden.png");
    item->trigger();
    EXPECT_TRUE(waitFor([&] {
        return editing->isVisible() && shell->transcriptScreen().tableWidget()->mapTo(&shell->window(), QPoint()).y() == shownTop;
    }));
}

TEST_F(ShellEntryPoints, TheKeyboardShortcutsWindowClosesWithEscapeAndCloseWindow)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        shell->window().action("showKeyboardShortcuts:")->trigger();
        QWidget* window = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowTitle() == "Keyboard Shortcuts" && top->isVisible())
                    window = top;
            return window != nullptr;
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keySequence(focus, keys);
        EXPECT_TRUE(waitFor([&] { return !window->isVisible(); })) << keys.toString().toStdString();
    }
}

TEST_F(ShellEntryPoints, TheFirstLaunchShowsItsPageUntilGetStartedAndNeverAgain)
{
    // (The fixture has launched the program once in a new home: its first launch.)
    auto* page = shell->window().findChild<QTextBrowser*>("onboardingWebView");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_TRUE(page->toPlainText().contains("Welcome to Quorvantelle"));
    EXPECT_LT(page->geometry().bottom(), shell->window().centralWidget()->geometry().bottom());
    QApplication::processEvents();
    shell->window().grab().save(shots + "/shell-first-launch.png");

    emit page->anchorClicked(QUrl("notification:getStartedClicked"));
    EXPECT_TRUE(waitFor([&] { return !shell->window().findChild<QTextBrowser*>("onboardingWebView"); }));
    EXPECT_TRUE(preferences->boolForKey("QVHasViewedOnboarding"));
    EXPECT_TRUE(waitFor([&] { return shell->signIn()->emailTextField()->hasFocus() || !shell->window().isActiveWindow(); }));

    // The next launch in this home goes straight to the log-in screen.
    shell.reset();
    shell = std::make_unique<ApplicationShell>(
        queue, *preferences,
        LaunchConfiguration::fromArguments({"quorvantelle", "--service", QStringLiteral("http://127.0.0.1:%1/").arg(service->port())}));
    shell->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }));
    EXPECT_EQ(shell->window().findChild<QTextBrowser*>("onboardingWebView"), nullptr);
}

TEST_F(ShellEntryPoints, FilesHandedOverWhileTheAccountMayNotImportAreRefusedWithTheReason)
{
    service->signUp("dan@example.com");
    signIn("dan@example.com", 0);
    // What a second start of the program hands to the running one.
    shell->openFiles({media});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(box->text(), "The file could not be added.");
    EXPECT_TRUE(box->informativeText().contains("must be verified")) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QFileInfo(media).fileName())) << box->informativeText().toStdString();
    EXPECT_TRUE(shell->ad().filesPending.empty());
    box->accept();
}

TEST_F(ShellEntryPoints, EveryCommandOfTheWindowRunsItsHandlerWhenChosen)
{
    // The browser, the partner editor and the dialogs the commands open stand aside: addresses
    // are kept, the editor's command does nothing, and each dialog is dismissed as it opens, noted
    // by what it says.
    OpenedUrls opened;
    preferences->setObject("QVPartnerEditorCommand", "true");
    preferences->setObject("QVPartnerEditorTrialCommand", "true");
    std::vector<QString> dismissed;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            dismissed.push_back(box->text());
        else if (auto* files = qobject_cast<QFileDialog*>(dialog))
            dismissed.push_back("file dialog ." + files->defaultSuffix() + " " + files->objectName());
        else
            dismissed.push_back(dialog->metaObject()->className());
        dialog->reject();
    });
    dismiss.start(20);
    signIn("ann@example.com", 1);
    open(kAnnFile);
    std::vector<QString> told;
    shell->setUnhandledActionObserver([&](const QString& action) { told.push_back(action); });
    AppDelegate& ad = shell->ad();
    const auto keys = [&] { return shell->editingControls().keyHandler(); };

    // The screens, a word selected as a click selects it, and a text field with the keyboard.
    const auto onTranscript = [&] {
        if (ad.currentMode != 2)
            open(kAnnFile);
    };
    const auto onFiles = [&] {
        if (ad.currentMode != 1)
            shell->performAction("showFiles:", 0);
        ASSERT_TRUE(waitFor([&] { return ad.currentMode == 1; }));
        shell->filesList().selectRow(0);
    };
    const auto selectWord = [&](int index) {
        onTranscript();
        const auto word = ad.words.at(index);
        QVTextView* text = word->speakerRange->textView;
        QTest::mouseClick(text, Qt::LeftButton, {},
                          text->boundingRectForRange({static_cast<qsizetype>(word->characterStart), 2}).center().toPoint());
        ASSERT_TRUE(waitFor([&] { return ad.currentWord == word && shell->window().focusWidget() == keys(); }));
    };
    QLineEdit* field = nullptr;
    const auto typeInAField = [&](const QString& text) {
        onTranscript();
        field = shell->transcriptScreen().search().searchField();
        shell->selectRightPanelTab(1);
        ASSERT_TRUE(field->isEnabled());
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
        field->setFocus();
        field->setText(text);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));
    };
    const auto word = [&](int index) { return service->value("transcripts/" + std::string(kAnnFile) + "/words/word" + std::to_string(index) + "/name").toString(); };
    const auto clipboard = [] { return QGuiApplication::clipboard()->text(); };
    std::size_t seen = 0;
    const auto dialogSaying = [&](const QString& text) {
        return [&, text] {
            return std::any_of(dismissed.begin() + static_cast<std::ptrdiff_t>(seen), dismissed.end(),
                               [&](const QString& each) { return each.contains(text); });
        };
    };
    std::size_t urls = 0;
    const auto opens = [&](const QString& part) {
        return [&, part] { return opened.urls.size() > urls && opened.urls.back().toString().contains(part); };
    };
    const auto windowTitled = [](const QString& title) {
        return [title] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->windowTitle() == title)
                    return true;
            return false;
        };
    };
    const auto shown = [&](const char* name) {
        return [&, name] {
            auto* widget = shell->window().findChild<QWidget*>(name);
            return widget && widget->isVisible();
        };
    };
    // Three words far enough apart to be three hits made "again", searched for, the hit of `row`
    // chosen.
    const auto searchAgain = [&](int row) {
        for (int index : {0, 5, 11}) {
            if (word(index) == "again")
                continue;
            QGuiApplication::clipboard()->setText("again");
            selectWord(index);
            shell->editingControls().actions().paste();
            ASSERT_TRUE(waitFor([&] { return word(index) == "again"; }));
        }
        typeInAField("again");
        shell->transcriptScreen().search().searchForString();
        ASSERT_TRUE(waitFor([&] { return shell->transcriptScreen().search().searchResults().size() == 3; }));
        shell->transcriptScreen().search().tableView()->selectRow(row);
    };
    // "word7." ends a sentence, so that there is a next one.
    const auto endASentence = [&] {
        if (word(7) == "word7.")
            return;
        selectWord(7);
        QTest::keyClick(keys(), Qt::Key_Period);
        ASSERT_TRUE(waitFor([&] { return word(7) == "word7."; }));
    };
    bool before = false;
    const auto flipped = [&](const char* preference) {
        return [&, preference] { return preferences->boolForKey(preference) != before; };
    };
    const auto noted = [&](const char* preference) { return [&, preference] { before = preferences->boolForKey(preference); }; };

    // What each command must do where it is chosen. A command whose state this fixture cannot
    // reach names the test that sees its effect.
    struct Effect {
        std::function<void()> before;
        std::function<bool()> done;
        const char* elsewhere = nullptr;
    };
    const auto transcriptExport = [&](const char* suffix) {
        return Effect{onTranscript, dialogSaying(QStringLiteral("file dialog .") + suffix)};
    };
    const std::map<QString, Effect> effects = {
        {"orderFrontStandardAboutPanel:", {[] {}, dialogSaying("Quorvantelle 1.0 (100)")}},
        {"checkForUpdates:", {[] {}, dialogSaying("Updates come with your distribution's packages.")}},
        {"showPreferences:", {[] {}, windowTitled("Preferences")}},
        {"importMenuPressed:", {onFiles, dialogSaying("file dialog .")}},
        {"importFinalCutProXLibrary:", {onFiles, dialogSaying("libraryPanel")}},
        {"exportToSubRip:", transcriptExport("srt")},
        {"exportToiTunesTimedText:", transcriptExport("itt")},
        // The test's file has no timecode, which the format needs: the command says so.
        {"exportToAvidDS:", {onTranscript, dialogSaying("File could not be exported")}},
        {"exportToAvidScript:", transcriptExport("txt")},
        {"exportToPlainText:", transcriptExport("txt")},
        {"exportToWord:", transcriptExport("docx")},
        {"exportToPDF:", transcriptExport("pdf")},
        {"exportToFinalCutProXXML:", transcriptExport("fcpxml")},
        {"sendToFinalCutProX:", {onTranscript, [&] { return ad.currentFile && ad.currentFile->status == kFileStatusExported; }}},
        {"printTranscript:", {onTranscript, dialogSaying("QPrintDialog")}},
        {"undo:", {[&] {
             selectWord(2);
             QTest::keyClick(keys(), Qt::Key_Comma);
             ASSERT_TRUE(waitFor([&] { return word(2) == "word2,"; }));
         }, [&] { return word(2) == "word2"; }}},
        {"redo:", {[] {}, [&] { return word(2) == "word2,"; }}},
        {"cut:", {[&] {
             typeInAField("cut me");
             field->selectAll();
         }, [&] { return field->text().isEmpty() && clipboard() == "cut me"; }}},
        {"copy:", {[&] { selectWord(4); }, [&] { return clipboard().contains("word4"); }}},
        {"copyWithMetadata:", {[&] {
             selectWord(5);
             QGuiApplication::clipboard()->setText("nothing yet");
         }, [&] { return clipboard().contains("word5"); }}},
        {"paste:", {[&] {
             QGuiApplication::clipboard()->setText("pasted");
             selectWord(3);
         }, [&] { return word(3) == "pasted"; }}},
        {"selectAll:", {[&] {
             typeInAField("all of it");
             field->deselect();
         }, [&] { return field->selectedText() == "all of it"; }}},
        {"copyAudioConfiguration:", {{}, {}, "AudioConfigurationMenuTest.PasteGivesTheSelectedFilesOfTheSameLayoutTheCopiedChannelsAndReloadsThePanel"}},
        {"pasteAudioConfiguration:", {{}, {}, "AudioConfigurationMenuTest.PasteGivesTheSelectedFilesOfTheSameLayoutTheCopiedChannelsAndReloadsThePanel"}},
        {"removePunctuation:", {onTranscript, dialogSaying("unctuation")}},
        {"removeSpeakerRanges:", {{}, {}, "EditingEndToEnd.FavouriteButtonAndTheThreeCleanUps"}},
        {"removeFavoriteRanges:", {[&] {
             selectWord(9);
             shell->editingControls().actions().toggleFavorite();
             ASSERT_TRUE(waitFor([&] { return ad.words.at(9)->favorite; }));
         }, dialogSaying("avorite")}},
        {"performFindPanelAction:1", {[&] {
             onTranscript();
             shell->selectRightPanelTab(0);
             keys()->setFocus();
         }, [&] { return shell->window().selectedRightPanelTab() == 1 && QApplication::focusWidget() == shell->transcriptScreen().search().searchField(); }}},
        {"performFindPanelAction:2", {[&] { searchAgain(1); }, [&] { return shell->transcriptScreen().search().tableView()->selectedRow() == 2; }}},
        {"performFindPanelAction:3", {[&] { searchAgain(1); }, [&] { return shell->transcriptScreen().search().tableView()->selectedRow() == 0; }}},
        {"showFiles:", {onTranscript, [&] { return ad.currentMode == 1; }}},
        {"showTranscript:", {onFiles, [&] { return ad.currentMode == 2; }}},
        {"toggleEditingControls:", {[&] { onTranscript(); noted("QVShowEditingControls")(); }, flipped("QVShowEditingControls")}},
        {"toggleNavigationControls:", {[&] { onTranscript(); noted("QVShowNavigationControls")(); }, flipped("QVShowNavigationControls")}},
        {"showKeyboardShortcuts:", {[] {}, windowTitled("Keyboard Shortcuts")}},
        {"showSupportArticles:", {[] {}, opens("support")}},
        {"showVideoTutorials:", {[] {}, opens("Video-Tutorials")}},
        {"submitNewTicket:", {[] {}, opens("submit_ticket")}},
        {"viewFilesButtonPressed:", {onTranscript, [&] { return ad.currentMode == 1; }}},
        {"showBuyMinutes:", {[] {}, opens("buy-minutes")}},
        {"showAccountPopover:", {[] {}, shown("accountPopover")}},
        {"buttonPressedToggleFavorite:", {[&] { selectWord(7); }, [&] { return ad.words.at(7)->favorite; }}},
        {"missingMediaPressed:", {onTranscript, shown("missingMediaPopover")}},
        {"viewingOnlyPressed:", {onTranscript, shown("viewingOnlyPopover")}},
        {"selectRightPanelTab:", {[&] { shell->selectRightPanelTab(2); }, [&] { return shell->window().selectedRightPanelTab() == 0; }}},
        {"cancelOperation:", {[&] { typeInAField("going"); }, [&] { return QApplication::focusWidget() == keys(); }}},
        {"previousWord:", {[&] { selectWord(6); }, [&] { return ad.currentWord == ad.words.at(5); }}},
        {"nextWord:", {[&] { selectWord(6); }, [&] { return ad.currentWord == ad.words.at(7); }}},
        {"previousSentence:", {[&] { endASentence(); selectWord(9); }, [&] { return ad.currentWord != ad.words.at(9); }}},
        {"nextSentence:", {[&] { endASentence(); selectWord(6); }, [&] { return ad.currentWord == ad.words.at(8); }}},
        {"previousSpeakerRange:", {[&] { selectWord(6); }, [&] { return ad.currentWord == ad.words.at(0); }}},
        {"nextSpeakerRange:", {[&] { selectWord(6); }, [&] { return ad.currentWord != ad.words.at(6); }}},
    };

    // Every entry of the table is offered where it says; each is chosen once in a state where it
    // is enabled, as the user does (a menu item through its menu item, a button or key through what
    // it sends), and what it does is seen. Quit and Close Window end the program: their own tests
    // choose them.
    for (const ShellAction& entry : shell->actions()) {
        const QString& name = entry.name();
        if (name == "terminate:" || name == "performClose:")
            continue;
        const int tag = entry.tag() == kAnyTag ? 0 : entry.tag();
        SCOPED_TRACE(name.toStdString() + " " + std::to_string(tag));
        const auto found = effects.find(name == "performFindPanelAction:" ? name + QString::number(tag) : name);
        ASSERT_NE(found, effects.end()) << "no effect is known of " << name.toStdString();
        const Effect& effect = found->second;
        if (entry.place() == ShellAction::Place::MenuItem) {
            QAction* item = shell->window().action(name, tag);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text().isEmpty(), false);
        }
        if (effect.elsewhere)
            continue;
        effect.before();
        ASSERT_FALSE(HasFatalFailure());
        seen = dismissed.size();
        urls = opened.urls.size();
        if (entry.place() == ShellAction::Place::MenuItem) {
            QAction* item = shell->window().action(name, tag);
            shell->window().validateAllMenus();
            ASSERT_TRUE(item->isEnabled());
            item->trigger();
        } else {
            shell->performAction(name, tag);
        }
        ASSERT_TRUE(waitFor(effect.done)) << (dismissed.size() > seen ? dismissed.back().toStdString() : std::string());
        ASSERT_TRUE(waitForIdle());
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }
    EXPECT_TRUE(told.empty()) << told.front().toStdString();
    dismiss.stop();

    // What reaches no handler is told, by its name.
    shell->performAction("noSuchAction:", 0);
    shell->performAction("selectRightPanelTab:", 1);
    EXPECT_EQ(told, std::vector<QString>{"noSuchAction:"});
    EXPECT_EQ(shell->window().selectedRightPanelTab(), 1);
}

TEST_F(ShellEntryPoints, AtTheLeastWidthTheTranscriptKeepsItsColumnAndTheMarkBeforeIt)
{
    signIn("ann@example.com", 1);
    shell->window().resize(shell->window().minimumWidth(), 700);
    open(kAnnFile);
    auto& table = *static_cast<ViewTable*>(shell->transcriptScreen().tableWidget());
    transcript::TranscriptWordsCell* cell = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (qsizetype row = 0; row < table.numberOfRows() && !cell; ++row)
            cell = dynamic_cast<transcript::TranscriptWordsCell*>(table.viewAtRow(row, false));
        return cell != nullptr;
    }));
    QWidget* viewport = table.viewport();
    const QRect mark(cell->preFirstWordIndicator()->mapTo(viewport, QPoint()), cell->preFirstWordIndicator()->size());
    const QRect words(cell->textView()->mapTo(viewport, QPoint()), QSize(transcript::TranscriptWordsCell::kTextWidth, 1));
    EXPECT_GE(mark.left(), 0) << "the mark before the first word is cut at the left";
    EXPECT_LE(words.right(), viewport->width()) << "the words' column is cut at the right";
    waitFor([&] { return shell->window().timeDisplay()->isVisible(); });
    shell->window().grab().save(shots + "/shell-least-width.png");
}

// Fonts join f with the letters after it into one glyph, and an emoji is drawn by a font of its
// own; the PDF's text must still hold the letters as typed, so that a reader's search for "film"
// or "👍" or a copy of a sentence finds every word.
TEST_F(ShellEntryPoints, APdfExportHoldsEveryWordAsTypedWhereTheFontJoinsLettersOrDrawsAnEmoji)
{
    constexpr const char* kFilmFile = "SHELLFILM00000000000000000000001";
    storeTranscribedFile(*service, annUid, kFilmFile, "Staff fire drill", media,
                         oneRangeTranscript({"the", "film", "crew", "and", "office", "staff", "were", "fluffy."}, 500,
                                            "Jeff Stafford"));
    signIn("ann@example.com", 2);
    open(kFilmFile);
    AppDelegate& ad = shell->ad();
    shell->window().activateWindow();
    ASSERT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));

    // "crew" corrected by typing: a click on it, then its new letters, a 👍 from the input method
    // (as an emoji picker gives it) and Return.
    std::shared_ptr<QVWord> crew;
    for (const auto& word : ad.words)
        if (word->name() == "crew")
            crew = word;
    ASSERT_TRUE(crew && crew->speakerRange && crew->speakerRange->textView);
    QVTextView* row = crew->speakerRange->textView;
    QTest::mouseClick(row, Qt::LeftButton, {}, row->boundingRectForRange({crew->characterStart, crew->name().size()}).center().toPoint());
    ASSERT_TRUE(waitFor([&] { return ad.currentWord == crew; }));
    QTest::keyClicks(shell->window().focusWidget(), "a");
    ASSERT_TRUE(waitFor([&] { return ad.isEditing && shell->window().focusWidget() == row; }));
    QTest::keyClicks(shell->window().focusWidget(), "ffiliates");
    QInputMethodEvent emoji;
    emoji.setCommitString(QString::fromUtf8("👍"));
    QApplication::sendEvent(shell->window().focusWidget(), &emoji);
    QTest::keyClick(shell->window().focusWidget(), Qt::Key_Return);
    const std::string corrected = "the film affiliates👍 and office staff were fluffy.";
    ASSERT_TRUE(waitFor([&] { return !ad.isEditing && storedTranscript(*service, kFilmFile) == corrected; }))
        << storedTranscript(*service, kFilmFile);

    const QString pdf = home.filePath("Staff fire drill.pdf");
    exportThroughSaveDialog(*shell, "exportToPDF:", pdf);
    ASSERT_FALSE(HasFatalFailure());
    QProcess reader;
    reader.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(reader.waitForFinished(30000));
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    for (const char* expected : {corrected.c_str(), "Jeff Stafford", "Staff fire drill"})
        EXPECT_TRUE(text.simplified().contains(QString::fromUtf8(expected))) << expected << " in " << text.toStdString();
}

// The open panel lists every media type the program takes, transport streams (.ts) beside the
// camcorders' .mts and .m2ts, and hides what it does not take; the relink panel of a file whose
// media has moved lists the same.
TEST_F(ShellEntryPoints, TheOpenPanelListsTransportStreamsBesideTheOtherMedia)
{
    const QString folder = home.filePath("media");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList media{"archive.mpeg", "archive.mpg", "broadcast.ts", "camcorder.m2ts", "camcorder.mts",
                            "interview.mp4", "phone.3gp", "tape.dv"};
    for (const QString& name : media + QStringList{"notes.txt"}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The names a file panel lists in `folder`.
    const auto listed = [&](QFileDialog* panel) {
        panel->setDirectory(folder);
        auto* list = panel->findChild<QListView*>("listView");
        QStringList names;
        for (int i = 0; list && i < list->model()->rowCount(list->rootIndex()); ++i)
            names += list->model()->index(i, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    signIn("ann@example.com", 1);
    shell->performAction("importMenuPressed:", 0);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = shell->window().findChild<QFileDialog*>("addFilesPanel")) && panel->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return listed(panel) == media; })) << listed(panel).join(", ").toStdString();
    QMetaObject::invokeMethod(panel, "reject");

    preferences->setObject("QVShowMissingMediaWarning", false);
    open(kAnnFile, home.path() + "/moved-away.mp3");
    shell->performAction("selectRightPanelTab:", 2);
    QVAudioConfigurationViewController& audio = shell->transcriptScreen().audioConfiguration();
    ASSERT_TRUE(waitFor([&] { return audio.fileRow(0) && audio.fileRow(0)->findChild<QPushButton*>("relinkButton"); }));
    audio.fileRow(0)->findChild<QPushButton*>("relinkButton")->click();
    QFileDialog* relink = nullptr;
    ASSERT_TRUE(waitFor([&] { return (relink = shell->window().findChild<QFileDialog*>("relinkPanel")) && relink->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return listed(relink) == media; })) << listed(relink).join(", ").toStdString();
    QMetaObject::invokeMethod(relink, "reject");
}

TEST_F(ShellEntryPoints, AboutTellsTheVersion)
{
    const QString about = classOfNextModal([&] { shell->window().action("orderFrontStandardAboutPanel:")->trigger(); },
                                           [](QWidget* modal) {
                                               EXPECT_TRUE(modal->findChildren<QLabel*>().size() > 0);
                                               bool version = false;
                                               for (QLabel* label : modal->findChildren<QLabel*>())
                                                   version |= label->text().contains("Quorvantelle 1.0 (100)");
                                               EXPECT_TRUE(version);
                                               QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
                                           });
    EXPECT_EQ(about, "QMessageBox");
}

}  // namespace
}  // namespace qv::shell
