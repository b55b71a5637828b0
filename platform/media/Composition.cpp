/*
 * Edits a timeline of tracks. Each track is an ordered list of segments, and each segment maps a
 * source range of one asset track to a target range on the composition's time axis. Inserting
 * splits the segment that spans the insertion point, pushes every later segment back by the
 * inserted length, and places the new segment among them. Scaling splits at both ends of a range,
 * stretches the segments inside it, and shifts those after it. A track's duration is the end of
 * its last segment, which relies on segments staying in target order. A composition's duration is
 * its longest track.
 */
#include "Composition.h"

#include "FFmpegSupport.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The longest wait for the first picture that is shown as that picture rather than black.
const MediaTime kVideoLeadIn(1, 1);

// `seconds` in the timescale of `like` (or microseconds when it has none).
MediaTime timeInScaleOf(double seconds, const MediaTime& like)
{
    // Converts seconds into a time on the scale of like. For example, 1.5 s with timescale 600
    // becomes 900/600; with no usable scale it becomes 1500000/1000000.
    std::int32_t timescale = like.isNumeric() && like.timescale > 0 ? like.timescale : 1'000'000;
    return MediaTime(std::llround(seconds * timescale), timescale);
}

bool isPositive(const MediaTimeRange& range)
{
    return range.start.isNumeric() && range.duration.isNumeric() && range.duration > MediaTime::zero();
}

}  // namespace

MediaTime CompositionTrack::duration() const
{
    // An empty track lasts zero.
    return segments_.empty() ? MediaTime::zero() : segments_.back().targetRange.end();
}

// Returns the first segment's matching track of this track's media type, or null when no segment
// has one.
const AssetTrack* CompositionTrack::firstSourceTrack() const
{
    for (const auto& segment : segments_)
        for (const auto& track : segment.asset->tracks())
            if (track.trackID == segment.sourceTrackID && track.mediaType == mediaType_)
                return &track;
    return nullptr;
}

// Cuts the segment that spans `time` in two, so that every segment lies wholly before or after it.
void CompositionTrack::splitAt(const MediaTime& time)
{
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        CompositionSegment& segment = segments_[i];
        // Only a time strictly inside a segment splits it; a time on a boundary already separates
        // segments.
        if (!(segment.targetRange.start < time && time < segment.targetRange.end()))
            continue;
        // Source seconds per target second, which is not 1 once the segment has been scaled. For
        // example, 10 s of source over 20 s of target gives 0.5, so a split 4 s into the target
        // leaves 2 s of source in the head.
        double ratio = segment.sourceRange.duration.seconds() / segment.targetRange.duration.seconds();
        CompositionSegment tail = segment;
        MediaTime headDuration = time - segment.targetRange.start;
        MediaTime sourceHead = timeInScaleOf(headDuration.seconds() * ratio, segment.sourceRange.duration);
        segment.targetRange.duration = headDuration;
        segment.sourceRange.duration = sourceHead;
        tail.targetRange = MediaTimeRange::fromStartEnd(time, tail.targetRange.end());
        // The tail's source starts where the rounded head ends, so the two halves neither overlap
        // nor leave a gap in the source.
        tail.sourceRange = MediaTimeRange::fromStartEnd(tail.sourceRange.start + sourceHead, tail.sourceRange.end());
        segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        // Segments do not overlap, so at most one can span the time.
        return;
    }
}

std::optional<MediaError> CompositionTrack::insertTimeRange(const MediaTimeRange& range,
                                                            std::shared_ptr<const Asset> asset,
                                                            int sourceTrackID, const MediaTime& at)
{
    if (!asset)
        return makeMediaError(MediaErrorCode::InvalidArgument, "No media was given to insert.");
    const std::string name = ffmpeg::displayName(asset->path());
    // An at beyond the track's end is accepted; nothing is then split or shifted, and the new
    // segment is appended with a gap before it.
    if (!isPositive(range) || !at.isNumeric() || at < MediaTime::zero() || range.start < MediaTime::zero())
        return makeMediaError(MediaErrorCode::InvalidArgument,
                              "The time range of “" + name + "” to insert is not valid.");
    const auto& sourceTracks = asset->tracks();
    bool found = std::any_of(sourceTracks.begin(), sourceTracks.end(), [&](const AssetTrack& t) {
        return t.trackID == sourceTrackID && t.mediaType == mediaType_;
    });
    if (!found)
        return makeMediaError(mediaType_ == MediaType::Video ? MediaErrorCode::NoVideoTrack : MediaErrorCode::NoAudioTrack,
                              "The file “" + name + "” has no such track " + std::to_string(sourceTrackID) + ".");
    // Splitting first means that the tail of a segment spanning at is shifted, rather than left
    // overlapping the inserted range.
    splitAt(at);
    // For example, inserting 3 s at 5 s moves a segment that started at 5 s to 8 s.
    for (auto& segment : segments_)
        if (segment.targetRange.start >= at)
            segment.targetRange.start = segment.targetRange.start + range.duration;
    CompositionSegment inserted{std::move(asset), sourceTrackID, range, {at, range.duration}};
    // The first shifted segment marks the insertion place, which keeps the segments in target
    // order.
    auto position = std::find_if(segments_.begin(), segments_.end(), [&](const CompositionSegment& s) {
        return s.targetRange.start >= at;
    });
    segments_.insert(position, std::move(inserted));
    return std::nullopt;
}

