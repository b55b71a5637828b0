#include "GatedJobQueue.h"
#include "HubTestSupport.h"
#include "SpokenMedia.h"

#include "services/hub/JobQueue.h"
#include "services/hub/TranscriptionWorker.h"
#include "services/hub/UploadRoutes.h"
#include "services/objectstore/UploadSigner.h"
#include "services/transcriber/TranscriptRecord.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Md5.h"
#include "platform/foundation/tests/EventLoopWait.h"
#include "platform/media/Asset.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

namespace qv::hub::testing {
namespace {

namespace fs = std::filesystem;
using transcriber::test::kMaxWordErrorRate;
using transcriber::test::plainWords;
using transcriber::test::spokenUpload;
using transcriber::test::openingSentences;

// Seconds a transcription may take before the test fails: the work takes a few seconds, but a
// machine busy with the other tests' transcriptions can stretch it many times over.
constexpr double kTranscriptionDeadline = 120;

// An upload limit small enough to pass in a test.
constexpr std::size_t kTestMaxObjectBytes = std::size_t{4} << 20;

struct HttpAnswer {
    int status = 0;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// A blocking HTTP exchange from `source` (an address of the loopback network) that keeps the
// answer's headers. `declaredLength` overrides the Content-Length sent, for a body that is
// announced but never sent; `token` goes as the bearer of the request.
struct Exchange {
    QByteArray body;
    std::optional<qint64> declaredLength;
    std::string token;
    const char* source = "127.0.0.1";
};
HttpAnswer exchange(quint16 port, const QByteArray& method, const QByteArray& target, const Exchange& how)
{
    QTcpSocket socket;
    socket.bind(QHostAddress(how.source));
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(int(kDeadline * 1000)))
        return {};
    const QByteArray bearer = how.token.empty() ? QByteArray() : "Authorization: Bearer " + QByteArray::fromStdString(how.token) + "\r\n";
    QByteArray request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: audio/mp4\r\n" + bearer + "Content-Length: "
        + QByteArray::number(how.declaredLength.value_or(how.body.size())) + "\r\n\r\n" + how.body;
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
        answer += socket.readAll();
    answer += socket.readAll();
    HttpAnswer parsed;
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = answer.left(headEnd).split('\n');
    parsed.status = lines.value(0).mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    parsed.body = answer.mid(headEnd + 4);
    return parsed;
}
HttpAnswer exchange(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
{
    return exchange(port, method, target, Exchange{body, {}, {}, "127.0.0.1"});
}

QByteArray uploadRequest(const std::string& uuid)
{
    return QByteArray::fromStdString("/make-upload-request?file_name=" + uuid + ".m4a");
}

// The path and query of an absolute address, as a request target.
QByteArray targetOf(const QString& address)
{
    return QUrl(address).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8();
}

class UploadAndTranscription : public SignedInFixture {
protected:
    void SetUp() override
    {
        SignedInFixture::SetUp();
        // As the sign-up route does: a new account has its minutes.
        service->serviceWrite("users/" + uid + "/mins_bal", HubServer::kUnlimitedAccountMinutes);
        mountService();
    }
    void TearDown() override
    {
        stopWorker();
        SignedInFixture::TearDown();
    }

    // The routes and the worker, on the service's thread, as the service program mounts them.
    void mountService(TranscriptionWorker::Options options = {},
                      std::shared_ptr<JobQueue> jobs = std::make_shared<MemoryJobQueue>())
    {
        options.maxThreads = 2;
        service->run([&](HubServer& server) {
            UploadRouteOptions routes;
            routes.dataFolder = folder.path().toStdString();
            routes.maxObjectBytes = maxObjectBytes;
            routes.maxRunningUploads = uploadPlaces;
            routes.holderSweepSeconds = holderSweepSeconds;
            store = mountUploadRoutes(server, routes);
            worker = new TranscriptionWorker(server, store, options, jobs);
        });
    }
    void stopWorker()
    {
        if (service && worker)
            service->run([&](HubServer&) { delete worker; });
        worker = nullptr;
    }
    void restartService(TranscriptionWorker::Options options = {})
    {
        stopWorker();
        stopService();
        startService();
        mountService(std::move(options));
    }

    // The client's upload: the address from make-upload-request, then the PUT, verified by its
    // Etag against the file's MD5. Answers the PUT's status.
    int upload(const std::string& uuid, const QByteArray& bytes)
    {
        const HttpAnswer answer = exchange(service->port(), "GET", uploadRequest(uuid), Exchange{{}, {}, token, "127.0.0.1"});
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        const QString address = QJsonDocument::fromJson(answer.body).object().value("signed_request").toString();
        EXPECT_TRUE(address.startsWith("http://127.0.0.1:" + QString::number(service->port()) + "/objects/")) << address.toStdString();
        const HttpAnswer put = exchange(service->port(), "PUT", targetOf(address), bytes);
        if (put.status == 200) {
            const QByteArray etag = put.headers.count("etag") ? put.headers.at("etag") : QByteArray();
            EXPECT_GE(etag.size(), 33);
            EXPECT_EQ(etag.mid(1, 32), md5Hex(bytes).toUtf8());
        }
        return put.status;
    }

    // The client's record and its mark for the service, written as the signed-in account;
    // `beforeMark` runs between the two.
    void submit(DatabaseClient& client, const std::string& uuid, const DatabaseValue& duration = 0,
                const std::function<void()>& beforeMark = {})
    {
        std::optional<DatabaseResult> written;
        client.reference("files/" + uuid).updateChildValues(
            {{"owner", uid}, {"name", "Harbor"}, {"status", 10}, {"duration", duration},
             {"created", DatabaseValue::serverTimestamp()}},
            [&](const DatabaseResult& error) { written = error; });
        ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
        ASSERT_FALSE(*written) << written->value().message;
        if (beforeMark)
            beforeMark();
        written.reset();
        client.reference("files_new/" + uuid).setValue(true, [&](const DatabaseResult& error) { written = error; });
        ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
        ASSERT_FALSE(*written) << written->value().message;
    }

    // Waits, as the account's client, until the file's status is final, and answers its record;
    // the status is committed together with the transcript and the removal of the file's mark.
    DatabaseValue finishedRecord(DatabaseClient& client, const std::string& uuid)
    {
        std::int64_t status = 0;
        auto reference = client.reference("files/" + uuid + "/status");
        auto handle = reference.observe(DatabaseEvent::Value, [&](const DataSnapshot& snapshot) {
            status = snapshot.value().toInt();
        });
        EXPECT_TRUE(queue.runUntil([&] {
            return status == transcriber::kFileStatusTranscribed || status == transcriber::kFileStatusFailed;
        }, kTranscriptionDeadline)) << "still " << status;
        reference.removeObserver(handle);
        EXPECT_TRUE(service->value("files_new/" + uuid).isNull());
        return service->value("files/" + uuid);
    }

    // The words of the file's transcript as stored, each followed by a space.
    std::string transcriptText(const std::string& uuid)
    {
        std::string heard;
        for (const DatabaseValue words = service->value("transcripts/" + uuid + "/words"); const auto& word : words.children())
            heard += word.value.child("name").toString() + " ";
        return heard;
    }

    // A service whose HTTP bodies are judged by the test's clock, which only the test moves.
    void startWithHeldClock()
    {
        stopWorker();
        stopService();
        holdHttpClock();
        startService();
        mountService();
    }

    std::shared_ptr<objectstore::ObjectStore> store;
    TranscriptionWorker* worker = nullptr;
    int uploadPlaces = 4;  // the fewest the service runs with
    double holderSweepSeconds = 60;
    std::size_t maxObjectBytes = kTestMaxObjectBytes;
};

constexpr const char* kUuid = "0123456789ABCDEF0123456789ABCDEF";

// The first sentence of the known text.
const std::string kFirstSentence = openingSentences().substr(0, openingSentences().find('.') + 1);

// A sentence of speech, for the tests that need an upload but not a measure of recognition.
QByteArray shortSpeech()
{
    return QByteArray::fromStdString(readFile(spokenUpload(kFirstSentence)).value());
}

// The text spoken end to end: the opening sentences, or under the address sanitizer, which slows
// the recognizer several times over, their first sentence; either keeps the test to seconds. The
// recognizer's rate on the whole text is measured by the transcriber's own tests, against the
// same bar.
const std::string& endToEndText()
{
#ifdef __SANITIZE_ADDRESS__
    return kFirstSentence;
#else
    return openingSentences();
#endif
}

TEST_F(UploadAndTranscription, SpeechUploadedAsTheClientDoesBecomesATimedTranscript)
{
    auto client = connectClient(token);
    const QByteArray speech = QByteArray::fromStdString(readFile(spokenUpload(endToEndText())).value());
    ASSERT_EQ(upload(kUuid, speech), 200);
    submit(*client, kUuid);

    const DatabaseValue record = finishedRecord(*client, kUuid);
    EXPECT_EQ(service->value("status").toString(), transcriber::kServiceStatusNormal);
    ASSERT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << record.child("failure_reason").toString();
    EXPECT_TRUE(record.child("completed").isInt());
    EXPECT_EQ(record.child("owner").toString(), uid);
    const auto media = Asset::inspect(store->objectPath(std::string(kUuid) + ".m4a").string());
    ASSERT_TRUE(media);
    const std::int64_t duration = record.child("duration").toInt();
    EXPECT_NEAR(static_cast<double>(duration), media->duration().seconds() * 1000, 1);

    // The account reads its transcript through its own connection, as the client loads it.
    std::optional<DatabaseValue> transcript;
    client->reference(std::string("transcripts/") + kUuid).observeSingleEvent([&](const DataSnapshot& snapshot) {
        transcript = snapshot.value();
    });
    ASSERT_TRUE(waitFor([&] { return transcript.has_value(); }));
    EXPECT_EQ(transcript->child("speakers").childCount(), 1u);
    std::int64_t previousStart = 0;
    std::string heard;
    for (const DatabaseValue words = transcript->child("words"); const auto& word : words.children()) {
        const std::int64_t start = word.value.child("start").toInt();
        const std::int64_t end = word.value.child("end").toInt();
        EXPECT_LE(previousStart, start) << word.key;
        EXPECT_LT(start, end) << word.key;
        EXPECT_LE(end, duration) << word.key;
        previousStart = start;
        heard += word.value.child("name").toString() + " ";
    }
    const double wer = transcriber::test::wordErrorRate(plainWords(endToEndText()), plainWords(heard));
    std::cout << "word error rate " << wer << ": " << heard << "\n";
    EXPECT_LT(wer, kMaxWordErrorRate) << heard;
}

// Words said one at a time with pauses of many lengths between them: each is stored where its
// sound begins, however much silence went before it in the stretch of audio recognised with it.
TEST_F(UploadAndTranscription, EachWordIsStoredWhereItIsHeard)
{
    const transcriber::test::SpacedSpeech speech =
        transcriber::test::spacedSpeech(endToEndText(), {0.1, 0.3, 0.05, 1.6, 0.2, 0.7, 2.8, 0.1, 1.1});
    auto client = connectClient(token);
    ASSERT_EQ(upload(kUuid, QByteArray::fromStdString(readFile(speech.upload).value())), 200);
    submit(*client, kUuid);
    const DatabaseValue record = finishedRecord(*client, kUuid);
    ASSERT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << record.child("failure_reason").toString();

    std::vector<std::string> heard;
    std::vector<std::int64_t> starts;
    for (const DatabaseValue words = service->value(std::string("transcripts/") + kUuid + "/words");
         const auto& word : words.children()) {
        for (std::string& text : plainWords(word.value.child("name").toString())) {
            heard.push_back(std::move(text));
            starts.push_back(word.value.child("start").toInt());
        }
    }
    const auto matches = transcriber::test::matchedWords(speech.words, heard);
    // Words said alone are harder for the recognizer than a sentence (about half are heard), but
    // enough must be for the figures below to say something.
    ASSERT_GE(matches.size() * 3, speech.words.size()) << ::testing::PrintToString(heard);
    std::vector<std::int64_t> errors;
    std::string listing;
    for (const auto& [said, recognised] : matches) {
        errors.push_back(std::abs(starts[recognised] - speech.onsetsMs[said]));
        listing += speech.words[said] + " " + std::to_string(speech.onsetsMs[said]) + " ms heard at "
            + std::to_string(starts[recognised]) + " ms\n";
    }
    std::ranges::sort(errors);
    // Nearest-rank percentiles of how far each start lies from the word's onset.
    auto percentile = [&](double p) { return errors[static_cast<std::size_t>(std::ceil(p * errors.size())) - 1]; };
    std::cout << matches.size() << " of " << speech.words.size() << " words heard; start error median "
              << percentile(0.5) << " ms, 90th percentile " << percentile(0.9) << " ms\n";
    EXPECT_LE(percentile(0.5), 100) << listing;
    EXPECT_LE(percentile(0.9), 300) << listing;
}

TEST_F(UploadAndTranscription, TheFilesAndTheAccountsCustomWordsAreWordsTheTranscriptMayHold)
{
    auto client = connectClient(token);
    const QByteArray speech = QByteArray::fromStdString(
        readFile(spokenUpload("Later Lumenbridge came along. Later Tavisham came along.")).value());
    ASSERT_EQ(upload(kUuid, speech), 200);
    // The words as the panel writes them, one per push child, under the file and the account,
    // before the file is handed to the service.
    submit(*client, kUuid, 0, [&] {
        std::optional<DatabaseResult> fileWord;
        std::optional<DatabaseResult> accountWord;
        client->reference(std::string("files/") + kUuid + "/custom_words").childByAutoId().setValue(
            "Lumenbridge", [&](const DatabaseResult& error) { fileWord = error; });
        client->reference("users/" + uid + "/custom_words").childByAutoId().setValue(
            "Tavisham", [&](const DatabaseResult& error) { accountWord = error; });
        ASSERT_TRUE(waitFor([&] { return fileWord.has_value() && accountWord.has_value(); }));
        EXPECT_FALSE(*fileWord);
        EXPECT_FALSE(*accountWord);
    });

    const DatabaseValue record = finishedRecord(*client, kUuid);
    ASSERT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << record.child("failure_reason").toString();
    const std::string heard = transcriptText(kUuid);
    EXPECT_NE(heard.find("Lumenbridge"), std::string::npos) << heard;
    EXPECT_NE(heard.find("Tavisham"), std::string::npos) << heard;
}

TEST_F(UploadAndTranscription, ALongCustomWordListIsCappedAndTakenInOneGo)
{
    // A small cap keeps the test quick; the service's own cap is the same code with a larger
    // number (the bench times a job at that cap).
    constexpr int kCap = 40;
    service->run([&](HubServer&) { worker->setMaxCustomWords(kCap); });
    auto client = connectClient(token);
    const QByteArray speech = QByteArray::fromStdString(
        readFile(spokenUpload("Later Lumenbridge came along. Later Tavisham came along.")).value());
    ASSERT_EQ(upload(kUuid, speech), 200);
    // The file's list: the name said, a word no one says, then made-up words past the cap; the
    // account's word comes after them and is not taken.
    std::vector<DatabaseValue::Entry> fileWords{{"a0000", "Lumenbridge"}, {"a0001", std::string(5000, 'q')}};
    for (int i = 0; i < 3 * kCap; ++i)
        fileWords.emplace_back("b" + std::to_string(10000 + i),
                               "quendar" + std::string{char('a' + i / 676 % 26), char('a' + i / 26 % 26), char('a' + i % 26)});
    service->serviceWrite("users/" + uid + "/custom_words", DatabaseValue::object({{"a", "Tavisham"}}));
    submit(*client, kUuid, 0, [&] {
        service->serviceWrite(std::string("files/") + kUuid + "/custom_words", DatabaseValue::map(std::move(fileWords)));
    });

    const DatabaseValue record = finishedRecord(*client, kUuid);
    ASSERT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << record.child("failure_reason").toString();
    const std::string heard = transcriptText(kUuid);
    EXPECT_NE(heard.find("Lumenbridge"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("Tavisham"), std::string::npos) << heard;
}

TEST_F(UploadAndTranscription, BadUploadsEndFailedWithAReasonAndNoTranscript)
{
    const QByteArray speech = shortSpeech();
    struct Case {
        const char* name;
        std::string uuid;
        std::optional<QByteArray> bytes;  // nothing: never uploaded
    };
    const Case cases[] = {
        {"not audio", "A0000000000000000000000000000001", QByteArray(5000, 'x')},
        {"cut short", "A0000000000000000000000000000002", speech.left(speech.size() / 3)},
        {"never uploaded", "A0000000000000000000000000000003", std::nullopt},
    };
    auto client = connectClient(token);
    for (const Case& c : cases) {
        if (c.bytes) {
            ASSERT_EQ(upload(c.uuid, *c.bytes), 200) << c.name;
        }
        submit(*client, c.uuid);
    }
    for (const Case& c : cases) {
        const DatabaseValue record = finishedRecord(*client, c.uuid);
        EXPECT_EQ(record.child("status").toInt(), transcriber::kFileStatusFailed) << c.name;
        EXPECT_FALSE(record.child("failure_reason").toString().empty()) << c.name;
        EXPECT_TRUE(record.child("completed").isNull()) << c.name;
        EXPECT_TRUE(service->value("transcripts/" + c.uuid).isNull()) << c.name;
    }
}

TEST_F(UploadAndTranscription, ADeliveredFileIsListedAndPaidForOnceAFailedOneCostsNothing)
{
    service->serviceWrite("users/" + uid + "/mins_bal", 10);
    auto client = connectClient(token);
    const std::string delivered = "B0000000000000000000000000000001";
    const std::string failed = "B0000000000000000000000000000002";
    ASSERT_EQ(upload(delivered, shortSpeech()), 200);
    // Priced by the media, a few seconds: one minute, whatever the record says.
    submit(*client, delivered, 61'000);
    submit(*client, failed, 61'000);
    EXPECT_EQ(finishedRecord(*client, delivered).child("status").toInt(), transcriber::kFileStatusTranscribed);
    EXPECT_EQ(finishedRecord(*client, failed).child("status").toInt(), transcriber::kFileStatusFailed);
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), 9);
    EXPECT_TRUE(service->value("users/" + uid + "/files/" + delivered).toBool());
    EXPECT_TRUE(service->value("users/" + uid + "/files/" + failed).toBool());

    // Submitted again, as a client does that was told its mark had not been written: the file is
    // delivered again but not paid for again, its transcript (maybe corrected by now) is kept,
    // and the account cannot undo the charge's note.
    const std::int64_t firstCompletion = service->value("files/" + delivered + "/completed").toInt();
    // The owner corrects a word meanwhile.
    const DatabaseValue words = service->value("transcripts/" + delivered + "/words");
    std::string firstWord;
    for (const auto& word : words.children()) {
        firstWord = word.key;
        break;
    }
    ASSERT_FALSE(firstWord.empty());
    service->serviceWrite("transcripts/" + delivered + "/words/" + firstWord + "/name", "Harbour");
    const DatabaseValue transcript = service->value("transcripts/" + delivered);
    submit(*client, delivered, 61'000);
    // Delivered again means transcribed again.
    ASSERT_TRUE(waitFor([&] {
        return service->value("files/" + delivered + "/completed").toInt() != firstCompletion
            && service->value("files_new/" + delivered).isNull();
    }, kTranscriptionDeadline));
    EXPECT_EQ(service->value("files/" + delivered + "/status").toInt(), transcriber::kFileStatusTranscribed);
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), 9);
    EXPECT_EQ(service->value("transcripts/" + delivered), transcript);
    std::optional<DatabaseResult> removed;
    client->reference("charges/" + delivered).removeValue([&](const DatabaseResult& error) { removed = error; });
    ASSERT_TRUE(waitFor([&] { return removed.has_value(); }));
    EXPECT_TRUE(*removed);
}

TEST_F(UploadAndTranscription, AFileIsChargedByItsMediaWhateverDurationItsRecordStates)
{
    service->serviceWrite("users/" + uid + "/mins_bal", 600);
    auto client = connectClient(token);
    const QByteArray speech = shortSpeech();
    struct Case {
        const char* name;
        DatabaseValue duration;
    };
    const Case cases[] = {
        {"missing", DatabaseValue()}, {"zero", 0},           {"one millisecond", 1},       {"negative", -6'000'000},
        {"fractional", 1.5},          {"text", "abc"},       {"huge", 1.5e12},
    };
    std::vector<std::string> uuids;
    for (const Case& c : cases) {
        uuids.push_back("C00000000000000000000000000000" + std::to_string(10 + uuids.size()));
        ASSERT_EQ(upload(uuids.back(), speech), 200) << c.name;
        submit(*client, uuids.back(), c.duration);
    }
    // A sentence of a few seconds: one minute each.
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        const DatabaseValue record = finishedRecord(*client, uuids[i]);
        EXPECT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << cases[i].name;
        EXPECT_GT(record.child("duration").toInt(), 1000) << cases[i].name;
        EXPECT_EQ(service->value("charges/" + uuids[i]).toInt(), 1) << cases[i].name;
    }
    EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), 600 - std::int64_t(std::size(cases)));
}

