/*
 * Builds test audio on demand and compares word lists. Shell commands (espeak-ng, cp, ffmpeg)
 * write a WAV, and cachedUpload encodes it through the media layer into an M4A named by a digest
 * of the command, so later calls with the same command reuse that file. spacedSpeech keeps its
 * WAV, reads it back as 16 kHz mono samples and finds where each stretch of sound begins,
 * requiring one stretch per word. plainWords, wordErrorRate and matchedWords score transcripts by
 * edit distance. Intermediate files carry the process id and are renamed into place when complete.
 */
#include "SpokenMedia.h"

#include "platform/foundation/Md5.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioReader.h"
#include "platform/media/UploadEncoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qv::transcriber::test {

namespace fs = std::filesystem;

namespace {

// The Klatt voice at 140 words a minute with short gaps between words is the one the
// recognizer follows best of those measured.
constexpr char kVoice[] = "espeak-ng -v en-us+klatt2 -s 140 -g 5";
constexpr int kRate = 16000;  // Hz, the rate onsets are measured at

// Wraps text in single quotes for sh, turning each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `makeSource` (a shell command writing a WAV file to $1), converts the result into the
// upload format and caches it under `name` and a digest of the command.
std::string cachedUpload(const std::string& name, const std::string& makeSource)
{
    const fs::path folder(QV_TEST_MEDIA_DIR);
    // The key is the first 12 hex digits of the command's MD5, so any change to voice, text or
    // source command gives a new file name.
    const std::string key = md5Hex(QByteArray::fromStdString(makeSource)).left(12).toStdString();
    const fs::path target = folder / (name + "-" + key + ".m4a");
    // A cached file is returned without checking its contents; only a finished encode is ever
    // renamed to this name.
    if (fs::exists(target))
        return target.string();
    fs::create_directories(folder);
    const std::string suffix = std::string(".").append(std::to_string(getpid()));
    const fs::path wav = folder / (name + suffix + ".wav");
    const fs::path partial = folder / (name + suffix + ".m4a");
    // Runs as sh -c script make path, so the script sees make as $0 and the WAV path as $1.
    const std::string command = "sh -c " + quoted(makeSource) + " make " + quoted(wav.string());
    if (std::system(command.c_str()) != 0 || !fs::exists(wav))
        throw std::runtime_error("could not make " + name + ": " + command);
    auto asset = Asset::inspect(wav.string());
    if (!asset)
        throw std::runtime_error(asset.error().description);
    AudioMixInputParameters input;
    // Only the first audio track is used; at(0) throws std::out_of_range when the file has none.
    input.trackID = asset->tracksWithMediaType(MediaType::Audio).at(0).trackID;
    if (auto error = UploadEncoder(asset.value(), AudioMix{{input}}, partial.string()).run())
        throw std::runtime_error(error->description + " " + error->failureReason);
    // Only the upload is kept; the WAV is removed once encoded.
    fs::remove(wav);
    // Renamed into place whole, so parallel test processes never see half a file.
    fs::rename(partial, target);
    return target.string();
}

// The samples of a recording as 16 kHz mono, read through the media layer.
std::vector<std::int16_t> samplesOf(const fs::path& wav)
{
    auto asset = Asset::inspect(wav.string());
    if (!asset)
        throw std::runtime_error(asset.error().description);
    AudioMixInputParameters input;
    input.trackID = asset->tracksWithMediaType(MediaType::Audio).at(0).trackID;
    // One channel of Int16 at kRate, so each sample index is 1/16000 s, the unit soundOnsets
    // returns.
    auto reader = AudioReader::forMix(asset.value(), AudioMix{{input}}, 1, AudioOutputSettings{PcmFormat::Int16, kRate});
    if (!reader)
        throw std::runtime_error(reader.error().description);
    std::vector<std::int16_t> samples;
    while (auto buffer = reader.value()->copyNextSampleBuffer())
        samples.insert(samples.end(), buffer->int16.begin(), buffer->int16.end());
    return samples;
}

// Where each stretch of sound in `samples` begins: 5 ms frames louder than -50 dB of full scale
// (the voice's silence is digital zero, so a soft consonant counts), and a new stretch after at
// least 100 ms without one. A stop's closure inside a word stays under half that.
std::vector<std::size_t> soundOnsets(const std::vector<std::int16_t>& samples)
{
    // 80 samples make one 5 ms frame, and 20 quiet frames make the 100 ms gap.
    constexpr std::size_t frame = kRate / 200;
    constexpr std::size_t gapFrames = 20;
    // Compared against each frame's mean square: 10^-5 of full scale squared is about 10737, an
    // RMS of about 104 out of 32768.
    const double threshold = std::pow(10.0, -50 / 10.0) * 32768.0 * 32768.0;
    std::vector<std::size_t> onsets;
    // Starting as if a full gap had passed lets the first loud frame count as an onset even at
    // sample 0.
    std::size_t quietFrames = gapFrames;
    // A trailing part shorter than one frame is never measured.
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
        double sum = 0;
        for (std::size_t i = start; i < start + frame; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        if (sum / frame <= threshold) {
            ++quietFrames;
            continue;
        }
        // A dip of fewer than 20 quiet frames keeps the stretch going: 15 quiet frames then a loud
        // one adds no onset.
        if (quietFrames >= gapFrames)
            onsets.push_back(start);
        quietFrames = 0;
    }
    return onsets;
}

// Markup that has espeak-ng pause after each word of `text`, the i-th pause pausesSeconds[i % size].
std::string spacedMarkup(const std::string& text, const std::vector<double>& pausesSeconds)
{
    std::istringstream spoken(text);
    std::string markup = "<speak>";
    std::size_t count = 0;
    for (std::string word; spoken >> word; ++count) {
        if (count > 0) {
            // The break before word count uses pause count - 1: with pauses {0.5, 1.0} and four
            // words the breaks are 500, 1000 and 500 ms.
            const double pause = pausesSeconds[(count - 1) % pausesSeconds.size()];
            markup += " <break time=\"" + std::to_string(std::lround(pause * 1000)) + "ms\"/> ";
        }
        for (char c : word)
            markup += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    return markup + "</speak>";
}

}  // namespace

SpacedSpeech spacedSpeech(const std::string& text, const std::vector<double>& pausesSeconds)
{
    const std::string markup = spacedMarkup(text, pausesSeconds);
    // The onsets are measured on the recording itself, as a player would sound it: the upload
    // made from it is what the times are tested through.
    const std::string command = std::string(kVoice) + " -m -w \"$1\" " + quoted(markup);
    const fs::path folder(QV_TEST_MEDIA_DIR);
    fs::create_directories(folder);
    // Named by a digest of the whole command, markup included, so other text or pauses give
    // another recording; unlike cachedUpload, the WAV is kept because onsets are measured on it.
    const fs::path recording = folder / ("spaced-" + md5Hex(QByteArray::fromStdString(command)).left(12).toStdString() + ".wav");
    if (!fs::exists(recording)) {
        const fs::path partial = recording.string() + "." + std::to_string(getpid());
        if (std::system(("sh -c " + quoted(command) + " make " + quoted(partial.string())).c_str()) != 0)
            throw std::runtime_error("could not make " + recording.string() + ": " + command);
        // Renamed only after the command succeeded, so a failed run leaves no file under the
        // cached name.
        fs::rename(partial, recording);
    }
    SpacedSpeech speech;
    // recordedUpload caches its upload under the recording's stem, spaced-<digest>.
    speech.upload = recordedUpload(recording.string());
    speech.words = plainWords(text);
    for (std::size_t onset : soundOnsets(samplesOf(recording)))
        speech.onsetsMs.push_back(static_cast<std::int64_t>(onset) * 1000 / kRate);
    // A word split by a silence of 100 ms or more, or two words run together, changes the count
    // and throws with the markup.
    if (speech.onsetsMs.size() != speech.words.size())
        throw std::runtime_error("spaced speech of " + std::to_string(speech.words.size()) + " words sounds in "
                                 + std::to_string(speech.onsetsMs.size()) + " stretches: " + markup);
    return speech;
}

const std::string& spokenText()
{
    static const std::string text =
        "The weather was calm on the morning we left the harbor. We loaded the boat with water, bread and fruit, "
        "and the children carried the blankets down to the dock. My father checked the engine twice before we "
        "started. The sea was quiet and the sky was clear. After an hour we could see the island in the distance.";
    return text;
}

const std::string& openingSentences()
{
    // Everything before " My father", ending at "dock."; the static makes it computed once.
    static const std::string text = spokenText().substr(0, spokenText().find(" My father"));
    return text;
}

const std::string& testedText()
{
#ifdef __SANITIZE_ADDRESS__
    // __SANITIZE_ADDRESS__ is predefined when building with -fsanitize=address.
    return openingSentences();
#else
    return spokenText();
#endif
}

std::string spokenUpload(const std::string& text)
{
    return cachedUpload("speech", std::string(kVoice) + " -w \"$1\" " + quoted(text));
}

std::string recordedUpload(const std::string& wav)
{
    // The cache key comes from the copy command, so recordings with the same stem in different
    // folders get different uploads.
    return cachedUpload(std::filesystem::path(wav).stem().string(), "cp " + quoted(wav) + " \"$1\"");
}

std::string silentUpload(double seconds)
{
    // std::to_string on a double writes six decimals, so 3 becomes 3.000000 in both the command
    // and its cache key.
    return cachedUpload("silence", "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=16000:cl=mono -t "
                                       + std::to_string(seconds) + " -c:a pcm_s16le \"$1\"");
}

std::vector<std::string> plainWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string current;
    // The appended space flushes the last word; any other character ends a word, so harbor. gives
    // harbor, don't stays whole and a hyphen splits.
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    return words;
}

