// The road of new media, in the program's own window on an X display, against a service of the
// test's own with its object store and transcription worker: the program is started with a
// spoken WAV file, which waits for the account; the user signs up, adds another through the open
// panel and a third by dropping it on the pending list, sees them pending, presses Transcribe and
// confirms the price, watches the progress, and the files come back transcribed; the one opened plays its own media, its words are the spoken ones within the
// recognizer's error rate, and the account's balance went down by the minutes priced.
// Screenshots go to QV_SCREENSHOT_DIR.
#include "app/UnsubmittedImports.h"
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/widgets/QVTableCellViewFile.h"
#include "fcpx/FCPXClipReader.h"
#include "fcpx/FCPXLibraryDrop.h"
#include "fcpx/PartnerHandOff.h"
#include "fcpx/tests/FCPXFixture.h"
#include "fcpx/tests/LibraryFixture.h"
#include "intake/LineDropRetry.h"
#include "intake/Preflight.h"
#include "intake/QVFilesPendingTableView.h"
#include "intake/QVTableCellViewFilePending.h"
#include "model/QVFile.h"
#include "model/QVFilePending.h"
#include "model/MediaFilesMapping.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/QtDispatcher.h"
#include "platform/foundation/tests/FullDisk.h"
#include "platform/foundation/Uuid.h"
#include "platform/rtdb/WireProtocol.h"
#include "services/hub/AccountVerification.h"
#include "services/hub/TranscriptionWorker.h"
#include "services/hub/UploadRoutes.h"
#include "services/hub/tests/GatedJobQueue.h"
#include "services/hub/tests/ThrottledLine.h"
#include "services/transcriber/TranscriptRecord.h"
#include "services/transcriber/tests/SpokenMedia.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QDir>
#include <QStringEncoder>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

namespace qv::shell {
namespace {

// Minutes a new account is given by the service of this test.
constexpr std::int64_t kGrantedMinutes = 30;
// The account the user signs up with.
constexpr const char* kEmail = "mia.kaur@example.com";
constexpr const char* kPassword = "Correct-horse-42";

class IntakeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        shots = qEnvironmentVariable("QV_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(shots);
        hub::HubServer::Options options;
        options.dataFolder = (home.path() + "/service").toStdString();
        options.hashIterations = 1000;
        options.newAccountMinutes = kGrantedMinutes;
        options.refuseCommit = [this] { return diskFull.load(); };
        if (heldHttpClock)
            options.http.clock = [this] { return httpClock.load(); };
        if (bodyPauseSeconds)
            options.http.bodyIdleSeconds = *bodyPauseSeconds;
        service = std::make_unique<hub::testing::RunningService>(options);
        service->run([&](hub::HubServer& server) {
            hub::UploadRouteOptions uploads{options.dataFolder};
            if (uploadsPerAccount)
                uploads.maxUploadsPerAccount = *uploadsPerAccount;
            worker = new hub::TranscriptionWorker(server, hub::mountUploadRoutes(server, uploads), {},
                                                  jobs ? std::shared_ptr<hub::JobQueue>(jobs) : std::make_shared<hub::MemoryJobQueue>());
        });
        preferences = std::make_unique<Preferences>(home.path() + "/config");
        // Converted audio, waveforms and thumbnails go into the test's home.
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    }

    void launch(const QString& mediaFile)
    {
        const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(linePort ? linePort : service->port());
        QStringList arguments{"quorvantelle", "--service", http};
        if (!mediaFile.isEmpty())
            arguments << mediaFile;
        shell = std::make_unique<ApplicationShell>(queue, *preferences, LaunchConfiguration::fromArguments(arguments));
    }

    void TearDown() override
    {
        shell.reset();
        service->run([&](hub::HubServer&) { delete worker; });
        service.reset();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        // The whole screen, so that sheets and panels in windows of their own show too.
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name + ".png")) << name.toStdString();
    }

    // Opens the account's verification link, as its owner does from the welcome e-mail. (Writing
    // the status into the tree would not do: a write the program sent before the service signed
    // its first line off goes again on the next line, and may land after it.)
    void followVerificationLink(const std::string& uid)
    {
        const QByteArray key = hub::AccountVerification::key((home.path() + "/service").toStdString(), false);
        ASSERT_FALSE(key.isEmpty());
        QUrlQuery query;
        query.addQueryItem("account", QString::fromStdString(uid));
        query.addQueryItem("code", QString::fromLatin1(hub::AccountVerification::code(key, uid)));
        QUrl url(QStringLiteral("http://127.0.0.1:%1/auth/verify").arg(service->port()));
        url.setQuery(query);
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->readAll().toStdString();
    }

    // Signs up a new account in the program's window and verifies it through the welcome e-mail's
    // link; the account's uid.
    std::string signUpVerified()
    {
        shell->window().resize(1440, 900);
        shell->applicationDidFinishLaunching();
        EXPECT_TRUE(waitFor([&] { return shell->signIn() != nullptr && shell->window().isVisible(); }));
        AppDelegate& ad = shell->ad();
        QVAuthViewController* signIn = shell->signIn();
        fillInSignUp(*signIn, kEmail, kPassword);
        EXPECT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
        pressButton(openMessageBox(&shell->window()), "Remember");
        EXPECT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1 && ad.userStatus == 10; }));
        if (!ad.currentUser)
            return {};
        const std::string uid = ad.currentUser->uid;
        followVerificationLink(uid);
        EXPECT_TRUE(waitFor([&] { return ad.userStatus == 30 && ad.userBalance == kGrantedMinutes && ad.isConnected; }))
            << "status " << ad.userStatus << ", balance " << ad.userBalance << ", connected " << ad.isConnected;
        return uid;
    }

    // Presses Transcribe, confirms the price and waits until the service has transcribed every
    // file of the account.
    void transcribeAll(std::size_t files)
    {
        QVFilesPendingViewController& pending = shell->pendingList();
        ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
        pending.transcribeButton()->click();
        QMessageBox* confirm = nullptr;
        ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
        pressButton(confirm, "Transcribe");
        ASSERT_TRUE(waitFor([&] { return shell->ad().filesPending.empty() && !pending.fileProcessor().isProcessing(); }, 60));
        ASSERT_TRUE(waitFor(
            [&] {
                auto& rows = shell->filesList().filesSearchResults();
                return rows.size() == files && std::all_of(rows.begin(), rows.end(), [](const std::shared_ptr<QVFile>& file) {
                           return file->status == transcriber::kFileStatusTranscribed;
                       });
            },
            120));
    }

    // Drags the library document `library` onto the pending list and drops it there, as the
    // editor hands clips over; true when the list took the drag.
    bool dropLibrary(const QString& library)
    {
        QMimeData dragged;
        dragged.setData(kFCPXPasteboardType, library.toUtf8());
        QWidget* viewport = shell->pendingList().tableView()->viewport();
        const QPoint inside(viewport->width() / 2, viewport->height() / 2);
        QDragEnterEvent enter(inside, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(inside, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return enter.isAccepted();
    }

    QString handedFolder() const { return home.path() + "/handed"; }

    // Makes the partner editor a script that keeps every document handed to it in
    // handedFolder(), numbered from 0.
    void keepHandedDocuments()
    {
        QDir().mkpath(handedFolder());
        const QString editor = home.path() + "/partner-editor.sh";
        QFile script(editor);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ncp \"$1\" \"%1/$(ls \"%1\" | wc -l).fcpxml\"\n").arg(handedFolder()).toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        preferences->setObject(kQVPartnerEditorCommand, editor);
    }

    // The `n`th document handed to the partner editor; empty until it is.
    QByteArray handedDocument(int n) const
    {
        QFile document(handedFolder() + QStringLiteral("/%1.fcpxml").arg(n));
        return document.open(QIODevice::ReadOnly) ? document.readAll() : QByteArray();
    }

    // A WAV file of `text` spoken by espeak-ng.
    QString spokenWav(const QString& name, const std::string& text)
    {
        const QString path = home.path() + "/" + name + ".wav";
        const int status = QProcess::execute("espeak-ng", {"-v", "en-us+klatt2", "-s", "140", "-g", "5", "-w", path,
                                                           QString::fromStdString(text)});
        EXPECT_EQ(status, 0) << "espeak-ng could not speak";
        return path;
    }

    // Uploads one account may run at once, when not the service's default.
    std::optional<int> uploadsPerAccount;
    // The transcription jobs, handed out only as far as the test allows, when set.
    std::shared_ptr<hub::testing::GatedJobQueue> jobs;
    // While set, the service judges the pace of upload bodies by httpClock, in milliseconds,
    // which only the test moves.
    bool heldHttpClock = false;
    std::atomic<std::int64_t> httpClock = 0;
    // The longest a body may pause, in real seconds, when not the service's default.
    std::optional<double> bodyPauseSeconds;
    // The port the program reaches the service by, when not the service's own.
    quint16 linePort = 0;
    std::atomic<bool> diskFull = false;  // every commit of the service's tree fails while set
    QTemporaryDir home;
    QByteArray previousDataHome;
    QString shots;
    QtDispatcher queue;
    std::unique_ptr<hub::testing::RunningService> service;
    hub::TranscriptionWorker* worker = nullptr;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<ApplicationShell> shell;
};