TEST_F(UploadAndTranscription, AnUploadsPlaceIsFreeOnceItIsAnswered)
{
    // One after another, three times as many as there are places: each finds its own place and
    // its account's free again, however late the worker that stored the one before lets go.
    for (int i = 0; i < 3 * uploadPlaces; ++i) {
        const std::string uuid = "C1000000000000000000000000000" + std::to_string(100 + i);
        ASSERT_EQ(upload(uuid, QByteArray(5000 + i, 'u')), 200) << i;
    }
}

TEST_F(UploadAndTranscription, AFileItsAccountCannotPayForFailsWithAReasonAndCostsNothing)
{
    auto client = connectClient(token);
    ASSERT_EQ(upload(kUuid, shortSpeech()), 200);
    struct Case {
        const char* name;
        std::int64_t balance;
        std::int64_t status;
        std::int64_t balanceAfter;
    };
    const Case cases[] = {
        {"nothing left", 0, transcriber::kFileStatusFailed, 0},
        {"overdrawn", -5, transcriber::kFileStatusFailed, -5},
        {"just enough", 1, transcriber::kFileStatusTranscribed, 0},
    };
    for (const Case& c : cases) {
        service->serviceWrite("users/" + uid + "/mins_bal", c.balance);
        submit(*client, kUuid, 0);
        const DatabaseValue record = finishedRecord(*client, kUuid);
        EXPECT_EQ(record.child("status").toInt(), c.status) << c.name;
        EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), c.balanceAfter) << c.name;
        if (c.status == transcriber::kFileStatusFailed) {
            EXPECT_EQ(record.child("failure_reason").toString(),
                      "This file needs 1 minute of transcription and the account has 0 minutes left.") << c.name;
            EXPECT_TRUE(service->value(std::string("transcripts/") + kUuid).isNull()) << c.name;
            EXPECT_TRUE(service->value(std::string("charges/") + kUuid).isNull()) << c.name;
        }
    }
}

