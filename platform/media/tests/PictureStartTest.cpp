// Exact seeks at, a hair before and a hair after the start of every picture, in streams of
// several time bases: the picture shown must be, byte for byte, the one that a plain decode of
// the file from its first key picture shows at that time. A picture's start in seconds can come
// out a hair after the very time it starts at; these tests catch a picture chosen by such seconds.
#include "platform/media/ImageGenerator.h"
#include "platform/media/Player.h"
#include "platform/media/SilentAudioOutput.h"
#include "platform/media/VideoFrameReader.h"

#include "PlainDecode.h"
#include "TestMedia.h"

#include "platform/foundation/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::decodedFromTheStart;
using test::inspected;
using test::PlainDecode;
using test::PlainPicture;
using test::testMedia;

std::string timeText(const MediaTime& time)
{
    return std::to_string(time.value) + "/" + std::to_string(time.timescale) + " s";
}

// What is done to a transport stream's bytes, as recordings copied off a camera or out of a
// broadcast come: cut short in the middle of a packet, begun in the middle of a group of
// pictures (the tables that name the streams kept), or joined to the same pictures 10 s later;
// and in 192-byte packets, the 4-byte arrival time before a key picture's packet beginning with
// the sync byte's value, as about one in 60 does in camcorders' files.
enum class Damage { None, CutShort, StartsMidGroup, JoinedToLater, SyncByteInArrivalTimes };

struct TimeBaseCase {
    const char* medium;
    AVRational timeBase;
    std::size_t picturesInAGroup;  // from one key picture to the next, or the first half's starts
    Damage damage = Damage::None;
};

void PrintTo(const TimeBaseCase& c, std::ostream* out) { *out << c.medium << " damaged " << static_cast<int>(c.damage); }

// The test medium `name` with `damage` done to it, in the scratch folder.
std::string damagedCopy(const std::string& name, Damage damage)
{
    if (damage == Damage::None)
        return testMedia(name);
    constexpr std::size_t kPacket = 188;
    std::vector<std::uint8_t> bytes = test::readFile(testMedia(name));
    if (damage == Damage::CutShort)
        bytes.resize(bytes.size() - 7 * kPacket - 101);
    if (damage == Damage::StartsMidGroup)
        bytes.erase(bytes.begin() + 3 * kPacket, bytes.begin() + 3 * kPacket + bytes.size() / 15 / kPacket * kPacket);
    if (damage == Damage::JoinedToLater) {
        std::vector<std::uint8_t> later = test::readFile(testMedia("later-50.ts"));
        bytes.insert(bytes.end(), later.begin(), later.end());
    }
    if (damage == Damage::SyncByteInArrivalTimes)
        return test::withSyncByteInArrivalTimes(name);
    return test::writeScratchFile("damaged" + std::filesystem::path(name).extension().string(), bytes);
}

