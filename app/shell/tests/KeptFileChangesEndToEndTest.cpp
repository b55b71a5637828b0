// Changes to a file's record and the writes the database keeps on this computer's disk, on the
// real program against a real qv-hub. A file renamed and marked Verified in the files list while
// the service's disk is full stays so on screen, is said to be kept, waits in the account's
// journal and is stored once the service has room. Another account's writes left on disk outlive this account's
// sign-in and log-out, also when they cannot be set aside at the sign-in (which is said), and are
// stored at their own account's next sign-in here.
#include "app/shell/tests/EndToEndSupport.h"
#include "editing/KeptChangesJournal.h"
#include "model/QVFile.h"
#include "app/widgets/QVTableCellViewFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace qv::shell::kept_file_changes {
namespace {

constexpr const char* kFile = "KEPTFILECHANGES00000000000000001";
constexpr const char* kOtherFile = "KEPTFILECHANGES00000000000000002";
constexpr const char* kEmail = "renamer@example.com";
constexpr const char* kOtherEmail = "elsewhere@example.com";
constexpr const char* kPassword = "secret-password";

class KeptFileChangesEndToEnd : public ProgramOnService {
protected:
    void configureService(hub::HubServer::Options& options) override
    {
        refuseCommitsWhileDiskFull(options);
    }

    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        service->signUp(kEmail, &uid);
        service->signUp(kOtherEmail, &otherUid);
        media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, kFile, "Storm", media, oneRangeTranscript({"Might", "the", "storm", "pass."}, 600, "Ann"));
    }

    AppDelegate& ad() { return shell->ad(); }

    QMessageBox* sheetSaying(const QString& message)
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) && box->text() == message; }))
            << (box ? box->text().toStdString() : "no sheet");
        return box && box->text() == message ? box : nullptr;
    }

    void signIn(const std::string& email)
    {
        shell->auth()->signIn(email, kPassword, {});
        ASSERT_TRUE(waitFor([&] { return ad().isLoggedIn && ad().currentUser && ad().currentUser->email == email; }));
    }

    void logOut()
    {
        shell->logOut();
        ASSERT_TRUE(waitFor([&] { return !ad().isLoggedIn; }));
    }

    // The files list's row of `uuid`, made when not shown yet.
    QVTableCellViewFile* row(const char* uuid)
    {
        const auto& files = shell->filesList().filesSearchResults();
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file->uuid == uuid; });
        return found == files.end() ? nullptr : shell->filesList().cellAtRow(found - files.begin(), true);
    }

    std::string uid;
    std::string otherUid;
    QString media;
};