// The program ends while the question after sign-up (to remember the sign-in) is still open: the
// account's own record, with its names, was stored with the sign-up, and once the address is
// verified the next start signs in by itself and takes files in.
TEST_F(IntakeEndToEnd, ASignUpEndedBeforeTheRememberQuestionIsAnsweredKeepsTheAccountAndImportsOnceVerified)
{
    launch({});
    shell->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return shell->signIn() != nullptr && shell->window().isVisible(); }));
    fillInSignUp(*shell->signIn(), kEmail, kPassword);
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    EXPECT_EQ(openMessageBox(&shell->window())->text(), "Do you want your email and password to be remembered on this computer?");
    ASSERT_TRUE(waitFor([&] { return shell->ad().currentUser.has_value(); }));
    const std::string uid = shell->ad().currentUser->uid;
    ASSERT_TRUE(waitFor([&] { return service->value("users/" + uid + "/last_name").toString() == "Kaur"; }));
    EXPECT_EQ(service->value("users/" + uid + "/first_name").toString(), "Mia");
    EXPECT_EQ(service->value("users/" + uid + "/email").toString(), kEmail);
    ASSERT_NE(openMessageBox(&shell->window()), nullptr) << "the question was answered";
    shell.reset();

    followVerificationLink(uid);
    launch({});
    shell->applicationDidFinishLaunching();
    AppDelegate& ad = shell->ad();
    ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1 && ad.userStatus == 30; }))
        << "status " << ad.userStatus;
    shell->openFiles({spokenWav("first take", "The names stay with the account.")});
    EXPECT_TRUE(waitFor([&] { return ad.filesPending.size() == 1; }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr) << openMessageBox(&shell->window())->text().toStdString();
    EXPECT_EQ(service->value("users/" + uid + "/first_name").toString(), "Mia");
}

