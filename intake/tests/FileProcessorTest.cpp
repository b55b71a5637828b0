#include "intake/QVFileProcessor.h"

#include "intake/audio/QVAudioMix.h"
#include "intake/tests/IntakeTestSupport.h"
#include "model/AppDelegate.h"
#include "model/MediaFilesMapping.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/ManualDispatcher.h"
#include "platform/foundation/QtDispatcher.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/UploadEncoder.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"
#include "platform/rtdb/WireProtocol.h"
#include "platform/ui/ScriptedPresenters.h"
#include "services/hub/TranscriptionWorker.h"
#include "services/hub/UploadRoutes.h"
#include "services/hub/tests/HubTestSupport.h"
#include "services/hub/tests/ThrottledLine.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <deque>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using intake_test::pendingTestMedia;
using qv::hub::testing::ThrottledLine;
using intake_test::waitFor;

// Records what the processor shows, and takes a submitted file off the list as the list does.
class RecordingDisplay : public ProcessingDisplay {
public:
    explicit RecordingDisplay(AppDelegate& ad) : ad_(ad) {}
    void showProcessingStatus(const QVFilePending& file, const QString& status, double) override
    {
        statuses.push_back(file.name + ": " + status);
        if (statusShown)
            statusShown(status);
    }
    void showProcessingProgress(const QVFilePending&, double progress) override { progress_.push_back(progress); }
    void showProcessingFailure(const QVFilePending& file, const QString& reason) override
    {
        failures.push_back(file.name + ": " + reason);
    }
    void removeSubmittedFile(const std::shared_ptr<QVFilePending>& file, std::function<void()> done) override
    {
        std::erase(ad_.filesPending, file);
        done();
    }
    void processingStateChanged() override { ++stateChanges; }

    QStringList statuses;
    QStringList failures;
    std::vector<double> progress_;
    std::function<void(const QString& status)> statusShown;
    int stateChanges = 0;

private:
    AppDelegate& ad_;
};

// A line to the service on which the answer to the first write of a `files_new` mark is lost
// and reported as a failure, after the service has stored the write.
class LostMarkAnswerConnection final : public qv::DatabaseConnection {
public:
    explicit LostMarkAnswerConnection(std::unique_ptr<qv::DatabaseConnection> line) : line_(std::move(line)) {}

    void open(std::weak_ptr<qv::BackendLink> link) override
    {
        relay_ = std::make_shared<Relay>(std::move(link), lostAnswer_);
        line_->open(relay_);
    }
    void close() override { line_->close(); }
    void listen(const qv::DatabasePath& path) override { line_->listen(path); }
    void unlisten(const qv::DatabasePath& path) override { line_->unlisten(path); }
    void write(const std::vector<qv::DatabaseWrite>& writes, std::uint64_t writeId, const qv::DatabaseValue* base,
               const qv::DatabaseValue* result) override
    {
        if (*lostAnswer_ == 0 && !writes.empty() && writes.front().path.toString().starts_with("files_new/"))
            *lostAnswer_ = writeId;
        line_->write(writes, writeId, base, result);
    }
    void compareAndSet(const qv::DatabasePath& path, const qv::DatabaseValue& expected, const qv::DatabaseValue& value,
                       std::uint64_t writeId) override
    {
        line_->compareAndSet(path, expected, value, writeId);
    }
    void conditionalWrite(const std::vector<qv::DatabaseWrite>& writes, const std::vector<qv::DatabaseWrite>& conditions,
                          std::uint64_t writeId) override
    {
        line_->conditionalWrite(writes, conditions, writeId);
    }
    void onDisconnect(const qv::DatabaseWrite& write, std::uint64_t writeId) override { line_->onDisconnect(write, writeId); }

private:
    class Relay final : public qv::BackendLink {
    public:
        Relay(std::weak_ptr<qv::BackendLink> link, std::shared_ptr<std::uint64_t> lostAnswer)
            : link_(std::move(link)), lostAnswer_(std::move(lostAnswer))
        {
        }
        void receive(qv::ServerMessage message) override
        {
            if (*lostAnswer_ != 0 && message.answers == *lostAnswer_ && !message.error)
                message.error = qv::DatabaseError{qv::DatabaseErrorCode::StorageFailed, "the answer was lost"};
            if (auto link = link_.lock())
                link->receive(std::move(message));
        }

    private:
        std::weak_ptr<qv::BackendLink> link_;
        std::shared_ptr<std::uint64_t> lostAnswer_;
    };

    std::unique_ptr<qv::DatabaseConnection> line_;
    std::shared_ptr<std::uint64_t> lostAnswer_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<Relay> relay_;
};

class FileProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
    }
    void TearDown() override { stopService(); }

    // With `transcribing`, the service's transcription worker runs too; with `loseMarkAnswer`,
    // the client is told that its first `files_new` mark failed although the service stored it.
    void startService(std::size_t maxObjectBytes, bool transcribing = false, bool loseMarkAnswer = false)
    {
        qv::hub::HubServer::Options options;
        // A service of its own each time, with its own accounts.
        options.dataFolder = (home.path() + "/service" + QString::number(++services)).toStdString();
        options.hashIterations = 1000;
        if (heldHttpClock)
            options.http.clock = [this] { return httpClock.load(); };
        if (bodyPauseSeconds)
            options.http.bodyIdleSeconds = *bodyPauseSeconds;
        service = std::make_unique<qv::hub::testing::RunningService>(options);
        service->run([&](qv::hub::HubServer& server) {
            qv::hub::UploadRouteOptions uploads;
            uploads.dataFolder = options.dataFolder;
            uploads.maxObjectBytes = maxObjectBytes;
            if (uploadsPerAccount)
                uploads.maxUploadsPerAccount = *uploadsPerAccount;
            if (heldUploadsPerAccount)
                uploads.maxHeldUploadsPerAccount = *heldUploadsPerAccount;
            if (uploadPlaces)
                uploads.maxRunningUploads = *uploadPlaces;
            if (steadyBytesPerSecond)
                uploads.steadyBytesPerSecond = *steadyBytesPerSecond;
            if (nearlyWholeSeconds)
                uploads.nearlyWholeSeconds = *nearlyWholeSeconds;
            store = qv::hub::mountUploadRoutes(server, uploads);
            if (transcribing)
                worker = new qv::hub::TranscriptionWorker(server, store);
        });
        std::string uid;
        token = service->signUp("mia@example.com", &uid);
        // As the sign-up route does: a new account has its minutes.
        service->serviceWrite("users/" + uid + "/mins_bal", qv::hub::HubServer::kUnlimitedAccountMinutes);
        std::unique_ptr<qv::DatabaseConnection> line =
            std::make_unique<qv::RemoteConnection>(qv::RemoteConnection::Options{service->url(), token});
        if (loseMarkAnswer)
            line = std::make_unique<LostMarkAnswerConnection>(std::move(line));
        client = std::make_unique<qv::DatabaseClient>(std::move(line), queue, qv::DatabaseClient::Options{});
        ad.fbRef = client->root();
        ad.filesMetadataRef = ad.fbRef.child("files");
        ad.currentUser = qv::User{uid, "mia@example.com", true};
        web = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(service->port()));
        hooks.sheetAlerts = &alerts;
        hooks.webApplicationURL = [this](const QString& path) { return web.resolved(QUrl(path)); };
        hooks.accountToken = [this] { return QString::fromStdString(token); };
        hooks.saveLocalData = [this](const QString& uuid, const std::vector<std::shared_ptr<QVMediaFile>>&) {
            savedLocally << uuid;
        };
        processor = std::make_unique<QVFileProcessor>(ad, queue, hooks, home.path() + "/converted");
        processor->setDisplay(&display);
    }

    void stopService()
    {
        processor.reset();
        client.reset();
        if (service && worker)
            service->run([&](qv::hub::HubServer&) { delete worker; });
        worker = nullptr;
        service.reset();
    }

    // Hands the pending list to the processor, as Transcribe does.
    void transcribe()
    {
        ad.filesToProcess = ad.filesPending;
        processor->startProcessing();
    }

    std::string uid() const { return ad.currentUser->uid; }

    // Runs the processor on the test's clock: its conversion results and its waits go to `timers`,
    // while the network and the service still answer on the event loop.
    void processOnTestClock() { processOnClock(timers); }
    void processOnClock(qv::Dispatcher& clock)
    {
        processor = std::make_unique<QVFileProcessor>(ad, clock, hooks, home.path() + "/converted");
        processor->setDisplay(&display);
    }
    // Runs the event loop and `timers` until `done` holds, the test's clock moving on a second
    // every `turnsPerSecond` turns of the loop (never, with 0): a few turns leave the service time
    // to act between one retry and the next.
    bool waitOnTestClock(const std::function<bool()>& done, int turnsPerSecond)
    {
        int turns = 0;
        return waitFor([&] {
            timers.drain();
            if (done())
                return true;
            if (turnsPerSecond > 0 && ++turns % turnsPerSecond == 0)
                timers.advance(1);
            return false;
        });
    }
    // One second on every clock: the line lets each upload through it send `lineBytes` more,
    // the service judges the bodies' pace a second later, and the processor's waits move on.
    void tick(ThrottledLine& line, qint64 lineBytes);
    // The waits the file's row counted down, in seconds, in order.
    std::vector<int> busyWaits() const
    {
        static const QRegularExpression busy(QStringLiteral(": Service busy — retrying in (\\d+) s$"));
        std::vector<int> waits;
        bool counting = false;
        for (const QString& status : display.statuses) {
            const QRegularExpressionMatch match = busy.match(status);
            if (match.hasMatch() && !counting)
                waits.push_back(match.captured(1).toInt());
            counting = match.hasMatch();
        }
        return waits;
    }
    // The upload address of another file of the account (of `as`, when given), as a PUT's target.
    QByteArray uploadTarget(const QString& uuid, const std::string& as = {})
    {
        QNetworkAccessManager network;
        QNetworkRequest request(web.resolved(QUrl("make-upload-request?file_name=" + uuid + ".m4a")));
        request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(as.empty() ? token : as));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        const QUrl address(QJsonDocument::fromJson(reply->readAll()).object().value("signed_request").toString());
        return address.path(QUrl::FullyEncoded).toLatin1() + "?" + address.query(QUrl::FullyEncoded).toLatin1();
    }
    int uploads() const { return static_cast<int>(display.statuses.filter(": Uploading").size()); }
    QString converted(const QVFilePending& file) const { return home.path() + "/converted/" + file.uuid + ".m4a"; }
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const qv::Alert& alert : alerts.shownAlerts())
            messages << alert.messageText;
        return messages;
    }

    QTemporaryDir home;
    int services = 0;
    qv::QtDispatcher queue;
    std::unique_ptr<qv::hub::testing::RunningService> service;
    std::shared_ptr<qv::objectstore::ObjectStore> store;
    qv::hub::TranscriptionWorker* worker = nullptr;
    std::unique_ptr<qv::DatabaseClient> client;
    AppDelegate ad;
    qv::ScriptedAlertPresenter alerts;
    IntakeHooks hooks;
    QUrl web;
    QStringList savedLocally;
    RecordingDisplay display{ad};
    std::string token;
    // Uploads one account may run at once, when not the service's default.
    std::optional<int> uploadsPerAccount;
    // Upload addresses one account may hold unrecorded, when not the service's default.
    std::optional<int> heldUploadsPerAccount;
    // Upload places, and the rate at which an upload keeps its place, when not the service's.
    std::optional<int> uploadPlaces;
    std::optional<double> steadyBytesPerSecond;
    std::optional<double> nearlyWholeSeconds;
    // While set, the next service started judges the pace of upload bodies by httpClock, in
    // milliseconds, which only the test moves.
    bool heldHttpClock = false;
    std::atomic<std::int64_t> httpClock = 0;
    // The longest a body may pause, in real seconds, when not the service's default.
    std::optional<double> bodyPauseSeconds;
    // The test's clock, for a processor that runs on it; it outlives the processor.
    qv::ManualDispatcher timers;
    std::unique_ptr<QVFileProcessor> processor;
};

void FileProcessorTest::tick(ThrottledLine& line, qint64 lineBytes)
{
    line.grant(lineBytes);
    // The program has its bytes ready; a moment for them to cross the line.
    waitFor([&] { return line.settled(); }, 0.5);
    service->run([&](qv::hub::HubServer& server) {
        httpClock += 1000;
        server.checkHttpPace();
    });
    timers.advance(1);
}

// A web address that answers each request with the next of its scripted answers, then closes.
class ScriptedWeb {
public:
    explicit ScriptedWeb(std::deque<QByteArray> answers) : answers_(std::move(answers))
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(*socket); });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }
    bool answering() const { return !answers_.empty(); }
    // The heads of the requests answered.
    QList<QByteArray> requests;

private:
    void answer(QTcpSocket& socket)
    {
        QByteArray& head = heads_[&socket];
        head += socket.readAll();
        if (!head.contains("\r\n\r\n") || answers_.empty())
            return;
        requests << head;
        socket.write(answers_.front());
        answers_.pop_front();
        socket.disconnectFromHost();
    }

    QTcpServer server_;
    std::deque<QByteArray> answers_;
    std::map<QTcpSocket*, QByteArray> heads_;
};

