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
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::inspected;
using test::testMedia;

class ScrubLandings : public ::testing::TestWithParam<const char*> {};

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
    const std::string path = testMedia(GetParam());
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
        const test::PlainPicture* key = nearestKeyPicture(reference, target);
        const double landed = player.currentTime().seconds();
        auto shown = player.videoSurface()->frameAt(landed);
        if (std::fabs(landed - key->start.seconds()) > 1e-3)
            wrong += at + "scrubbed to " + std::to_string(landed) + " s, the nearest key picture is at "
                   + std::to_string(key->start.seconds()) + " s";
        else if (!shown || shown->image.rgb != key->readerRgb)
            wrong += at + "scrubbed to the key picture, the player shows another picture";

        finished.reset();
        player.seek(target, MediaTime::zero(), MediaTime::zero(), [&](bool done) { finished = done; });
        if (!main.runUntil([&] { return finished.has_value(); }) || !*finished) {
            wrong += at + "the exact seek did not finish";
            continue;
        }
        shown = player.videoSurface()->frameAt(player.currentTime().seconds());
        if (!shown || shown->image.rgb != reference.pictures[reference.at(target)].readerRgb)
        {
            int found = -1;
            for (std::size_t i = 0; shown && i < reference.pictures.size(); ++i)
                if (reference.pictures[i].readerRgb == shown->image.rgb) found = int(i);
            wrong += at + "the exact seek shows " + (shown && !shown->image.rgb.empty() ? "another picture" : "black") + " DBG found=" + std::to_string(found) + " expected=" + std::to_string(reference.at(target)) + " time=" + std::to_string(player.currentTime().seconds());
        }
    }
    EXPECT_TRUE(wrong.empty()) << GetParam() << wrong;
}

std::string mediumName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Containers, ScrubLandings,
                         ::testing::Values("long-groups.ts", "long-groups.m2ts", "long-groups.mpg", "long-groups.mov",
                                           "long-groups.mp4", "long-groups.mkv", "long-groups.webm", "long-groups.avi",
                                           "long-groups.mxf"),
                         mediumName);

}  // namespace
}  // namespace qv
