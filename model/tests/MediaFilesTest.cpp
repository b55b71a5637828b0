/*
 * Tests the media-files mapping: storing media files as a database node and reading them back
 * through a second client, and how track, channel and file numbering is read, including gaps,
 * legacy nodes and large numbers. It also covers the flat channel index, video and URL lookups,
 * filling tracks from an inspected asset, and the online status checks. The helpers build media
 * files with given channel counts per track and list those counts back, so most expectations
 * compare a vector such as {2, 0, 6}. `roundTrip` writes through `client`, drains the main queue
 * and reads through `otherComputer`.
 */
#include "ModelFixture.h"

#include "model/MediaFilesMapping.h"
#include "model/QVAudioChannel.h"
#include "model/QVAudioTrack.h"

#include <QFile>

using qv::DatabaseValue;
using qv::MediaTime;

namespace {

std::shared_ptr<QVAudioTrack> trackWithChannels(int channels)
{
    auto track = std::make_shared<QVAudioTrack>();
    for (int c = 0; c < channels; ++c)
        track->audioChannels.push_back(std::make_shared<QVAudioChannel>());
    return track;
}

// Each number makes one track with that many channels, in order, so {2, 0, 6} gives three tracks
// with an empty one in the middle.
std::shared_ptr<QVMediaFile> mediaWithTracks(std::initializer_list<int> channels)
{
    auto media = std::make_shared<QVMediaFile>();
    for (int n : channels)
        media->audioTracks.push_back(trackWithChannels(n));
    return media;
}

std::vector<std::size_t> channelCounts(const QVMediaFile& media)
{
    std::vector<std::size_t> counts;
    for (const auto& track : media.audioTracks)
        counts.push_back(track->audioChannels.size());
    return counts;
}

class MediaFiles : public ModelFixture {
protected:
    // Stores the node through this computer and reads it back through the other one.
    QVMediaFiles roundTrip(const QVMediaFiles& mediaFiles)
    {
        client.reference("files/R/media_files").setValue(createFirebaseDataFromMediaFiles(mediaFiles));
        // Draining after the write lets the store finish before the other client reads; the second
        // drain runs the read's callback, so `read` is filled when it is returned.
        main.drain();
        QVMediaFiles read;
        otherComputer.reference("files/R/media_files").observeSingleEvent([&](const qv::DataSnapshot& snapshot) {
            read = createMediaFilesFromFirebaseData(snapshot.value());
        });
        main.drain();
        return read;
    }
};

TEST_F(MediaFiles, WrittenAndReadBackThroughTheDatabase)
{
    auto first = mediaWithTracks({2});
    // 6000/600 is exactly 10 seconds and is expected as "10s", while the other times keep their
    // value and timescale as written, 1500/1000 included.
    first->duration = MediaTime(6000, 600);
    first->sourceDelay = MediaTime(1001, 30000);
    first->sourceDuration = MediaTime(1500, 1000);
    first->compositeDelay = MediaTime::zero();
    first->filePath = "/m/a.mov";
    first->hasVideo = true;
    first->showVideo = true;
    first->fcpxMulticamAngleName = "Cam A";
    first->fcpxMulticamAngleUID = "ANGLE";
    first->audioTracks[0]->audioChannels[1]->enabled = false;
    first->audioTracks[0]->audioChannels[0]->iXMLName = "Boom";
    // A media file with nothing set, to show which keys are left out of the node.
    auto second = std::make_shared<QVMediaFile>();

    const DatabaseValue node = createFirebaseDataFromMediaFiles({first, second});
    EXPECT_EQ(node.at(qv::DatabasePath::parse("file_00/duration")), DatabaseValue("10s"));
    EXPECT_EQ(node.at(qv::DatabasePath::parse("file_00/source_delay")), DatabaseValue("1001/30000s"));
    EXPECT_EQ(node.at(qv::DatabasePath::parse("file_00/source_duration")), DatabaseValue("1500/1000s"));
    EXPECT_EQ(node.at(qv::DatabasePath::parse("file_00/composite_delay")), DatabaseValue("0s"));
    EXPECT_FALSE(node.child("file_01").hasChild("audio_tracks"));
    EXPECT_FALSE(node.child("file_01").hasChild("file_path"));
    EXPECT_FALSE(node.child("file_01").hasChild("fcpx_multicam_angle_name"));

    const QVMediaFiles read = roundTrip({first, second});
    ASSERT_EQ(read.size(), 2u);
    // The duration comes back as 10/1, the form it was stored in, rather than the 6000/600 that
    // was set.
    EXPECT_TRUE(qv::isIdentical(read[0]->duration, MediaTime(10, 1)));
    EXPECT_TRUE(qv::isIdentical(read[0]->sourceDelay, MediaTime(1001, 30000)));
    EXPECT_TRUE(qv::isIdentical(read[0]->sourceDuration, MediaTime(1500, 1000)));
    EXPECT_EQ(read[0]->filePath, "/m/a.mov");
    EXPECT_TRUE(read[0]->hasVideo && read[0]->showVideo);
    EXPECT_EQ(read[0]->fcpxMulticamAngleName, "Cam A");
    EXPECT_EQ(read[0]->fcpxMulticamAngleUID, "ANGLE");
    EXPECT_EQ(channelCounts(*read[0]), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(read[0]->audioTracks[0]->audioChannels[0]->enabled);
    EXPECT_FALSE(read[0]->audioTracks[0]->audioChannels[1]->enabled);
    EXPECT_EQ(read[0]->audioTracks[0]->audioChannels[0]->iXMLName, "Boom");
    EXPECT_TRUE(read[1]->audioTracks.empty());
    // The empty media file reads back with a null path and with security access required.
    EXPECT_TRUE(read[1]->filePath.isNull());
    EXPECT_TRUE(read[1]->requiresSecurityAccess);
}

TEST_F(MediaFiles, ATrackWithoutChannelsHidesNoTracksAfterIt)
{
    // The empty middle track survives the round trip and keeps the six-channel track in third
    // place.
    const QVMediaFiles read = roundTrip({mediaWithTracks({2, 0, 6})});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(channelCounts(*read[0]), (std::vector<std::size_t>{2, 0, 6}));

    // A node stored before empty tracks were marked: track_00 is gone, track_01 still counts.
    const DatabaseValue legacy = DatabaseValue::object({{"file_00", DatabaseValue::object({{"audio_tracks", DatabaseValue::object({{"track_01", DatabaseValue::object({
        {"channel_00", DatabaseValue::object({{"enabled", true}})},
        {"channel_01", DatabaseValue::object({{"enabled", false}})},
    })}})}})}});
    const QVMediaFiles old = createMediaFilesFromFirebaseData(legacy);
    ASSERT_EQ(old.size(), 1u);
    // Only track_01 is present, so one track with its two channels is read.
    EXPECT_EQ(channelCounts(*old[0]), (std::vector<std::size_t>{2}));

    // Tracks follow their numbers, not the key order, however large a number is; a key that is
    // not written as the numbering writes it is no track.
    const auto channels = [](int n) {
        std::vector<DatabaseValue::Entry> entries;
        for (int c = 0; c < n; ++c)
            entries.emplace_back(channelKey(c), DatabaseValue::object({{"enabled", true}}));
        return DatabaseValue::map(std::move(entries));
    };
    const DatabaseValue far = DatabaseValue::object({{"file_00", DatabaseValue::object({{"audio_tracks", DatabaseValue::object({
        {"track_100", channels(3)}, {"track_11", channels(2)}, {"track_999999", channels(4)}, {"track_3", channels(5)},
    })}})}});
    const QVMediaFiles numbered = createMediaFilesFromFirebaseData(far);
    ASSERT_EQ(numbered.size(), 1u);
    // track_11, track_100 and track_999999 are read in numeric order, giving 2, 3 and 4 channels;
    // track_3 is not in the written form, so its five channels are not read.
    EXPECT_EQ(channelCounts(*numbered[0]), (std::vector<std::size_t>{2, 3, 4}));
}

TEST_F(MediaFiles, GapsInTheNumbering)
{
    // file_01 and channel_01 are absent from this node.
    const DatabaseValue node = DatabaseValue::object({
        {"file_00", DatabaseValue::object({{"file_path", "/m/0.wav"},
                                            {"audio_tracks", DatabaseValue::object({{"track_00", DatabaseValue::object({
                                                {"channel_00", DatabaseValue::object({{"ixml_name", "L"}})},
                                                {"channel_02", DatabaseValue::object({{"enabled", false}})},
                                            })}})}})},
        {"file_02", DatabaseValue::object({{"file_path", "/m/2.wav"}})},
    });
    const QVMediaFiles read = createMediaFilesFromFirebaseData(node);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->filePath, "/m/0.wav");
    // Two file children give two media files, but the second is not filled from file_02: its path
    // stays null.
    EXPECT_TRUE(read[1]->filePath.isNull());
    // Channels are counted as 2, so channel_02 is not read; a channel without "enabled" is on.
    ASSERT_EQ(channelCounts(*read[0]), (std::vector<std::size_t>{1}));
    EXPECT_TRUE(read[0]->audioTracks[0]->audioChannels[0]->enabled);
    // An empty value reads as no media files.
    EXPECT_TRUE(createMediaFilesFromFirebaseData(DatabaseValue()).empty());
}

TEST(MediaLookups, FlatChannelIndex)
{
    const auto media = mediaWithTracks({2, 6});
    // With tracks of 2 and 6 channels, flat indices 0–1 fall in the first track and 2–7 in the
    // second, so 7 is channel 5 of track 1.
    const std::pair<std::int64_t, std::pair<int, int>> cases[] = {
        {0, {0, 0}}, {1, {0, 1}}, {2, {1, 0}}, {7, {1, 5}},
    };
    for (auto [index, at] : cases)
        EXPECT_EQ(getAudioChannelFromTrackChannelIndex(index, *media),
                  media->audioTracks[static_cast<std::size_t>(at.first)]->audioChannels[static_cast<std::size_t>(at.second)])
            << index;
    // 8 is one past the last channel and -1 is below the first; both give null.
    EXPECT_EQ(getAudioChannelFromTrackChannelIndex(8, *media), nullptr);
    EXPECT_EQ(getAudioChannelFromTrackChannelIndex(-1, *media), nullptr);
}

TEST_F(MediaFiles, VideoAndURLLookups)
{
    QVFile file;
    // A file without media files counts as having its video online.
    EXPECT_TRUE(videoIsOnlineForFile(file));
    auto audio = std::make_shared<QVMediaFile>();
    file.mediaFiles.push_back(audio);
    // A media file that does not show video counts as online even while its media is offline.
    EXPECT_TRUE(videoIsOnlineForFile(file));
    audio->showVideo = true;
    // Once it shows video, it counts only while its media is online.
    EXPECT_FALSE(videoIsOnlineForFile(file));
    audio->mediaOnline = true;
    EXPECT_TRUE(videoIsOnlineForFile(file));
    // No media files means no video.
    EXPECT_FALSE(simpleFileHasVideoForMediaFiles({}));

    // With no current file, and then with a current file that has no media files, the URL is
    // empty.
    EXPECT_TRUE(getFirstMediaFileURLFromCurrentFile(ad).isEmpty());
    ad.currentFile = std::make_shared<QVFile>();
    EXPECT_TRUE(getFirstMediaFileURLFromCurrentFile(ad).isEmpty());
    audio->url = QUrl::fromLocalFile("/m/a.mov");
    ad.currentFile->mediaFiles.push_back(audio);
    EXPECT_EQ(getFirstMediaFileURLFromCurrentFile(ad), audio->url);
}

TEST_F(MediaFiles, TracksAndChannelsOfASimpleFileComeFromItsAsset)
{
    // A silent six-channel WAV gives an asset whose audio track has six channels.
    const QString path = folder.filePath("six.wav");
    writeSilentWav(path, 6);
    QVFile file;
    file.fileType = 0;
    auto inspected = qv::Asset::inspect(path.toStdString());
    ASSERT_TRUE(inspected.ok());
    file.asset = std::make_shared<qv::Asset>(std::move(inspected.value()));

    // The database listed two channels for the track: they are kept, without a parent track.
    auto listed = mediaWithTracks({2});
    listed->audioTracks[0]->audioChannels[1]->enabled = false;
    auto empty = std::make_shared<QVMediaFile>();
    auto offline = std::make_shared<QVMediaFile>();
    // The third media file stays offline and is expected to get no tracks.
    listed->mediaOnline = empty->mediaOnline = true;
    file.mediaFiles = {listed, empty, offline};
    getMediaFileDataForSimpleFile(file);

    ASSERT_EQ(channelCounts(*listed), (std::vector<std::size_t>{2}));
    EXPECT_FALSE(listed->audioTracks[0]->audioChannels[1]->enabled);
    // The listed channels get no parent track, while the track is given the asset's track.
    EXPECT_TRUE(listed->audioTracks[0]->audioChannels[0]->parentAudioTrack.expired());
    ASSERT_TRUE(listed->audioTracks[0]->assetTrack.has_value());
    EXPECT_EQ(listed->audioTracks[0]->assetTrack->audio->channelCount, 6);
    // A media file without tracks gets one track of six channels, each linked to that track and
    // enabled.
    ASSERT_EQ(channelCounts(*empty), (std::vector<std::size_t>{6}));
    EXPECT_EQ(empty->audioTracks[0]->audioChannels[5]->parentAudioTrack.lock(), empty->audioTracks[0]);
    EXPECT_TRUE(empty->audioTracks[0]->audioChannels[5]->enabled);
    EXPECT_TRUE(offline->audioTracks.empty());
}

TEST_F(MediaFiles, OnlineStatusIsOnlyEverSet)
{
    const QString path = folder.filePath("here.wav");
    // Creating the empty file is enough for it to count as present.
    QFile(path).open(QIODevice::WriteOnly);
    auto present = std::make_shared<QVMediaFile>();
    present->url = QUrl::fromLocalFile(path);
    auto noAccessNeeded = std::make_shared<QVMediaFile>();
    noAccessNeeded->url = QUrl::fromLocalFile(path);
    noAccessNeeded->requiresSecurityAccess = false;
    auto missing = std::make_shared<QVMediaFile>();
    missing->url = QUrl::fromLocalFile(folder.filePath("gone.wav"));
    // Marked online beforehand although no file exists at its URL.
    missing->mediaOnline = true;
    auto withoutURL = std::make_shared<QVMediaFile>();

    // This check only ever turns the status on: the missing file stays online, and the media file
    // without a URL stays offline.
    getMediaFilesOnlineStatus(ad, {present, noAccessNeeded, missing, withoutURL});
    EXPECT_TRUE(present->mediaOnline);
    // Access is taken for the present file, which requires security access by default.
    EXPECT_TRUE(present->hasAccessToURL);
    EXPECT_TRUE(noAccessNeeded->mediaOnline);
    EXPECT_TRUE(missing->mediaOnline);
    EXPECT_FALSE(withoutURL->mediaOnline);
}

// As a file opens again its media are checked as at its first opening, in both directions; the
// answer says whether the asset made before still fits.
TEST_F(MediaFiles, OpeningAgainFindsMediaMovedOrBroughtBackMeanwhile)
{
    const QString here = folder.filePath("here.wav");
    QFile(here).open(QIODevice::WriteOnly);
    const QString gone = folder.filePath("moved away.wav");
    struct Case {
        const char* name;
        QString path;
        bool wasOnline;
        bool online;
        bool changed;
    };
    // Each case gives the status before, the status expected after, and whether the call should
    // report a change; only the two cases that cross report one.
    const Case cases[] = {
        {"moved away while the program ran", gone, true, false, true},
        {"brought back", here, false, true, true},
        {"still there", here, true, true, false},
        {"still missing", gone, false, false, false},
        {"never located here", {}, false, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        auto mediaFile = std::make_shared<QVMediaFile>();
        if (!each.path.isEmpty())
            mediaFile->url = QUrl::fromLocalFile(each.path);
        mediaFile->mediaOnline = each.wasOnline;
        // The answer is true exactly when some status changed, which is when the loader drops the
        // file's asset.
        EXPECT_EQ(recheckMediaFilesOnlineStatus(ad, {mediaFile}), each.changed);
        EXPECT_EQ(mediaFile->mediaOnline, each.online);
    }
}

}  // namespace
