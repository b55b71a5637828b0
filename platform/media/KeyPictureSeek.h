// Private to the media layer: a seek that leaves a file where the key picture at or before a
// time is read next, so that decoding on from there reaches the picture showing at that time.
// Files with an index are sought through it; a transport stream has none, and a seek in one by
// time lands only near the time, often after the key picture wanted: there the key picture is
// found from the packets' own timestamps.
#pragma once

#include "FFmpegSupport.h"

#include <cstdint>

namespace qv::ffmpeg {

// Where a seek went: handed to av_seek_frame again to read the same packets once more.
struct SeekPoint {
    int64_t position = 0;  // a stream timestamp, or a byte offset with AVSEEK_FLAG_BYTE
    int flags = 0;
};

// With AVSEEK_FLAG_BACKWARD, seeks `context` so that the first packet of stream `streamIndex`
// read next is the latest key picture that shows at or before `target` (a timestamp of that
// stream), or the stream's first packet where none does. Without it, `target` is where a key
// picture is decoded (as an index entry gives it) and the seek goes to that key picture, in a
// file with an index as av_seek_frame does, in one without to the latest key picture decoded
// at or before it. Other streams are read as `context` says (their discard).
SeekPoint seekToKeyPicture(AVFormatContext& context, int streamIndex, int64_t target, int flags = AVSEEK_FLAG_BACKWARD);

// Goes back to a point seekToKeyPicture() found.
void seekTo(AVFormatContext& context, int streamIndex, const SeekPoint& point);

}  // namespace qv::ffmpeg
