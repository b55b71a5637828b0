// The reference for the tests of seeks: a file's video decoded from its start by the library's
// plain loop on one thread, each picture with the exact time it starts showing and its pixels;
// and a camcorder's stream whose packet times look like the start of a packet, as read there.
#pragma once

#include "platform/media/MediaTime.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A picture of the reference decode: where it starts on the asset's time line, exactly, whether
// it is a key picture, and its pixels as RGB the way the reader converts them and the way the
// image generator does.
struct PlainPicture {
    MediaTime start;
    bool key = false;
    std::vector<std::uint8_t> readerRgb;
    std::vector<std::uint8_t> generatorRgb;
};

struct PlainDecode {
    AVRational timeBase{0, 1};
    std::vector<PlainPicture> pictures;  // in the order they show

    // The index of the picture showing at `time`: the last that starts at or before it (the
    // first before them all).
    std::size_t at(const MediaTime& time) const;
};

// The video of `path` decoded from its start; a failure to read it fails the test.
PlainDecode decodedFromTheStart(const std::string& path);

// A copy of the test medium `name`, a transport stream of 192-byte packets, in the scratch
// folder, with the 4-byte arrival time before each key picture's packet but the first beginning
// with the sync byte's value, as about one in 60 does in camcorders' files.
std::string withSyncByteInArrivalTimes(const std::string& name);

}  // namespace qv::test