// A busy answer of `status`, with `retryAfter` as its Retry-After header unless it is null.
QByteArray busyAnswer(int status, const char* retryAfter)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + (status == 429 ? " Too Many Requests" : " Service Unavailable")
        + "\r\nContent-Length: 0\r\nConnection: close\r\n";
    if (retryAfter)
        answer += "Retry-After: " + QByteArray(retryAfter) + "\r\n";
    return answer + "\r\n";
}

// The names in `folder`, sorted, without the processors' lock file.
QStringList convertedNames(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    names.removeAll(QString::fromLatin1(QVFileProcessor::kFolderLockName));
    return names;
}
std::string joined(const QStringList& names) { return names.join(", ").toStdString(); }

TEST(FileProcessorStart, RemovesWhatAKilledProgramLeftAndNoPendingFileOwns)
{
    QTemporaryDir home;
    const QString folder = home.path() + "/Temporary Audio Files";
    QDir().mkpath(folder);
    const QString killed = qv::createUUID();
    const QString awaited = qv::createUUID();
    const QString owned = qv::createUUID();
    const QString writing = qv::createUUID();
    auto at = [&](const QString& name) { return (folder + "/" + name).toStdString(); };

    // A program killed while it converted, in a process of its own: its partial file stays.
    qv::Asset source = qv::test::inspected(qv::test::testMedia("tone.wav"));
    qv::AudioMix mix;
    mix.inputParameters.push_back({source.tracksWithMediaType(qv::MediaType::Audio)[0].trackID, {0.5f, 0.5f}, 1.0f, 1.0f});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qv::UploadEncoder(source, mix, at(killed + ".m4a")).run([](double) { ::kill(::getpid(), SIGKILL); });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(convertedNames(folder).size(), 1);
    ASSERT_TRUE(convertedNames(folder)[0].startsWith(killed + ".m4a.tmp-")) << convertedNames(folder)[0].toStdString();

    // One killed while its upload address was awaited; one a pending file owns; one being written
    // right now; and a file of another name.
    QFile(folder + "/" + awaited + ".m4a").open(QIODevice::WriteOnly);
    QFile(folder + "/" + owned + ".m4a").open(QIODevice::WriteOnly);
    QFile(folder + "/notes.txt").open(QIODevice::WriteOnly);
    qv::TemporaryFile live = qv::createTemporaryBeside(at(writing + ".m4a"));
    ASSERT_GE(live.fd, 0) << live.error;

    AppDelegate ad;
    auto pending = std::make_shared<QVFilePending>();
    pending->uuid = owned;
    ad.filesPending.push_back(pending);
    qv::ManualDispatcher main;
    IntakeHooks hooks;
    const QStringList kept{owned + ".m4a", QString::fromStdString(live.path.filename().string()), "notes.txt"};
    {
        // Another program uses the folder: it may be about to upload a complete file of its own.
        QVFileProcessor running(ad, main, hooks, folder);
        QFile(folder + "/" + awaited + ".m4a").open(QIODevice::WriteOnly);
        QVFileProcessor starting(ad, main, hooks, folder);
        QStringList withAwaited = kept;
        withAwaited << awaited + ".m4a";
        withAwaited.sort();
        EXPECT_EQ(joined(convertedNames(folder)), joined(withAwaited));
    }
    QVFileProcessor alone(ad, main, hooks, folder);
    QStringList sorted = kept;
    sorted.sort();
    EXPECT_EQ(joined(convertedNames(folder)), joined(sorted));
    ::close(live.fd);
}

TEST_F(FileProcessorTest, EachFileIsConvertedUploadedAndRecordedInTurn)
{
    auto tone = pendingTestMedia("tone.wav");
    auto mp3 = pendingTestMedia("sine10.mp3");
    ad.filesPending = {tone, mp3};
    transcribe();
    EXPECT_TRUE(processor->isProcessing());
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_TRUE(ad.filesPending.empty());
    EXPECT_EQ(display.statuses, QStringList({tone->name + ": Converting", tone->name + ": Uploading",
                                             mp3->name + ": Converting", mp3->name + ": Uploading"}));
    // The conversion fills the bar's first part, the upload the rest, never going back within a file.
    ASSERT_FALSE(display.progress_.empty());
    EXPECT_LE(*std::max_element(display.progress_.begin(), display.progress_.end()), 1.0);
    EXPECT_DOUBLE_EQ(display.progress_.back(), 1.0);

    for (const auto& file : {tone, mp3}) {
        const std::string uuid = file->uuid.toStdString();
        ASSERT_TRUE(waitFor([&] { return !service->value("files_new/" + uuid).isNull(); }));
        const qv::DatabaseValue record = service->value("files/" + uuid);
        EXPECT_EQ(record.child("owner").toString(), uid());
        EXPECT_EQ(record.child("status").toInt(), 10);
        EXPECT_EQ(record.child("name").toString(), file->name.toStdString());
        EXPECT_EQ(record.child("url").toString(), web.toString().toStdString() + "objects/" + uuid + ".m4a");
        EXPECT_TRUE(std::filesystem::exists(store->objectPath(uuid + ".m4a")));
        EXPECT_FALSE(QFileInfo::exists(converted(*file)));
        EXPECT_TRUE(ad.filesAwaitingCreation.contains(file->uuid));
    }
    EXPECT_EQ(savedLocally, QStringList({tone->uuid, mp3->uuid}));
    // The MP3 is cut 50 ms short of its end; the upload holds about the rest.
    const qv::Asset uploaded = qv::test::inspected(store->objectPath(mp3->uuid.toStdString() + ".m4a").string());
    EXPECT_NEAR(uploaded.duration().seconds(), 9.95, 0.05);
}

// The record of a library clip of as many components as the program takes, each of 64 named
// channels, is past what one write may hold: it goes to the service in several after its upload,
// and is stored whole rather than refused as too large.
TEST_F(FileProcessorTest, TheLargestLibraryClipsRecordIsStored)
{
    auto clip = pendingTestMedia("tone.wav");
    // Its audio as converted stays the tone's; its record is the clip's.
    clip->audioMix = createAudioMixForMediaFiles(clip->mediaFiles);
    intake_test::makeLargestLibraryClip(*clip);
    ad.filesPending = {clip};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_TRUE(ad.filesPending.empty());
    const std::string uuid = clip->uuid.toStdString();
    ASSERT_TRUE(waitFor([&] { return !service->value("files_new/" + uuid).isNull(); }));
    const qv::DatabaseValue mediaFiles = service->value("files/" + uuid + "/media_files");
    ASSERT_EQ(mediaFiles.childCount(), kMaximumClipComponents);
    const qv::DatabaseValue last = mediaFiles.child(mediaFileKey(kMaximumClipComponents - 1));
    EXPECT_EQ(last.child("file_path").toString(), clip->mediaFiles.back()->filePath.toStdString());
    EXPECT_EQ(last.child("audio_tracks").childCount(), 64u);
    EXPECT_EQ(last.at(qv::DatabasePath::parse("audio_tracks/track_63/channel_00/ixml_name")).toString(),
              clip->mediaFiles.back()->audioTracks.back()->audioChannels.front()->iXMLName.toStdString());
}