TEST_F(IntakeEndToEnd, AddedFilesAreTranscribedAndPlayTheirOwnMedia)
{
    const std::string firstText = transcriber::test::openingSentences();
    const std::string secondText = "Thank you for listening to the whole story.";
    const QString first = spokenWav("interview", firstText);
    const QString second = spokenWav("closing words", secondText);
    const QString aside = spokenWav("aside", "Good morning to you all.");

    launch(aside);
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    AppDelegate& ad = shell->ad();
    // The file given on the command line waited for the account, and comes in now.
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 1; }));
    EXPECT_EQ(ad.filesPending[0]->name, "aside");
    EXPECT_TRUE(ad.droppedFilesBeforeLaunch.empty());

    QVFilesPendingViewController& pending = shell->pendingList();
    ASSERT_TRUE(waitFor([&] { return pending.addFilesButton()->isEnabled(); }));
    screenshot("intake-01-held-file-added");

    // The first file through the open panel.
    pending.addFilesButton()->click();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = shell->window().findChild<QFileDialog*>("addFilesPanel")) && panel->isVisible(); }));
    screenshot("intake-02-open-panel");
    // Typed into the panel's name field, as a user may.
    auto* fileName = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(fileName, nullptr);
    fileName->setText(first);
    QTest::keyClick(fileName, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 2; }))
        << (openMessageBox(&shell->window()) ? openMessageBox(&shell->window())->text().toStdString() : "no alert");

    // The second by a drop at the end of the list, which says what it would import.
    QVFilesPendingTableView* table = pending.tableView();
    QMimeData dragged;
    dragged.setUrls({QUrl::fromLocalFile(second)});
    const QPoint below(table->viewport()->width() / 2, table->viewport()->height() - 10);
    QDragEnterEvent enter(below, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(pending.droppedFilesCount()->text(), "Import 1 file");
    screenshot("intake-03-dragging");
    QDropEvent drop(below, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &drop);
    ASSERT_EQ(ad.filesPending.size(), 3u);
    EXPECT_EQ(ad.filesPending[0]->name, "aside");
    EXPECT_EQ(ad.filesPending[1]->name, "interview");
    EXPECT_EQ(ad.filesPending[2]->name, "closing words");
    EXPECT_FALSE(pending.droppedFilesCount()->isVisible());

    // Both are listed with their durations once their waveforms are made, and may be transcribed.
    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
    for (const auto& file : ad.filesPending) {
        QVTableCellViewFilePending* cell = pending.cellForFile(*file);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->durationDisplay()->text(), timeAsHMSTextFromMilliseconds(file->duration));
        EXPECT_GT(file->duration, 1000);
    }
    table->item(1)->setSelected(true);
    waitFor([] { return false; }, 0.5);
    screenshot("intake-04-pending-with-panel");
    table->clearSelection();

    // A silent broadcast wave file an hour after midnight: its row shows its own timecode and the
    // red mark, Transcribe waits; removed with the mouse, the window has the keyboard again.
    const QString silent = home.path() + "/silent take.wav";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
                                           "-t", "2", "-write_bext", "1", "-metadata", "time_reference=172800000", silent}),
              0);
    pending.openFiles({silent});
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 4 && ad.filesPending[3]->audioError; }));
    QVTableCellViewFilePending* silentRow = pending.cellForFile(*ad.filesPending[3]);
    ASSERT_NE(silentRow, nullptr);
    EXPECT_EQ(silentRow->timeAndProcessingStatus()->text(), "01:00:00");
    EXPECT_FALSE(pending.transcribeButton()->isEnabled());
    EXPECT_FALSE(pending.removeFilesButton()->isEnabled());
    screenshot("intake-04b-silent-broadcast-wave");
    table->item(3)->setSelected(true);
    pending.removeFilesButton()->click();
    QMessageBox* removal = nullptr;
    ASSERT_TRUE(waitFor([&] { return (removal = openMessageBox(&shell->window())) != nullptr; }));
    for (QAbstractButton* button : removal->buttons())
        if (button->text() == "Remove Selected")
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 3; }));
    EXPECT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));

    const std::int64_t priced = totalMinutes(ad.filesPending);
    const QString firstUuid = ad.filesPending[1]->uuid;
    const QString secondUuid = ad.filesPending[2]->uuid;
    pending.transcribeButton()->click();
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(confirm->text(), "Transcribe 3 files?");
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("Total duration is %1m so your remaining time will be %2m")
                                              .arg(priced)
                                              .arg(kGrantedMinutes - priced));
    screenshot("intake-05-confirmation");
    pressButton(confirm, "Transcribe");

    // The first row shows what is done to its file, with its progress, while the rest wait.
    ASSERT_TRUE(waitFor([&] { return pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(pending.transcribeButton()->text(), "Cancel");
    QVTableCellViewFilePending* row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        row = ad.filesPending.empty() ? nullptr : pending.cellForFile(*ad.filesPending.front());
        return row && row->processingProgressBar()->isVisible();
    }));
    screenshot("intake-06-progress");

    // All go, and the service transcribes them.
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }, 60));
    EXPECT_TRUE(pending.tableViewInstructions()->isVisible());
    ASSERT_TRUE(waitFor(
        [&] {
            auto& rows = shell->filesList().filesSearchResults();
            return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const std::shared_ptr<QVFile>& file) {
                       return file->status == transcriber::kFileStatusTranscribed;
                   });
        },
        120));
    EXPECT_FALSE(QFileInfo::exists(QDir(pending.fileProcessor().outputFolder()).filePath(firstUuid + ".m4a")));
    EXPECT_EQ(service->value("files/" + firstUuid.toStdString() + "/name").toString(), "interview");
    EXPECT_EQ(service->value("files/" + secondUuid.toStdString() + "/owner").toString(), uid);
    EXPECT_TRUE(service->value("files_new/" + firstUuid.toStdString()).isNull());
    const auto reference = transcriber::test::plainWords(firstText);
    const auto heard = transcriber::test::plainWords(storedTranscript(*service, firstUuid.toStdString()));
    EXPECT_LT(transcriber::test::wordErrorRate(reference, heard), transcriber::test::kMaxWordErrorRate)
        << storedTranscript(*service, firstUuid.toStdString());
    ASSERT_TRUE(waitFor([&] { return ad.userBalance == kGrantedMinutes - priced; }));
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), kGrantedMinutes - priced);
    screenshot("intake-07-transcribed");

    // Opened, the file plays the user's own media, not the missing-media stand-in.
    auto& rows = shell->filesList().filesSearchResults();
    const auto interview = std::find_if(rows.begin(), rows.end(), [&](const auto& file) { return file->uuid == firstUuid; });
    ASSERT_NE(interview, rows.end());
    shell->filesList().selectRow(interview - rows.begin());
    shell->openSelectedFile();
    ASSERT_TRUE(waitFor([&] { return ad.currentMode == 2 && !shell->window().isCoverShown(); }));
    ASSERT_TRUE(ad.currentFile);
    EXPECT_FALSE(ad.currentFile->hasMissingMediaFiles);
    ASSERT_FALSE(ad.currentFile->mediaFiles.empty());
    EXPECT_EQ(ad.currentFile->mediaFiles.front()->url.toLocalFile(), first);
    EXPECT_FALSE(ad.words.empty());
    TranscriptScreen& transcript = shell->transcriptScreen();
    transcript.view().playPauseToggleScrollToGrid(false);
    ASSERT_TRUE(waitFor([&] { return transcript.mainPlayer().currentMilliseconds() > 600; }));
    transcript.view().stopPlayback();
    screenshot("intake-08-opened");
}

// A cut MP3 dropped on the pending list is listed with the length of the sound it holds, marked,
// and cannot be sent for transcription.
TEST_F(IntakeEndToEnd, ACutMp3IsListedWithTheLengthOfItsSoundAndCannotBeTranscribed)
{
    // A minute of sound, and a copy of it that kept its first 4.5 s: the copy's header still
    // states the whole minute.
    const QString minute = home.path() + "/minute.mp3";
    const QString sine = home.path() + "/sine.wav";
    for (const auto& [path, seconds] : {std::pair{minute, "60"}, std::pair{sine, "3"}})
        ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               QStringLiteral("sine=f=440:r=44100:d=%1").arg(seconds), "-b:a", "128k",
                                               path}),
                  0);
    QFile whole(minute);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cutPath = home.path() + "/cut take.mp3";
    QFile cut(cutPath);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(1000 + 128000 / 8 * 9 / 2));
    cut.close();

    launch(QString());
    ASSERT_FALSE(signUpVerified().empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({sine});
    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));

    pending.openFiles({cutPath});
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 2; }));
    const QVFilePending& file = *ad.filesPending[1];
    EXPECT_EQ(file.name, "cut take");
    // Reading its sound for the waveform stops where the bytes do, and says so.
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_TRUE(alert->informativeText().contains("truncated")) << alert->informativeText().toStdString();
    pressButton(alert, "OK");
    // The list stops waiting on it once its reading ended.
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) == nullptr && !file.isGeneratingWaveforms; }));

    QVTableCellViewFilePending* row = pending.cellForFile(file);
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(file.duration, 4500, 100);
    EXPECT_EQ(row->durationDisplay()->text(), "4s");
    EXPECT_TRUE(row->audioErrorDisplay()->isVisible());
    EXPECT_EQ(row->audioErrorDisplay()->toolTip(),
              "The file is truncated: its sound stops after 4s, before the end the file states");
    EXPECT_FALSE(pending.transcribeButton()->isEnabled());
    EXPECT_TRUE(pending.errorButton()->isVisible());
    screenshot("intake-cut-mp3-row");
    pending.errorButton()->click();
    ASSERT_TRUE(waitFor([&] { return pending.errorPopover() != nullptr; }));
    screenshot("intake-cut-mp3-reason");
}

