// Scrubbing and exact seeks in two-minute files of every container the file dialog offers: a
// tolerant seek (no limit either side, as the scrub bar asks) lands on the key picture that shows
// nearest to the time clicked, and shows it; an exact seek shows the picture a plain decode shows
// there. Files this long have key pictures the library has not read when the seek comes, which a
// seek that trusts what it has read lands on instead of the nearest.
#include "platform/media/Player.h"
#include "platform/media/SilentAudioOutput.h"

#include "PlainDecode.h"
#include "TestMedia.h"

#include "platform/foundation/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::inspected;
using test::testMedia;

struct ScrubCase {
    const char* medium;
    // How far the time landed on may be from the key picture shown, in seconds.
    double landedTimeOff = 0;
    // Every key picture's packet but the first has an arrival time that begins with 0x47.
    bool syncByteInArrivalTimes = false;
};

void PrintTo(const ScrubCase& c, std::ostream* out) { *out << c.medium << (c.syncByteInArrivalTimes ? " 0x47" : ""); }

class ScrubLandings : public ::testing::TestWithParam<ScrubCase> {};

constexpr double kNearTie = 0.1;  // seconds

// The start of the key picture that shows nearest to `target`, the earlier of two as near.
const test::PlainPicture* nearestKeyPicture(const test::PlainDecode& reference, const MediaTime& target)
{
    const test::PlainPicture* nearest = nullptr;
    for (const auto& picture : reference.pictures)
        if (picture.key
            && (!nearest || std::fabs((picture.start - target).seconds()) < std::fabs((nearest->start - target).seconds())))
            nearest = &picture;
    return nearest;
}

TEST_P(ScrubLandings, AScrubLandsOnTheNearestKeyPictureAndAnExactSeekOnThePictureThere)
{
    const std::string path = GetParam().syncByteInArrivalTimes ? test::withSyncByteInArrivalTimes(GetParam().medium)
                                                               : testMedia(GetParam().medium);
    const test::PlainDecode reference = test::decodedFromTheStart(path);
    const Asset asset = inspected(path);
    const double duration = asset.duration().seconds();
    ASSERT_GT(duration, 100.0);
    ASSERT_GT(std::count_if(reference.pictures.begin(), reference.pictures.end(),
                            [](const test::PlainPicture& p) { return p.key; }),
              40);
    ManualDispatcher main;
    Player player(main, std::make_unique<SilentAudioOutput>(main));
    player.replaceCurrentItem(PlayerItem(asset));
    std::mt19937 random(66);
    std::string wrong;
    for (int k = 0; k < 16; ++k) {
        const MediaTime target(std::llround(std::uniform_real_distribution<double>(0, duration)(random) * 1000), 1000);
        const std::string at = "\n  at " + std::to_string(target.seconds()) + " s: ";
        std::optional<bool> finished;
        player.seek(target, [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
            wrong += at + "the scrub did not finish";
            continue;
        }
        // The nearest key picture, or one as near within a few pictures' time: a program stream's
        // packets say when only some pictures show, and a key picture's time is judged from the
        // rest. There the time landed on may also be off by as much (see the cases).
        const test::PlainPicture* nearest = nearestKeyPicture(reference, target);
        const MediaTime landed = player.currentTime();
        auto shown = player.videoSurface()->frameAt(landed.seconds());
        auto key = std::find_if(reference.pictures.begin(), reference.pictures.end(), [&](const test::PlainPicture& p) {
            return p.key && shown && p.readerRgb == shown->image.rgb;
        });
        if (key == reference.pictures.end())
            wrong += at + "scrubbed to " + std::to_string(landed.seconds()) + " s, the player shows "
                   + (shown && !shown->image.rgb.empty() ? "a picture that is not a key picture" : "black");
        else if (std::fabs((key->start - target).seconds()) > std::fabs((nearest->start - target).seconds()) + kNearTie)
            wrong += at + "shows the key picture at " + std::to_string(key->start.seconds())
                   + " s, the nearest is at " + std::to_string(nearest->start.seconds()) + " s";
        else if (std::fabs((key->start - landed).seconds()) > GetParam().landedTimeOff + 1e-3)
            wrong += at + "shows the key picture at " + std::to_string(key->start.seconds()) + " s, the player is at "
                   + std::to_string(landed.seconds()) + " s";

        finished.reset();
        player.seek(target, MediaTime::zero(), MediaTime::zero(), [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
            wrong += at + "the exact seek did not finish";
            continue;
        }
        shown = player.videoSurface()->frameAt(player.currentTime().seconds());
        if (!shown || shown->image.rgb != reference.pictures[reference.at(target)].readerRgb)
            wrong += at + "the exact seek shows " + (shown && !shown->image.rgb.empty() ? "another picture" : "black");
    }
    EXPECT_TRUE(wrong.empty()) << GetParam().medium << wrong;
}

std::string mediumName(const ::testing::TestParamInfo<ScrubCase>& info)
{
    std::string name = info.param.medium + std::string(info.param.syncByteInArrivalTimes ? "_sync_byte_in_arrival_times" : "");
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Containers, ScrubLandings,
                         ::testing::Values(ScrubCase{"long-groups.ts"}, ScrubCase{"long-groups.m2ts"},
                                           ScrubCase{"long-groups.m2ts", 0, true},
                                           ScrubCase{"long-groups.mpg", 0.12}, ScrubCase{"long-groups.mov"},
                                           ScrubCase{"long-groups.mp4"}, ScrubCase{"long-groups.mkv"},
                                           ScrubCase{"long-groups.webm"}, ScrubCase{"long-groups.avi"},
                                           ScrubCase{"long-groups.mxf"}),
                         mediumName);

}  // namespace
}  // namespace qv
