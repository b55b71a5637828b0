#include "KeyPictureSeek.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qv::ffmpeg {

namespace {

// How far before the target the first look for a key picture starts, in seconds; doubled each
// time none shows at or before the target in the stretch read.
constexpr double kFirstBackoffSeconds = 1.0;

bool hasNoIndex(const AVFormatContext& context)
{
    const std::string_view name = context.iformat ? context.iformat->name : "";
    return name == "mpegts" || name == "mpegtsraw";
}

// Where the stream's packets start, in its timestamps: a look that would start before it reads
// the stream from its first byte instead.
int64_t firstTimestamp(const AVFormatContext& context, const AVStream& stream)
{
    if (stream.start_time != AV_NOPTS_VALUE)
        return stream.start_time;
    if (context.start_time != AV_NOPTS_VALUE)
        return av_rescale_q(context.start_time, AV_TIME_BASE_Q, stream.time_base);
    return 0;
}

}  // namespace

SeekPoint seekToKeyPicture(AVFormatContext& context, int streamIndex, int64_t target, int flags)
{
    if (!hasNoIndex(context)) {
        av_seek_frame(&context, streamIndex, target, flags);
        return {target, flags};
    }
    // Backward, the key picture wanted is the latest that shows by the target; otherwise the
    // target is where an index entry says a key picture is decoded, and that one is wanted.
    const bool byShowing = flags & AVSEEK_FLAG_BACKWARD;
    const AVStream& stream = *context.streams[streamIndex];
    const int64_t first = firstTimestamp(context, stream);
    const SeekPoint fromTheStart{0, AVSEEK_FLAG_BYTE};
    PacketPtr packet = makePacket();
    const int64_t firstBackoff = av_rescale_q(std::llround(kFirstBackoffSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                              stream.time_base);
    // Doubled up to the whole stretch back to the stream's start (a time far past the end
    // included), where the stream is read from its first byte instead.
    const int64_t stretch = target > first ? target - first : 0;
    for (int64_t backoff = std::max<int64_t>(firstBackoff, 1); backoff < stretch;
         backoff = backoff > stretch / 2 ? stretch : backoff * 2) {
        if (av_seek_frame(&context, streamIndex, target - backoff, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        // Packets come in decoding order, and a picture shows no earlier than it is decoded: past
        // one decoded after the target, no key picture shows at or before it.
        int64_t found = -1;
        while (av_read_frame(&context, packet.get()) >= 0) {
            const bool ours = packet->stream_index == streamIndex;
            const int64_t shows = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const int64_t position = packet->pos;
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            av_packet_unref(packet.get());
            if (!ours)
                continue;
            if (decoded != AV_NOPTS_VALUE && decoded > target)
                break;
            const int64_t keyTime = byShowing ? shows : decoded;
            if (key && keyTime != AV_NOPTS_VALUE && keyTime <= target && position >= 0)
                found = position;
        }
        if (found >= 0) {
            SeekPoint point{found, AVSEEK_FLAG_BYTE};
            seekTo(context, streamIndex, point);
            return point;
        }
    }
    seekTo(context, streamIndex, fromTheStart);
    return fromTheStart;
}

void seekTo(AVFormatContext& context, int streamIndex, const SeekPoint& point)
{
    av_seek_frame(&context, streamIndex, point.position, point.flags);
}

}  // namespace qv::ffmpeg