// A library of the partner editor with two clips marked for import is dropped on the pending
// list: both become pending files and are transcribed; the library goes back marked as
// processing; once their transcripts are verified, the library opened from the File menu's
// road goes back again with their words as keywords. The partner editor is a script that keeps
// every document handed to it.
// A movie whose picture is of a codec no decoder here knows is refused when added, and the
// sentence says what this computer lacks; the good file of the same batch is kept.
TEST_F(IntakeEndToEnd, AVideoWhosePictureCannotBeDecodedIsRefusedWithWhatIsWrong)
{
    const QString movie = home.path() + "/unknown codec.mov";
    const QString sine = home.path() + "/sine.wav";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=2",
                                           "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "prores_ks", "-profile:v", "0", "-c:a",
                                           "aac", movie}),
              0);
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=3", sine}), 0);
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype code = bytes.indexOf("apco");
    ASSERT_GE(code, 0);
    bytes.replace(code, 4, "qvzz");
    file.seek(0);
    file.write(bytes);
    file.close();

    launch(QString());
    ASSERT_FALSE(signUpVerified().empty());
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({movie, sine});
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(alert->text(), "One or more files are not supported audio or video files or did not contain an audio track so "
                             "could not be imported.");
    EXPECT_EQ(alert->informativeText(),
              "A file needs an audio track this computer can decode, and a video file also a picture it can decode.");
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/intake-unknown-codec-refused.png");
    pressButton(alert, "OK");
    ASSERT_TRUE(waitFor([&] { return shell->ad().filesPending.size() == 1; }));
    EXPECT_EQ(shell->ad().filesPending.front()->name, "sine");
}

TEST_F(IntakeEndToEnd, LibraryClipsAreTranscribedAndSentBackWithTheirKeywords)
{
    const QString first = spokenWav("take one", "Good morning to you all.");
    const QString second = spokenWav("take two", "Thank you very much.");
    keepHandedDocuments();

    launch(QString());
    ASSERT_FALSE(signUpVerified().empty());
    AppDelegate& ad = shell->ad();

    const QString library = fcpx_test::libraryXML(
        fcpx_test::assetXML("a1", first, "uid=\"UID-TAKE-1\" duration=\"2s\"") +
            fcpx_test::assetXML("a2", second, "uid=\"UID-TAKE-2\" duration=\"2s\""),
        "<asset-clip name=\"Take one\" ref=\"a1\" duration=\"2s\"><keyword start=\"0s\" value=\"QV Pending\"/></asset-clip>"
        "<asset-clip name=\"Take two\" ref=\"a2\" duration=\"2s\"><keyword start=\"0s\" value=\"QV Pending, b-roll\"/></asset-clip>"
        "<asset-clip name=\"Unmarked\" ref=\"a2\"/>");
    EXPECT_TRUE(dropLibrary(library));
    ASSERT_EQ(ad.filesPending.size(), 2u);
    EXPECT_EQ(ad.filesPending[0]->name, "Take one");
    EXPECT_EQ(ad.filesPending[0]->fileType, 2);
    EXPECT_EQ(ad.filesPending[1]->fcpxUID, "UID-TAKE-2");
    EXPECT_TRUE(ad.droppedXMLDoc);
    screenshot("library-01-clips-pending");

    transcribeAll(2);
    ASSERT_TRUE(waitFor([&] { return !handedDocument(0).isEmpty(); }))
        << "drop in progress: " << (ad.droppedXMLDoc != nullptr) << ", awaiting: "
        << ad.droppedFilesAwaitingProcessing.join(",").toStdString() << ", temporary document: "
        << QFileInfo::exists(home.path() + "/data/FCPX Temp Files/Quorvantelle.fcpxml");
    const QString marked = QString::fromUtf8(handedDocument(0));
    EXPECT_TRUE(marked.contains("value=\"QV Processing, b-roll\"")) << marked.toStdString();
    EXPECT_FALSE(marked.contains("Unmarked"));
    EXPECT_FALSE(ad.droppedXMLDoc);

    // Verified, the transcripts go back onto the clips the editor sends again.
    for (const auto& file : shell->filesList().filesSearchResults())
        service->serviceWrite("files/" + file->uuid.toStdString() + "/status", 40);
    ASSERT_TRUE(waitFor([&] {
        auto& rows = shell->filesList().filesSearchResults();
        return std::all_of(rows.begin(), rows.end(), [](const auto& file) { return file->status == 40; });
    }));
    shell->openLibraryFile(handedFolder() + "/0.fcpxml");
    QMessageBox* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(sheet->informativeText(), "2 clips are verified and can be exported:\n• Take one\n• Take two");
    screenshot("library-02-export-sheet");
    pressButton(sheet, "Export");
    ASSERT_TRUE(waitFor([&] { return !handedDocument(1).isEmpty(); }));
    const QString sent = QString::fromUtf8(handedDocument(1));
    EXPECT_FALSE(sent.contains("QV Processing")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("value=\"b-roll\""));
    // One keyword range of heard words on each clip (the recogniser's words, not always the spoken ones).
    EXPECT_EQ(sent.count(QRegularExpression("<asset-clip name=\"Take (one|two)\" ref=\"a[12]\" duration=\"2s\">\\s*(<keyword start=\"0s\" value=\"b-roll\"/>\\s*)?"
                                            "<keyword start=\"[^\"]+\" duration=\"[^\"]+\" value=\"[^\"]+\" note=\"[^\"]*you[^\"]*\"/>")),
              2)
        << sent.toStdString();
    EXPECT_EQ(sent.count("<import-options>"), 1);
    ASSERT_TRUE(waitFor([&] {
        auto& rows = shell->filesList().filesSearchResults();
        return std::all_of(rows.begin(), rows.end(), [](const auto& file) { return file->status == 50; });
    }));
}

// A WAV file of `channels` channels of a tone, 0.2 s at 8 kHz, made by ffmpeg, with an iXML chunk
// naming each channel as a recorder does.
QString namedChannelsWav(const QString& path, int channels)
{
    QStringList tones;
    for (int c = 0; c < channels; ++c)
        tones << "0.2*sin(2*PI*440*t)";
    EXPECT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "aevalsrc=" + tones.join('|') + ":s=8000:d=0.2", "-c:a", "pcm_s16le", path}),
              0);
    QByteArray ixml = "<?xml version=\"1.0\"?><BWFXML><TRACK_LIST>";
    for (int c = 0; c < channels; ++c)
        ixml += "<TRACK><INTERLEAVE_INDEX>" + QByteArray::number(c + 1) + "</INTERLEAVE_INDEX><NAME>Lavalier "
            + QByteArray::number(c + 1) + " - wireless, boom side</NAME></TRACK>";
    ixml += "</TRACK_LIST></BWFXML>";
    if (ixml.size() % 2)
        ixml += ' ';
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    auto littleEndian = [](quint32 value) {
        QByteArray out(4, 0);
        for (int i = 0; i < 4; ++i)
            out[i] = char((value >> (8 * i)) & 0xff);
        return out;
    };
    bytes += "iXML" + littleEndian(quint32(ixml.size())) + ixml;
    bytes.replace(4, 4, littleEndian(quint32(bytes.size() - 8)));
    file.seek(0);
    file.write(bytes);
    return path;
}