TEST_F(UploadAndTranscription, TranscriptionPastItsTimeLimitFailsWithNothingHalfWritten)
{
    TranscriptionWorker::Options options;
    options.timeLimit = std::chrono::milliseconds(0);
    stopWorker();
    mountService(options);
    auto client = connectClient(token);
    ASSERT_EQ(upload(kUuid, shortSpeech()), 200);
    submit(*client, kUuid);
    const DatabaseValue record = finishedRecord(*client, kUuid);
    EXPECT_EQ(record.child("status").toInt(), transcriber::kFileStatusFailed);
    EXPECT_FALSE(record.child("failure_reason").toString().empty());
    EXPECT_TRUE(service->value(std::string("transcripts/") + kUuid).isNull());
}

TEST_F(UploadAndTranscription, RefusedPutsStoreNothing)
{
    const std::string key = std::string(kUuid) + ".m4a";
    const std::string secret = readFile(fs::path(folder.path().toStdString()) / "upload-secret").value();
    const objectstore::UploadSigner signer(secret);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const QByteArray genuine = QByteArray::fromStdString(signer.signedPutUrl("", key, now + 600));
    QByteArray forged = genuine;
    forged[forged.size() - 1] = forged.endsWith('0') ? '1' : '0';
    struct Case {
        const char* name;
        QByteArray target;
        QByteArray body;
        std::optional<qint64> declaredLength;
        int status;
    };
    const Case cases[] = {
        {"expired", "/objects" + QByteArray::fromStdString(signer.signedPutUrl("", key, now - 1)), "audio", {}, 403},
        {"forged", "/objects" + forged, "audio", {}, 403},
        {"another key's address", "/objects/" + QByteArray(kUuid).replace('0', '1') + ".m4a?"
                                      + genuine.mid(genuine.indexOf('?') + 1), "audio", {}, 403},
        {"empty", "/objects" + genuine, {}, {}, 400},
        {"over the limit, refused unread", "/objects" + genuine, {}, qint64(kTestMaxObjectBytes) + 1, 413},
        {"forged, refused unread", "/objects" + forged, {}, qint64(kTestMaxObjectBytes), 403},
        {"expired, refused unread", "/objects" + QByteArray::fromStdString(signer.signedPutUrl("", key, now - 1)), {},
         qint64(kTestMaxObjectBytes), 403},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = exchange(service->port(), "PUT", c.target, Exchange{c.body, c.declaredLength, {}, "127.0.0.1"});
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.toStdString();
    }
    EXPECT_FALSE(fs::exists(store->objectPath(key)));
    EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=../secret.m4a", Exchange{{}, {}, token, "127.0.0.1"}).status, 400);
    EXPECT_EQ(exchange(service->port(), "GET", "/objects/" + QByteArray(kUuid) + ".m4a").status, 405);
}

