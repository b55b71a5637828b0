// Measures where scrubbing lands in a 10-minute file of every container the file dialog offers:
// for random clicks on the scrub bar (tolerant seeks with no limit either side, as the scrub bar
// asks, in a paused player), the distance from the click to the time the player lands on, the
// distance from the key picture nearest the click to the one landed on (0 when the nearest is
// taken), and the time each scrub takes. The key pictures and their times come from a plain
// decode of the whole file over the same library, on one thread.
//
//   scrub_landing_bench [--scrubs N] [--minutes M] [--folder F]
//
// Defaults: 40 scrubs in 10-minute 320x180 files at 25 pictures a second with a key picture
// every 2 s (B-frames where the codec has them, a transport stream's clock starting at 1.4 s);
// the media are made in a temporary folder, or kept in F for the next run. Targets: the landing
// within one group of pictures (2 s) of the click, the nearest key picture taken, a median scrub
// of at most 30 ms.

#include "BenchSupport.h"

#include "platform/foundation/ManualDispatcher.h"
#include "platform/media/Player.h"
#include "platform/media/SilentAudioOutput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::bench;

namespace {

struct Container {
    const char* name;
    const char* encoding;  // the ffmpeg command's output options
};

const Container kContainers[] = {
    {"ts", "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mpegts"},
    {"m2ts", "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p"
             " -mpegts_m2ts_mode 1 -f mpegts"},
    {"mpg", "-c:v mpeg2video -g 50 -bf 2 -q:v 4 -f mpeg"},
    {"mov", "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mov"},
    {"mp4", "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mp4"},
    {"mkv", "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f matroska"},
    {"webm", "-c:v libvpx-vp9 -g 50 -keyint_min 50 -deadline realtime -cpu-used 8 -f webm"},
    {"avi", "-c:v mpeg4 -g 50 -bf 2 -q:v 4 -f avi"},
    {"mxf", "-c:v mpeg2video -g 50 -bf 2 -q:v 4 -f mxf"},
};

// When each key picture shows, in seconds on the file's time line (its start at zero), as a plain
// decode of the whole file gives them.
std::vector<double> keyPictureTimes(const fs::path& path)
{
    std::vector<double> times;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0
        || avformat_find_stream_info(format, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream& stream = *format->streams[video];
    const double start = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time / double(AV_TIME_BASE);
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream.codecpar);
    decoder->pkt_timebase = stream.time_base;
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            if (frame->key_frame && frame->best_effort_timestamp != AV_NOPTS_VALUE)
                times.push_back(frame->best_effort_timestamp * av_q2d(stream.time_base) - start);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            avcodec_send_packet(decoder, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    std::sort(times.begin(), times.end());
    return times;
}

double percentile(std::vector<double> values, double part)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(part * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    int scrubs = 40;
    int minutes = 10;
    fs::path folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--scrubs")
            scrubs = std::atoi(argv[i + 1]);
        else if (option == "--minutes")
            minutes = std::atoi(argv[i + 1]);
        else if (option == "--folder")
            folder = argv[i + 1];
    }
    const bool keep = !folder.empty();
    if (!keep)
        folder = fs::temp_directory_path() / ("qv-scrub-landing-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::printf("%-6s %10s %10s %10s %14s %12s %12s\n", "file", "median s", "p90 s", "max s", "not nearest", "key max s",
                "median ms");
    for (const Container& container : kContainers) {
        const fs::path path = folder / ("scrub-" + std::to_string(minutes) + "min." + container.name);
        if (!fs::exists(path))
            run("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=320x180:r=25:d=" + std::to_string(minutes * 60)
                + "' " + container.encoding + " '" + path.string() + "'");
        const std::vector<double> keys = keyPictureTimes(path);
        qv::ManualDispatcher main;
        qv::Player player(main, std::make_unique<qv::SilentAudioOutput>(main));
        openInPlayer(main, player, path);
        const double duration = player.currentItem()->duration().seconds();
        std::mt19937 random(20261212);
        std::vector<double> landing, beyondNearest, milliseconds;
        for (int k = 0; k < scrubs; ++k) {
            const double target = std::uniform_real_distribution<double>(0.0, duration)(random);
            std::optional<bool> finished;
            const auto start = std::chrono::steady_clock::now();
            player.seek(qv::MediaTime(std::llround(target * 1000), 1000), [&](bool done) { finished = done; });
            if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
                std::fprintf(stderr, "a scrub in %s did not finish\n", path.c_str());
                return 1;
            }
            milliseconds.push_back(secondsSince(start) * 1000);
            const double landed = player.currentTime().seconds();
            double nearest = keys.empty() ? landed : keys.front();
            for (double key : keys)
                if (std::fabs(key - target) < std::fabs(nearest - target))
                    nearest = key;
            landing.push_back(std::fabs(landed - target));
            beyondNearest.push_back(std::fabs(landed - target) - std::fabs(nearest - target));
        }
        const auto notNearest = std::count_if(beyondNearest.begin(), beyondNearest.end(), [](double d) { return d > 0.05; });
        std::printf("%-6s %10.3f %10.3f %10.3f %8ld of %-3d %12.3f %12.1f\n", container.name, percentile(landing, 0.5),
                    percentile(landing, 0.9), percentile(landing, 1.0), static_cast<long>(notNearest), scrubs,
                    percentile(beyondNearest, 1.0), percentile(milliseconds, 0.5));
        std::fflush(stdout);
    }
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