TEST_F(KeptFileChangesEndToEnd, ARenameAndAStatusWhileTheServiceIsFullStayAreSaidAndAreStoredOnceThereIsRoom)
{
    shell->window().resize(1400, 860);
    shell->window().show();
    launchAndSignIn(kEmail, 1);
    if (HasFatalFailure())
        return;
    QVTableCellViewFile* cell = nullptr;
    ASSERT_TRUE(waitFor([&] { return (cell = row(kFile)) != nullptr; }));
    const std::shared_ptr<QVFile> file = cell->file();
    diskFull = true;
    // Typed into the row's name field and ended with Return, as the user renames a file.
    QVFileNameField* field = cell->textField();
    field->beginEditing();
    field->selectAll();
    QTest::keyClicks(field, "Gale");
    QTest::keyClick(field, Qt::Key_Return);

    QMessageBox* sheet = sheetSaying("The change is not saved yet");
    ASSERT_NE(sheet, nullptr);
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-file-changes-01-rename-kept.png");
    pressButton(sheet, "OK");
    // Marked Verified in its row's pop-up, as the user does, while the disk is still full.
    shell->changeFileStatus(file, 40);
    const KeptChangesJournal journal{KeptChangesJournal::defaultFolder()};
    EXPECT_TRUE(waitFor([&] {
        for (const auto& change : journal.load(uid).changes)
            if (change.path == "files/" + std::string(kFile) && change.key == "name" && change.value == DatabaseValue("Gale"))
                return true;
        return false;
    }));
    // Sent again and refused again while the disk stays full: the new name and status stay on screen.
    ASSERT_TRUE(waitForIdle());
    const int refusedBefore = refusedCommits;
    ASSERT_TRUE(waitFor([&] { return refusedCommits > refusedBefore; }, 2 * kStepDeadline));
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(ad().transcriptWritesKept);
    EXPECT_EQ(file->name, "Gale");
    EXPECT_EQ(file->status, 40);
    cell = row(kFile);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textField()->text(), "Gale");
    EXPECT_EQ(service->value("files/" + std::string(kFile) + "/name"), DatabaseValue("Storm"));
    EXPECT_EQ(service->value("files/" + std::string(kFile) + "/status"), DatabaseValue(30));

    diskFull = false;
    ASSERT_TRUE(waitFor([&] { return service->value("files/" + std::string(kFile) + "/name") == DatabaseValue("Gale"); },
                        2 * kStepDeadline));
    EXPECT_GT(service->value("files/" + std::string(kFile) + "/updated").toInt(), 0);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + std::string(kFile) + "/status") == DatabaseValue(40); }));
    EXPECT_TRUE(waitFor([&] { return !ad().transcriptWritesKept && journal.load(uid).changes.empty(); }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(file->name, "Gale");
    EXPECT_EQ(file->status, 40);
    EXPECT_EQ(row(kFile)->textField()->text(), "Gale");
}

// The program in a home under /home, where the database keeps its writes on disk, holding a
// rename of another account's file made under it and left unanswered. Signing this account in
// with a folder standing where that account's file set aside goes (as a full disk would refuse
// it) says the writes cannot be set aside; they are not sent, and this account's log-out leaves
// them. With room, the next sign-in sets them aside and the next log-out leaves those too; the
// other account's sign-in stores the rename.
TEST_F(KeptFileChangesEndToEnd, AnotherAccountsWritesOutliveThisAccountsSignInAndLogOut)
{
    storeTranscribedFile(*service, otherUid, kOtherFile, "Breeze", media, oneRangeTranscript({"Calm."}, 600, "Bo"));
    QTemporaryDir homeFolder("/home/qv-kept-file-changes-XXXXXX");
    ASSERT_TRUE(homeFolder.isValid());
    const std::filesystem::path saved = homeFolder.path().toStdString() + "/.firebase";
    {
        DatabaseBackend backend;
        DatabaseClient::Options options;
        options.persistenceFolder = saved;
        options.startOnline = false;
        DatabaseClient client(backend, queue, options);
        client.setAccount(otherUid);
        client.reference("files/" + std::string(kOtherFile) + "/name").setValue("Gust");
    }
    const std::filesystem::path aside = saved / ("pending-" + otherUid + ".jsonl");
    std::filesystem::create_directories(aside);

    const QByteArray testHome = qgetenv("HOME");
    qputenv("HOME", homeFolder.path().toUtf8());
    shell.reset();
    const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(service->port());
    shell = std::make_unique<ApplicationShell>(queue, *preferences, LaunchConfiguration::fromArguments({"quorvantelle", "--service", http}));
    qputenv("HOME", testHome);
    shell->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }));
    signIn(kEmail);
    if (HasFatalFailure())
        return;
    QMessageBox* sheet = sheetSaying("Another account's changes cannot be set aside");
    ASSERT_NE(sheet, nullptr);
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/kept-file-changes-02-not-set-aside.png");
    pressButton(sheet, "OK");
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(service->value("files/" + std::string(kOtherFile) + "/name"), DatabaseValue("Breeze"));

    logOut();
    if (HasFatalFailure())
        return;
    EXPECT_NE(readFile(saved / "pending.jsonl").value_or("").find("Gust"), std::string::npos);
    std::filesystem::remove(aside);

    signIn(kEmail);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor([&] { return readFile(aside).value_or("").find("Gust") != std::string::npos; }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    logOut();
    if (HasFatalFailure())
        return;
    EXPECT_NE(readFile(aside).value_or("").find("Gust"), std::string::npos);
    EXPECT_EQ(service->value("files/" + std::string(kOtherFile) + "/name"), DatabaseValue("Breeze"));

    signIn(kOtherEmail);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + std::string(kOtherFile) + "/name") == DatabaseValue("Gust"); }));
    EXPECT_FALSE(std::filesystem::exists(aside));
}

}  // namespace
}  // namespace qv::shell::kept_file_changes