void CompositionTrack::scaleTimeRange(const MediaTimeRange& range, const MediaTime& duration)
{
    // An invalid range or a non-positive new duration leaves the track unchanged.
    if (!isPositive(range) || !duration.isNumeric() || duration <= MediaTime::zero())
        return;
    MediaTime end = range.end();
    // Splitting at both ends leaves every segment wholly before, inside, or after the range.
    splitAt(range.start);
    splitAt(end);
    // For example, if the range starts at 2 s and lasts 2 s, and the new duration is 4 s, then
    // factor is 2 and shift is 2 s. A 1 s segment at 3 s becomes a 2 s segment at 4 s, and a
    // segment at 4 s moves to 6 s.
    double factor = duration.seconds() / range.duration.seconds();
    MediaTime shift = duration - range.duration;
    for (auto& segment : segments_) {
        MediaTimeRange& target = segment.targetRange;
        // After the range, segments move by shift, which is negative when the range shrinks.
        if (target.start >= end) {
            target.start = target.start + shift;
        } else if (target.start >= range.start) {
            // Only target times change; sourceRange stays, so later splits use the new ratio.
            double offset = (target.start - range.start).seconds() * factor;
            target.start = range.start + timeInScaleOf(offset, duration);
            target.duration = timeInScaleOf(target.duration.seconds() * factor, duration);
        }
    }
}

Composition Composition::fromAsset(const Asset& asset)
{
    // An asset that already carries a composition is returned as a copy of it.
    if (asset.composition())
        return *asset.composition();
    Composition composition;
    // One shared copy of the asset backs every segment built below.
    auto shared = std::make_shared<const Asset>(asset);
    for (const auto& track : asset.tracks()) {
        if (track.mediaType == MediaType::Timecode)
            continue;
        // Keeps the asset's track ID when it is positive and not already taken.
        CompositionTrack& added = composition.addMutableTrack(track.mediaType, track.trackID);
        MediaTimeRange range = track.timeRange;
        if (!isPositive(range))
            range = {MediaTime::zero(), asset.duration()};
        // A track may start a little before the asset's zero (an MP3's encoder delay, rounded
        // to the file's clock): nothing comes before zero, so it plays from there.
        if (range.start.isNumeric() && range.start < MediaTime::zero() && range.duration.isNumeric())
            range = MediaTimeRange::fromStartEnd(MediaTime::zero(), range.end());
        // Pictures that start a moment after zero (a camcorder's file, whose sound starts a few
        // milliseconds earlier) show their first from zero, rather than black there.
        if (track.mediaType == MediaType::Video && range.start.isNumeric() && range.start > MediaTime::zero()
            && range.start < kVideoLeadIn && range.duration.isNumeric())
            range = MediaTimeRange::fromStartEnd(MediaTime::zero(), range.end());
        // The range is inserted at its own start, so its place on the timeline matches the source.
        // A failure is logged, and the loop goes on with the next track.
        if (auto error = added.insertTimeRange(range, shared, track.trackID, range.start))
            logError("Error - " + error->description + " The track " + std::to_string(track.trackID)
                     + " is left out.");
    }
    return composition;
}