TEST_F(FileProcessorTest, AFileThatCannotBeConvertedStaysListedAndTheRunGoesOn)
{
    const QString copy = home.filePath("vanishing.wav");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(qv::test::testMedia("tone.wav")), copy));
    auto vanishing = intake_test::pendingFileAt(copy);
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {vanishing, tone};
    ASSERT_TRUE(QFile::remove(copy));
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(display.failures.size(), 1);
    EXPECT_TRUE(display.failures.front().startsWith("vanishing: ")) << display.failures.front().toStdString();
    // The file that went is the one that was uploaded, not the first row.
    ASSERT_EQ(ad.filesPending.size(), 1u);
    EXPECT_EQ(ad.filesPending.front(), vanishing);
    EXPECT_TRUE(service->value("files/" + vanishing->uuid.toStdString()).isNull());
    EXPECT_TRUE(waitFor([&] { return !service->value("files_new/" + tone->uuid.toStdString()).isNull(); }));
    EXPECT_FALSE(QFileInfo::exists(converted(*vanishing)));
}

TEST_F(FileProcessorTest, WithoutAnUploadAddressTheRunEndsWithTheAlert)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    web = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    auto tone = pendingTestMedia("tone.wav");
    auto mp3 = pendingTestMedia("sine10.mp3");
    ad.filesPending = {tone, mp3};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_EQ(alertMessages(), QStringList({"File could not be uploaded"}));
    EXPECT_EQ(ad.filesPending.size(), 2u);
    EXPECT_TRUE(ad.filesToProcess.empty());
    EXPECT_FALSE(QFileInfo::exists(converted(*tone)));
    EXPECT_TRUE(service->value("files/" + tone->uuid.toStdString()).isNull());
}

TEST_F(FileProcessorTest, ABodyTheStoreRefusesEndsTheRunAndRecordsNothing)
{
    stopService();
    startService(1000);
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    ASSERT_EQ(alertMessages(), QStringList({"File could not be uploaded"}));
    EXPECT_TRUE(alerts.shownAlerts().front().informativeText.contains("larger than the store accepts"));
    EXPECT_EQ(ad.filesPending.size(), 1u);
    EXPECT_TRUE(service->value("files/" + tone->uuid.toStdString()).isNull());
    EXPECT_FALSE(std::filesystem::exists(store->objectPath(tone->uuid.toStdString() + ".m4a")));
}

TEST_F(FileProcessorTest, AStopDropsWhatIsUnderWayWithoutAnAlertOrARecord)
{
    // A service that takes the request for an upload address and never answers it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl service_ = web;
    web = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }));
    processor->stopProcessing();
    EXPECT_FALSE(processor->isProcessing());
    // Whatever was under way comes back and is ignored.
    waitFor([] { return false; }, 1.0);
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_EQ(ad.filesPending.size(), 1u);
    EXPECT_TRUE(service->value("files/" + tone->uuid.toStdString()).isNull());
    EXPECT_FALSE(QFileInfo::exists(converted(*tone)));

    // Transcribe again works, and the file is submitted once.
    web = service_;
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_TRUE(ad.filesPending.empty());
    EXPECT_TRUE(waitFor([&] { return !service->value("files_new/" + tone->uuid.toStdString()).isNull(); }));
}

TEST_F(FileProcessorTest, ARecordThatCannotBeWrittenKeepsTheFileAndSaysSo)
{
    // A record the account may not write: it names someone else as its owner.
    ad.currentUser->uid = "SOMEONEELSE00000000000000000";
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts().front().messageText, QStringLiteral("“%1” could not be submitted").arg(tone->name));
    EXPECT_EQ(ad.filesPending.size(), 1u);
    EXPECT_TRUE(service->value("files_new/" + tone->uuid.toStdString()).isNull());
}

TEST_F(FileProcessorTest, AskingToStopLetsTheRunGoOnUnlessTheUserSaysStop)
{
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    alerts.script(qv::kAlertFirstButtonReturn + 1);
    processor->stopProcessingWithAlert();
    EXPECT_EQ(alerts.shownAlerts().back().messageText, "Do you really want to stop processing of remaining files?");
    EXPECT_TRUE(processor->isProcessing());
    alerts.script(qv::kAlertFirstButtonReturn);
    processor->stopProcessingWithAlert();
    EXPECT_FALSE(processor->isProcessing());
    EXPECT_EQ(ad.filesPending.size(), 1u);
}

TEST_F(FileProcessorTest, AMarkStoredButReportedFailedIsPaidForOnceWhenTranscribedAgain)
{
    stopService();
    startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes, true, true);
    const std::string balance = "users/" + uid() + "/mins_bal";
    const std::int64_t before = 10;
    service->serviceWrite(balance, before);
    auto tone = pendingTestMedia("tone.wav");
    const std::string uuid = tone->uuid.toStdString();
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    // Told that the mark failed, the file stays listed and says so; the service has it all the same.
    ASSERT_EQ(alertMessages(), QStringList({QStringLiteral("“%1” could not be submitted").arg(tone->name)}));
    ASSERT_EQ(ad.filesPending.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return service->value("files/" + uuid + "/status").toInt() == 30; }, 120));
    const std::int64_t charged = before - service->value(balance).toInt();
    EXPECT_EQ(charged, 1);
    const std::int64_t firstCompletion = service->value("files/" + uuid + "/completed").toInt();

    // Transcribe again: the same bytes go to the same object, the file is delivered again, and
    // its minutes are not taken twice.
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_EQ(alerts.shownAlerts().size(), 1u) << alertMessages().join("; ").toStdString();
    EXPECT_TRUE(ad.filesPending.empty());
    ASSERT_TRUE(waitFor([&] {
        return service->value("files/" + uuid + "/completed").toInt() != firstCompletion
            && service->value("files_new/" + uuid).isNull();
    }, 120));
    EXPECT_EQ(service->value("files/" + uuid + "/status").toInt(), 30);
    EXPECT_EQ(service->value(balance).toInt(), before - charged);
}