class PictureStarts : public ::testing::TestWithParam<TimeBaseCase> {
protected:
    void SetUp() override
    {
        path_ = damagedCopy(GetParam().medium, GetParam().damage);
        reference_ = decodedFromTheStart(path_);
        ASSERT_EQ(av_cmp_q(reference_.timeBase, GetParam().timeBase), 0) << "the test medium's time base";
        const auto& pictures = reference_.pictures;
        ASSERT_GE(pictures.size(), 70u);
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            ASSERT_LT(pictures[i - 1].start, pictures[i].start) << "pictures in the order they show, " << i;
            ASSERT_FALSE(pictures[i].readerRgb == pictures[i - 1].readerRgb) << "pictures that all differ, " << i;
        }
        // The file's start is stated in microseconds: a stream of another clock may begin a
        // fraction of one after it.
        ASSERT_GE(pictures.front().start, MediaTime::zero());
        if (GetParam().damage != Damage::StartsMidGroup) {
            ASSERT_LT(pictures.front().start, MediaTime(1, 1000000));
        }
        // Every picture's start, and a thousandth of its timescale's unit before it and after it,
        // or as small a part of it as the timescale leaves room for (picture i's start is
        // target 3 i + 1).
        for (const auto& picture : pictures) {
            const MediaTime& start = picture.start;
            const std::int32_t parts = std::max(1, std::min(1000, std::numeric_limits<std::int32_t>::max() / start.timescale));
            for (int hair : {-1, 0, 1})
                targets_.push_back(hair == 0 ? start : MediaTime(start.value * parts + hair, start.timescale * parts));
        }
    }

    // The targets a check gets wrong, with the picture shown and the one expected, for the message.
    template <typename Shown>
    std::string wrongAt(const std::vector<std::size_t>& order, Shown shown)
    {
        std::string wrong;
        for (std::size_t k : order) {
            const MediaTime& target = targets_[k];
            std::size_t expected = reference_.at(std::max(target, MediaTime::zero()));
            std::string mismatch = shown(target, expected);
            if (!mismatch.empty())
                wrong += "\n  at " + timeText(target) + " (picture " + std::to_string(expected) + "): " + mismatch;
        }
        return wrong;
    }

    std::vector<std::size_t> forward() const
    {
        std::vector<std::size_t> order(targets_.size());
        std::iota(order.begin(), order.end(), 0);
        return order;
    }

    std::string path_;
    PlainDecode reference_;
    std::vector<MediaTime> targets_;
};