// The largest library clip the program takes, a multicam clip of 100 angles each a WAV file of 64
// named channels, goes through the real file processor: its record is past what one write of the
// service may hold, and is stored whole, in several writes, before the file is handed over.
TEST_F(IntakeEndToEnd, TheLargestLibraryClipIsStoredWhole)
{
    constexpr int kAngles = static_cast<int>(kMaximumClipComponents);
    constexpr int kChannels = 64;
    const QString wav = namedChannelsWav(home.path() + "/sound roll.wav", kChannels);
    launch(QString());
    ASSERT_FALSE(signUpVerified().empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();

    QString angles;
    QString sources;
    for (int a = 0; a < kAngles; ++a) {
        const QString number = QString::number(a).rightJustified(3, '0');
        angles += QStringLiteral("<mc-angle name=\"Angle %1 - wide from the quay\" angleID=\"ANGLE-%1\">"
                                 "<asset-clip name=\"take %1\" ref=\"a1\" duration=\"1/5s\"/></mc-angle>")
                      .arg(number);
        sources += QStringLiteral("<mc-source angleID=\"ANGLE-%1\" srcEnable=\"%2\"/>").arg(number, a == 0 ? "all" : "audio");
    }
    const QString library = fcpx_test::libraryXML(
        fcpx_test::assetXML("a1", wav, "uid=\"UID-ROLL\" duration=\"1/5s\" hasAudio=\"1\"")
            + "<media id=\"mc\"><multicam format=\"r1\">" + angles + "</multicam></media>",
        "<mc-clip name=\"All angles\" ref=\"mc\" duration=\"1/5s\">" + sources
            + "<keyword start=\"0s\" value=\"QV Pending\"/></mc-clip>");
    EXPECT_TRUE(dropLibrary(library));
    ASSERT_EQ(ad.filesPending.size(), 1u);
    const std::shared_ptr<QVFilePending> clip = ad.filesPending.front();
    ASSERT_EQ(clip->mediaFiles.size(), static_cast<std::size_t>(kAngles));
    const std::string uuid = clip->uuid.toStdString();

    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
    pending.transcribeButton()->click();
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
    pressButton(confirm, "Transcribe");
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }, 120))
        << (openMessageBox(&shell->window()) ? openMessageBox(&shell->window())->informativeText().toStdString() : "");
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);

    // Handed over (the mark written last, taken up by the transcription service), with the whole
    // record stored: every angle with every channel's name.
    ASSERT_TRUE(waitFor([&] { return service->value("files/" + uuid + "/status").toInt() >= 10; }));
    const DatabaseValue record = service->value("files/" + uuid);
    EXPECT_EQ(record.child("owner").toString(), ad.currentUser->uid);
    const DatabaseValue mediaFiles = record.child("media_files");
    ASSERT_EQ(mediaFiles.childCount(), static_cast<std::size_t>(kAngles));
    std::size_t values = 0;
    std::function<void(const DatabaseValue&)> count = [&](const DatabaseValue& value) {
        ++values;
        for (auto child : value.children())
            count(child.value);
    };
    count(record);
    EXPECT_GT(values, kMaxClientFrameValues);
    for (int a : {0, kAngles / 2, kAngles - 1}) {
        const DatabaseValue angle = mediaFiles.child(mediaFileKey(a));
        EXPECT_EQ(angle.child("fcpx_multicam_angle_uid").toString(), "ANGLE-" + QString::number(a).rightJustified(3, '0').toStdString());
        const DatabaseValue channels = angle.at(DatabasePath::parse("audio_tracks/track_00"));
        ASSERT_EQ(channels.childCount(), static_cast<std::size_t>(kChannels)) << a;
        EXPECT_EQ(channels.at(DatabasePath::parse(channelKey(kChannels - 1) + "/ixml_name")).toString(),
                  "Lavalier 64 - wireless, boom side");
    }
}

// Library files opened as the command line and the File menu open them: one that is not
// well-formed gets the alert of a library that cannot be imported and nothing of it is kept;
// one written in ISO-8859-1, one in UTF-16 and one in US-ASCII are read in their own encoding,
// their clips transcribed, and each goes back to the editor as well-formed UTF-8 with its clip
// marked.
TEST_F(IntakeEndToEnd, LibraryFilesAreReadInTheirEncodingAndMalformedOnesRefused)
{
    keepHandedDocuments();
    launch(QString());
    ASSERT_FALSE(signUpVerified().empty());
    AppDelegate& ad = shell->ad();
    // The library of one clip named `clip`, of a new spoken media file, declared in `encoding`.
    const auto library = [&](const QString& clip, const QString& encoding) {
        const QString media = spokenWav(clip, "Good morning to you all.");
        return fcpx_test::libraryXML(fcpx_test::assetXML("a1", media, "uid=\"UID-" + clip + "\" duration=\"2s\""),
                                     "<asset-clip name=\"" + clip +
                                         "\" ref=\"a1\" duration=\"2s\"><keyword start=\"0s\" value=\"QV Pending\"/></asset-clip>")
            .replace("encoding=\"UTF-8\"", "encoding=\"" + encoding + "\"");
    };
    const auto open = [&](const QString& name, const QByteArray& bytes) {
        shell->openLibraryFile(fcpx_test::writtenFile(home.path() + "/" + name, bytes));
    };

    open("broken.fcpxml", library("Broken", "UTF-8").toUtf8() + "<!DOCTYPE fcpxml>");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(alert->text(), "Library Import Error");
    EXPECT_TRUE(alert->informativeText().startsWith("Final Cut Pro X library could not be imported."));
    pressButton(alert, "OK");
    EXPECT_TRUE(ad.filesPending.empty());
    EXPECT_FALSE(ad.droppedXMLDoc);

    // Dragged, a library in ISO-8859-1 that declares UTF-8 is refused too, its plain-text copy
    // as much as its own form: neither is read with its letters replaced.
    {
        const QByteArray misdeclared = library("Caf\u00e9 au lait", "UTF-8").toLatin1();
        QMimeData dragged;
        dragged.setData(kFCPXPasteboardType, misdeclared);
        dragged.setData(kStringPasteboardType, misdeclared);
        QWidget* viewport = shell->pendingList().tableView()->viewport();
        const QPoint inside(viewport->width() / 2, viewport->height() / 2);
        QDragEnterEvent enter(inside, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(inside, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
        EXPECT_EQ(alert->text(), "Library Import Error");
        pressButton(alert, "OK");
        EXPECT_TRUE(ad.filesPending.empty());
        EXPECT_FALSE(ad.droppedXMLDoc);
    }

    QStringEncoder utf16(QStringConverter::Utf16BE, QStringEncoder::Flag::WriteBom);
    const QString omega = QString::fromUtf8("Ωmega 𝄞");
    const struct {
        QString clip;
        QByteArray bytes;
    } libraries[] = {
        {"Café", library("Café", "ISO-8859-1").toLatin1()},
        {omega, utf16(library(omega, "UTF-16"))},
        {"Plain take", library("Plain take", "US-ASCII").toLatin1()},
    };
    for (int n = 0; n < int(std::size(libraries)); ++n) {
        SCOPED_TRACE(libraries[n].clip.toStdString());
        open(QStringLiteral("library %1.fcpxml").arg(n), libraries[n].bytes);
        ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 1; }));
        EXPECT_EQ(ad.filesPending[0]->name, libraries[n].clip);
        transcribeAll(n + 1);
        ASSERT_TRUE(waitFor([&] { return !handedDocument(n).isEmpty(); }));
        const QByteArray sent = handedDocument(n);
        EXPECT_EQ(fcpx_test::wellFormednessProblems(sent), "");
        EXPECT_TRUE(sent.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << sent.left(100).toStdString();
        EXPECT_TRUE(sent.contains("<asset-clip name=\"" + libraries[n].clip.toUtf8() + "\"")) << sent.toStdString();
        EXPECT_TRUE(sent.contains("value=\"QV Processing\""));
    }
}


