#include "KeyPictureSeek.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qv::ffmpeg {

namespace {

// How far before the target the first look for a key picture starts, in seconds; doubled each
// time none shows at or before the target in the stretch read.
constexpr double kFirstBackoffSeconds = 1.0;

// A packet of the stream read: when it shows as the packet says (pts) and as judged, and when
// it is decoded; and where reading starts again to reach it: the position of the packet of the
// stream that said where it starts and when it shows before the latest one that did (its
// anchor), and how many key pictures from the anchor on come before it.
struct PacketRead {
    bool key = false;
    int64_t position = -1;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t shows = AV_NOPTS_VALUE;
    int64_t decoded = AV_NOPTS_VALUE;
    int64_t duration = 0;
    int keysBefore = 0;
    // For a key picture whose packet does not say when it shows: the end of the pictures read
    // right after it whose packets do (the B-frames that show before it), where it shows.
    int64_t runEnd = AV_NOPTS_VALUE;
};

// Extends the run of pictures that follow `key`, a key picture whose packet does not say when it
// shows, with `read`; false once `read` ends it (a packet that does not say either, or another
// key picture).
bool extendRun(PacketRead& key, const PacketRead& read)
{
    if (read.key || read.pts == AV_NOPTS_VALUE)
        return false;
    key.runEnd = std::max(key.runEnd, read.pts + std::max<int64_t>(read.duration, 1));
    return true;
}

// What is learnt from the packets read in turn after a seek: where each can be reached from,
// and how long after it is decoded a picture shows at most. A key picture whose packet does not
// say when it shows (most of MPEG-2's in a program stream, every one in an AVI) is judged to
// show as the pictures after it that show before it end, else that long after it is decoded;
// one that does not say where it starts in the file (a picture that starts inside another's
// PES packet) is reached from its anchor.
struct PacketsRead {
    // The last two packets that say where they start and when they show, and the key pictures
    // read since each.
    int64_t anchorPosition[2] = {-1, -1};
    int keysSinceAnchor[2] = {0, 0};
    int64_t showDelay = 0;

    // Reading starts at the bytes of `position`: a packet read before any anchor is reached
    // from there.
    void startAt(int64_t position) { anchorPosition[1] = position; }

