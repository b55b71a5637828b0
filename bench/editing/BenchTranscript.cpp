/*
 * Builds the editing benchmarks' transcript: a seeded generator fills the AppDelegate with
 * speakers, speaker ranges and words, and writes the same values under transcripts/BENCH with one
 * database write. BenchTranscript's constructor first points the delegate at the quiet services
 * and an undo manager on the main queue, then builds the data and registers a transcript observer.
 * It drains the queue before it creates the EditingController, which therefore starts over a
 * filled delegate. threadCpuMilliseconds and median serve the header's timing helpers.
 */
#include "BenchTranscript.h"

#include "platform/foundation/UndoManager.h"

#include <algorithm>
#include <random>

#include <time.h>

namespace bench {

namespace {

// Builds the transcript in memory and writes it to the database as a loaded file would be.
void buildTranscript(AppDelegate& ad, qv::DatabaseBackend& backend)
{
    // The fixed seed makes every run give ranges the same speakers and draw the same words, so
    // figures from separate runs compare.
    std::mt19937 random(7);
    // The word list mixes capitals, a curly quote, brackets, a dollar amount and trailing
    // punctuation.
    const char* vocabulary[] = {"the", "interview", "\u201CWell,", "said", "camera", "rolling.", "we", "can't",
                                "(laughs)", "okay?", "$5,000", "Yes!", "and", "then", "so", "right"};
    std::vector<qv::DatabaseValue::Entry> speakerValues;
    for (int i = 0; i < kSpeakers; ++i) {
        auto speaker = std::make_shared<QVSpeaker>();
        speaker->uuid = QString("S%1").arg(i);
        speaker->name = QString("Speaker %1").arg(i + 1);
        speaker->color = "blue";
        ad.speakers.add(speaker);
        speakerValues.emplace_back(speaker->uuid.toStdString(),
                                   qv::DatabaseValue::object({{"name", speaker->name.toStdString()}, {"color", "blue"}}));
    }
    std::vector<qv::DatabaseValue::Entry> rangeValues;
    // 30,000 / 2,000 gives 15 words per range.
    constexpr int wordsPerRange = kWords / kRanges;
    for (int i = 0; i < kRanges; ++i) {
        auto range = std::make_shared<QVSpeakerRange>();
        range->uuid = QString("R%1").arg(i);
        range->speaker = ad.speakers.at(random() % kSpeakers);
        ++range->speaker->rangeCount;
        // A range starts at the time of its first word: range 3 starts at 3 × 15 × 400 = 18,000,
        // the start of word 45.
        range->start = std::int64_t{i} * wordsPerRange * 400;
        ad.speakerRanges.add(range);
        rangeValues.emplace_back(range->uuid.toStdString(),
                                 qv::DatabaseValue::object({{"speaker", range->speaker->uuid.toStdString()}, {"start", range->start}}));
    }
    std::vector<qv::DatabaseValue::Entry> wordValues;
    wordValues.reserve(kWords);
    ad.words.reserve(kWords);
    for (int i = 0; i < kWords; ++i) {
        auto word = std::make_shared<QVWord>();
        word->uuid = QString("W%1").arg(i);
        word->setName(vocabulary[random() % std::size(vocabulary)]);
        // Words are 400 ms apart and last 300 ms, leaving a 100 ms gap between neighbours.
        word->start = std::int64_t{i} * 400;
        word->end = word->start + 300;
        word->status = 1;
        // Word i falls in range i / 15: words 45 to 59 are in range 3.
        word->speakerRange = ad.speakerRanges.at(static_cast<std::size_t>(i / wordsPerRange));
        ad.words.add(word);
        wordValues.emplace_back(word->uuid.toStdString(), qv::DatabaseValue::object({{"name", word->name().toStdString()},
                                                                                     {"start", word->start},
                                                                                     {"end", word->end},
                                                                                     {"status", 1}}));
    }
    // The words, speakers and ranges reach the backend together in one write, as a loaded file
    // would.
    backend.setValue("transcripts/BENCH", qv::DatabaseValue::object({{"words", qv::DatabaseValue::map(std::move(wordValues))},
                                                                     {"speakers", qv::DatabaseValue::map(std::move(speakerValues))},
                                                                     {"speaker_ranges", qv::DatabaseValue::map(std::move(rangeValues))}}));
}

}  // namespace

BenchTranscript::BenchTranscript(std::filesystem::path folder, std::function<bool()> refuseCommit)
    : backend(qv::DatabaseBackend::Options{std::move(folder), {}, false, std::move(refuseCommit)})
{
    ad.viewServices = &view;
    ad.speakerServices = &speakers;
    ad.modelServices = &shell;
    // The undo manager runs on the same manual queue as the database client, so draining that
    // queue also closes its steps.
    ad.undoManager = std::make_shared<qv::UndoManager>(main);
    ad.wordsMetadataRef = client.reference("transcripts/BENCH/words");
    ad.speakerRangesMetadataRef = client.reference("transcripts/BENCH/speaker_ranges");
    ad.currentFile = std::make_shared<QVFile>();
    ad.currentFile->uuid = "BENCH";
    ad.currentFile->language = "en-US";
    // The duration ends 1,000 ms after the last word's slot: 30,000 × 400 + 1,000 = 12,001,000.
    ad.currentFile->duration = std::int64_t{kWords} * 400 + 1000;
    buildTranscript(ad, backend);
    // The callback ignores every snapshot; only the observation on the whole transcript is wanted
    // here.
    client.reference("transcripts/BENCH").observe(qv::DatabaseEvent::Value, [](const qv::DataSnapshot&) {});
    // Runs whatever the registration and the build queued, so the controller starts with an empty
    // queue.
    main.drain();
    editing = std::make_unique<EditingController>(ad, main, alerts, pasteboard);
    // The editing services are set only once the controller exists, since it is built from the
    // delegate.
    ad.editingServices = editing.get();
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The vector is taken by value and sorted as a copy; with an even count the upper middle is
// chosen, so 28 samples give index 14.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace bench