// A service that lets an account run one upload at a time, so that the test can take its place.
class BusyServiceEndToEnd : public IntakeEndToEnd {
protected:
    void SetUp() override
    {
        uploadsPerAccount = 1;
        IntakeEndToEnd::SetUp();
    }

    // An answer of the service's web side to a request made as the test's own client.
    QJsonObject askService(QNetworkRequest request, const QByteArray& postedJson = {})
    {
        QNetworkAccessManager network;
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(postedJson.isNull() ? network.get(request) : network.post(request, postedJson));
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // The account, signed in on another computer, starts an upload that sends little on `held`:
    // it takes the account's one place until `held` is closed.
    void takeTheAccountsUploadPlace(QTcpSocket& held)
    {
        const QUrl web(QStringLiteral("http://127.0.0.1:%1/").arg(service->port()));
        const QString token = askService(QNetworkRequest(web.resolved(QUrl("auth/sign-in"))),
                                         QJsonDocument(QJsonObject{{"email", kEmail}, {"password", kPassword}}).toJson())
                                  .value("token")
                                  .toString();
        ASSERT_FALSE(token.isEmpty());
        QNetworkRequest addressRequest(web.resolved(QUrl("make-upload-request?file_name=" + createUUID() + ".m4a")));
        addressRequest.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QUrl address(askService(addressRequest).value("signed_request").toString());
        ASSERT_TRUE(address.isValid());
        held.connectToHost(QHostAddress::LocalHost, service->port());
        ASSERT_TRUE(held.waitForConnected(30000));
        held.write("PUT " + address.path(QUrl::FullyEncoded).toLatin1() + "?" + address.query(QUrl::FullyEncoded).toLatin1()
                   + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\nhalf");
        ASSERT_TRUE(held.waitForBytesWritten(30000));
        // Taken up before the program's own upload comes.
        EXPECT_EQ(hub::testing::http(service->port(), "GET", "/make-upload-request?file_name=x").substr(0, 3), "401");
    }

    // Presses Transcribe and confirms the price, until the first pending row says the service is
    // busy (the upload under way, waiting for its place); that row.
    QVTableCellViewFilePending* transcribeUntilTheServiceIsBusy()
    {
        AppDelegate& ad = shell->ad();
        QVFilesPendingViewController& pending = shell->pendingList();
        pending.transcribeButton()->click();
        QMessageBox* confirm = nullptr;
        EXPECT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
        if (!confirm)
            return nullptr;
        pressButton(confirm, "Transcribe");
        QVTableCellViewFilePending* row = nullptr;
        EXPECT_TRUE(waitFor([&] {
            row = ad.filesPending.empty() ? nullptr : pending.cellForFile(*ad.filesPending.front());
            return row && row->timeAndProcessingStatus()->text().startsWith("Service busy — retrying in ");
        })) << (row ? row->timeAndProcessingStatus()->text().toStdString() : "no row");
        return row && row->timeAndProcessingStatus()->text().startsWith("Service busy — retrying in ") ? row : nullptr;
    }
};

// While another upload of the account holds its place, the program's upload is told the service
// is busy: the row says so and counts the wait down, and once the place is free the file goes.
TEST_F(BusyServiceEndToEnd, AnUploadWaitsForTheBusyServiceWithTheRowSayingSo)
{
    launch(QString());
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({spokenWav("morning call", "Good morning to you all.")});
    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
    const QString uuid = ad.filesPending.at(0)->uuid;

    QTcpSocket held;
    takeTheAccountsUploadPlace(held);
    ASSERT_FALSE(HasFatalFailure());

    QVTableCellViewFilePending* row = transcribeUntilTheServiceIsBusy();
    ASSERT_NE(row, nullptr);
    // Once the row is laid out again, the whole sentence is in view beside the file's name.
    QLabel* status = row->timeAndProcessingStatus();
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(waitFor([&] { return status->width() >= status->sizeHint().width(); }))
        << status->width() << " of " << status->sizeHint().width();
    // The upload starts over: its bar goes back to where the conversion left it.
    QProgressBar* bar = row->processingProgressBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(waitFor([&] { return bar->value() == bar->maximum() * 15 / 100; })) << bar->value();
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("intake-busy-service-row");

    held.abort();
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

// The desktop ends the program (its end runs as on SIGTERM, without asking) while an import is being
// uploaded: the next start of the account finds it in the pending list again, says why, and it
// can be transcribed from there, once.
TEST_F(BusyServiceEndToEnd, AnImportUnderWayWhenTheProgramIsEndedIsBackInTheListAtTheNextStart)
{
    launch(QString());
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    const QString take = spokenWav("evening call", "Good evening to you all.");
    shell->pendingList().openFiles({take});
    ASSERT_TRUE(waitFor([&] { return shell->pendingList().transcribeButton()->isEnabled(); }));
    QTcpSocket held;
    takeTheAccountsUploadPlace(held);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(transcribeUntilTheServiceIsBusy(), nullptr);

    shell->applicationWillTerminate();
    shell.reset();
    held.abort();

    launch(QString());
    shell->applicationDidFinishLaunching();
    AppDelegate& ad = shell->ad();
    ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.userStatus == 30 && ad.filesPending.size() == 1; }))
        << "status " << ad.userStatus << ", " << ad.filesPending.size() << " pending";
    ASSERT_FALSE(ad.filesPending.front()->mediaFiles.empty());
    EXPECT_EQ(ad.filesPending.front()->mediaFiles.front()->url.toLocalFile(), take);
    QMessageBox* told = nullptr;
    ASSERT_TRUE(waitFor([&] { return (told = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(told->text(), "Imported files are back in the list.");
    screenshot("intake-imports-back-after-an-end");
    told->accept();
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) == nullptr; }));
    // Nothing of the account's minutes went with the upload that was cut short.
    ASSERT_TRUE(waitFor([&] { return ad.userBalance == kGrantedMinutes && ad.isConnected; })) << ad.userBalance;

    transcribeAll(1);
    EXPECT_FALSE(std::filesystem::exists(UnsubmittedImports(UnsubmittedImports::defaultFolder()).fileOf(uid)));
}

// A service whose transcription worker is busy elsewhere: it takes a job only when the test lets it.
class BusyWorkerEndToEnd : public IntakeEndToEnd {
protected:
    void SetUp() override
    {
        jobs = std::make_shared<hub::testing::GatedJobQueue>();
        IntakeEndToEnd::SetUp();
    }
};