    void learn(PacketRead& read)
    {
        const bool anchor = read.position >= 0 && read.pts != AV_NOPTS_VALUE;
        if (anchor) {
            anchorPosition[0] = anchorPosition[1];
            keysSinceAnchor[0] = keysSinceAnchor[1];
            anchorPosition[1] = read.position;
            keysSinceAnchor[1] = 0;
        }
        // From the anchor before the latest: the times that a seek to its bytes loses with the
        // packets it cuts (the first picture of a program stream's PES packet among them) are
        // known again by the time this one is read.
        const int from = anchorPosition[0] >= 0 ? 0 : 1;
        read.position = anchorPosition[from];
        read.keysBefore = keysSinceAnchor[from];
        if (read.key) {
            ++keysSinceAnchor[0];
            ++keysSinceAnchor[1];
        }
        if (read.pts != AV_NOPTS_VALUE && read.decoded != AV_NOPTS_VALUE)
            showDelay = std::max(showDelay, read.pts - read.decoded);
        judge(read);
    }
    void judge(PacketRead& read) const
    {
        if (read.pts == AV_NOPTS_VALUE && read.runEnd != AV_NOPTS_VALUE)
            read.shows = read.runEnd;
        else if (read.pts == AV_NOPTS_VALUE && read.decoded != AV_NOPTS_VALUE)
            read.shows = read.decoded + showDelay;
    }
};

// Streams whose clock may jump, which libav seeks in by searching the bytes for a time: such a
// seek lands near the time, on whatever packet is there, and a byte seek to a packet's position
// reads on from that packet.
bool timeSeeksLandNear(const AVFormatContext& context)
{
    return context.iformat && (context.iformat->flags & AVFMT_TS_DISCONT);
}

// Where the stream's packets start, in its timestamps: a look that would start before it reads
// the stream from its start instead.
int64_t firstTimestamp(const AVFormatContext& context, const AVStream& stream)
{
    if (stream.start_time != AV_NOPTS_VALUE)
        return stream.start_time;
    if (context.start_time != AV_NOPTS_VALUE)
        return av_rescale_q(context.start_time, AV_TIME_BASE_Q, stream.time_base);
    return 0;
}

// The next packet of stream `streamIndex`, nothing at the end of the file.
std::optional<PacketRead> nextPacket(AVFormatContext& context, int streamIndex, AVPacket& packet)
{
    while (av_read_frame(&context, &packet) >= 0) {
        const bool ours = packet.stream_index == streamIndex;
        PacketRead read{(packet.flags & AV_PKT_FLAG_KEY) != 0, packet.pos, packet.pts, packet.pts,
                        packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts, packet.duration};
        av_packet_unref(&packet);
        if (ours)
            return read;
    }
    return std::nullopt;
}

// The byte a seek goes to for the packet read at `position` to be read first. Transport streams
// of 192-byte packets (camcorders' .m2ts and .mts) give a packet's position as that of the 4-byte
// arrival time before its sync byte; read from there, a 0x47 among those 4 bytes is taken for
// the sync byte and the packet is lost. (The 16 bytes of 204-byte packets come after it.)
int64_t byteOfPacket(AVFormatContext& context, int64_t position)
{
    int64_t packetSize = 0;
    if (av_opt_get_int(&context, "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &packetSize) >= 0 && packetSize == 192)
        return position + 4;
    return position;
}

// Seeks so that decoding starts at `key`, checked by reading on to it: by its time where the
// file has an index, by its bytes where seeks by time land only near it. The packets of the
// stream read before the key picture are counted in the point, to be passed over. A key picture
// whose packet does not say when it shows is known by its place among the key pictures after
// its anchor: read again after a seek to the anchor's bytes, the first packets lose their times
// (the tail of a picture cut by the seek comes first).
std::optional<SeekPoint> seekToKey(AVFormatContext& context, int streamIndex, const PacketRead& key, AVPacket& packet)
{
    // At most this many packets of the stream read before the key picture.
    constexpr int kMostBefore = 1000;
    const bool byBytes = timeSeeksLandNear(context);
    // By time, a packet that says only when it is decoded (AVI's) is sought by that.
    const int64_t time = key.pts != AV_NOPTS_VALUE ? key.pts : key.decoded;
    SeekPoint point;
    if (byBytes && key.position >= 0)
        point = {byteOfPacket(context, key.position), AVSEEK_FLAG_BYTE};
    else if (!byBytes && time != AV_NOPTS_VALUE)
        point = {time, AVSEEK_FLAG_BACKWARD};
    else
        return std::nullopt;
    if (av_seek_frame(&context, streamIndex, point.position, point.flags) < 0)
        return std::nullopt;
    for (int keysRead = 0;; ++point.passOver) {
        auto read = nextPacket(context, streamIndex, packet);
        if (!read || point.passOver >= kMostBefore)
            return std::nullopt;
        const bool found = read->key
                        && (key.pts != AV_NOPTS_VALUE ? read->pts == key.pts
                            : byBytes                 ? keysRead == key.keysBefore
                                                      : read->decoded == key.decoded);
        if (found)
            break;
        keysRead += read->key ? 1 : 0;
        // Decoded after the key picture: it was missed.
        if (read->pts != AV_NOPTS_VALUE && key.decoded != AV_NOPTS_VALUE && read->decoded > key.decoded)
            return std::nullopt;
    }
    seekTo(context, streamIndex, point);
    return point;
}

SeekPoint seekToStart(AVFormatContext& context, int streamIndex, int64_t first)
{
    const SeekPoint point = timeSeeksLandNear(context) ? SeekPoint{0, AVSEEK_FLAG_BYTE, 0, true}
                                                       : SeekPoint{first, AVSEEK_FLAG_BACKWARD, 0, true};
    seekTo(context, streamIndex, point);
    return point;
}

}  // namespace

SeekPoint seekToKeyPicture(AVFormatContext& context, int streamIndex, int64_t target, int64_t decodedBefore)
{
    const AVStream& stream = *context.streams[streamIndex];
    const int64_t first = firstTimestamp(context, stream);
    PacketPtr packet = makePacket();
    // An index names the key picture; a seek by it that lands elsewhere (on a key picture shown
    // after the target, as B-frames can make it) is looked at again as below.
    if (!timeSeeksLandNear(context)) {
        const SeekPoint byIndex{target, AVSEEK_FLAG_BACKWARD};
        if (av_seek_frame(&context, streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            auto read = nextPacket(context, streamIndex, *packet);
            if (read && read->key && (read->pts == AV_NOPTS_VALUE || read->pts <= std::max(target, first))
                && (read->decoded == AV_NOPTS_VALUE || read->decoded < decodedBefore)) {
                seekTo(context, streamIndex, byIndex);
                return byIndex;
            }
        }
    }
    const int64_t firstBackoff = av_rescale_q(std::llround(kFirstBackoffSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                              stream.time_base);
    // Doubled up to the whole stretch back to the stream's start (a time far past the end
    // included), where the stream is read from its start instead.
    const int64_t stretch = target > first ? target - first : 0;
    for (int64_t backoff = std::max<int64_t>(firstBackoff, 1); backoff < stretch;
         backoff = backoff > stretch / 2 ? stretch : backoff * 2) {
        if (av_seek_frame(&context, streamIndex, target - backoff, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        // Packets come in decoding order, and a picture shows no earlier than it is decoded: past
        // one decoded after the target, no key picture shows at or before it.
        std::vector<PacketRead> keys;
        PacketsRead packets;
        bool runOpen = false;
        while (auto read = nextPacket(context, streamIndex, *packet)) {
            packets.learn(*read);
            runOpen = runOpen && extendRun(keys.back(), *read);
            if (read->decoded != AV_NOPTS_VALUE && read->decoded > target)
                break;
            if (read->key) {
                keys.push_back(*read);
                runOpen = read->pts == AV_NOPTS_VALUE;
            }
        }
        for (auto& key : keys)
            packets.judge(key);
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [&](const PacketRead& key) {
                                      return key.shows == AV_NOPTS_VALUE || key.shows > target
                                          || key.decoded >= decodedBefore;
                                  }),
                   keys.end());
        // The latest first; one that cannot be landed on exactly gives way to the one before.
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            if (auto point = seekToKey(context, streamIndex, *key, *packet))
                return *point;
    }
    return seekToStart(context, streamIndex, first);
}

std::optional<KeyPicture> seekToNearestKeyPicture(AVFormatContext& context, int streamIndex, int64_t target,
                                                  int64_t from, int64_t to)
{
    const SeekPoint before = seekToKeyPicture(context, streamIndex, target);
    PacketPtr packet = makePacket();
    // From the key picture at or before the target (normally the first packet read) on to the
    // first key picture after it: no later one shows nearer.
    std::optional<PacketRead> atOrBefore;
    std::optional<PacketRead> after;
    bool atOrBeforeReadFirst = false;
    PacketsRead packets;
    if (before.flags & AVSEEK_FLAG_BYTE)
        packets.startAt(before.position);
    // A key picture is placed once when it shows is known; true when it is the first after.
    auto place = [&](PacketRead key, bool readFirst) {
        packets.judge(key);
        if (key.shows != AV_NOPTS_VALUE && key.shows <= target) {
            atOrBefore = key;
            atOrBeforeReadFirst = readFirst;
        } else if (key.shows != AV_NOPTS_VALUE) {
            after = key;
        }
        return after.has_value();
    };
    // A key picture whose packet does not say when it shows, until the pictures after it tell.
    std::optional<PacketRead> judging;
    bool judgingReadFirst = false;
    int passedOver = 0;
    bool first = true;
    while (auto read = nextPacket(context, streamIndex, *packet)) {
        packets.learn(*read);
        if (passedOver < before.passOver) {
            ++passedOver;
            continue;
        }
        if (judging && !extendRun(*judging, *read)) {
            if (place(*std::exchange(judging, std::nullopt), judgingReadFirst))
                break;
        }
        if (read->key && read->pts == AV_NOPTS_VALUE) {
            judging = read;
            judgingReadFirst = first;
        } else if (read->key && place(*read, first)) {
            break;
        }
        first = false;
        // A key picture decoded after this one shows later than it is decoded.
        if (!judging && read->decoded != AV_NOPTS_VALUE
            && (read->decoded > to || (atOrBefore && read->decoded - target > target - atOrBefore->shows)))
            break;
    }
    if (judging)
        place(*judging, judgingReadFirst);
    auto within = [&](const std::optional<PacketRead>& key) { return key && key->shows >= from && key->shows <= to; };
    if (within(after) && (!within(atOrBefore) || after->shows - target < target - atOrBefore->shows)) {
        if (auto point = seekToKey(context, streamIndex, *after, *packet))
            return KeyPicture{*point, after->shows};
    }
    if (!within(atOrBefore))
        return std::nullopt;
    if (atOrBeforeReadFirst) {
        seekTo(context, streamIndex, before);
        return KeyPicture{before, atOrBefore->shows};
    }
    if (auto point = seekToKey(context, streamIndex, *atOrBefore, *packet))
        return KeyPicture{*point, atOrBefore->shows};
    return std::nullopt;
}

void seekTo(AVFormatContext& context, int streamIndex, const SeekPoint& point)
{
    av_seek_frame(&context, streamIndex, point.position, point.flags);
}

}  // namespace qv::ffmpeg