TEST_F(FileProcessorTest, AnUploadTheServiceIsBusyForGoesOnceAPlaceIsFreeTheRowSayingSo)
{
    stopService();
    uploadsPerAccount = 1;
    startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
    processOnTestClock();
    // Another upload of the account holds its place: it announces a large body and sends little.
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, service->port());
    ASSERT_TRUE(held.waitForConnected(30000));
    held.write("PUT " + uploadTarget(qv::createUUID()) + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\nhalf");
    ASSERT_TRUE(held.waitForBytesWritten(30000));
    // Taken up before the program's own upload comes.
    EXPECT_EQ(qv::hub::testing::http(service->port(), "GET", "/make-upload-request?file_name=x").substr(0, 3), "401");

    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitOnTestClock([&] { return !busyWaits().empty(); }, 0)) << joined(display.statuses);
    // The service asks for 5 s; the row counts them down and the file waits, listed.
    EXPECT_EQ(busyWaits(), std::vector<int>{5});
    EXPECT_EQ(display.statuses.back(), tone->name + ": Service busy — retrying in 5 s");
    EXPECT_TRUE(processor->isProcessing());
    timers.advance(2);
    EXPECT_EQ(display.statuses.back(), tone->name + ": Service busy — retrying in 3 s");

    held.abort();
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing(); }, 10));
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_TRUE(ad.filesPending.empty());
    EXPECT_TRUE(waitFor([&] { return !service->value("files_new/" + tone->uuid.toStdString()).isNull(); }));
    EXPECT_TRUE(std::filesystem::exists(store->objectPath(tone->uuid.toStdString() + ".m4a")));
    EXPECT_TRUE(display.failures.empty());
}

// The test's clock as the processor reads it, with the time its tries took added: each one is
// answered `taken` seconds later, while the clock's timers run on the test's clock alone.
class SlowAnswers final : public qv::Dispatcher {
public:
    explicit SlowAnswers(qv::ManualDispatcher& clock) : clock_(clock) {}
    void async(qv::Task task) override { clock_.async(std::move(task)); }
    qv::TimerId after(double seconds, qv::Task task) override { return clock_.after(seconds, std::move(task)); }
    qv::TimerId every(double interval, qv::Task task) override { return clock_.every(interval, std::move(task)); }
    void cancel(qv::TimerId id) override { clock_.cancel(id); }
    double now() const override { return clock_.now() + taken; }

    double taken = 0;

private:
    qv::ManualDispatcher& clock_;
};

TEST_F(FileProcessorTest, AServiceThatStaysBusyEndsTheRunTwoMinutesAfterItsFirstBusyAnswerWithEveryFileListed)
{
    stopService();
    uploadsPerAccount = 0;
    startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
    SlowAnswers clock(timers);
    processOnClock(clock);
    // Each upload takes 3 s to be answered busy.
    display.statusShown = [&](const QString& status) {
        if (status == "Uploading")
            clock.taken += 3;
    };
    auto tone = pendingTestMedia("tone.wav");
    auto mp3 = pendingTestMedia("sine10.mp3");
    ad.filesPending = {tone, mp3};
    transcribe();
    // The clock moves on only while the row counts a wait down, not while an upload waits for its
    // answer (its watch for a line on which nothing moves is a timer too): the uploads' own time is
    // the 3 s each counts above, however long a slow build takes to answer them.
    ASSERT_TRUE(waitFor([&] {
        timers.drain();
        if (!processor->isProcessing())
            return true;
        if (timers.pending() > 0 && (display.statuses.isEmpty() || !display.statuses.back().endsWith(": Uploading")))
            timers.advance(1);
        return false;
    })) << joined(display.statuses);
    // The first upload and 15 more, each after the 5 s the service asked for: the 16th busy
    // answer comes 15 × 8 s = 120 s after the first.
    EXPECT_EQ(uploads(), 16);
    EXPECT_EQ(busyWaits(), std::vector<int>(15, 5));
    // The busy service is named, not the network; nothing is lost or marked failed.
    ASSERT_EQ(alertMessages().join("; ").toStdString(), "The service is busy");
    const QString informative = alerts.shownAlerts().front().informativeText;
    EXPECT_TRUE(informative.contains("“" + tone->name + "” could not be uploaded: the service stayed busy for 2 minutes"))
        << informative.toStdString();
    EXPECT_TRUE(informative.contains("try again later")) << informative.toStdString();
    EXPECT_EQ(ad.filesPending, (std::vector<std::shared_ptr<QVFilePending>>{tone, mp3}));
    EXPECT_TRUE(ad.filesToProcess.empty());
    EXPECT_TRUE(display.failures.empty());
    EXPECT_FALSE(QFileInfo::exists(converted(*tone)));
    EXPECT_TRUE(service->value("files/" + tone->uuid.toStdString()).isNull());
    EXPECT_EQ(timers.pending(), 0u);
}

// An account holding as many unrecorded upload addresses as it may is refused the next for up to
// a day: waiting two minutes would not help, so the run ends at once with the service's sentence.
TEST_F(FileProcessorTest, AnAccountHoldingTooManyUploadAddressesIsToldSoInTheServicesWords)
{
    stopService();
    heldUploadsPerAccount = 1;
    startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
    processOnTestClock();
    uploadTarget(qv::createUUID());
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing(); }, 0)) << joined(display.statuses);
    EXPECT_TRUE(busyWaits().empty());
    ASSERT_EQ(alertMessages().join("; ").toStdString(), "“" + tone->name.toStdString() + "” could not be uploaded");
    EXPECT_EQ(alerts.shownAlerts().front().informativeText.toStdString(),
              "This account holds the upload addresses of 1 files whose records are not written, as many as one account "
              "may. Write their records, or try again later.\nYour files are still listed; press Transcribe to try again later.");
    EXPECT_EQ(ad.filesPending.size(), 1u);
    EXPECT_TRUE(display.failures.empty());
    EXPECT_FALSE(QFileInfo::exists(converted(*tone)));
}

// A record with a name longer than any write may hold is refused before anything is converted or
// uploaded, with a sentence saying what to do; the run goes on with the next file.
TEST_F(FileProcessorTest, AFileWhoseRecordCouldNeverBeStoredIsRefusedBeforeItIsConverted)
{
    auto named = pendingTestMedia("tone.wav");
    named->name = QString(qv::kMaxClientFrameBytes / 2, QLatin1Char('n'));
    auto next = pendingTestMedia("sine10.mp3");
    ad.filesPending = {named, next};
    transcribe();
    ASSERT_TRUE(waitFor([&] { return !processor->isProcessing(); }));
    EXPECT_EQ(display.statuses.filter(named->name + ": ").size(), 0);
    ASSERT_EQ(display.failures.size(), 1);
    EXPECT_TRUE(display.failures.front().endsWith(": “" + named->name + "” cannot be transcribed"));
    ASSERT_FALSE(alerts.shownAlerts().empty());
    EXPECT_EQ(alerts.shownAlerts().front().informativeText,
              "A name or folder path in it is too long to be stored with its transcript. Shorten it and add the file again.");
    EXPECT_EQ(uploads(), 1);
    EXPECT_FALSE(QFileInfo::exists(converted(*named)));
    EXPECT_TRUE(service->value("files/" + named->uuid.toStdString()).isNull());
    EXPECT_TRUE(waitFor([&] { return !service->value("files_new/" + next->uuid.toStdString()).isNull(); }));
}