TEST_F(UploadAndTranscription, OnlySoManyUploadsRunAtOnceAndFewFromOneAddress)
{
    const std::string secret = readFile(fs::path(folder.path().toStdString()) / "upload-secret").value();
    const objectstore::UploadSigner signer(secret);
    const std::int64_t expires = QDateTime::currentSecsSinceEpoch() + 600;
    auto begin = [&](int n, const char* source) {
        const std::string key = "UPLOAD" + std::to_string(n) + ".m4a";
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(source));
        socket->connectToHost("127.0.0.1", service->port());
        EXPECT_TRUE(socket->waitForConnected(int(kDeadline * 1000)));
        socket->write("PUT /objects" + QByteArray::fromStdString(signer.signedPutUrl("", key, expires))
                      + " HTTP/1.1\r\nContent-Length: 1000\r\n\r\nhalf");
        socket->waitForBytesWritten(int(kDeadline * 1000));
        return socket;
    };
    auto refusal = [&](QTcpSocket& socket) {
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
            answer += socket.readAll();
        return answer.mid(9, 3);
    };
    // Each upload has been taken up once the service answers a request that came after it.
    auto settle = [&] { EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401); };
    std::vector<std::unique_ptr<QTcpSocket>> running;
    running.push_back(begin(0, "127.0.0.1"));
    running.push_back(begin(1, "127.0.0.1"));
    settle();
    // A third from the same address waits, while another address still gets a place.
    auto sameAddress = begin(2, "127.0.0.1");
    EXPECT_EQ(refusal(*sameAddress), "503");
    running.push_back(begin(3, "127.0.0.2"));
    running.push_back(begin(4, "127.0.0.3"));
    settle();
    ASSERT_EQ(running.size(), std::size_t(uploadPlaces));
    auto full = begin(99, "127.0.0.4");
    EXPECT_EQ(refusal(*full), "503");
    // An upload cut off leaves nothing behind, and frees its place.
    running.front()->abort();
    running.erase(running.begin());
    const std::string stored = std::string(kUuid) + ".m4a";
    bool accepted = false;
    for (int attempt = 0; attempt < 200 && !accepted; ++attempt) {
        const QByteArray target = "/objects" + QByteArray::fromStdString(signer.signedPutUrl("", stored, expires));
        accepted = exchange(service->port(), "PUT", target, "audio").status == 200;
    }
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(fs::exists(store->objectPath("UPLOAD0.m4a")));
}

TEST_F(UploadAndTranscription, UploadAddressesAreHandedToSignedInAccountsOnly)
{
    struct Case {
        const char* name;
        std::string token;
        int status;
    };
    const Case cases[] = {
        {"no token", "", 401},
        {"a token of nobody", std::string(64, 'a'), 401},
        {"the account's token", token, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchange(service->port(), "GET", uploadRequest(kUuid), Exchange{{}, {}, c.token, "127.0.0.1"}).status, c.status) << c.name;
}

TEST_F(UploadAndTranscription, AFilesUploadAddressGoesOnlyToTheAccountItBelongsTo)
{
    std::string otherUid;
    const std::string other = service->signUp("other@example.com", &otherUid);
    auto ask = [&](const std::string& who, const std::string& uuid) {
        return exchange(service->port(), "GET", uploadRequest(uuid), Exchange{{}, {}, who, "127.0.0.1"}).status;
    };
    // A record as the client writes it once its upload is stored, or as the owner deleted it.
    auto record = [&](const std::string& uuid, const std::string& owner, std::int64_t deleted = 0) {
        service->serviceWrite("files/" + uuid, DatabaseValue::object({{"owner", owner}, {"name", "Harbor"}, {"deleted", deleted}}));
    };
    const std::string recorded = "D0000000000000000000000000000001";
    const std::string handedOut = "D0000000000000000000000000000002";
    const std::string deleted = "D0000000000000000000000000000003";
    const std::string takenFirst = "D0000000000000000000000000000004";
    record(recorded, uid);
    record(deleted, uid, 1'700'000'000'000);
    ASSERT_EQ(ask(token, handedOut), 200);
    // Another account asked first; a record written since under this account does not take it.
    ASSERT_EQ(ask(other, takenFirst), 200);
    record(takenFirst, uid);
    struct Case {
        const char* name;
        std::string who;
        std::string uuid;
        int status;
    };
    const Case cases[] = {
        {"another account's record", other, recorded, 403},
        {"another account's address, its record not written yet", other, handedOut, 403},
        {"another account's deleted record", other, deleted, 403},
        {"the own record", token, recorded, 200},
        {"the own address asked for again", token, handedOut, 200},
        {"the own deleted record", token, deleted, 410},
        {"a record written over another account's address", token, takenFirst, 403},
        {"an id of no record", other, "D0000000000000000000000000000005", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.who, c.uuid), c.status) << c.name;
    // Two names: one free to pass the check, another account's to be signed.
    for (const std::string& first : {std::string("x"), std::string("D0000000000000000000000000000006.m4a")}) {
        const QByteArray twoNames = "/make-upload-request?file_name=" + QByteArray::fromStdString(first)
            + "&file_name=" + QByteArray::fromStdString(handedOut) + ".m4a";
        EXPECT_EQ(exchange(service->port(), "GET", twoNames, Exchange{{}, {}, other, "127.0.0.1"}).status, 400) << first;
    }

    // The account whose file it is uploads it: nothing of another account's is in the way.
    EXPECT_EQ(upload(handedOut, QByteArray(5000, 'a')), 200);
}

// A PUT to `address` from `source` that announces `bytes` and sends `first` of them.
std::unique_ptr<QTcpSocket> openPut(quint16 port, const QString& address, qint64 bytes, const char* source,
                                    const QByteArray& first = {})
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(source));
    socket->connectToHost("127.0.0.1", port);
    EXPECT_TRUE(socket->waitForConnected(int(kDeadline * 1000)));
    // Each piece goes out as it is written: the service takes a slow body's bytes in only once
    // they are worth it, and what it has not read it acknowledges only after a moment, which the
    // steps of a clock moved by hand do not wait for.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write("PUT " + targetOf(address) + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(bytes) + "\r\n\r\n" + first);
    socket->waitForBytesWritten(int(kDeadline * 1000));
    return socket;
}

