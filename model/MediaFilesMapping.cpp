/*
 * Converts a file's media files to and from the nested map stored in its database record, and
 * answers questions about their tracks, channels and online state. Writing walks media files,
 * tracks and channels by position and names each node with a zero-padded numbered key. Reading
 * builds new objects from those keys and leaves absent fields at their initial values. After
 * reading, getMediaFileDataForSimpleFile matches the stored tracks to the file's asset. The online
 * checks set mediaOnline from the file system, and that flag decides which media files receive
 * asset data.
 */
#include "model/MediaFilesMapping.h"

#include "model/AppDelegate.h"
#include "model/DatabaseReading.h"
#include "model/ModelServices.h"
#include "model/QVAudioChannel.h"
#include "model/QVAudioTrack.h"
#include "model/QVFile.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"
#include "platform/media/Asset.h"

#include <QFileInfo>

#include <algorithm>

using qv::DatabaseValue;

namespace {

// Pads the index to at least two digits: 3 gives "file_03" and 123 gives "file_123".
// tracksFromNode depends on this exact form when it checks keys parsed by keyNumber.
std::string numberedKey(const char* prefix, std::int64_t index)
{
    return QString::asprintf("%s_%02lld", prefix, static_cast<long long>(index)).toStdString();
}

// The number of a "<prefix>_NN" key, or -1.
std::int64_t keyNumber(const std::string& key, std::string_view prefix)
{
    // At least one character must follow "prefix_", so "track_" alone, "tracks_01" and "trackX01"
    // all give -1.
    if (key.size() <= prefix.size() + 1 || key.compare(0, prefix.size(), prefix) != 0 || key[prefix.size()] != '_')
        return -1;
    std::int64_t n = 0;
    // Any non-digit rejects the key. The bound is checked before each multiply, so n stays far
    // below the int64 range. For "track_07" the loop gives 0 and then 7.
    for (std::size_t i = prefix.size() + 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9' || n > 1'000'000)
            return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

DatabaseValue channelsNode(const QVAudioTrack& track)
{
    std::vector<DatabaseValue::Entry> channels;
    // Channels are keyed by their position with null ones counted, so a null channel leaves a gap
    // in the channel_NN numbering instead of renumbering the channels after it.
    for (std::size_t c = 0; c < track.audioChannels.size(); ++c) {
        const auto& channel = track.audioChannels[c];
        if (!channel)
            continue;
        std::vector<DatabaseValue::Entry> entry{{"enabled", channel->enabled}};
        if (!channel->iXMLName.isNull())
            entry.emplace_back("ixml_name", channel->iXMLName.toStdString());
        channels.emplace_back(channelKey(static_cast<std::int64_t>(c)), DatabaseValue::map(std::move(entry)));
    }
    // This is reached only when no non-null channel was written. trackFromNode then finds no
    // channel_00 in the marker node and returns an empty track.
    if (channels.empty())
        channels.emplace_back("channels", 0);
    return DatabaseValue::map(std::move(channels));
}

std::shared_ptr<QVAudioTrack> trackFromNode(const DatabaseValue& node)
{
    auto track = std::make_shared<QVAudioTrack>();
    // The child count bounds the channel numbers read. A node holding channel_00 and channel_01
    // reads both, while the one-child marker node yields no channels because channel_00 is absent.
    const auto count = static_cast<std::int64_t>(node.childCount());
    for (std::int64_t c = 0; c < count; ++c) {
        const std::string key = channelKey(c);
        if (!node.hasChild(key))
            continue;
        const DatabaseValue channelNode = node.child(key);
        auto channel = std::make_shared<QVAudioChannel>();
        // Absent fields keep the QVAudioChannel defaults.
        if (channelNode.hasChild("enabled"))
            channel->enabled = channelNode.child("enabled").toBool();
        readStringChild(channelNode, "ixml_name", channel->iXMLName);
        track->audioChannels.push_back(std::move(channel));
    }
    return track;
}

// Tracks are read from the track_NN keys present, in number order, not only from those below
// the count of children: a track missing from the numbering (an empty track stored before the
// marker existed) then hides none of those after it. Enumerating the keys keeps the work bounded
// by what is stored, whatever numbers a record holds.
std::vector<std::shared_ptr<QVAudioTrack>> tracksFromNode(const DatabaseValue& node)
{
    std::vector<std::pair<std::int64_t, const DatabaseValue*>> numbered;
    for (auto child : node.children()) {
        // A key must round-trip through trackKey. "track_7" parses to 7, but trackKey(7) is
        // "track_07", so it is skipped. This stops two keys from claiming the same number, and
        // keys such as "channels" parse to -1.
        const std::int64_t number = keyNumber(child.key, "track");
        if (number >= 0 && trackKey(number) == child.key)
            numbered.emplace_back(number, &child.value);
    }
    // Tracks are sorted by number, whatever order the children come in, so track_100 follows
    // track_99.
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<QVAudioTrack>> tracks;
    tracks.reserve(numbered.size());
    for (const auto& [number, track] : numbered)
        tracks.push_back(trackFromNode(*track));
    return tracks;
}

void readTime(const DatabaseValue& node, const char* key, qv::MediaTime& field)
{
    // An absent time leaves the field at its current value.
    if (auto text = stringChild(node, key))
        field = convertTimestringToCMTime(*text);
}

}  // namespace

std::string mediaFileKey(std::int64_t index)
{
    return numberedKey("file", index);
}

std::string trackKey(std::int64_t index)
{
    return numberedKey("track", index);
}

std::string channelKey(std::int64_t index)
{
    return numberedKey("channel", index);
}

DatabaseValue createFirebaseDataFromMediaFiles(const QVMediaFiles& mediaFiles)
{
    std::vector<DatabaseValue::Entry> files;
    // Files are keyed by their position in the list, so a null entry leaves its file_NN number
    // unused.
    for (std::size_t i = 0; i < mediaFiles.size(); ++i) {
        const auto& mediaFile = mediaFiles[i];
        if (!mediaFile)
            continue;
        // The four times and two flags are written for every media file. Text fields are written
        // only when non-null, so an empty but non-null string is still stored.
        std::vector<DatabaseValue::Entry> entry{
            {"composite_delay", convertToStringTime(mediaFile->compositeDelay).toStdString()},
            {"duration", convertToStringTime(mediaFile->duration).toStdString()},
            {"source_delay", convertToStringTime(mediaFile->sourceDelay).toStdString()},
            {"source_duration", convertToStringTime(mediaFile->sourceDuration).toStdString()},
            {"has_video", mediaFile->hasVideo},
            {"show_video", mediaFile->showVideo},
        };
        if (!mediaFile->filePath.isNull())
            entry.emplace_back("file_path", mediaFile->filePath.toStdString());
        if (!mediaFile->fcpxMulticamAngleName.isNull())
            entry.emplace_back("fcpx_multicam_angle_name", mediaFile->fcpxMulticamAngleName.toStdString());
        if (!mediaFile->fcpxMulticamAngleUID.isNull())
            entry.emplace_back("fcpx_multicam_angle_uid", mediaFile->fcpxMulticamAngleUID.toStdString());
        std::vector<DatabaseValue::Entry> tracks;
        // A null track is skipped but its index is kept, as with channels. The audio_tracks node
        // is added only when at least one track was written.
        for (std::size_t t = 0; t < mediaFile->audioTracks.size(); ++t) {
            if (const auto& track = mediaFile->audioTracks[t])
                tracks.emplace_back(trackKey(static_cast<std::int64_t>(t)), channelsNode(*track));
        }
        if (!tracks.empty())
            entry.emplace_back("audio_tracks", DatabaseValue::map(std::move(tracks)));
        files.emplace_back(mediaFileKey(static_cast<std::int64_t>(i)), DatabaseValue::map(std::move(entry)));
    }
    return DatabaseValue::map(std::move(files));
}

QVMediaFiles createMediaFilesFromFirebaseData(const DatabaseValue& node)
{
    QVMediaFiles result;
    // Reads file_00 up to the child count minus one. Each number gives a new QVMediaFile whether
    // or not its key is present.
    const auto count = static_cast<std::int64_t>(node.childCount());
    for (std::int64_t i = 0; i < count; ++i) {
        auto mediaFile = std::make_shared<QVMediaFile>();
        const DatabaseValue entry = node.child(mediaFileKey(i));
        if (entry.hasChild("audio_tracks"))
            mediaFile->audioTracks = tracksFromNode(entry.child("audio_tracks"));
        readTime(entry, "composite_delay", mediaFile->compositeDelay);
        readTime(entry, "duration", mediaFile->duration);
        readStringChild(entry, "fcpx_multicam_angle_name", mediaFile->fcpxMulticamAngleName);
        readStringChild(entry, "fcpx_multicam_angle_uid", mediaFile->fcpxMulticamAngleUID);
        readStringChild(entry, "file_path", mediaFile->filePath);
        // The flags are guarded with hasChild, so an absent flag keeps the object's initial value.
        if (entry.hasChild("has_video"))
            mediaFile->hasVideo = entry.child("has_video").toBool();
        if (entry.hasChild("show_video"))
            mediaFile->showVideo = entry.child("show_video").toBool();
        readTime(entry, "source_delay", mediaFile->sourceDelay);
        readTime(entry, "source_duration", mediaFile->sourceDuration);
        result.push_back(std::move(mediaFile));
    }
    return result;
}

std::shared_ptr<QVAudioChannel> getAudioChannelFromTrackChannelIndex(std::int64_t index, const QVMediaFile& mediaFile)
{
    if (index < 0)
        return nullptr;
    for (const auto& track : mediaFile.audioTracks) {
        if (!track)
            continue;
        // Example: with tracks of 2 and 6 channels and index 3, the first track's count is 2, so
        // index drops to 1 and the second track's channel 1 is returned. Null tracks add no
        // channels.
        const auto count = static_cast<std::int64_t>(track->audioChannels.size());
        if (index < count)
            return track->audioChannels[static_cast<std::size_t>(index)];
        index -= count;
    }
    return nullptr;
}

QUrl getFirstMediaFileURLFromCurrentFile(const AppDelegate& ad)
{
    // Each link is checked, so a missing file, an empty list or a null first entry all give an
    // empty URL.
    if (!ad.currentFile || ad.currentFile->mediaFiles.empty() || !ad.currentFile->mediaFiles.front())
        return {};
    return ad.currentFile->mediaFiles.front()->url;
}

void getMediaFileDataForSimpleFile(QVFile& file)
{
    if (!file.asset)
        return;
    // Every online media file is matched against the same file.asset. Offline and null entries
    // keep their stored tracks untouched.
    for (const auto& mediaFile : file.mediaFiles) {
        if (!mediaFile || !mediaFile->mediaOnline)
            continue;
        // j pairs the asset's audio tracks, in order, with the media file's tracks by position.
        // Non-audio asset tracks do not advance it, and an empty track is appended once the stored
        // ones run out. Stored tracks beyond the asset's audio count stay as they are.
        std::size_t j = 0;
        for (const qv::AssetTrack& assetTrack : file.asset->tracks()) {
            if (assetTrack.mediaType != qv::MediaType::Audio)
                continue;
            if (j == mediaFile->audioTracks.size())
                mediaFile->audioTracks.push_back(std::make_shared<QVAudioTrack>());
            const auto track = mediaFile->audioTracks[j++];
            track->assetTrack = assetTrack;
            const int channels = assetTrack.audio ? assetTrack.audio->channelCount : 0;
            // Channels read from the record are kept, and new ones are made only for a track with
            // none. Example: a stored track with no channels, matched to a 2-channel asset track,
            // gets two new channels.
            if (track->audioChannels.empty() && channels > 0) {
                for (int c = 0; c < channels; ++c)
                    track->audioChannels.push_back(std::make_shared<QVAudioChannel>());
            }
            // Parent links are set only when the channel count matches the asset's. A stored track
            // of 1 channel against 2 in the asset keeps its channel without a parent link.
            if (channels > 0 && track->audioChannels.size() == static_cast<std::size_t>(channels)) {
                for (const auto& channel : track->audioChannels)
                    channel->parentAudioTrack = track;
            }
        }
    }
}

void getMediaFilesOnlineStatus(AppDelegate& ad, const QVMediaFiles& mediaFiles)
{
    for (const auto& mediaFile : mediaFiles) {
        if (!mediaFile)
            continue;
        // The access check runs before requiresSecurityAccess and hasAccessToURL are read below.
        if (ad.modelServices)
            ad.modelServices->checkAccessForMediaFile(*mediaFile);
        if (mediaFile->url.isEmpty())
            continue;
        // A file without a URL, or one needing access it lacks, keeps its current mediaOnline.
        if (mediaFile->requiresSecurityAccess && !mediaFile->hasAccessToURL)
            continue;
        const QFileInfo info(mediaFile->url.toLocalFile());
        if (info.exists() && info.isReadable())
            mediaFile->mediaOnline = true;
    }
}

bool recheckMediaFilesOnlineStatus(AppDelegate& ad, const QVMediaFiles& mediaFiles)
{
    // States are recorded before the first pass clears anything, so the comparison at the end
    // spans both passes.
    std::vector<bool> before;
    for (const auto& mediaFile : mediaFiles) {
        before.push_back(mediaFile && mediaFile->mediaOnline);
        // Only online local-file URLs are re-checked here, and the call after may set any of them
        // online again. Example: an online file whose path was deleted is cleared here and stays
        // cleared after the second check. It then differs from before, so the result is true.
        if (!mediaFile || !mediaFile->mediaOnline || !mediaFile->url.isLocalFile())
            continue;
        const QFileInfo info(mediaFile->url.toLocalFile());
        if (!info.exists() || !info.isReadable())
            mediaFile->mediaOnline = false;
    }
    getMediaFilesOnlineStatus(ad, mediaFiles);
    // Null entries were recorded as false and are skipped here, so they never count as a change.
    for (std::size_t i = 0; i < mediaFiles.size(); ++i)
        if (mediaFiles[i] && mediaFiles[i]->mediaOnline != before[i])
            return true;
    return false;
}

bool simpleFileHasVideoForMediaFiles(const QVMediaFiles& mediaFiles)
{
    return !mediaFiles.empty() && mediaFiles.front() && mediaFiles.front()->hasVideo;
}

bool videoIsOnlineForFile(const QVFile& file)
{
    for (const auto& mediaFile : file.mediaFiles) {
        // With no media files, or none showing video, the answer is true.
        if (mediaFile && mediaFile->showVideo && !mediaFile->mediaOnline)
            return false;
    }
    return true;
}
