/*
 * Changes the tempo of interleaved 32-bit float audio through an FFmpeg filter graph that runs
 * abuffer, then atempo, then aformat, then abuffersink. make checks the arguments, builds and
 * links the four filters, and configures the graph. process copies the caller's samples into a
 * frame, stamps it with the running count of input frames, pushes it in, and drains whatever
 * output is ready. flush signals end of stream so the filter releases its buffered tail. Input and
 * output share one reusable AVFrame, which is left unreferenced between uses.
 */
#include "AudioTempo.h"

#include "FFmpegSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <string>

namespace qv {

// Named rather than anonymous: AudioTempo::Impl, declared in the header and so one class
// wherever it is named, holds it.
namespace detail_audio_tempo {

// avfilter_graph_free also frees every filter context created in the graph, so source and sink die
// with it.
struct GraphDeleter { void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); } };

}  // namespace detail_audio_tempo

namespace {

// Wraps a negative FFmpeg code as DecodeFailed, with the library's text for that code as the
// reason.
MediaError tempoError(int code)
{
    return makeMediaError(MediaErrorCode::DecodeFailed, "The audio cannot be played at this rate.",
                          ffmpeg::errorText(code));
}

}  // namespace

struct AudioTempo::Impl {
    std::unique_ptr<AVFilterGraph, detail_audio_tempo::GraphDeleter> graph;
    AVFilterContext* source = nullptr;  // owned by the graph
    AVFilterContext* sink = nullptr;
    int sampleRate = 0;
    int channels = 0;
    // Input frames pushed so far; used as the next pts, which counts sample frames because the
    // source time base is 1/sampleRate.
    std::int64_t framesIn = 0;
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
};

AudioTempo::AudioTempo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioTempo::~AudioTempo() = default;

MediaResult<std::unique_ptr<AudioTempo>> AudioTempo::make(double rate, int sampleRate, int channels)
{
    // Written as a negation so that a NaN rate, for which both comparisons are false, is also
    // rejected.
    if (!(rate >= 0.5 && rate <= 100) || sampleRate <= 0 || channels <= 0)
        return makeMediaError(MediaErrorCode::InvalidArgument, "The audio cannot be played at this rate.");
    auto impl = std::make_unique<Impl>();
    impl->sampleRate = sampleRate;
    impl->channels = channels;
    impl->graph.reset(avfilter_graph_alloc());
    AVChannelLayout layout{};
    // Takes the default layout for the channel count and names it, so the source and aformat
    // filters are given the same layout string.
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    // For 48000 Hz this gives time_base=1/48000, so one pts tick is one sample frame.
    std::string sourceArgs = "time_base=1/" + std::to_string(sampleRate) + ":sample_rate=" + std::to_string(sampleRate)
                           + ":sample_fmt=flt:channel_layout=" + layoutName;
    // std::to_string prints six decimals, so a rate of 1.5 becomes tempo=1.500000.
    std::string tempoArgs = "tempo=" + std::to_string(rate);
    AVFilterContext* tempo = nullptr;
    AVFilterContext* format = nullptr;
    // Pins the output to packed float at the input rate and layout, so drain can read data[0] as
    // interleaved floats.
    std::string formatArgs = "sample_fmts=flt:sample_rates=" + std::to_string(sampleRate) + ":channel_layouts=" + layoutName;
    // Each step runs only if every earlier one succeeded, and the first failure is the one
    // reported. On failure impl is destroyed, and the graph is freed with it.
    int result = avfilter_graph_create_filter(&impl->source, avfilter_get_by_name("abuffer"), "in",
                                              sourceArgs.c_str(), nullptr, impl->graph.get());
    if (result >= 0)
        result = avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs.c_str(),
                                              nullptr, impl->graph.get());
    if (result >= 0)
        result = avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format",
                                              formatArgs.c_str(), nullptr, impl->graph.get());
    if (result >= 0)
        result = avfilter_graph_create_filter(&impl->sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                              nullptr, impl->graph.get());
    if (result >= 0)
        result = avfilter_link(impl->source, 0, tempo, 0);
    if (result >= 0)
        result = avfilter_link(tempo, 0, format, 0);
    if (result >= 0)
        result = avfilter_link(format, 0, impl->sink, 0);
    if (result >= 0)
        result = avfilter_graph_config(impl->graph.get(), nullptr);
    if (result < 0)
        return tempoError(result);
    return std::unique_ptr<AudioTempo>(new AudioTempo(std::move(impl)));
}

// Pulls frames until the sink reports EAGAIN (more input needed) or EOF, so out may gain nothing.
std::optional<MediaError> AudioTempo::drain(std::vector<float>& out)
{
    Impl& d = *impl_;
    for (;;) {
        int result = av_buffersink_get_frame(d.sink, d.frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return std::nullopt;
        if (result < 0)
            return tempoError(result);
        const auto* samples = reinterpret_cast<const float*>(d.frame->data[0]);
        // For example, 1024 samples in stereo append 2048 floats.
        out.insert(out.end(), samples, samples + static_cast<std::ptrdiff_t>(d.frame->nb_samples) * d.channels);
        av_frame_unref(d.frame.get());
    }
}

std::optional<MediaError> AudioTempo::process(const float* in, int frames, std::vector<float>& out)
{
    Impl& d = *impl_;
    // A call with zero or negative frames pushes nothing and drains nothing.
    if (frames <= 0)
        return std::nullopt;
    AVFrame* frame = d.frame.get();
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = d.sampleRate;
    // Set on every call, because the unref below clears the frame's fields.
    av_channel_layout_default(&frame->ch_layout, d.channels);
    frame->nb_samples = frames;
    frame->pts = d.framesIn;
    int result = av_frame_get_buffer(frame, 0);
    if (result < 0)
        return tempoError(result);
    // in must hold frames × channels interleaved floats.
    std::memcpy(frame->data[0], in, static_cast<std::size_t>(frames) * d.channels * sizeof(float));
    d.framesIn += frames;
    result = av_buffersrc_add_frame(d.source, frame);
    // Leaves the frame blank whether or not the push succeeded, ready for drain to reuse it.
    av_frame_unref(frame);
    if (result < 0)
        return tempoError(result);
    return drain(out);
}

std::optional<MediaError> AudioTempo::flush(std::vector<float>& out)
{
    // A null frame marks end of stream. An EOF result from a repeated flush is not treated as an
    // error.
    int result = av_buffersrc_add_frame(impl_->source, nullptr);
    if (result < 0 && result != AVERROR_EOF)
        return tempoError(result);
    return drain(out);
}

}  // namespace qv