// A PUT that announces the test's largest body, sends a few bytes and then nothing, from `source`.
std::unique_ptr<QTcpSocket> trickle(quint16 port, const QString& address, const char* source)
{
    return openPut(port, address, qint64(kTestMaxObjectBytes), source, "half");
}

// What the service sends on `socket` until it closes it.
QByteArray untilClosed(QTcpSocket& socket)
{
    QByteArray answer = socket.readAll();
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(int(kDeadline * 1000)))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// The upload address of `uuid` handed to the account of `token`.
QString addressFor(quint16 port, const std::string& token, const std::string& uuid)
{
    const HttpAnswer answer = exchange(port, "GET", uploadRequest(uuid), Exchange{{}, {}, token, "127.0.0.1"});
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    return QJsonDocument::fromJson(answer.body).object().value("signed_request").toString();
}

TEST_F(UploadAndTranscription, AnUploadStillRunningWhenItsAccountClosesIsRefusedAndLeavesNothing)
{
    const std::string closing = service->signUp("closing@example.com");
    const std::string uuid = "C2000000000000000000000000000001";
    auto socket = openPut(service->port(), addressFor(service->port(), closing, uuid), 10'000, "127.0.0.2", QByteArray(4'000, 'c'));
    const HttpAnswer closed = exchange(service->port(), "POST", "/close-account",
                                       Exchange{"email=closing%40example.com&password=secret-password&confirm=yes", {}, {},
                                                "127.0.0.3"});
    ASSERT_EQ(closed.status, 200) << closed.body.toStdString();
    socket->write(QByteArray(6'000, 'c'));
    const QByteArray answer = untilClosed(*socket);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 410") && answer.contains("was closed while it ran: nothing of it was kept"))
        << answer.toStdString();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(fs::path(folder.path().toStdString()) / "objects"))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(service->value("object_accounts/" + uuid).isNull());
}

TEST_F(UploadAndTranscription, AFilesRecordIsMadeOnlyByTheAccountItsUploadWasHandedTo)
{
    std::string otherUid;
    const std::string other = service->signUp("other@example.com", &otherUid);
    const std::string handedOut = "D1000000000000000000000000000001";
    const std::string free = "D1000000000000000000000000000002";
    ASSERT_FALSE(addressFor(service->port(), token, handedOut).isEmpty());
    // Another account, as hostile as it likes, writes as the client would before the owner does.
    auto hostile = connectClient(other);
    auto write = [&](DatabaseClient& client, const std::string& path, const DatabaseValue& value) {
        std::optional<DatabaseResult> written;
        client.reference(path).setValue(value, [&](const DatabaseResult& error) { written = error; });
        EXPECT_TRUE(waitFor([&] { return written.has_value(); })) << path;
        return written.value_or(DatabaseResult{});
    };
    const DatabaseValue claimed = DatabaseValue::object({{"owner", otherUid}, {"name", "Mine now"}, {"status", 10}});
    EXPECT_TRUE(write(*hostile, "files/" + handedOut, claimed)) << "the whole record";
    EXPECT_TRUE(write(*hostile, "files/" + handedOut + "/owner", otherUid)) << "its owner alone";
    EXPECT_TRUE(write(*hostile, "files_new/" + handedOut, true)) << "its mark for the service";
    EXPECT_TRUE(service->value("files/" + handedOut).isNull());
    // An id no address was handed out for is anyone's to take, as before.
    EXPECT_FALSE(write(*hostile, "files/" + free, claimed));

    // The account that holds the upload makes its record and has it transcribed.
    ASSERT_EQ(upload(handedOut, shortSpeech()), 200);
    auto client = connectClient(token);
    submit(*client, handedOut);
    EXPECT_EQ(finishedRecord(*client, handedOut).child("owner").toString(), uid);
}

TEST_F(UploadAndTranscription, AFilesAddressRecordAndUploadMayComeInAnyOrderAndStayTheAccounts)
{
    std::string otherUid;
    const std::string other = service->signUp("other@example.com", &otherUid);
    auto client = connectClient(token);
    auto hostile = connectClient(other);
    auto write = [&](DatabaseClient& who, const std::string& uuid, const std::string& owner) {
        std::optional<DatabaseResult> written;
        who.reference("files/" + uuid).setValue(DatabaseValue::object({{"owner", owner}, {"name", "Harbor"}, {"status", 10}}),
                                                [&](const DatabaseResult& error) { written = error; });
        EXPECT_TRUE(waitFor([&] { return written.has_value(); }));
        return !written.value_or(DatabaseResult{});
    };
    enum Step { Ask, Record, Upload };
    const std::vector<std::vector<Step>> orders{{Ask, Upload, Record}, {Ask, Record, Upload}, {Record, Ask, Upload}};
    int n = 0;
    for (const auto& order : orders) {
        const std::string uuid = "A600000000000000000000000000000" + std::to_string(n++);
        QString address;
        for (Step step : order) {
            SCOPED_TRACE(uuid + " step " + std::to_string(int(step)));
            switch (step) {
            case Ask:
                address = addressFor(service->port(), token, uuid);
                break;
            case Record:
                EXPECT_TRUE(write(*client, uuid, uid));
                break;
            case Upload:
                EXPECT_EQ(exchange(service->port(), "PUT", targetOf(address), Exchange{QByteArray(5000, 'o'), {}, {}, "127.0.0.2"}).status, 200);
                break;
            }
            // After each step, another account that knows the id gets neither its address nor its record.
            EXPECT_EQ(exchange(service->port(), "GET", uploadRequest(uuid), Exchange{{}, {}, other, "127.0.0.1"}).status, 403);
            EXPECT_FALSE(write(*hostile, uuid, otherUid));
        }
        EXPECT_EQ(service->value("files/" + uuid + "/owner").toString(), uid);
    }
}

TEST_F(UploadAndTranscription, OneAccountsTricklingUploadsLeaveOtherAccountsAPlace)
{
    // Two uploads from each of two addresses, all of one account: the account gets its share and
    // is told to wait for the rest.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::vector<QByteArray> answers;
    for (int i = 0; i < 4; ++i) {
        const QString address = addressFor(service->port(), token, "E000000000000000000000000000000" + std::to_string(i));
        held.push_back(trickle(service->port(), address, i < 2 ? "127.0.0.2" : "127.0.0.3"));
        // Taken up (or refused) before the next one comes.
        EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);
    }
    int refused = 0;
    for (auto& socket : held)
        if (socket->waitForReadyRead(100) && socket->readAll().mid(9, 3) == "503")
            ++refused;
    EXPECT_EQ(refused, 2);

    // Another account, from a third address, is served while they trickle on.
    const std::string other = service->signUp("other@example.com");
    const std::string uuid = "E0000000000000000000000000000009";
    const HttpAnswer put = exchange(service->port(), "PUT", targetOf(addressFor(service->port(), other, uuid)),
                                    Exchange{QByteArray(5000, 'b'), {}, {}, "127.0.0.4"});
    EXPECT_EQ(put.status, 200) << put.body.toStdString();
}

