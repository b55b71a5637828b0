// What the end-to-end tests share: the program started against a service of the test's own,
// waiting on the real event loop, answering the sheets on the main window, and reading a
// transcript as the service stores it.
#pragma once

#include "app/shell/ApplicationShell.h"
#include "search/QVSearchViewController.h"
#include "model/LocalFileData.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/QtDispatcher.h"
#include "platform/foundation/tests/EventLoopWait.h"
#include "platform/media/tests/TestMedia.h"
#include "services/hub/tests/HubTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::shell {

// Seconds any step may take before the test fails.
inline constexpr double kStepDeadline = qv::test::kWaitDeadline;

using qv::test::waitFor;

// Whether the process has a handler of its own for `signal` (the caught-signals mask of its
// status file).
inline bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The message box open on the main window, if any.
inline QMessageBox* openMessageBox(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

inline void pressButton(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// Waits until the program has caught up with what the test did: the work already queued on its
// main queue has run, and the service has stored every write the program sent before (a write
// sent after them, removing nothing, has been answered). A fault that shows as a change on
// screen or in the service has shown by then; false when that did not come in time.
inline bool waitForIdle(ApplicationShell& shell, Dispatcher& queue)
{
    auto ran = std::make_shared<bool>(false);
    queue.async([ran] { *ran = true; });
    if (!waitFor([&] { return *ran; }))
        return false;
    if (!shell.database() || !shell.ad().currentUser)
        return true;
    auto stored = std::make_shared<bool>(false);
    shell.database()
        ->reference("users/" + shell.ad().currentUser->uid + "/test_caught_up")
        .removeValue([stored](const DatabaseResult&) { *stored = true; });
    return waitFor([&] { return *stored; });
}

// Chooses the File menu item of `action`, answers its save dialog with `path` (after a
// screenshot of the dialog when `screenshot` names a file) and waits for the file to appear.
inline void exportThroughSaveDialog(ApplicationShell& shell, const char* action, const QString& path,
                                    const QString& screenshot = {})
{
    QAction* item = shell.window().action(action);
    ASSERT_NE(item, nullptr);
    shell.window().validateAllMenus();
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    QFileDialog* dialog = shell.savePanels().currentDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    if (!screenshot.isEmpty()) {
        QApplication::processEvents();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot));
    }
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(path); }));
}

// Signs up a new account on the sign-in screen as a person does: the address, Continue, a name,
// the password twice, the terms agreed to, Continue.
inline void fillInSignUp(QVAuthViewController& signIn, const QString& email, const QString& password)
{
    signIn.emailTextField()->setText(email);
    signIn.continueButton()->click();
    EXPECT_TRUE(waitFor([&] { return signIn.mode() == QVAuthViewController::kModeCreateAccount; }));
    signIn.firstNameTextField()->setText("Mia");
    signIn.lastNameTextField()->setText("Kaur");
    signIn.passwordCreateTextField()->setText(password);
    signIn.passwordConfirmTextField()->setText(password);
    signIn.legalCheckbox()->setChecked(true);
    signIn.continueButton()->click();
}

// The transcript as the service stores it: the names of the words not deleted, by start.
inline std::string storedTranscript(hub::testing::RunningService& service, const std::string& uuid)
{
    std::vector<std::pair<std::int64_t, std::string>> words;
    for (const DatabaseValue stored = service.value("transcripts/" + uuid + "/words"); const auto entry : stored.children())
        if (!entry.value.child("deleted").toBool())
            words.emplace_back(entry.value.child("start").toInt(), entry.value.child("name").toString());
    std::sort(words.begin(), words.end());
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word.second;
    return text;
}