double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis)
{
    // With no reference words the rate is 1 for any non-empty hypothesis, however long.
    if (reference.empty())
        return hypothesis.empty() ? 0 : 1;
    // One row of the edit-distance table: row[j] is the distance between the first i reference
    // words and the first j hypothesis words, and diagonal holds the previous row's entry at j -
    // 1.
    std::vector<std::size_t> row(hypothesis.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t above = row[j];
            // Deletion from the reference, insertion from the hypothesis, or substitution costing
            // 0 when the words match.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (reference[i - 1] != hypothesis[j - 1])});
            diagonal = above;
        }
    }
    // The rate can exceed 1: two reference words against five unrelated hypothesis words give 5 /
    // 2 = 2.5.
    return static_cast<double>(row.back()) / static_cast<double>(reference.size());
}

std::vector<std::pair<std::size_t, std::size_t>> matchedWords(const std::vector<std::string>& reference,
                                                             const std::vector<std::string>& hypothesis)
{
    const std::size_t rows = reference.size() + 1, columns = hypothesis.size() + 1;
    // The whole table is kept, unlike wordErrorRate, because the backtrack below reads it.
    std::vector<std::size_t> cost(rows * columns);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return cost[i * columns + j]; };
    for (std::size_t i = 0; i < rows; ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j < columns; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t j = 1; j < columns; ++j)
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (reference[i - 1] != hypothesis[j - 1])});
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    // Walks back from the bottom-right corner, preferring a match, then a substitution, then a
    // deletion, then an insertion, and stops once either list is used up.
    for (std::size_t i = reference.size(), j = hypothesis.size(); i > 0 && j > 0;) {
        if (reference[i - 1] == hypothesis[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            // Decrementing first turns the table position into the 0-based indices of the two
            // matched words.
            matches.emplace_back(--i, --j);
        } else if (at(i, j) == at(i - 1, j - 1) + 1) {
            --i, --j;
        } else if (at(i, j) == at(i - 1, j) + 1) {
            --i;
        } else {
            --j;
        }
    }
    // Matches were collected from the end, so reversing gives ascending indices in both lists.
    std::ranges::reverse(matches);
    return matches;
}

}  // namespace qv::transcriber::test