TEST_F(UploadAndTranscription, AnUploadCountsAgainstTheAccountItsAddressWasHandedToAfterItsHolderEntryGoes)
{
    // The holder entries are let go of as soon as the records are written.
    stopWorker();
    stopService();
    startService();
    holderSweepSeconds = 0.05;
    mountService();
    std::vector<QString> addresses;
    for (int i = 0; i < 4; ++i) {
        const std::string uuid = "A700000000000000000000000000000" + std::to_string(i);
        addresses.push_back(addressFor(service->port(), token, uuid));
        // The least record the account may write: it lets the file's holder entry go.
        service->serviceWrite("files/" + uuid, DatabaseValue::object({{"owner", uid}}));
    }
    ASSERT_TRUE(waitFor([&] { return service->value("upload_accounts").isNull(); }));

    // Then the PUTs, each from an address of its own: the account runs its 2 and no more.
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(trickle(service->port(), addresses[std::size_t(i)], sources[i]));
    EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);  // all taken up
    int refused = 0;
    for (auto& socket : held)
        if (socket->waitForReadyRead(100)) {
            const QByteArray answer = untilClosed(*socket);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 503") && answer.contains("of this account")) << answer.toStdString();
            ++refused;
        }
    EXPECT_EQ(refused, 2);
    // Another account is served at once.
    const std::string other = service->signUp("other@example.com");
    const HttpAnswer put = exchange(service->port(), "PUT", targetOf(addressFor(service->port(), other, "A7000000000000000000000000000009")),
                                    Exchange{QByteArray(5000, 'b'), {}, {}, "127.0.0.9"});
    EXPECT_EQ(put.status, 200) << put.body.toStdString();
}

TEST_F(UploadAndTranscription, AnUploadThatCannotBeWholeInTimeAtItsRateIsEndedOnceItsRateIsKnown)
{
    // The service's own limits, judged by a clock the test moves a second at a time: a body must
    // be whole within 30 s plus its size at 16 KiB/s, and its rate is measured over 10 s.
    startWithHeldClock();
    struct Case {
        const char* name;
        qint64 bytes;   // announced
        int perSecond;  // sent each second after the first four bytes
        bool stored;    // or ended at 10 s
    };
    const Case cases[] = {
        {"sends four bytes, then nothing", qint64(kTestMaxObjectBytes), 0, false},
        {"1 MB at 2,200 B/s: 455 s of the 91 s it may take", 1'000'000, 2'200, false},
        {"44,000 B at 2,200 B/s: 20 s of 32 s", 44'000, 2'200, true},
        {"600,000 B at 20,000 B/s: 30 s of 66 s", 600'000, 20'000, true},
    };
    const std::vector<std::string> accounts{token, service->signUp("second@example.com"), service->signUp("third@example.com"),
                                            service->signUp("fourth@example.com")};
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::vector<qint64> sent;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString address = addressFor(service->port(), accounts[i], "A800000000000000000000000000000" + std::to_string(i));
        held.push_back(openPut(service->port(), address, cases[i].bytes, sources[i], "half"));
        sent.push_back(4);
    }
    EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);  // all taken up
    auto step = [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const qint64 bytes = std::min<qint64>(cases[i].perSecond, cases[i].bytes - sent[i]);
            if (bytes <= 0 || held[i]->state() != QAbstractSocket::ConnectedState)
                continue;
            held[i]->write(QByteArray(bytes, 'h'));
            EXPECT_TRUE(held[i]->waitForBytesWritten(int(kDeadline * 1000)));
            sent[i] += bytes;
        }
        advanceHttpClock(1);
    };
    for (int second = 1; second < 10; ++second)
        step();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(held[i]->waitForReadyRead(0)) << cases[i].name << ": ended before its rate was known";
    step();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (!cases[i].stored) {
            const QByteArray answer = untilClosed(*held[i]);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 408") && answer.contains("cannot be whole within"))
                << cases[i].name << ": " << answer.toStdString();
        }
    for (int second = 11; second <= 30; ++second)
        step();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].stored) {
            EXPECT_EQ(untilClosed(*held[i]).mid(9, 3), "200") << cases[i].name;
        }
}

TEST_F(UploadAndTranscription, ANewcomerTakesThePlaceOfTheSlowestUploadOnlyWhileNoSlowerOneKeepsItsPlace)
{
    // Uploads at their own rates by a clock the test moves a second at a time; their rates are
    // known after 10 s, when the newcomer comes. 16 KiB/s or more is steady; whole within 10 s
    // at its rate is nearly whole.
    struct Holder {
        int account;
        int rate;     // bytes a second
        int seconds;  // whole after so many
    };
    struct Case {
        const char* name;
        std::vector<Holder> holders;  // in the order they take the four places
        int newcomer;                 // the account of the upload that comes at 11 s
        int ended;                    // the upload that gives it its place, if any
    };
    const Case cases[] = {
        {"a large steady upload beside trickles: the slowest trickle goes",
         {{0, 100'000, 40}, {1, 2'200, 26}, {2, 3'000, 20}, {3, 2'600, 23}}, 4, 1},
        {"of two alike, the newer goes", {{0, 2'200, 20}, {1, 2'200, 26}, {2, 3'000, 30}, {3, 2'200, 23}}, 4, 3},
        {"two accounts, two uploads each", {{0, 2'600, 20}, {0, 3'000, 21}, {1, 2'400, 30}, {1, 2'800, 22}}, 4, 2},
        {"under the steady rate the slowest goes, however large",
         {{0, 10'000, 60}, {1, 12'000, 60}, {2, 50'000, 60}, {3, 14'000, 60}}, 4, 0},
        {"the slowest is nearly whole: it keeps its place, and so does every faster one",
         {{0, 2'200, 18}, {1, 2'600, 26}, {2, 3'000, 30}, {3, 2'800, 23}}, 4, -1},
        {"an honest line at 50 KB/s beside trickles all near their end: none gives way",
         {{0, 50'000, 60}, {1, 2'600, 16}, {2, 2'200, 15}, {3, 3'000, 17}}, 4, -1},
        {"every upload is steady, honest lines under 64 KiB/s: the newcomer waits",
         {{0, 17'000, 60}, {1, 30'000, 60}, {2, 50'000, 60}, {3, 60'000, 60}}, 4, -1},
        {"the newcomer's account runs one already", {{0, 2'200, 20}, {1, 2'600, 26}, {2, 3'000, 30}, {3, 2'800, 23}}, 0, -1},
    };
    const std::vector<std::string> accounts{token, service->signUp("second@example.com"), service->signUp("third@example.com"),
                                            service->signUp("fourth@example.com"), service->signUp("newcomer@example.com")};
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithHeldClock();
        const std::string ids = "A" + std::to_string(run++) + std::string(29, '0');
        std::vector<std::unique_ptr<QTcpSocket>> held;
        std::vector<qint64> left;
        int lastSecond = 0;
        for (std::size_t i = 0; i < c.holders.size(); ++i) {
            const Holder& holder = c.holders[i];
            const QString address = addressFor(service->port(), accounts[std::size_t(holder.account)], ids + std::to_string(i));
            left.push_back(qint64(holder.seconds) * holder.rate);
            held.push_back(openPut(service->port(), address, left.back(), sources[holder.account]));
            lastSecond = std::max(lastSecond, holder.seconds);
        }
        EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);  // all taken up
        bool newcomerCame = false;
        auto step = [&] {
            for (std::size_t i = 0; i < held.size(); ++i)
                if (left[i] > 0 && !(newcomerCame && int(i) == c.ended)) {
                    const qint64 bytes = std::min<qint64>(c.holders[i].rate, left[i]);
                    held[i]->write(QByteArray(bytes, 'h'));
                    left[i] -= bytes;
                    EXPECT_TRUE(held[i]->waitForBytesWritten(int(kDeadline * 1000)));
                }
            advanceHttpClock(1);
        };
        for (int second = 1; second <= 11; ++second)
            step();
        const QByteArray target = targetOf(addressFor(service->port(), accounts[std::size_t(c.newcomer)], ids + "9"));
        const HttpAnswer put = exchange(service->port(), "PUT", target, Exchange{QByteArray(5000, 'c'), {}, {}, "127.0.0.9"});
        EXPECT_EQ(put.status, c.ended >= 0 ? 200 : 503) << put.body.toStdString();
        newcomerCame = true;
        // The upload that gave its place is told why; the others are stored.
        for (int second = 12; second <= lastSecond; ++second)
            step();
        for (std::size_t i = 0; i < held.size(); ++i) {
            const QByteArray answer = untilClosed(*held[i]);
            if (int(i) == c.ended)
                EXPECT_TRUE(answer.startsWith("HTTP/1.1 503")
                            && answer.contains("came slowest, at " + QByteArray::number(c.holders[i].rate) + " bytes a second"))
                    << i << ": " << answer.toStdString();
            else
                EXPECT_EQ(answer.mid(9, 3), "200") << i << ": " << answer.left(300).toStdString();
        }
    }
}