TEST_P(PictureStarts, AReaderMadeAtEachShowsThePictureThatStartsThere)
{
    // A reader made for each costs a decoder of many threads: the starts of the second group of
    // pictures, from its key picture on.
    Composition composition = Composition::fromAsset(inspected(path_));
    const int trackID = composition.tracksWithMediaType(MediaType::Video).front()->trackID();
    const std::size_t group = GetParam().picturesInAGroup;
    std::vector<std::size_t> starts;
    for (std::size_t picture = group; picture < 2 * group; ++picture)
        starts.push_back(3 * picture + 1);
    std::string wrong = wrongAt(starts, [&](const MediaTime& target, std::size_t expected) -> std::string {
        auto reader = VideoFrameReader::make(composition, trackID, target);
        auto picture = reader ? reader.value()->next() : std::nullopt;
        if (!picture)
            return "no picture";
        return picture->image.rgb == reference_.pictures[expected].readerRgb ? "" : "another picture";
    });
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

TEST_P(PictureStarts, AReaderMovedAboutShowsThePictureThatStartsThereAloneOrNot)
{
    // Forward (decoding on, and the picture just given out kept), back (from the pictures kept,
    // or sought again) and by jumps across key pictures; every other seek as a paused player's.
    Composition composition = Composition::fromAsset(inspected(path_));
    const int trackID = composition.tracksWithMediaType(MediaType::Video).front()->trackID();
    auto reader = VideoFrameReader::make(composition, trackID, MediaTime::zero());
    ASSERT_TRUE(reader);
    std::vector<std::size_t> order = forward();
    const std::vector<std::size_t> backward(order.rbegin(), order.rend());
    order.insert(order.end(), backward.begin(), backward.end());
    for (std::size_t k = 0; k < targets_.size(); ++k)
        order.push_back(k * 37 % targets_.size());
    bool alone = false;
    std::string wrong = wrongAt(order, [&](const MediaTime& target, std::size_t expected) -> std::string {
        alone = !alone;
        reader.value()->seek(target, 0, 0, alone);
        auto picture = reader.value()->next();
        if (!picture)
            return "no picture";
        return picture->image.rgb == reference_.pictures[expected].readerRgb ? "" : "another picture";
    });
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

TEST_P(PictureStarts, TheImageGeneratorTakesThePictureThatStartsThere)
{
    ImageGenerator generator(inspected(path_));
    generator.setMaximumSize(0, 0);
    std::string wrong = wrongAt(forward(), [&](const MediaTime& target, std::size_t expected) -> std::string {
        auto image = generator.copyImage(target);
        if (!image)
            return image.error().description;
        return image.value().rgb == reference_.pictures[expected].generatorRgb ? "" : "another picture";
    });
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

TEST_P(PictureStarts, APausedPlayerSeekingExactlyShowsThePictureThatStartsThere)
{
    ManualDispatcher main;
    Player player(main, std::make_unique<SilentAudioOutput>(main));
    player.replaceCurrentItem(PlayerItem(inspected(path_)));
    std::string wrong = wrongAt(forward(), [&](const MediaTime& target, std::size_t expected) -> std::string {
        std::optional<bool> finished;
        player.seek(target, MediaTime::zero(), MediaTime::zero(), [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished)
            return "the seek did not finish";
        auto picture = player.videoSurface()->frameAt(player.currentTime().seconds());
        if (!picture)
            return "no picture";
        return picture->image.rgb == reference_.pictures[expected].readerRgb ? "" : "another picture";
    });
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

TEST_P(PictureStarts, AScrubbingPlayerShowsThePictureAtTheTimeItLandsOn)
{
    // A tolerant seek (no limit either side, as the scrub bar asks) lands on a key picture: the
    // picture shown is the one at the time the player then reports, never black.
    ManualDispatcher main;
    Player player(main, std::make_unique<SilentAudioOutput>(main));
    player.replaceCurrentItem(PlayerItem(inspected(path_)));
    std::vector<std::size_t> starts;
    for (std::size_t k = 1; k < targets_.size(); k += 3)
        starts.push_back(k);
    std::string wrong = wrongAt(starts, [&](const MediaTime& target, std::size_t) -> std::string {
        std::optional<bool> finished;
        player.seek(target, [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished)
            return "the seek did not finish";
        const MediaTime landed = player.currentTime();
        auto picture = player.videoSurface()->frameAt(landed.seconds());
        if (!picture || picture->image.rgb.empty())
            return "black";
        return picture->image.rgb == reference_.pictures[reference_.at(landed)].readerRgb
                 ? ""
                 : "another picture than the one at " + timeText(landed);
    });
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

TEST_P(PictureStarts, AtTheDurationAndPastItTheLastPictureShows)
{
    // As a user pressing End or dragging the scrub bar to its end sees it: the reader, the image
    // generator and a paused player, at the duration, a hair past it, well past it and at a time
    // no file reaches.
    const Asset asset = inspected(path_);
    const MediaTime duration = asset.duration();
    ASSERT_TRUE(duration.isNumeric());
    ASSERT_LT(reference_.pictures.back().start, duration) << "the last picture starts within the duration";
    const PlainPicture& last = reference_.pictures.back();
    Composition composition = Composition::fromAsset(asset);
    const int trackID = composition.tracksWithMediaType(MediaType::Video).front()->trackID();
    ImageGenerator generator(asset);
    generator.setMaximumSize(0, 0);
    ManualDispatcher main;
    Player player(main, std::make_unique<SilentAudioOutput>(main));
    player.replaceCurrentItem(PlayerItem(asset));
    auto moved = VideoFrameReader::make(composition, trackID, MediaTime::zero());
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved.value()->next());
    std::string wrong;
    for (const MediaTime& target : {duration, MediaTime(duration.value * 2 + 1, duration.timescale * 2),
                                    duration + MediaTime(1, 1), duration + MediaTime(3600, 1),
                                    MediaTime(100'000'000'000'000, 1)}) {
        const std::string at = "\n  at " + timeText(target) + ": ";
        auto reader = VideoFrameReader::make(composition, trackID, target);
        auto picture = reader ? reader.value()->next() : std::nullopt;
        if (!picture || picture->image.rgb != last.readerRgb)
            wrong += at + "a reader made there shows " + (picture ? "another picture" : "no picture");
        moved.value()->seek(target, 0, 0, true);
        picture = moved.value()->next();
        if (!picture || picture->image.rgb != last.readerRgb)
            wrong += at + "a reader moved there shows " + (picture ? "another picture" : "no picture");
        auto image = generator.copyImage(target);
        if (!image || image.value().rgb != last.generatorRgb)
            wrong += at + "the image generator takes " + (image ? "another picture" : image.error().description);
        std::optional<bool> finished;
        player.seek(target, MediaTime::zero(), MediaTime::zero(), [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
            wrong += at + "the player's seek did not finish";
            continue;
        }
        auto shown = player.videoSurface()->frameAt(player.currentTime().seconds());
        if (!shown || shown->image.rgb != last.readerRgb)
            wrong += at + "the player shows " + (shown && !shown->image.rgb.empty() ? "another picture" : "black");
        // Scrubbing there lands on the end, not on the last key picture: the last picture shows.
        finished.reset();
        player.seek(target, [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
            wrong += at + "the player's scrub did not finish";
            continue;
        }
        const MediaTime landed = player.currentTime();
        if (std::abs(landed.seconds() - duration.seconds()) > 1.0 / 48000)
            wrong += at + "the player's scrub landed at " + timeText(landed);
        shown = player.videoSurface()->frameAt(landed.seconds());
        if (!shown || shown->image.rgb != last.readerRgb)
            wrong += at + "scrubbed to " + timeText(landed) + ", the player shows "
                   + (shown && !shown->image.rgb.empty() ? "another picture" : "black");
    }
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

std::string caseName(const ::testing::TestParamInfo<TimeBaseCase>& info)
{
    constexpr const char* kDamages[] = {"", "_cut_short", "_mid_group", "_joined", "_sync_byte_in_arrival_times"};
    std::string name = info.param.medium + std::string(kDamages[static_cast<int>(info.param.damage)]);
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(TimeBases, PictureStarts,
                         ::testing::Values(TimeBaseCase{"starts-12800.mp4", {1, 12800}, 25},
                                           TimeBaseCase{"starts-90000.mp4", {1, 90000}, 25},
                                           TimeBaseCase{"starts-30000.mov", {1, 30000}, 30},
                                           TimeBaseCase{"starts-1000.mkv", {1, 1000}, 30},
                                           TimeBaseCase{"starts-50.ts", {1, 90000}, 25},
                                           TimeBaseCase{"starts-2997.ts", {1, 90000}, 30},
                                           TimeBaseCase{"starts-25.m2ts", {1, 90000}, 25},
                                           TimeBaseCase{"starts-25.m2ts", {1, 90000}, 25, Damage::SyncByteInArrivalTimes},
                                           TimeBaseCase{"starts-25.mpg", {1, 90000}, 25},
                                           TimeBaseCase{"starts-25.mpeg", {1, 90000}, 25},
                                           TimeBaseCase{"starts-25.avi", {1, 25}, 25},
                                           TimeBaseCase{"starts-25.webm", {1, 1000}, 25},
                                           TimeBaseCase{"starts-25.mxf", {1, 25}, 12},
                                           TimeBaseCase{"starts-25.3gp", {1, 12800}, 25},
                                           TimeBaseCase{"starts-25.m4v", {1, 12800}, 25},
                                           TimeBaseCase{"key-b-p-25.m2ts", {1, 90000}, 25},
                                           TimeBaseCase{"key-b-p-25.mkv", {1, 1000}, 25},
                                           TimeBaseCase{"key-b-p-25.mp4", {1, 12800}, 25},
                                           TimeBaseCase{"wrapping-50.ts", {1, 90000}, 25},
                                           TimeBaseCase{"one-group-25.ts", {1, 90000}, 37},
                                           TimeBaseCase{"starts-50.ts", {1, 90000}, 25, Damage::CutShort},
                                           TimeBaseCase{"starts-50.ts", {1, 90000}, 25, Damage::StartsMidGroup},
                                           TimeBaseCase{"starts-50.ts", {1, 90000}, 25, Damage::JoinedToLater}),
                         caseName);

}  // namespace
}  // namespace qv