// Two files go together, a long one first: while the worker has the long one, the short one
// waits for it, and is in the account's files from the moment the program has submitted it,
// shown as processing, not lost between the two lists; once the worker is free both come back
// transcribed.
TEST_F(BusyWorkerEndToEnd, AFileWaitingForTheWorkerIsInTheFilesListFromTheMomentItIsSubmitted)
{
    launch(QString());
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({spokenWav("long interview", transcriber::test::openingSentences()),
                       spokenWav("short note", "Thank you for listening.")});
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.size() == 2 && pending.transcribeButton()->isEnabled(); }));
    const QString waiting = ad.filesPending.at(1)->uuid;
    ASSERT_EQ(ad.filesPending.at(1)->name, "short note");

    jobs->allow(1);
    pending.transcribeButton()->click();
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
    pressButton(confirm, "Transcribe");
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }, 60));
    QVFilesViewController& files = shell->filesList();
    const auto row = [&]() -> qsizetype {
        const auto& rows = files.filesSearchResults();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& file) { return file->uuid == waiting; });
        return found == rows.end() ? -1 : found - rows.begin();
    };
    ASSERT_TRUE(waitFor([&] { return row() >= 0; })) << files.filesSearchResults().size() << " files listed";
    EXPECT_EQ(files.filesSearchResults().at(std::size_t(row()))->status, transcriber::kFileStatusSubmitted);
    EXPECT_TRUE(service->value("files_new/" + waiting.toStdString()).toBool());
    QVTableCellViewFile* cell = files.cellAtRow(row(), true);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->fileStatusPopup()->currentText(), "Processing");
    EXPECT_TRUE(cell->progressIndicatorProcessing()->isVisible());
    screenshot("intake-file-waiting-for-the-worker");

    jobs->allow(1);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& rows = files.filesSearchResults();
            return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const std::shared_ptr<QVFile>& file) {
                       return file->status == transcriber::kFileStatusTranscribed;
                   });
        },
        120));
}

// The program reaches the service through a line whose uploads go at the pace the test sets, the
// service judging their pace by the test's clock, a second of which passes every 50 ms; a body
// may pause for 3 s of real time (the clock stands still while the line is stopped).
class LineEndToEnd : public IntakeEndToEnd {
protected:
    void SetUp() override
    {
        heldHttpClock = true;
        bodyPauseSeconds = 3;
        IntakeEndToEnd::SetUp();
        line = std::make_unique<hub::testing::ThrottledLine>(service->port());
        linePort = line->url().port();
        QObject::connect(&seconds, &QTimer::timeout, [this] {
            line->grant(bytesPerSecond);
            service->run([&](hub::HubServer& server) {
                httpClock += 1000;
                server.checkHttpPace();
            });
        });
    }
    void TearDown() override
    {
        seconds.stop();
        shell.reset();
        line.reset();
        IntakeEndToEnd::TearDown();
    }

    // Signs up and sends a file of `name`, saying `words`, for transcription, the line carrying
    // `rate` bytes a second: the account in `uid`, the file's identifier in `uuid`.
    void submitOnTheLine(const char* name, const std::string& words, qint64 rate, std::string& uid, QString& uuid)
    {
        launch(QString());
        uid = signUpVerified();
        ASSERT_FALSE(uid.empty());
        QVFilesPendingViewController& pending = shell->pendingList();
        pending.openFiles({spokenWav(name, words)});
        ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
        uuid = shell->ad().filesPending.at(0)->uuid;
        bytesPerSecond = rate;
        seconds.start(50);
        pending.transcribeButton()->click();
        QMessageBox* confirm = nullptr;
        ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
        pressButton(confirm, "Transcribe");
    }

    std::unique_ptr<hub::testing::ThrottledLine> line;
    QTimer seconds;
    qint64 bytesPerSecond = 0;
};

// Over a line that crawls, the service ends the program's upload as too slow: the row says the
// upload was interrupted and counts down, and once the line is back the file goes, no alert shown.
TEST_F(LineEndToEnd, AnUploadEndedAsTooSlowGoesAgainOnceTheLineIsBackTheRowSayingSo)
{
    std::string uid;
    QString uuid;
    submitOnTheLine("harbour call", "Good morning to you all. The harbour is quiet today.", 50, uid, uuid);
    ASSERT_FALSE(HasFatalFailure());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    QVTableCellViewFilePending* row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        row = ad.filesPending.empty() ? nullptr : pending.cellForFile(*ad.filesPending.front());
        return row && row->timeAndProcessingStatus()->text().startsWith("Upload interrupted — retrying in ");
    })) << (row ? row->timeAndProcessingStatus()->text().toStdString() : "no row");
    QLabel* status = row->timeAndProcessingStatus();
    EXPECT_TRUE(waitFor([&] { return status->isVisible() && status->width() >= status->sizeHint().width(); }))
        << status->width() << " of " << status->sizeHint().width();
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("intake-upload-interrupted-row");

    bytesPerSecond = 1 << 20;
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_EQ(line->uploads(), 2);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