Composition Composition::placeholder(const std::string& moviePath, const MediaTime& duration)
{
    Composition composition;
    // The video track is added first, so every error path still returns a composition holding this
    // track.
    CompositionTrack& track = composition.addMutableTrack(MediaType::Video);
    std::optional<MediaError> error;
    MediaResult<Asset> movie = Asset::inspect(moviePath);
    if (!movie) {
        error = movie.error();
    } else if (std::vector<AssetTrack> video = movie->tracksWithMediaType(MediaType::Video); video.empty()) {
        error = makeMediaError(MediaErrorCode::NoVideoTrack,
                               "The file “" + ffmpeg::displayName(moviePath) + "” has no picture to show.");
    } else {
        error = track.insertTimeRange(video.front().timeRange, std::make_shared<const Asset>(std::move(movie.value())),
                                      video.front().trackID, MediaTime::zero());
    }
    if (error) {
        logError("Error - " + error->description + (error->failureReason.empty() ? "" : " (" + error->failureReason + ")"));
        return composition;
    }
    const MediaTime inserted = track.duration();
    // The track is only ever stretched, never shortened. For example, a 2 s movie with a 10 s
    // duration is scaled by 5.
    if (duration.isNumeric() && inserted < duration)
        track.scaleTimeRange({MediaTime::zero(), inserted}, duration);
    return composition;
}

CompositionTrack& Composition::addMutableTrack(MediaType type, int trackID)
{
    // A non-positive or already-used ID is replaced by one more than the highest ID present. For
    // example, with tracks 1 and 4 it becomes 5, and with no tracks it becomes 1.
    if (trackID <= 0 || trackWithID(trackID)) {
        trackID = 1;
        for (const auto& track : tracks_)
            trackID = std::max(trackID, track.trackID() + 1);
    }
    return tracks_.emplace_back(trackID, type);
}

CompositionTrack* Composition::mutableTrackCompatibleWithTrack(const AssetTrack& track)
{
    // Returns the first track of the same media type, or null.
    auto found = std::find_if(tracks_.begin(), tracks_.end(),
                              [&](const CompositionTrack& t) { return t.mediaType() == track.mediaType; });
    return found == tracks_.end() ? nullptr : &*found;
}

CompositionTrack* Composition::trackWithID(int trackID)
{
    auto found = std::find_if(tracks_.begin(), tracks_.end(),
                              [&](const CompositionTrack& t) { return t.trackID() == trackID; });
    return found == tracks_.end() ? nullptr : &*found;
}

const CompositionTrack* Composition::trackWithID(int trackID) const
{
    return const_cast<Composition*>(this)->trackWithID(trackID);
}

void Composition::removeTrack(int trackID)
{
    // Removes every track with this ID; an unknown ID changes nothing.
    tracks_.remove_if( [&](const CompositionTrack& t) { return t.trackID() == trackID; });
}

std::vector<const CompositionTrack*> Composition::tracksWithMediaType(MediaType type) const
{
    std::vector<const CompositionTrack*> found;
    for (const auto& track : tracks_)
        if (track.mediaType() == type)
            found.push_back(&track);
    return found;
}

MediaTime Composition::duration() const
{
    MediaTime longest = MediaTime::zero();
    for (const auto& track : tracks_)
        longest = std::max(longest, track.duration());
    return longest;
}

std::optional<MediaError> Composition::insertTimeRange(const MediaTimeRange& range, const Asset& asset,
                                                       const MediaTime& at)
{
    auto shared = std::make_shared<const Asset>(asset);
    int audioIndex = 0;
    int videoIndex = 0;
    // The n-th audio source track goes into the n-th audio track here, and likewise for the other
    // types, which all share the video counter. A track is added when there are too few.
    for (const auto& source : asset.tracks()) {
        if (source.mediaType == MediaType::Timecode)
            continue;
        int& index = source.mediaType == MediaType::Audio ? audioIndex : videoIndex;
        auto existing = tracksWithMediaType(source.mediaType);
        // tracksWithMediaType yields const pointers, so the mutable track is looked up again by
        // its ID.
        CompositionTrack* target = index < static_cast<int>(existing.size())
                                     ? trackWithID(existing[static_cast<std::size_t>(index)]->trackID())
                                     : &addMutableTrack(source.mediaType);
        ++index;
        // Stops at the first failure, and tracks already changed keep their changes.
        if (auto error = target->insertTimeRange(range, shared, source.trackID, at))
            return error;
    }
    return std::nullopt;
}

void Composition::scaleTimeRange(const MediaTimeRange& range, const MediaTime& duration)
{
    // Every track gets the same range and duration, so the tracks stay aligned with one another.
    for (auto& track : tracks_)
        track.scaleTimeRange(range, duration);
}

}  // namespace qv
