#include "SpokenMedia.h"

#include "services/objectstore/ObjectStore.h"
#include "services/objectstore/UploadRequest.h"
#include "services/transcriber/Transcriber.h"

#include "platform/foundation/Md5.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/media/Asset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

namespace qv::transcriber {
namespace {

namespace fs = std::filesystem;
using test::plainWords;
using test::spokenText;
using test::spokenUpload;
using test::testedText;
using test::kMaxWordErrorRate;

// Measured 0.207 (19 of 92 words) with the recognizer's settings, as with the decoder's own;
// narrower search settings measured 0.217 and more. The decoding is deterministic.
constexpr double kMaxNaturalWordErrorRate = 0.21;

// Each test writes its files in a folder of its own, removed when it ends.
class Transcriber : public ::testing::Test {
protected:
    const fs::path folder = fs::temp_directory_path()
        / ("qv-transcriber-" + std::to_string(getpid()) + "-"
           + ::testing::UnitTest::GetInstance()->current_test_info()->name());

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    std::string uploadThroughTheStore(const std::string& media);
    std::string writeScratch(const std::string& name, const std::string& bytes) const
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string indexFirst(const std::string& path) const;
};

// The upload as the client sends it: an address from make-upload-request, then the PUT, checked
// by its Etag. Gives the path of the object the worker then reads.
std::string Transcriber::uploadThroughTheStore(const std::string& media)
{
    using namespace objectstore;
    const std::string base = "http://127.0.0.1:9/objects";
    const std::string name = "89ABCDEF0123456789ABCDEF01234567.m4a";
    const UploadSigner signer(UploadSigner::randomSecret());
    const std::int64_t now = 1'800'000'000;
    const HttpResponse answer = makeUploadRequest({"GET", "/make-upload-request", {{"file_name", name}}, {}, {}},
                                                  signer, {base, UploadSigner::kDefaultValiditySeconds, {}}, now);
    const std::string address = nlohmann::json::parse(answer.body).at("signed_request");
    HttpRequest put{"PUT", "/" + name, parseQuery(address), {{"Content-Type", "audio/mp4"}}, readFile(media).value()};

    ObjectStore store(folder / "objects", signer, [&] { return now; });
    const HttpResponse stored = store.handlePut(put);
    EXPECT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.header("Etag").value_or("").substr(1, 32),
              md5Hex(QByteArray::fromStdString(put.body)).toStdString());
    return store.objectPath(name).string();
}

TEST_F(Transcriber, TranscribesUploadedSpeechIntoTimedWordsCloseToTheText)
{
    const std::string object = uploadThroughTheStore(spokenUpload(testedText()));
    TranscriptionOptions options;
    options.maxThreads = 3;
    options.split.maxPieceSeconds = 10;  // several pieces, recognised in parallel
    const TranscriptionResult result = transcribeFile(object, options);
    ASSERT_TRUE(result.ok()) << result.error->reason;
    // The same words whichever thread took which piece, and in what order.
    options.maxThreads = 1;
    const TranscriptionResult oneThread = transcribeFile(object, options);
    ASSERT_TRUE(oneThread.ok()) << oneThread.error->reason;
    EXPECT_EQ(oneThread.words, result.words);

    const auto media = qv::Asset::inspect(object);
    ASSERT_TRUE(media);
    EXPECT_NEAR(static_cast<double>(result.durationMs), media->duration().seconds() * 1000, 1);
    ASSERT_FALSE(result.words.empty());
    std::int64_t previousStart = 0;
    std::string heard;
    for (const TranscribedWord& word : result.words) {
        EXPECT_FALSE(word.text.empty());
        EXPECT_LE(previousStart, word.startMs) << word.text;
        EXPECT_LT(word.startMs, word.endMs) << word.text;
        EXPECT_LE(word.endMs, result.durationMs) << word.text;
        previousStart = word.startMs;
        heard += word.text + " ";
    }
    // The speech fills the file: the first word near its start, the last near its end.
    EXPECT_LT(result.words.front().startMs, 1500);
    EXPECT_GT(result.words.back().endMs, result.durationMs - 2500);
    const double wer = test::wordErrorRate(plainWords(testedText()), plainWords(heard));
    std::cout << "word error rate " << wer << ": " << heard << "\n";
    EXPECT_LT(wer, kMaxWordErrorRate) << heard;
}

// Recordings of people reading (Debian's pocketsphinx-testdata: 10 utterances, 92 words), sent
// as the client sends uploads. Search settings that lose words here show nothing on synthetic
// speech.
TEST_F(Transcriber, NaturalSpeechKeepsItsWords)
{
    const fs::path data = "/usr/share/pocketsphinx/test/data";
    ASSERT_TRUE(fs::exists(data / "librivox/transcription")) << "install pocketsphinx-testdata (scripts/setup)";
    struct Utterance {
        std::string path;
        std::string text;
    };
    std::vector<Utterance> utterances;
    for (const auto& [list, folder] : {std::pair{"librivox/transcription", "librivox/"}, {"cards/cards.transcription", "cards/"}}) {
        std::ifstream lines(data / list);
        for (std::string line; std::getline(lines, line);) {
            // "<s> words </s> (file id)"
            const auto open = line.rfind('('), close = line.rfind(')');
            std::string text = line.substr(0, open);
            for (const char* marker : {"<s>", "</s>"})
                text.erase(text.find(marker), std::string_view(marker).size());
            utterances.push_back({(data / folder / (line.substr(open + 1, close - open - 1) + ".wav")).string(), text});
        }
    }
    ASSERT_EQ(utterances.size(), 10u);
    for (auto& utterance : utterances)
        utterance.path = test::recordedUpload(utterance.path);
    // One utterance a thread: each is short, and the recognizer is slow under the sanitizers.
    std::vector<std::string> heard(utterances.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < utterances.size(); ++i)
        threads.emplace_back([&, i] {
            TranscriptionOptions options;
            options.maxThreads = 1;
            for (const TranscribedWord& word : transcribeFile(utterances[i].path, options).words)
                heard[i] += word.text + " ";
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> said, recognised;
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        for (auto& word : plainWords(utterances[i].text))
            said.push_back(word);
        for (auto& word : plainWords(heard[i]))
            recognised.push_back(word);
    }
    ASSERT_EQ(said.size(), 92u);
    const double wer = test::wordErrorRate(said, recognised);
    std::cout << "word error rate on natural speech " << wer << "\n";
    EXPECT_LE(wer, kMaxNaturalWordErrorRate);
}

// The upload with its index moved to the front, so that a cut leaves a file that opens and
// states its full duration but whose audio breaks off.
std::string Transcriber::indexFirst(const std::string& path) const
{
    const std::string target = (folder / "index-first.m4a").string();
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + path + "' -c copy -movflags +faststart '" + target + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return target;
}

// Names the dictionary does not hold can only be heard once they are custom words, and custom
// words are not heard where they are not said.
TEST_F(Transcriber, CustomWordsCanBeHeardWhereTheyAreSaid)
{
    auto heard = [](const std::string& upload, std::vector<std::string> customWords) {
        TranscriptionOptions options;
        options.customWords = std::move(customWords);
        std::string names;
        for (const TranscribedWord& word : transcribeFile(upload, options).words)
            if (word.text == "Lumenbridge" || word.text == "Tavisham")
                names += word.text + " ";
        return names;
    };
    const std::string named = spokenUpload("Later Lumenbridge came along. Later Tavisham came along.");
    EXPECT_EQ(heard(named, {}), "");
    EXPECT_EQ(heard(named, {"Lumenbridge", "Ann Tavisham,"}), "Lumenbridge Tavisham ");
    EXPECT_EQ(heard(spokenUpload("The boats were late, and the harbour was quiet all morning. Nobody came to the "
                                 "quay until the evening."),
                    {"Lumenbridge", "Ann Tavisham,"}),
              "");
}

TEST_F(Transcriber, BadUploadsFailWithAClearReasonAndNoWords)
{
    const std::string speech = readFile(spokenUpload(spokenText())).value();
    const std::string indexed = readFile(indexFirst(spokenUpload(spokenText()))).value();
    struct Case {
        const char* what;
        std::string path;
        TranscriptionErrorCode code;
    };
    const Case cases[] = {
        {"empty", writeScratch("empty.m4a", ""), TranscriptionErrorCode::Empty},
        {"missing", (folder / "missing.m4a").string(), TranscriptionErrorCode::NotAudio},
        {"text", writeScratch("text.m4a", std::string(4000, 'x')), TranscriptionErrorCode::NotAudio},
        {"first half", writeScratch("half.m4a", speech.substr(0, speech.size() / 2)), TranscriptionErrorCode::CutShort},
        {"first 100 bytes", writeScratch("start.m4a", speech.substr(0, 100)), TranscriptionErrorCode::CutShort},
        {"index first, audio cut in half", writeScratch("indexed-half.m4a", indexed.substr(0, indexed.size() / 2)),
         TranscriptionErrorCode::CutShort},
    };
    for (const Case& c : cases) {
        const TranscriptionResult result = transcribeFile(c.path);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error->code, c.code) << c.what << ": " << result.error->reason;
        EXPECT_FALSE(result.error->reason.empty()) << c.what;
        EXPECT_TRUE(result.words.empty()) << c.what;
    }
}

TEST_F(Transcriber, SilenceGivesAnEmptyTranscriptNotAFailure)
{
    const TranscriptionResult result = transcribeFile(test::silentUpload(3));
    ASSERT_TRUE(result.ok()) << result.error->reason;
    EXPECT_TRUE(result.words.empty());
    EXPECT_NEAR(static_cast<double>(result.durationMs), 3000, 50);
}

TEST_F(Transcriber, GivesUpOnceTheTimeLimitHasPassedWhileReadingOrRecognising)
{
    // A clock that moves 3 s each time it is read, either from the start or only once the
    // recognizer threads read it (the file is read on the calling thread; the recognizer reads
    // it before each piece), so that the limit passes in the one stage or the other.
    for (const bool onlyWhileRecognising : {false, true}) {
        const auto caller = std::this_thread::get_id();
        std::atomic<int> seconds{0};
        TranscriptionOptions options;
        options.maxThreads = 1;
        options.clock = [&] {
            const bool moves = !onlyWhileRecognising || std::this_thread::get_id() != caller;
            return std::chrono::steady_clock::time_point(std::chrono::seconds(moves ? seconds.fetch_add(3) : seconds.load()));
        };
        options.timeLimit = std::chrono::seconds(5);
        options.split.maxPieceSeconds = 5;
        const TranscriptionResult result = transcribeFile(spokenUpload(spokenText()), options);
        ASSERT_FALSE(result.ok()) << onlyWhileRecognising;
        EXPECT_EQ(result.error->code, TranscriptionErrorCode::TimedOut) << result.error->reason;
        EXPECT_FALSE(result.error->reason.empty());
        EXPECT_TRUE(result.words.empty());
    }
}

TEST_F(Transcriber, AStopRequestCancelsBeforeOrDuringRecognition)
{
    for (const bool duringRecognition : {false, true}) {
        const auto caller = std::this_thread::get_id();
        std::stop_source stop;
        if (!duringRecognition)
            stop.request_stop();
        TranscriptionOptions options;
        options.maxThreads = 1;
        options.split.maxPieceSeconds = 5;
        options.stop = stop.get_token();
        // The recognizer threads read the clock as they work: the first such read asks to stop.
        options.clock = [&] {
            if (std::this_thread::get_id() != caller)
                stop.request_stop();
            return std::chrono::steady_clock::time_point();
        };
        const TranscriptionResult result = transcribeFile(spokenUpload(spokenText()), options);
        ASSERT_FALSE(result.ok()) << duringRecognition;
        EXPECT_EQ(result.error->code, TranscriptionErrorCode::Cancelled) << result.error->reason;
        EXPECT_TRUE(result.words.empty());
    }
}

TEST_F(Transcriber, AMissingModelMakesTheWorkerUnavailable)
{
    SpeechModel missing;
    missing.languageModel = (folder / "no-such.lm.bin").string();
    const auto reason = transcriberUnavailableReason(missing);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("no-such.lm.bin"), std::string::npos) << *reason;
    EXPECT_FALSE(transcriberUnavailableReason());