TEST_F(UploadAndTranscription, APauseShorterThanTheLongestAllowedEndsNoUploadItsAverageBringsWholeInTime)
{
    // By the clock the test moves a second at a time: each upload sends at its rate, pauses, then
    // sends the rest. A body may pause 30 s; its time is 30 s plus its size at 16 KiB/s.
    startWithHeldClock();
    struct Case {
        const char* name;
        qint64 bytes;
        int perSecond;
        int pauseFrom;     // the first second it sends nothing
        int pauseSeconds;
        bool stored;       // or ended as too slow during its pause
    };
    const Case cases[] = {
        {"2 MB at 100,000 B/s pausing 15 s after 5 s", 2'000'000, 100'000, 5, 15, true},
        {"1 MB at 50,000 B/s pausing 25 s after 12 s", 1'000'000, 50'000, 12, 25, true},
        {"1 MB at 20,000 B/s pausing 25 s after 10 s: at its average it cannot be whole in its 91 s",
         1'000'000, 20'000, 10, 25, false},
    };
    const std::vector<std::string> accounts{token, service->signUp("second@example.com"), service->signUp("third@example.com")};
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::vector<qint64> sent;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        held.push_back(openPut(service->port(), addressFor(service->port(), accounts[i], "AA00000000000000000000000000000" + std::to_string(i)),
                               cases[i].bytes, sources[i]));
        sent.push_back(0);
    }
    for (int second = 0; second < 60; ++second) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const qint64 bytes = std::min<qint64>(c.perSecond, c.bytes - sent[i]);
            const bool pausing = second >= c.pauseFrom && second < c.pauseFrom + c.pauseSeconds;
            if (bytes <= 0 || pausing || held[i]->state() != QAbstractSocket::ConnectedState)
                continue;
            // One ended meanwhile may have its bytes refused: its answer tells.
            held[i]->write(QByteArray(bytes, 'p'));
            held[i]->waitForBytesWritten(int(kDeadline * 1000));
            sent[i] += bytes;
        }
        advanceHttpClock(1);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QByteArray answer = untilClosed(*held[i]);
        if (cases[i].stored)
            EXPECT_EQ(answer.mid(9, 3), "200") << cases[i].name << ": " << answer.left(300).toStdString();
        else
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 408") && answer.contains("cannot be whole within"))
                << cases[i].name << ": " << answer.toStdString();
    }
}

TEST_F(UploadAndTranscription, TheLongestAnUploadMayTakeBoundsEveryUploadWhateverItsSize)
{
    // Two uploads of the test's largest size at 4,000 B/s, well above the least rate, would take
    // 17 minutes; under a bound of a minute (the service's own is 2 hours: the same code) they
    // are ended once their rate is known, and the account's places are free again.
    httpLimits.maxBodySeconds = 60;
    startWithHeldClock();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(openPut(service->port(), addressFor(service->port(), token, "A900000000000000000000000000000" + std::to_string(i)),
                               qint64(kTestMaxObjectBytes), "127.0.0.2"));
    EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);  // all taken up
    for (int second = 1; second <= 10; ++second) {
        for (auto& socket : held) {
            EXPECT_FALSE(socket->waitForReadyRead(0)) << "cut at " << second - 1 << " s";
            socket->write(QByteArray(4000, 'h'));
            EXPECT_TRUE(socket->waitForBytesWritten(int(kDeadline * 1000)));
        }
        advanceHttpClock(1);
    }
    for (auto& socket : held) {
        const QByteArray answer = untilClosed(*socket);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 408") && answer.contains("within the 60 seconds")) << answer.toStdString();
    }
    EXPECT_EQ(upload("A9000000000000000000000000000009", QByteArray(5000, 'u')), 200);
}

TEST_F(UploadAndTranscription, TheLargestUploadAtAModestRateIsStoredWithinTheLongestAnUploadMayTake)
{
    // The service's own bounds: 256 MiB, sent at 40 KiB a second (330 kbit/s) by the clock the
    // test moves, takes an hour and 49 minutes of the 2 hours allowed.
    maxObjectBytes = objectstore::ObjectStore::kDefaultMaxObjectBytes;
    startWithHeldClock();
    const std::string uuid = "A9100000000000000000000000000001";
    constexpr qint64 kBytes = qint64(objectstore::ObjectStore::kDefaultMaxObjectBytes);
    constexpr qint64 kStepBytes = 60 * 40 * 1024;  // a minute's
    auto socket = openPut(service->port(), addressFor(service->port(), token, uuid), kBytes, "127.0.0.2");
    EXPECT_EQ(exchange(service->port(), "GET", "/make-upload-request?file_name=x").status, 401);  // taken up
    const QByteArray step(kStepBytes, 'm');
    // The bytes written so far, in the file beside the object.
    auto written = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(store->objectPath(uuid + ".m4a").parent_path()))
            bytes += entry.file_size();
        return bytes;
    };
    for (qint64 sent = 0; sent < kBytes && socket->state() == QAbstractSocket::ConnectedState;) {
        socket->write(step.left(std::min(kStepBytes, kBytes - sent)));
        sent = std::min(kBytes, sent + kStepBytes);
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(int(kDeadline * 1000))) {
        }
        // The minute is over once the service has taken its bytes, as it would have by then.
        if (sent < kBytes) {
            ASSERT_TRUE(waitFor([&] { return written() == std::uintmax_t(sent); })) << written() << " of " << sent;
        }
        advanceHttpClock(60);
    }
    const QByteArray answer = untilClosed(*socket);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).toStdString();
    std::error_code error;
    EXPECT_EQ(fs::file_size(store->objectPath(uuid + ".m4a"), error), std::uintmax_t(kBytes));
}

TEST_F(UploadAndTranscription, AJobCutOffByARestartIsTakenUpAgain)
{
    stopWorker();
    auto client = connectClient(token);
    ASSERT_EQ(upload(kUuid, shortSpeech()), 200);
    submit(*client, kUuid);
    // The entry is there before the worker starts; the service stops while it is being worked on.
    std::int64_t status = 0;
    client->reference(std::string("files/") + kUuid + "/status").observe(DatabaseEvent::Value, [&](const DataSnapshot& snapshot) {
        status = snapshot.value().toInt();
    });
    mountService();
    ASSERT_TRUE(waitFor([&] { return status == transcriber::kFileStatusProcessing; }));
    restartService();
    client = connectClient(token);
    const DatabaseValue record = finishedRecord(*client, kUuid);
    EXPECT_EQ(record.child("status").toInt(), transcriber::kFileStatusTranscribed) << record.child("failure_reason").toString();
    EXPECT_GT(service->value(std::string("transcripts/") + kUuid + "/words").childCount(), 0u);
}