// Stores a transcribed English file of `uid`'s, ten seconds of the audio at `media`, with the
// transcript `transcript` (its words, speakers and speaker ranges), as the worker leaves one.
inline void storeTranscribedFile(hub::testing::RunningService& service, const std::string& uid, const std::string& uuid,
                                 const std::string& name, const QString& media, const DatabaseValue& transcript)
{
    service.serviceWrite("files/" + uuid,
                         DatabaseValue::object({{"owner", uid},
                                                {"name", name},
                                                {"status", 30},
                                                {"duration", 10'000},
                                                {"created", 1'765'000'000'000},
                                                {"file_type", 0},
                                                {"language", "en-US"},
                                                {"media_files", DatabaseValue::object({{"file_00", DatabaseValue::object({
                                                    {"file_path", media.toStdString()}, {"has_video", false}})}})}}));
    service.serviceWrite("transcripts/" + uuid, transcript);
    service.serviceWrite("users/" + uid + "/files/" + uuid, DatabaseValue(true));
}

// A transcript in the worker's layout of the words `names`, a word every `spacingMs`, in one
// speaker range of `speaker`; the words' keys are "word0", "word1"...
inline DatabaseValue oneRangeTranscript(const std::vector<std::string>& names, std::int64_t spacingMs,
                                        const std::string& speaker)
{
    std::vector<DatabaseValue::Entry> words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto start = static_cast<std::int64_t>(i) * spacingMs;
        words.emplace_back("word" + std::to_string(i), DatabaseValue::object({{"name", names[i]},
                                                                              {"start", start},
                                                                              {"end", start + spacingMs - 20},
                                                                              {"status", 0},
                                                                              {"favorite", false},
                                                                              {"deleted", false},
                                                                              {"new_paragraph", false}}));
    }
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{"speaker0", DatabaseValue::object({{"name", speaker}, {"color", "purple"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::object({{"range0", DatabaseValue::object({{"speaker", "speaker0"}, {"start", 0}, {"deleted", false}})}})},
    });
}

// The rows of the search results as the table shows them: "speaker: abstract", in order.
inline QStringList shownSearchResults(search::QVSearchViewController& search)
{
    QStringList rows;
    const QAbstractItemModel* model = search.tableView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString() + ": " + model->index(row, 1).data().toString();
    return rows;
}

// How a test starts the real program: on the X display (to be given keys) or off screen, with
// more arguments, environment variables of its own, and work done in the started process before
// the program runs (a limit set, say).
struct ProgramStart {
    bool onDisplay = false;
    QStringList arguments;
    std::vector<std::pair<QString, QString>> environment;
    std::function<void()> inChild;
};

// The program in a temporary home against a service of the test's own, not yet launched;
// screenshots go to QV_SCREENSHOT_DIR. The real program can be started beside it.
class ProgramOnService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        shots = qEnvironmentVariable("QV_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(shots);
        hub::HubServer::Options options;
        options.dataFolder = (home.path() + "/service").toStdString();
        options.hashIterations = 1000;
        configureService(options);
        service = std::make_unique<hub::testing::RunningService>(options);
        preferences = std::make_unique<Preferences>(home.path() + "/config");
        const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(service->port());
        shell = std::make_unique<ApplicationShell>(
            queue, *preferences, LaunchConfiguration::fromArguments({"quorvantelle", "--service", http}));
    }

    void TearDown() override
    {
        for (const auto& program : programs)
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished();
            }
        shell.reset();
        service.reset();
    }

    // The program has caught up with the test (see waitForIdle above).
    bool waitForIdle() { return shell::waitForIdle(*shell, queue); }

    // A test's own settings of the service, before it starts.
    virtual void configureService(hub::HubServer::Options&) {}

    // Launches the program and signs `email` in (the service's test password), until its files
    // list shows `files` rows.
    void launchAndSignIn(const std::string& email, std::size_t files)
    {
        shell->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }));
        shell->auth()->signIn(email, "secret-password", {});
        ASSERT_TRUE(waitFor([&] { return shell->ad().currentMode == 1 && shell->filesList().filesSearchResults().size() == files; }));
    }

    // Notes that `uuid`'s media is at `path` on this computer, as locating it in the program does.
    void locateMedia(const QString& uuid, const QString& path)
    {
        auto located = std::make_shared<QVMediaFile>();
        located->url = QUrl::fromLocalFile(path);
        LocalFileData(shell->ad(), *preferences).saveLocalDataForFileUUID(uuid, false, true, -1, -1, {located}, -1);
    }

    // Signs `email` up with `transcript` as its one transcribed file `uuid` over ten seconds of
    // test media, signs the program in and opens the file, until its `words` words are on screen.
    void openOnlyTranscript(const std::string& email, const QString& uuid, const std::string& name,
                            const DatabaseValue& transcript, std::size_t words)
    {
        std::string uid;
        service->signUp(email, &uid);
        const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, uuid.toStdString(), name, media, transcript);
        shell->window().resize(1400, 860);
        launchAndSignIn(email, 1);
        if (::testing::Test::HasFatalFailure())
            return;
        locateMedia(uuid, media);
        openFromFilesList(uuid);
        if (::testing::Test::HasFatalFailure())
            return;
        AppDelegate& ad = shell->ad();
        ASSERT_TRUE(waitFor([&] { return ad.currentMode == 2 && !shell->window().isCoverShown() && ad.words.size() == words; }));
    }

    // Chooses the menu item of `action` as the user does, once it is enabled.
    void choose(const char* action)
    {
        QAction* item = shell->window().action(action);
        ASSERT_NE(item, nullptr) << action;
        shell->window().validateAllMenus();
        ASSERT_TRUE(item->isEnabled()) << action;
        item->trigger();
    }

    // Opens the files list's row of `uuid`, going back to the files list first from an open
    // transcript; the caller waits for what it needs of the transcript.
    void openFromFilesList(const QString& uuid)
    {
        AppDelegate& ad = shell->ad();
        if (ad.currentMode == 2) {
            shell->performAction("showFiles:", 0);
            ASSERT_TRUE(waitFor([&] { return ad.currentMode == 1; }));
        }
        const auto& files = shell->filesList().filesSearchResults();
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file->uuid == uuid; });
        ASSERT_NE(found, files.end());
        shell->filesList().selectRow(found - files.begin());
        shell->openSelectedFile();
    }

    // The real program, on this test's data folder (its sign-in and its kept changes), its own
    // settings and runtime folder, against the test's service; its output goes to a log file.
    QProcess& startProgram(const ProgramStart& how = {})
    {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.path() + "/program-config");
        environment.insert("XDG_RUNTIME_DIR", home.path() + "/program-runtime");
        environment.insert("QT_QPA_PLATFORM", how.onDisplay ? "xcb" : "offscreen");
        for (const auto& [name, value] : how.environment)
            environment.insert(name, value);
        QDir().mkpath(home.path() + "/program-runtime");
        QFile::setPermissions(home.path() + "/program-runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->setStandardOutputFile(home.path() + QStringLiteral("/program-%1.log").arg(programs.size() + 1));
        if (how.inChild)
            program->setChildProcessModifier(how.inChild);
        program->start(QStringLiteral(QV_PROGRAM),
                       QStringList{"--service", QStringLiteral("http://127.0.0.1:%1/").arg(service->port())} + how.arguments);
        EXPECT_TRUE(program->waitForStarted());
        programs.push_back(std::move(program));
        return *programs.back();
    }

    // What the `launch`th program started by the test wrote, from 1.
    QString programLog(std::size_t launch) const
    {
        return QString::fromStdString(readFile((home.path() + QStringLiteral("/program-%1.log").arg(launch)).toStdString()).value_or(""));
    }

    // Has the service refuse every commit while `diskFull` is set, as on a full disk, counting the
    // commits it refused.
    void refuseCommitsWhileDiskFull(hub::HubServer::Options& options)
    {
        options.refuseCommit = [this] {
            if (diskFull)
                ++refusedCommits;
            return diskFull.load();
        };
    }

    QTemporaryDir home;
    QString shots;
    QtDispatcher queue;
    std::atomic<bool> diskFull = false;
    std::atomic<int> refusedCommits = 0;
    std::unique_ptr<hub::testing::RunningService> service;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<ApplicationShell> shell;
    std::vector<std::unique_ptr<QProcess>> programs;
};

}  // namespace qv::shell
