#include "SpeechRecognizer.h"

#include "Pronunciation.h"

#include <pocketsphinx.h>
#include <pocketsphinx/ps_search.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

namespace qv::transcriber {

namespace {

constexpr std::int64_t kMillisecondsPerFrame = 10;  // the model's 100 frames a second
// Adding a word gives it the unigram probability 1 / (words of the model) times this weight.
// At weight 1 a custom word is far less likely than any word the model knows and is never
// heard; from about 300 a name said twice in a short recording was heard; at 1000 it is, and no
// custom word showed up in recordings that do not say it.
constexpr float kCustomWordWeight = 1000;
// The search the decoder makes from the language model it is given.
constexpr char kDefaultSearch[] = "_default";

// Whether the dictionary holds `word`; the answer's phones are the caller's to free.
bool knows(ps_decoder_t* decoder, const std::string& word)
{
    char* phones = ps_lookup_word(decoder, word.c_str());
    const bool known = phones != nullptr;
    ckd_free(phones);
    return known;
}

// The decoder library writes its progress to stderr unless told once, for the whole process,
// to keep quiet.
void silenceDecoderLog()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

struct SpeechRecognizer::Impl {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    ~Impl()
    {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

namespace {

// False with `error` set when a file of `model` is missing.
bool filesPresent(const SpeechModel& model, std::string& error)
{
    for (const std::string* path : {&model.acousticModel, &model.languageModel, &model.dictionary}) {
        if (!std::filesystem::exists(*path)) {
            error = "The speech model file " + *path + " is missing.";
            return false;
        }
    }
    return true;
}

std::string unloadable(const SpeechModel& model) { return "The speech model in " + model.acousticModel + " could not be loaded."; }

}  // namespace

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::create(const SpeechModel& model, std::string& error)
{
    silenceDecoderLog();
    if (!filesPresent(model, error))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    // At most 10,000 active models a frame (the decoder's default is 30,000): as accurate as the
    // defaults on recordings of people reading, and faster. A cap of 3,000 models, with at most
    // 10 words ending a frame, lost words on those recordings that synthetic speech did not show.
    impl->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm",
                               model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-maxhmmpf", "10000",
                               nullptr);
    if (impl->config)
        impl->decoder = ps_init(impl->config);
    if (!impl->decoder) {
        error = unloadable(model);
        return nullptr;
    }
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(std::move(impl)));
}

bool SpeechRecognizer::check(const SpeechModel& model, std::string& error)
{
    silenceDecoderLog();
    if (!filesPresent(model, error))
        return false;
    {
        // Without a language model the decoder loads the acoustic model and the dictionary only.
        Impl parts;
        parts.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-dict",
                                   model.dictionary.c_str(), nullptr);
        if (parts.config)
            parts.decoder = ps_init(parts.config);
        if (!parts.decoder) {
            error = unloadable(model);
            return false;
        }
    }
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
    logmath_t* logmath = config ? logmath_init(cmd_ln_float_r(config, "-logbase"), 0, FALSE) : nullptr;
    ngram_model_t* languageModel = logmath ? ngram_model_read(config, model.languageModel.c_str(), NGRAM_AUTO, logmath) : nullptr;
    const bool loads = languageModel != nullptr;
    if (languageModel)
        ngram_model_free(languageModel);
    if (logmath)
        logmath_free(logmath);
    if (config)
        cmd_ln_free_r(config);
    if (!loads)
        error = "The language model " + model.languageModel + " could not be loaded.";
    return loads;
}

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SpeechRecognizer::~SpeechRecognizer() = default;

std::vector<SpeechRecognizer::CustomWord> SpeechRecognizer::newWords(const std::vector<std::string>& customWords) const
{
    std::vector<CustomWord> found;
    std::set<std::string> seen;
    for (const std::string& entry : customWords) {
        std::istringstream words(entry);
        for (std::string word; words >> word;) {
            while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back())))
                word.pop_back();
            while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front())))
                word.erase(0, 1);
            std::string lower = word;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word.empty() || !seen.insert(word).second || knows(impl_->decoder, word) || knows(impl_->decoder, lower))
                continue;
            if (std::optional<std::string> phones = pronunciationOf(word))
                found.push_back({word, std::move(*phones)});
        }
    }
    return found;
}

std::vector<std::string> SpeechRecognizer::addWords(const std::vector<CustomWord>& words)
{
    std::vector<std::string> added;
    ngram_model_t* lm = ps_get_lm(impl_->decoder, kDefaultSearch);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const CustomWord& word = words[i];
        // Weighted first: adding the word to the decoder then keeps the model's entry.
        if (lm)
            ngram_model_add_word(lm, word.word.c_str(), kCustomWordWeight);
        // The search is rebuilt once, with the last word: a rebuild takes a fifth of a second.
        const bool last = i + 1 == words.size();
        if (ps_add_word(impl_->decoder, word.word.c_str(), word.phones.c_str(), last ? TRUE : FALSE) >= 0)
            added.push_back(word.word);
    }
    return added;
}