// Whether the worker checks its model itself or is told what a check before it found.
TEST_F(UploadAndTranscription, AWorkerWithoutItsModelSaysSoAndLeavesTheFilesWaiting)
{
    stopWorker();
    auto client = connectClient(token);
    submit(*client, kUuid);
    TranscriptionWorker::Options missing;
    missing.model.acousticModel = folder.path().toStdString() + "/no-model";
    mountService(missing);
    EXPECT_EQ(service->value("status").toString(), transcriber::kServiceStatusUnavailable);
    stopWorker();
    service->serviceWrite("status", nullptr);
    service->run([&](HubServer& server) {
        worker = new TranscriptionWorker(server, store, TranscriptionWorker::ModelCheck{"the model was found damaged"});
    });
    EXPECT_EQ(service->value("status").toString(), transcriber::kServiceStatusUnavailable);
    EXPECT_TRUE(service->value(std::string("files_new/") + kUuid).toBool());
    EXPECT_EQ(service->value(std::string("files/") + kUuid + "/status").toInt(), transcriber::kFileStatusSubmitted);
    // Waiting, the file is listed for its owner all the same.
    EXPECT_TRUE(service->value("users/" + uid + "/files/" + kUuid).toBool());
}

// While the worker is busy with one file, another submitted is listed for its owner at once, as
// submitted, and stays listed when it is taken up and transcribed. A mark whose record names no
// owner lists nothing.
TEST_F(UploadAndTranscription, AFileWaitingForTheWorkerIsListedForItsOwnerFromTheMomentItIsSubmitted)
{
    stopWorker();
    auto jobs = std::make_shared<GatedJobQueue>();
    jobs->allow(1);
    mountService({}, jobs);
    auto client = connectClient(token);
    const std::string first = "C0000000000000000000000000000001";
    const std::string waiting = "C0000000000000000000000000000002";
    ASSERT_EQ(upload(first, shortSpeech()), 200);
    ASSERT_EQ(upload(waiting, shortSpeech()), 200);
    submit(*client, first);
    ASSERT_TRUE(
        waitFor([&] { return service->value("files/" + first + "/status").toInt() != transcriber::kFileStatusSubmitted; }));

    const std::string unowned = "D0000000000000000000000000000003";
    service->serviceWrite("files_new/" + unowned, true);
    bool listed = false;
    client->reference("users/" + uid + "/files/" + waiting).observe(DatabaseEvent::Value, [&](const DataSnapshot& snapshot) {
        listed = snapshot.value().toBool();
    });
    submit(*client, waiting);
    ASSERT_TRUE(queue.runUntil([&] { return listed; }, kDeadline));
    EXPECT_EQ(service->value("files/" + waiting + "/status").toInt(), transcriber::kFileStatusSubmitted);
    EXPECT_TRUE(service->value("files_new/" + waiting).toBool());

    jobs->allow(2);
    EXPECT_EQ(finishedRecord(*client, first).child("status").toInt(), transcriber::kFileStatusTranscribed);
    EXPECT_EQ(finishedRecord(*client, waiting).child("status").toInt(), transcriber::kFileStatusTranscribed);
    EXPECT_TRUE(service->value("users/" + uid + "/files/" + waiting).toBool());
    const DatabaseValue users = service->value("users");
    for (const auto& user : users.children())
        EXPECT_TRUE(user.value.child("files").child(unowned).isNull()) << user.key;
}

// The program as it runs, its upload places following its descriptors, under a 1,024-descriptor
// limit: 33 free accounts from 17 addresses, each running one upload that sends a few bytes of
// the megabyte it announced, more than the 32 places the service once had at most, leave a
// newcomer's upload served at once.
TEST(UploadPlacesOfTheProgram, ManyAccountsSlowUploadsLeaveANewcomerAPlace)
{
    ensureApplication();
    QTemporaryDir data;
    QProcess program;
    const quint16 port = startProgram(program, QV_HUB_PROGRAM, data.path(), 1024, 1024);
    ASSERT_NE(port, 0);
    // One address makes 20 accounts an hour.
    auto signUp = [&](int n) {
        const QByteArray body = R"({"email":"slow)" + QByteArray::number(n) + R"(@example.com","password":"long enough"})";
        const HttpAnswer answer = exchange(port, "POST", "/auth/sign-up", Exchange{body, {}, {}, n < 17 ? "127.0.0.1" : "127.0.0.2"});
        return QJsonDocument::fromJson(answer.body).object().value("token").toString().toStdString();
    };
    auto uuid = [](int n) { return "B7" + std::string(28, '0') + std::to_string(10 + n); };
    constexpr int kAccounts = 33;
    std::vector<QString> addresses;
    for (int n = 0; n <= kAccounts; ++n) {
        const std::string token = signUp(n);
        ASSERT_FALSE(token.empty()) << n;
        addresses.push_back(addressFor(port, token, uuid(n)));
    }
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int n = 0; n < kAccounts; ++n) {
        const std::string source = "127.0.2." + std::to_string(n / 2 + 1);
        held.push_back(openPut(port, addresses[std::size_t(n)], 1'000'000, source.c_str(), "half"));
    }
    EXPECT_EQ(exchange(port, "GET", "/make-upload-request?file_name=x").status, 401);  // all taken up
    for (auto& socket : held)
        EXPECT_FALSE(socket->waitForReadyRead(0)) << socket->readAll().toStdString();
    const HttpAnswer put = exchange(port, "PUT", targetOf(addresses.back()), Exchange{QByteArray(5000, 'n'), {}, {}, "127.0.3.1"});
    EXPECT_EQ(put.status, 200) << put.body.toStdString();
    program.kill();
    program.waitForFinished(int(kDeadline * 1000));
}

// The program killed while an upload is half-written leaves the half in its objects folder; once
// it is started again on its data the half is gone, and what was stored whole is kept.
TEST(ObjectsOfTheProgram, WhatAnUploadCutOffByAKilledServiceLeftIsGoneOnceTheServiceIsBack)
{
    ensureApplication();
    QTemporaryDir data;
    const fs::path objects = fs::path(data.path().toStdString()) / "objects";
    QProcess program;
    quint16 port = startProgram(program, QV_HUB_PROGRAM, data.path(), 1024, 1024);
    ASSERT_NE(port, 0);
    const HttpAnswer signedUp = exchange(port, "POST", "/auth/sign-up", R"({"email":"cut@example.com","password":"long enough"})");
    const std::string token = QJsonDocument::fromJson(signedUp.body).object().value("token").toString().toStdString();
    ASSERT_FALSE(token.empty()) << signedUp.body.toStdString();
    const std::string whole = "E0000000000000000000000000000001";
    const std::string cut = "E0000000000000000000000000000002";
    EXPECT_EQ(exchange(port, "PUT", targetOf(addressFor(port, token, whole)), QByteArray(5000, 'w')).status, 200);
    auto socket = openPut(port, addressFor(port, token, cut), 100'000, "127.0.0.1", QByteArray(40'000, 'c'));
    const auto names = [&] {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(objects, error))
            found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    };
    ASSERT_TRUE(qv::test::waitFor([&] { return names().size() == 2; })) << names().size();
    program.kill();
    program.waitForFinished(int(kDeadline * 1000));
    ASSERT_EQ(names().size(), 2u);
    EXPECT_TRUE(names().back().starts_with(cut + ".m4a.tmp-")) << names().back();

    port = startProgram(program, QV_HUB_PROGRAM, data.path(), 1024, 1024);
    ASSERT_NE(port, 0);
    EXPECT_EQ(names(), std::vector<std::string>{whole + ".m4a"});
    program.kill();
    program.waitForFinished(int(kDeadline * 1000));
}

TEST(MemoryJobQueue, QueuesAJobOnceUntilItIsFinished)
{
    MemoryJobQueue queue;
    queue.push("a");
    queue.push("b");
    queue.push("a");
    std::stop_source stop;
    EXPECT_EQ(queue.take(stop.get_token()), "a");
    queue.push("a");  // being worked on: not queued again
    EXPECT_EQ(queue.take(stop.get_token()), "b");
    queue.finish("a");
    queue.push("a");
    EXPECT_EQ(queue.take(stop.get_token()), "a");

    std::optional<std::string> taken = "unset";
    std::thread waiter([&] { taken = queue.take(stop.get_token()); });
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(taken, std::nullopt);
}

}  // namespace
}  // namespace qv::hub::testing