TEST_F(FileProcessorTest, AnAddressRequestTheServiceIsBusyForWaitsAsLongAsAskedWithinBounds)
{
    processOnTestClock();
    // No Retry-After, a day's, one that is not a number, a connection closed unanswered (twice:
    // the network layer itself tries such a request once more); then the service itself answers.
    ScriptedWeb busy(
        {busyAnswer(503, nullptr), busyAnswer(429, "86400"), busyAnswer(503, "in a moment"), QByteArray(), QByteArray()});
    hooks.webApplicationURL = [&, service_ = web](const QString& path) {
        return (busy.answering() ? busy.url() : service_).resolved(QUrl(path));
    };
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    transcribe();
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing(); }, 1)) << joined(display.statuses);
    EXPECT_EQ(busyWaits(), (std::vector<int>{5, 30, 5, 5}));
    // Every second of each wait is shown.
    EXPECT_EQ(display.statuses.filter("Service busy").size(), 45);
    ASSERT_EQ(busy.requests.size(), 5);
    for (const QByteArray& request : busy.requests)
        EXPECT_TRUE(request.startsWith("GET /make-upload-request?file_name=" + tone->uuid.toLatin1() + ".m4a"))
            << request.toStdString();
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_TRUE(ad.filesPending.empty());
    EXPECT_TRUE(waitFor([&] { return !service->value("files_new/" + tone->uuid.toStdString()).isNull(); }));
}

TEST_F(FileProcessorTest, AStopOrTheProcessorsEndDuringABusyWaitLeavesNothingToRun)
{
    stopService();
    uploadsPerAccount = 0;
    startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
    processOnTestClock();
    auto tone = pendingTestMedia("tone.wav");
    ad.filesPending = {tone};
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "processor gone");
        display.statuses.clear();
        transcribe();
        ASSERT_TRUE(waitOnTestClock([&] { return !busyWaits().empty(); }, 0)) << joined(display.statuses);
        if (stop)
            processor->stopProcessing();
        else
            processor.reset();
        EXPECT_EQ(timers.pending(), 0u);
        const qsizetype shown = display.statuses.size();
        timers.advance(60);
        EXPECT_EQ(display.statuses.size(), shown);
        EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
        EXPECT_EQ(ad.filesPending.size(), 1u);
    }
}

// Through a line the test paces by a clock it moves a second at a time: the service judges the
// bodies' pace by that clock, and the processor waits by it. The service is held to 2 upload
// places, 2,000 B/s being steady and 2 s nearly whole, so that a 10 s recording shows the rules;
// a body may pause for 3 s of real time (the clock stands still while the line is stopped).
class FileProcessorOnALine : public FileProcessorTest {
protected:
    void SetUp() override
    {
        FileProcessorTest::SetUp();
        stopService();
        uploadPlaces = 2;
        steadyBytesPerSecond = 2'000;
        nearlyWholeSeconds = 2;
        bodyPauseSeconds = 3;
        heldHttpClock = true;
        startService(qv::objectstore::ObjectStore::kDefaultMaxObjectBytes);
        processOnTestClock();
        line = std::make_unique<ThrottledLine>(service->port());
        web = line->url();
    }
    void TearDown() override
    {
        line.reset();
        FileProcessorTest::TearDown();
    }
    // Ticks at `lineBytes` a second until `done` holds or `seconds` have passed, the event loop
    // running between the ticks (the answers, and what the program does with them, arrive
    // there); whether it holds.
    bool tickUntil(qint64 lineBytes, const std::function<bool()>& done, int seconds)
    {
        for (int second = 0; second < seconds; ++second) {
            if (waitFor(done, 0.05))
                return true;
            tick(*line, lineBytes);
        }
        return waitFor(done, 5);
    }
    void ticks(qint64 lineBytes, int seconds)
    {
        for (int second = 0; second < seconds; ++second) {
            waitFor([] { return false; }, 0.05);
            tick(*line, lineBytes);
        }
    }
    // The recording, once its upload has reached the line.
    std::shared_ptr<QVFilePending> uploading()
    {
        auto mp3 = pendingTestMedia("sine10.mp3");
        ad.filesPending = {mp3};
        const int before = line->uploads();
        transcribe();
        EXPECT_TRUE(waitOnTestClock([&] { return line->uploads() == before + 1; }, 0)) << joined(display.statuses);
        return mp3;
    }
    // The line stops both ways, the way `dropOut` says, for longer than a body may pause; once
    // the service has ended the upload, what the line kept of it is passed on, the line still
    // down for new connections.
    void stopLongerThanABodyMayPause(ThrottledLine::DropOut dropOut)
    {
        line->down(dropOut);
        EXPECT_TRUE(waitFor([&] { return line->uploadEndedUnheard(); }));
        line->passOnEnded();
    }
    // Whether the row counts down a wait for the line since the last `seen` statuses.
    bool waitsForTheLine(const QVFilePending& file, qsizetype seen = 0) const
    {
        return display.statuses.mid(seen).contains(file.name + ": Connection to the service dropped — retrying in 5 s");
    }
    bool stored(const QVFilePending& file)
    {
        return waitFor([&] { return !service->value("files_new/" + file.uuid.toStdString()).isNull(); });
    }

    std::unique_ptr<ThrottledLine> line;
};