std::vector<std::string> SpeechRecognizer::addCustomWords(const std::vector<std::string>& customWords)
{
    return addWords(newWords(customWords));
}

namespace {

// An utterance's features as the decoder's front end makes them, with the frame of the audio
// each comes from: the front end leaves out the frames it judges silent, and the decoder counts
// only the frames it is given, so a word's frame lies early by all the silence left out before
// it unless it is mapped back.
struct Features {
    int width = 0;                          // values a frame
    std::vector<mfcc_t> values;             // `width` a frame, frame after frame
    std::vector<std::int32_t> audioFrames;  // the audio frame of each, rising
};

// Nothing when the front end refuses the samples.
std::optional<Features> featuresOf(fe_t* frontEnd, std::span<const std::int16_t> samples)
{
    fe_start_stream(frontEnd);
    if (fe_start_utt(frontEnd) < 0)
        return std::nullopt;
    Features features;
    features.width = fe_get_output_size(frontEnd);
    std::vector<mfcc_t> frame(static_cast<std::size_t>(features.width));
    mfcc_t* frameRow = frame.data();
    auto keep = [&](std::int32_t audioFrame) {
        features.values.insert(features.values.end(), frame.begin(), frame.end());
        features.audioFrames.push_back(audioFrame);
    };
    const std::int16_t* next = samples.data();
    std::size_t left = samples.size();
    while (left > 0) {
        // A frame at a time, so that each is placed: the front end names the audio frame of the
        // first it hands out after leaving some out (0 otherwise), and the frames it hands out
        // after that follow one another. At the stream's start it counts back a full run of the
        // quiet frames it keeps before speech even where the audio holds fewer, and so may name
        // a frame before the first: the audio's first is meant.
        std::int32_t count = 1, audioFrame = 0;
        const std::size_t before = left;
        if (fe_process_frames(frontEnd, &next, &left, &frameRow, &count, &audioFrame) < 0)
            return std::nullopt;
        if (count == 1)
            keep(audioFrame != 0 || features.audioFrames.empty() ? std::max(audioFrame, 0) : features.audioFrames.back() + 1);
        else if (left == before)
            break;
    }
    // The samples left over, too few for a frame of their own, make the last frame.
    std::int32_t last = 0;
    if (fe_end_utt(frontEnd, frameRow, &last) < 0)
        return std::nullopt;
    if (last == 1)
        keep(features.audioFrames.empty() ? 0 : features.audioFrames.back() + 1);
    return features;
}

}  // namespace

std::optional<std::vector<TranscribedWord>> SpeechRecognizer::recognize(std::span<const std::int16_t> samples,
                                                                        std::int64_t offsetMs,
                                                                        const std::function<bool()>& shouldStop)
{
    ps_decoder_t* decoder = impl_->decoder;
    if (shouldStop && shouldStop())
        return std::nullopt;
    std::optional<Features> features = featuresOf(ps_get_fe(decoder), samples);
    if (!features)
        return std::nullopt;
    const std::size_t frameCount = features->audioFrames.size();
    std::vector<mfcc_t*> frames(frameCount);
    for (std::size_t i = 0; i < frameCount; ++i)
        frames[i] = features->values.data() + i * static_cast<std::size_t>(features->width);
    // A new stream starts the decoder's frame count at 0 again. The utterance goes whole, so that
    // the cepstral mean is taken over it alone: the words of a piece then do not depend on which
    // pieces the same decoder recognised before it.
    if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0)
        return std::nullopt;
    if (ps_process_cep(decoder, frames.data(), static_cast<int>(frameCount), FALSE, TRUE) < 0) {
        ps_end_utt(decoder);
        return std::nullopt;
    }
    if (ps_end_utt(decoder) < 0)
        return std::nullopt;

    // The audio frame of a frame the decoder counted.
    auto audioFrame = [&](int frame) -> std::int64_t {
        return frameCount == 0 ? frame : features->audioFrames[static_cast<std::size_t>(std::clamp(frame, 0, static_cast<int>(frameCount) - 1))];
    };
    std::vector<TranscribedWord> words;
    for (ps_seg_t* segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
        std::string text = displayedWord(ps_seg_word(segment));
        if (text.empty())
            continue;
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        words.push_back({std::move(text), offsetMs + audioFrame(startFrame) * kMillisecondsPerFrame,
                         offsetMs + (audioFrame(endFrame) + 1) * kMillisecondsPerFrame});
    }
    return words;
}

std::string displayedWord(const std::string& recognized)
{
    if (recognized.empty() || recognized.front() == '<' || recognized.front() == '[' || recognized.starts_with("++"))
        return {};
    const auto variant = recognized.find('(');
    return variant == std::string::npos ? recognized : recognized.substr(0, variant);
}

}  // namespace qv::transcriber