    TranscriptionOptions options;
    options.model = missing;
    const TranscriptionResult result = transcribeFile(test::silentUpload(3), options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->code, TranscriptionErrorCode::ModelUnavailable);
}

// The start-up check loads the model a part at a time: a damaged file in either part still
// makes the worker unavailable, and the reason names the model that failed.
TEST_F(Transcriber, ADamagedModelFileMakesTheWorkerUnavailable)
{
    const fs::path damaged = folder / "damaged";
    {
        std::ofstream out(damaged);
        out << "not a model, not a dictionary\n\x01\x02\x03";
    }
    SpeechModel damagedLanguageModel;
    damagedLanguageModel.languageModel = damaged.string();
    SpeechModel damagedAcousticModel;
    damagedAcousticModel.acousticModel = folder.string();
    for (const auto& [model, named] : {std::pair{damagedLanguageModel, damaged.string()}, {damagedAcousticModel, folder.string()}}) {
        const auto reason = transcriberUnavailableReason(model);
        ASSERT_TRUE(reason) << named;
        EXPECT_NE(reason->find(named), std::string::npos) << *reason;
    }
}

TEST(TranscriptionTimeLimit, GrowsWithTheStatedDurationUpToADay)
{
    using std::chrono::hours, std::chrono::minutes;
    const std::pair<std::int64_t, std::chrono::milliseconds> cases[] = {
        {0, minutes(10)},
        {-5, minutes(10)},
        {3'600'000, minutes(70)},
        {std::numeric_limits<std::int64_t>::max(), minutes(10) + hours(24)},
    };
    for (const auto& [durationMs, limit] : cases)
        EXPECT_EQ(defaultTimeLimit(durationMs), limit) << durationMs;
}

}  // namespace
}  // namespace qv::transcriber
