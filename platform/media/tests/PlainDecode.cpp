/*
 * Builds the reference for the seek tests by decoding a file's video from its first packet with
 * the library's read, send and receive loop on one thread. Each picture gets its start as a
 * reduced fraction on the asset's time line and its pixels converted to RGB twice, once with
 * bilinear and once with bicubic scaling. It also writes copies of 192-byte-packet transport
 * streams in which the byte before key packets' sync bytes is set to the sync value.
 */
#include "PlainDecode.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <limits>
#include <memory>
#include <numeric>

namespace qv::test {

namespace {

// Converts at the frame's own size to packed RGB24 with the given scaling flag; the stride is
// exactly width * 3, so the vector holds width * height * 3 bytes with no padding. A scaler is
// made and freed on each call.
std::vector<std::uint8_t> toRgb(const AVFrame& frame, int scaling)
{
    SwsContext* scaler = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                        frame.width, frame.height, AV_PIX_FMT_RGB24, scaling, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
    std::uint8_t* planes[1] = {rgb.data()};
    int strides[1] = {frame.width * 3};
    sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    return rgb;
}

// `timestamp` of a stream less the file's start (in AV_TIME_BASE units), as an exact fraction
// in its smallest timescale.
MediaTime assetTime(std::int64_t timestamp, AVRational timeBase, std::int64_t fileStart)
{
    // Both terms are in units of 1 / (den * AV_TIME_BASE), so the difference is exact. For
    // example, 3600 in 1/90000 with a zero file start gives 3 600 000 000 / 90 000 000 000, which
    // the gcd reduces to 1/25.
    std::int64_t numerator = timestamp * timeBase.num * AV_TIME_BASE - fileStart * timeBase.den;
    std::int64_t denominator = static_cast<std::int64_t>(timeBase.den) * AV_TIME_BASE;
    // std::gcd returns a non-negative value, so a picture before the file's start keeps a positive
    // timescale; a zero numerator reduces to 0/1.
    std::int64_t divisor = std::gcd(numerator, denominator);
    // MediaTime's timescale is 32-bit, so the reduced denominator must fit in it.
    EXPECT_LE(denominator / divisor, std::numeric_limits<std::int32_t>::max());
    return MediaTime(numerator / divisor, static_cast<std::int32_t>(denominator / divisor));
}

// Where the packets of the video's key pictures start in the file, as the library reads them.
std::vector<std::int64_t> keyPacketPositions(const std::string& path)
{
    std::vector<std::int64_t> positions;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return positions;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // Positions are the byte offsets the demuxer reports for each key packet of the best video
        // stream, in read order.
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY))
            positions.push_back(packet->pos);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return positions;
}

}  // namespace

std::string withSyncByteInArrivalTimes(const std::string& name)
{
    std::vector<std::uint8_t> bytes = readFile(testMedia(name));
    const auto keys = keyPacketPositions(testMedia(name));
    EXPECT_GE(keys.size(), 3u) << "key pictures in " << name;
    // The first key packet is left alone. For each later one, the byte 4 past its position must
    // already be the sync byte, and the position's first byte is then overwritten with it.
    for (std::size_t k = 1; k < keys.size(); ++k) {
        EXPECT_EQ(bytes.at(keys[k] + 4), 0x47) << "a 192-byte packet at " << keys[k];
        bytes.at(keys[k]) = 0x47;
    }
    return writeScratchFile("sync-byte-" + name, bytes);
}

std::size_t PlainDecode::at(const MediaTime& time) const
{
    // Linear scan: with starts 0, 0.04 and 0.08, a time of 0.05 gives 1, and any time before 0.04,
    // including a negative one, gives 0. An empty decode also gives 0.
    std::size_t index = 0;
    while (index + 1 < pictures.size() && pictures[index + 1].start <= time)
        ++index;
    return index;
}

PlainDecode decodedFromTheStart(const std::string& path)
{
    PlainDecode reference;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return reference;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << "no video in " << path;
        return reference;
    }
    const AVStream& stream = *format->streams[index];
    reference.timeBase = stream.time_base;
    // A file with no stated start is measured from zero.
    const std::int64_t fileStart = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(decoder.get(), stream.codecpar);
    decoder->pkt_timebase = stream.time_base;
    decoder->thread_count = 1;
    avcodec_open2(decoder.get(), codec, nullptr);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    // Drains every picture the decoder has ready after each packet sent.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // A picture whose time the decoder cannot tell (AVI's first, at times) takes its
            // packet's decoding time.
            const std::int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                           : frame->pkt_dts != AV_NOPTS_VALUE             ? frame->pkt_dts
                                                                                          : 0;
            // The bilinear conversion fills readerRgb and the bicubic one fills generatorRgb, in
            // PlainPicture's field order.
            reference.pictures.push_back({assetTime(timestamp, stream.time_base, fileStart),
                                          frame->key_frame != 0, toRgb(*frame, SWS_BILINEAR), toRgb(*frame, SWS_BICUBIC)});
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        // Only the chosen video stream's packets reach the decoder.
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining, so the last receive collects the pictures it
    // was still holding back.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return reference;
}

}  // namespace qv::test