TEST_F(FileProcessorOnALine, AnUploadMakingGoodProgressKeepsItsPlaceWhenANewcomerComesToAFullService)
{
    // Another account's upload of 20,000 bytes comes at 1,000 B/s, whole in its time but slower
    // than the program's 3,000 B/s, which, being larger, would be whole later.
    const std::string other = service->signUp("trickle@example.com");
    QTcpSocket trickle;
    trickle.bind(QHostAddress("127.0.0.3"));
    trickle.connectToHost(QHostAddress::LocalHost, service->port());
    ASSERT_TRUE(trickle.waitForConnected(30000));
    trickle.write("PUT " + uploadTarget(qv::createUUID(), other) + " HTTP/1.1\r\nContent-Length: 20000\r\n\r\n");
    auto mp3 = uploading();
    for (int second = 0; second < 11; ++second) {
        trickle.write(QByteArray(1'000, 't'));
        ASSERT_TRUE(trickle.waitForBytesWritten(30000));
        tick(*line, 3'000);
    }
    // A newcomer while both places are taken: the trickle gives its place up, not the program.
    const std::string newcomer = service->signUp("newcomer@example.com");
    const std::string put = qv::hub::testing::http(service->port(), "PUT", uploadTarget(qv::createUUID(), newcomer).toStdString(),
                                                   std::string(5'000, 'n'));
    EXPECT_EQ(put.substr(0, 3), "200") << put;
    ASSERT_TRUE(tickUntil(3'000, [&] { return !processor->isProcessing(); }, 60)) << joined(display.statuses);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_EQ(line->uploads(), 1);
    EXPECT_TRUE(stored(*mp3));
    QByteArray answer = trickle.readAll();
    while (trickle.waitForReadyRead(1000))
        answer += trickle.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503") && answer.contains("came slowest")) << answer.toStdString();
}

TEST_F(FileProcessorOnALine, AShortDropOutOfTheLineLeavesTheUploadGoing)
{
    // Two seconds at 20,000 B/s, then 12 s of nothing: at that average the rest is whole in time.
    auto mp3 = uploading();
    ticks(20'000, 2);
    line->down();
    ticks(0, 12);
    line->up();
    ASSERT_TRUE(tickUntil(20'000, [&] { return !processor->isProcessing(); }, 60)) << joined(display.statuses);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_EQ(display.statuses.filter("Upload interrupted").size(), 0) << joined(display.statuses);
    EXPECT_EQ(line->uploads(), 1);
    EXPECT_TRUE(stored(*mp3));
}

TEST_F(FileProcessorOnALine, AnUploadEndedAsTooSlowGoesAgainOnceTheLineIsBack)
{
    // At 1,000 B/s the recording cannot be whole in its time: the service ends it at 10 s. The
    // line is then down for a while, the tries meanwhile reaching nothing, and back at full speed.
    auto mp3 = uploading();
    ASSERT_TRUE(tickUntil(1'000, [&] { return display.statuses.filter("Upload interrupted").size() > 0; }, 15))
        << joined(display.statuses);
    EXPECT_EQ(display.statuses.filter("Upload interrupted").front(), mp3->name + ": Upload interrupted — retrying in 5 s");
    line->down();
    ticks(0, 8);
    line->up();
    ASSERT_TRUE(tickUntil(50'000, [&] { return !processor->isProcessing(); }, 30)) << joined(display.statuses);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_EQ(line->uploads(), 2);
    EXPECT_TRUE(stored(*mp3));
    EXPECT_TRUE(ad.filesPending.empty());
}

TEST_F(FileProcessorOnALine, AnUploadThatStaysTooSlowEndsTheRunInTheServicesWords)
{
    auto mp3 = uploading();
    ASSERT_TRUE(tickUntil(1'000, [&] { return !processor->isProcessing(); }, 200)) << joined(display.statuses);
    // Tried again for the two minutes a busy service is waited for, each try ended at 10 s.
    EXPECT_GE(line->uploads(), 5);
    ASSERT_EQ(alertMessages(), QStringList({"“" + mp3->name + "” could not be uploaded"}));
    const QString informative = alerts.shownAlerts().front().informativeText;
    EXPECT_TRUE(informative.startsWith("This upload arrives at ") && informative.contains("cannot be whole within"))
        << informative.toStdString();
    // Neither the signed address nor a network to check: the service was reached.
    EXPECT_FALSE(informative.contains("signature") || informative.contains("127.0.0.1") || informative.contains("reached"))
        << informative.toStdString();
    EXPECT_EQ(ad.filesPending, std::vector<std::shared_ptr<QVFilePending>>{mp3});
    EXPECT_TRUE(service->value("files/" + mp3->uuid.toStdString()).isNull());
}

// The line stops both ways for longer than a body may pause, and the service ends the upload
// (408 `timeout`): once the line is back the program hears so, or, where the line lost the
// answer, only finds its connection reset. Either way the row says the connection dropped and
// counts down, never that the service is busy, and the upload goes again and is stored.
TEST_F(FileProcessorOnALine, AnUploadWhoseLineStopsForLongerThanABodyMayPauseGoesAgainOnceItIsBack)
{
    for (const auto dropOut : {ThrottledLine::DropOut::Both, ThrottledLine::DropOut::Unanswered}) {
        SCOPED_TRACE(dropOut == ThrottledLine::DropOut::Both ? "answered" : "reset");
        display.statuses.clear();
        const int before = line->uploads();
        auto mp3 = uploading();
        ticks(20'000, 2);
        stopLongerThanABodyMayPause(dropOut);
        ASSERT_TRUE(waitOnTestClock([&] { return waitsForTheLine(*mp3); }, 0)) << joined(display.statuses);
        line->up();
        ASSERT_TRUE(tickUntil(20'000, [&] { return !processor->isProcessing(); }, 60)) << joined(display.statuses);
        EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
        EXPECT_EQ(display.statuses.filter("Service busy").size(), 0) << joined(display.statuses);
        EXPECT_EQ(line->uploads(), before + 2);
        EXPECT_TRUE(stored(*mp3));
        EXPECT_TRUE(ad.filesPending.empty());
    }
}

// While the line stays away after a drop-out, the tries that reach nothing go on for ten minutes
// from the last time the line brought anything: a line that came back for a while in between
// starts the ten minutes again. Then the run ends saying the connection dropped, in the
// service's words too, the file still listed.
TEST_F(FileProcessorOnALine, ALineThatStaysAwayEndsTheRunTenMinutesAfterItLastBroughtAnything)
{
    auto mp3 = uploading();
    ticks(20'000, 2);
    stopLongerThanABodyMayPause(ThrottledLine::DropOut::Both);
    ASSERT_TRUE(waitOnTestClock([&] { return waitsForTheLine(*mp3); }, 0)) << joined(display.statuses);
    const double firstDrop = timers.now();
    ASSERT_TRUE(waitOnTestClock([&] { return timers.now() >= firstDrop + 540; }, 1));
    EXPECT_TRUE(processor->isProcessing());

    // Back long enough for the next try to send some of the file, then stopped again.
    line->up();
    const qint64 sent = line->uploadBytes();
    ASSERT_TRUE(tickUntil(20'000, [&] { return line->uploadBytes() > sent + 20'000; }, 30)) << joined(display.statuses);
    const qsizetype seen = display.statuses.size();
    stopLongerThanABodyMayPause(ThrottledLine::DropOut::Unanswered);
    ASSERT_TRUE(waitOnTestClock([&] { return waitsForTheLine(*mp3, seen); }, 0)) << joined(display.statuses);
    const double lastHeard = timers.now();
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing() || timers.now() >= lastHeard + 580; }, 1));
    EXPECT_TRUE(processor->isProcessing());
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing(); }, 1));
    EXPECT_LE(timers.now(), lastHeard + 610);

    ASSERT_EQ(alertMessages(), QStringList({"“" + mp3->name + "” could not be uploaded"}));
    EXPECT_EQ(alerts.shownAlerts().front().informativeText.toStdString(),
              "The connection to the service dropped and has not come back for 10 minutes. The service said: “The "
              "request did not arrive in time.”\nYour files are still listed; press Transcribe to try again later.");
    EXPECT_EQ(display.statuses.filter("Service busy").size(), 0) << joined(display.statuses);
    EXPECT_EQ(ad.filesPending, std::vector<std::shared_ptr<QVFilePending>>{mp3});
    EXPECT_TRUE(service->value("files/" + mp3->uuid.toStdString()).isNull());
    EXPECT_FALSE(QFileInfo::exists(converted(*mp3)));
}

// The line stalls both ways and never closes, the service's answer to the paused body held on it
// (as it is 408 `timeout`, and the half-written object gone): once nothing has moved for as long
// as a line that carries allows for the whole body it took, the try is taken for dropped and the
// row says so. The tries after it stall too, new connections taken and never answered, and the
// run ends once the line has brought nothing for ten minutes, saying so, the file still listed.
TEST_F(FileProcessorOnALine, AnUploadOnALineThatStallsWithoutClosingEndsAndSaysWhy)
{
    auto mp3 = uploading();
    const double bodySeconds = static_cast<double>(QFileInfo(converted(*mp3)).size()) / (16 * 1024);
    ticks(20'000, 2);
    const double started = timers.now() - 2;
    line->down(ThrottledLine::DropOut::Stalled);
    ASSERT_TRUE(waitFor([&] { return line->uploadEndedUnheard(); }));
    ASSERT_TRUE(waitOnTestClock([&] { return waitsForTheLine(*mp3) || timers.now() > started + 120; }, 1))
        << joined(display.statuses);
    ASSERT_TRUE(waitsForTheLine(*mp3)) << joined(display.statuses);
    // Not before the service's time for the body it took has passed, and soon after.
    EXPECT_GE(timers.now(), started + 45 + bodySeconds);
    EXPECT_LE(timers.now(), started + 52 + bodySeconds);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();

    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing() || timers.now() > started + 700; }, 1));
    EXPECT_FALSE(processor->isProcessing());
    // Within one stalled try of the ten minutes.
    EXPECT_LE(timers.now(), started + 600 + LineDropRetry::kStallSeconds + LineDropRetry::kWaitSeconds);
    ASSERT_EQ(alertMessages(), QStringList({"“" + mp3->name + "” could not be uploaded"}));
    EXPECT_TRUE(alerts.shownAlerts().front().informativeText.startsWith(
        "The connection to the service dropped and has not come back for 10 minutes."))
        << alerts.shownAlerts().front().informativeText.toStdString();
    EXPECT_EQ(display.statuses.filter("Service busy").size(), 0) << joined(display.statuses);
    EXPECT_EQ(ad.filesPending, std::vector<std::shared_ptr<QVFilePending>>{mp3});
    EXPECT_TRUE(service->value("files/" + mp3->uuid.toStdString()).isNull());
    line->up();
}

// A mono 8 kHz WAV file at `path` of a 440 Hz sine `seconds` long.
void writeSineWav(const QString& path, int seconds)
{
    constexpr quint32 kRate = 8000;
    const quint32 dataBytes = kRate * 2 * static_cast<quint32>(seconds);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << kRate << quint32(kRate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (quint32 n = 0; n < kRate * static_cast<quint32>(seconds); ++n)
        out << static_cast<qint16>(12000 * std::sin(2 * M_PI * 440 * n / kRate));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
}

// An honest upload whose whole body the line took at once and carries on at 20,000 B/s for more
// than a minute, far longer than a request may move nothing: the program waits out the service's
// time for the body, and the file is stored at its first try.
TEST_F(FileProcessorOnALine, AnHonestUploadCarriedOnLongAfterItsLastByteWentOutIsStoredAtItsFirstTry)
{
    const QString wav = home.path() + "/long interview.wav";
    writeSineWav(wav, 150);
    auto file = intake_test::pendingFileAt(wav);
    ad.filesPending = {file};
    transcribe();
    ASSERT_TRUE(waitOnTestClock([&] { return line->uploads() == 1; }, 0)) << joined(display.statuses);
    const double bodySeconds = static_cast<double>(QFileInfo(converted(*file)).size()) / 20'000;
    ASSERT_GT(bodySeconds, LineDropRetry::kStallSeconds + 10);
    ASSERT_TRUE(tickUntil(20'000, [&] { return !processor->isProcessing(); }, 200)) << joined(display.statuses);
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alertMessages().join("; ").toStdString();
    EXPECT_EQ(display.statuses.filter("Connection to the service dropped").size(), 0) << joined(display.statuses);
    EXPECT_EQ(line->uploads(), 1);
    EXPECT_TRUE(stored(*file));
}

// A line cut every few seconds, sooner than the file takes, while each try sends what it can: the
// file goes from its start again after each cut (the network layer may send it once more by
// itself first), but after three tries in a row that got no further than the first the run ends,
// saying this line cannot carry this file now, the file still listed and nothing stored.
TEST_F(FileProcessorOnALine, AnUploadWhoseLineIsCutSoonerThanTheFileTakesEndsAfterThreeTriesGettingNoFurther)
{
    auto mp3 = uploading();
    int cuts = 0;
    while (processor->isProcessing() && cuts < 12) {
        ASSERT_TRUE(waitOnTestClock([&] { return line->uploads() > cuts || !processor->isProcessing(); }, 2))
            << joined(display.statuses);
        if (!processor->isProcessing())
            break;
        ticks(5'000, 1);
        line->cut();
        ++cuts;
    }
    ASSERT_TRUE(waitOnTestClock([&] { return !processor->isProcessing(); }, 2)) << joined(display.statuses);
    EXPECT_LE(cuts, 8);
    EXPECT_EQ(display.statuses.filter("Connection to the service dropped — retrying in 5 s").size(), 3)
        << joined(display.statuses);
    ASSERT_EQ(alertMessages(), QStringList({"“" + mp3->name + "” could not be uploaded"}));
    EXPECT_EQ(alerts.shownAlerts().front().informativeText.toStdString(),
              "The connection to the service kept dropping: 3 tries in a row were cut off before the upload got any "
              "further than before, so this line cannot carry this file now.\nYour files are still listed; press "
              "Transcribe to try again later.");
    EXPECT_EQ(ad.filesPending, std::vector<std::shared_ptr<QVFilePending>>{mp3});
    EXPECT_TRUE(service->value("files/" + mp3->uuid.toStdString()).isNull());
    EXPECT_FALSE(QFileInfo::exists(converted(*mp3)));
}

}  // namespace
