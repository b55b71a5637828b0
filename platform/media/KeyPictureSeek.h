// Private to the media layer: seeks that leave a file where a chosen key picture is read next,
// so that decoding on from there reaches the picture wanted. Every seek is checked: the first
// packet read after it must be the key picture meant, else the seek backs off and looks again.
// Files with an index are sought through it; in streams whose clock may jump (MPEG transport and
// program streams) a seek by time lands only near the time, often after the key picture wanted:
// there key pictures are found from the packets' own timestamps and reached by their bytes.
#pragma once

#include "FFmpegSupport.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace qv::ffmpeg {

// Where a seek went: handed to av_seek_frame again to read the same packets once more. A seek
// by bytes may land a few packets before the key picture (an MPEG program stream says where
// only some pictures start): that many packets of the stream are passed over first.
struct SeekPoint {
    int64_t position = 0;  // a stream timestamp, or a byte offset with AVSEEK_FLAG_BYTE
    int flags = 0;
    int passOver = 0;
    bool atStart = false;  // the stream is read from its start
};

// Seeks `context` so that the first packet of stream `streamIndex` read next (after those the
// point passes over) is the latest key picture that shows at or before `target` (a timestamp of
// that stream), or the stream's first packet where none does. Other streams are read as
// `context` says (their discard). Only key pictures decoded before `decodedBefore` count: when
// a packet does not say when its picture shows, that is judged, and a caller that decoded the
// key picture and saw it show after the target backs off from it so.
SeekPoint seekToKeyPicture(AVFormatContext& context, int streamIndex, int64_t target,
                           int64_t decodedBefore = std::numeric_limits<int64_t>::max());

// A key picture a tolerant seek went to: where, and when it shows (a timestamp of its stream).
struct KeyPicture {
    SeekPoint point;
    int64_t shows = 0;
};

// Seeks `context` to the key picture that shows nearest to `target` among those that show
// within [from, to]: the latest at or before the target or the first after it. Nothing when
// neither does; where the file then stands is unspecified.
std::optional<KeyPicture> seekToNearestKeyPicture(AVFormatContext& context, int streamIndex, int64_t target,
                                                  int64_t from, int64_t to);

// Goes back to a point a seek above found.
void seekTo(AVFormatContext& context, int streamIndex, const SeekPoint& point);

}  // namespace qv::ffmpeg