// The line stops both ways for longer than the service lets a body pause, and loses the answer
// by which the service ended the upload: once it carries again, the row says the connection to
// the service dropped, not that the service is busy, and counts down; the upload goes again once
// the line takes new connections and is stored, no alert shown.
TEST_F(LineEndToEnd, AnUploadWhoseLineStopsForLongerThanABodyMayPauseGoesAgainTheRowSayingTheConnectionDropped)
{
    std::string uid;
    QString uuid;
    submitOnTheLine("quay call", "Good morning to you all. The harbour is quiet today, and the boats are in.", 2'000, uid, uuid);
    ASSERT_FALSE(HasFatalFailure());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    ASSERT_TRUE(waitFor([&] { return line->uploadBytes() > 6'000; }));
    seconds.stop();
    line->down(hub::testing::ThrottledLine::DropOut::Unanswered);
    ASSERT_TRUE(waitFor([&] { return line->uploadEndedUnheard(); }));
    line->passOnEnded();
    QVTableCellViewFilePending* row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        row = ad.filesPending.empty() ? nullptr : pending.cellForFile(*ad.filesPending.front());
        return row && row->timeAndProcessingStatus()->text().startsWith("Connection to the service dropped — retrying in ");
    })) << (row ? row->timeAndProcessingStatus()->text().toStdString() : "no row");
    QLabel* status = row->timeAndProcessingStatus();
    EXPECT_TRUE(waitFor([&] { return status->isVisible() && status->width() >= status->sizeHint().width(); }))
        << status->width() << " of " << status->sizeHint().width();
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("intake-connection-dropped-row");

    line->up();
    bytesPerSecond = 1 << 20;
    seconds.start(50);
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_EQ(line->uploads(), 2);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

// The same line, for the tries that end only once the program's own bounds are met: a suite of
// its own, so that their waits count against a time limit of their own.
class BadLineEndToEnd : public LineEndToEnd {};

// The line stalls both ways and never closes while the upload runs, the service's answer to the
// paused body held on it: once nothing has moved for longer than a line that carries allows, the
// row says the connection to the service dropped and counts down, no alert shown, and once the
// line carries again the file goes and is stored.
TEST_F(BadLineEndToEnd, AnUploadOnALineThatStallsWithoutClosingIsTakenForDroppedAndGoesAgainOnceTheLineCarries)
{
    std::string uid;
    QString uuid;
    submitOnTheLine("pier call", "Good morning to you all.", 2'000, uid, uuid);
    ASSERT_FALSE(HasFatalFailure());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    ASSERT_TRUE(waitFor([&] { return line->uploadBytes() > 4'000; }));
    seconds.stop();
    line->down(hub::testing::ThrottledLine::DropOut::Stalled);
    ASSERT_TRUE(waitFor([&] { return line->uploadEndedUnheard(); }));
    // The service's time for the body the line took, and the way back of its answer.
    const double allowed = LineDropRetry::kServiceBodyPauseSeconds + LineDropRetry::kAnswerSeconds + 5;
    QVTableCellViewFilePending* row = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            row = ad.filesPending.empty() ? nullptr : pending.cellForFile(*ad.filesPending.front());
            return row && row->timeAndProcessingStatus()->text().startsWith("Connection to the service dropped — retrying in ");
        },
        allowed + kStepDeadline))
        << (row ? row->timeAndProcessingStatus()->text().toStdString() : "no row");
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    screenshot("intake-stalled-line-row");

    line->up();
    bytesPerSecond = 1 << 20;
    seconds.start(50);
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_EQ(line->uploads(), 2);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

// A line cut every moment, sooner than the file takes: after three tries in a row that got no
// further than the first, the run ends with an alert saying this line cannot carry this file now,
// the file still listed to be tried again and nothing of it stored.
TEST_F(BadLineEndToEnd, AnUploadWhoseLineKeepsBeingCutEndsSayingTheLineCannotCarryTheFile)
{
    std::string uid;
    QString uuid;
    submitOnTheLine("ferry call", "Good morning to you all. The ferry leaves at noon.", 2'000, uid, uuid);
    ASSERT_FALSE(HasFatalFailure());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    int cuts = 0;
    QMessageBox* alert = nullptr;
    while (!alert && cuts < 12) {
        ASSERT_TRUE(waitFor([&] { return line->uploads() > cuts || (alert = openMessageBox(&shell->window())) != nullptr; }));
        if (alert)
            break;
        const qint64 sent = line->uploadBytes();
        waitFor([&] { return line->uploadBytes() > sent + 1'000; });
        line->cut();
        ++cuts;
        waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }, 0.5);
    }
    ASSERT_TRUE(alert != nullptr || waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }))
        << cuts << " cuts";
    EXPECT_EQ(alert->text(), "“ferry call” could not be uploaded");
    EXPECT_TRUE(alert->informativeText().contains("so this line cannot carry this file now."))
        << alert->informativeText().toStdString();
    EXPECT_LE(cuts, 8);
    screenshot("intake-line-cannot-carry-alert");
    pressButton(alert, "OK");
    EXPECT_FALSE(pending.fileProcessor().isProcessing());
    ASSERT_EQ(ad.filesPending.size(), 1u);
    EXPECT_EQ(ad.filesPending.front()->uuid, uuid);
    EXPECT_TRUE(pending.transcribeButton()->isEnabled());
    EXPECT_TRUE(service->value("files/" + uuid.toStdString()).isNull());
}

// The disk fills while a file is converted for upload: the alert and the row name the user's
// file, and the folder its audio goes to with what the system said, never the converted file's
// own name (an identifier); the file stays listed and goes once there is room again.
TEST_F(IntakeEndToEnd, AFullDiskAtConversionIsToldByTheUsersFileAndTheFileKept)
{
    launch(QString());
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({spokenWav("harbour interview", transcriber::test::openingSentences())});
    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
    const QString uuid = ad.filesPending.at(0)->uuid;
    const QString folder = pending.fileProcessor().outputFolder();
    const auto submit = [&] {
        pending.transcribeButton()->click();
        QMessageBox* confirm = nullptr;
        ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
        pressButton(confirm, "Transcribe");
    };

    QMessageBox* alert = nullptr;
    {
        test::FullDisk full(folder.toStdString(), 4096);
        submit();
        ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
    }
    EXPECT_EQ(alert->text(), "“harbour interview” could not be converted");
    EXPECT_EQ(alert->informativeText(), "Its audio could not be written to “" + folder + "”: File too large.");
    screenshot("intake-full-disk-at-conversion");
    pressButton(alert, "OK");
    ASSERT_TRUE(waitFor([&] { return !pending.fileProcessor().isProcessing(); }));
    ASSERT_EQ(ad.filesPending.size(), 1u);
    QVTableCellViewFilePending* row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        row = pending.cellForFile(*ad.filesPending.front());
        return row && row->timeAndProcessingStatus()->text() == "Not submitted";
    })) << (row ? row->timeAndProcessingStatus()->text().toStdString() : "no row");
    EXPECT_EQ(row->timeAndProcessingStatus()->toolTip(), "“harbour interview” could not be converted");

    submit();
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

// A record the service cannot store (its disk full) is refused like any other write: the program
// shows the service's sentence and keeps the file listed, and submits it once the service has room.
TEST_F(IntakeEndToEnd, ARecordTheServiceCannotStoreIsRefusedWithItsSentenceAndTheFileKept)
{
    launch(QString());
    const std::string uid = signUpVerified();
    ASSERT_FALSE(uid.empty());
    AppDelegate& ad = shell->ad();
    QVFilesPendingViewController& pending = shell->pendingList();
    pending.openFiles({spokenWav("full disk", "Nothing more fits on this disk.")});
    ASSERT_TRUE(waitFor([&] { return pending.transcribeButton()->isEnabled(); }));
    const QString uuid = ad.filesPending.at(0)->uuid;
    const auto submit = [&] {
        pending.transcribeButton()->click();
        QMessageBox* confirm = nullptr;
        ASSERT_TRUE(waitFor([&] { return (confirm = openMessageBox(&shell->window())) != nullptr; }));
        pressButton(confirm, "Transcribe");
    };

    diskFull = true;
    submit();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitFor([&] { return (alert = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_TRUE(alert->text().endsWith("could not be submitted")) << alert->text().toStdString();
    EXPECT_TRUE(alert->informativeText().startsWith("Its record could not be saved: the service could not store the write ("))
        << alert->informativeText().toStdString();
    screenshot("intake-record-the-service-cannot-store");
    pressButton(alert, "OK");
    ASSERT_TRUE(waitFor([&] { return !pending.fileProcessor().isProcessing(); }));
    ASSERT_EQ(ad.filesPending.size(), 1u);
    EXPECT_EQ(ad.filesPending.front()->uuid, uuid);
    EXPECT_TRUE(service->value("files/" + uuid.toStdString()).isNull());

    diskFull = false;
    submit();
    ASSERT_TRUE(waitFor([&] { return ad.filesPending.empty() && !pending.fileProcessor().isProcessing(); }));
    EXPECT_EQ(openMessageBox(&shell->window()), nullptr);
    EXPECT_TRUE(waitFor([&] { return service->value("files/" + uuid.toStdString() + "/owner").toString() == uid; }));
}

}  // namespace
}  // namespace qv::shell
