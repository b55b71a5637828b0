/*
 * Connects the main player to the transcript view. The constructor registers status and end
 * observers, which the destructor clears along with the periodic time observer.
 * setUpPlaybackOfAsset derives a viewer layout from the asset and replaces the player item. It
 * then installs one time observer, whose ticks move the word highlight and report the played
 * proportion, and attempts the file-load transition unless timecode is still pending.
 * statusChanged attempts the transition again on ReadyToPlay, after locating to the file's last
 * media time.
 */
#include "transcript-view/PlaybackSetUp.h"

#include "model/FileTypes.h"
#include "model/ModelServices.h"
#include "model/TimeUtilities.h"
#include "transcript-view/QVTimecodeReader.h"
#include "transcript-view/TranscriptTable.h"
#include "transcript-view/TranscriptTransport.h"
#include "transcript-view/WordHighlighter.h"

#include <algorithm>

namespace qv::transcript {

PlaybackSetUp::PlaybackSetUp(AppDelegate& ad, Dispatcher& main, MainPlayer& player, TranscriptTable& table,
                             WordHighlighter& highlighter, TranscriptTransport& transport)
    : ad_(ad), main_(main), player_(player), table_(table), highlighter_(highlighter), transport_(transport)
{
    // Both observers capture this, which is why the destructor resets them to empty before the
    // object goes away.
    player_.player().setStatusObserver([this](Player::Status status) { statusChanged(status); });
    player_.player().setEndObserver([this] { transport_.stopPlayback(); });
}

PlaybackSetUp::~PlaybackSetUp()
{
    player_.player().setStatusObserver({});
    player_.player().setEndObserver({});
    // A time observer exists only after a set-up, so there may be none to remove.
    if (timeObserver_)
        player_.player().removeTimeObserver(*timeObserver_);
}

void PlaybackSetUp::checkAccessForMediaFile(QVMediaFile& mediaFile)
{
    // Only flips the flag; a file that needs no security access, or already has it, is left
    // unchanged.
    if (mediaFile.requiresSecurityAccess && !mediaFile.hasAccessToURL)
        mediaFile.hasAccessToURL = true;
}

void PlaybackSetUp::checkForMissingMediaFiles()
{
    // The shared pointer copied into the queued task keeps the file alive until the task reads its
    // flag.
    const std::shared_ptr<QVFile> file = ad_.currentFile;
    if (!file)
        return;
    // Null entries do not count as missing, and an empty list gives false.
    file->hasMissingMediaFiles = std::any_of(file->mediaFiles.begin(), file->mediaFiles.end(),
                                             [](const auto& mediaFile) { return mediaFile && !mediaFile->mediaOnline; });
    // The check runs on a later turn of the main dispatcher; an expired pointer means this object
    // is gone and the task does nothing.
    std::weak_ptr<bool> alive = alive_;
    main_.async([this, alive, file] {
        if (alive.expired() || !showMissingMedia_)
            return;
        // The notice shows only when a search-button callback is set and reports the button shown,
        // and the file has missing media.
        showMissingMedia_(searchButtonShown_ && searchButtonShown_() && file->hasMissingMediaFiles);
    });
}

bool PlaybackSetUp::complexFileHasVideoForMediaFiles(const std::vector<std::shared_ptr<QVMediaFile>>& mediaFiles)
{
    return std::any_of(mediaFiles.begin(), mediaFiles.end(), [](const auto& mediaFile) { return mediaFile && mediaFile->showVideo; });
}

double PlaybackSetUp::currentTimeSeconds() const
{
    // Milliseconds to seconds: 2500 ms gives 2.5.
    return static_cast<double>(player_.currentMilliseconds()) / 1000.0;
}

bool PlaybackSetUp::timecodeIsPending(QVFile& file)
{
    // Nothing is pending for files created after kStoredTimecodeCutOff, files that are not simple,
    // or files with a valid timecodeStart. Past this point the method returns true in both
    // remaining cases, so setUpPlaybackOfAsset leaves the transition alone.
    if (file.created > kStoredTimecodeCutOff || !isSimpleFile(file.fileType) || file.timecodeStart.isValid())
        return false;
    file.hasLoadedTimecode = false;
    if (metadataTimecode_ && metadataTimecode_(file)) {
        file.hasLoadedTimecode = true;
        return true;
    }
    // Without metadata timecode the samples are read by a reader handed to ad_.timecodeReaders
    // before reading starts, since the local pointer ends with this call.
    const std::shared_ptr<QVTimecodeReader> reader = QVTimecodeReader::initWithFile(ad_, main_, ad_.currentFile);
    ad_.timecodeReaders.add(reader);
    reader->readTimecodeSamples();
    return true;
}

ViewerLayout PlaybackSetUp::viewerLayoutFor(bool hasVideo, bool playable, int naturalWidth, int naturalHeight)
{
    ViewerLayout layout;
    if (!hasVideo) {
        layout.aspectRatio = kNoVideoAspectRatio;
        layout.wordsSearchMediaTopSpacer = -20;
        layout.panelTopSpacer = 0;
        return layout;
    }
    layout.wordsSearchMediaTopSpacer = 0;
    layout.panelTopSpacer = 10;
    // Height over width: a 1920 by 1080 picture gives 0.5625; a missing or non-positive size falls
    // back to kDefaultAspectRatio.
    layout.aspectRatio = naturalWidth > 0 && naturalHeight > 0 ? static_cast<double>(naturalHeight) / naturalWidth
                                                               : kDefaultAspectRatio;
    // No media here carries protected content: what can be decoded can be shown.
    layout.showsUnsupportedCodec = !playable || (naturalWidth == 0 && naturalHeight == 0);
    return layout;
}

void PlaybackSetUp::setUpPlaybackOfAsset(const std::shared_ptr<Asset>& asset, const QStringList& keys)
{
    // An asset loads whole: one whose keys failed to load never arrives here, so there is no
    // key left to check.
    (void)keys;
    const std::shared_ptr<QVFile> file = ad_.currentFile;
    if (!asset || !file)
        return;
    // Evaluated before the item is replaced; its answer decides at the end whether the transition
    // is attempted here.
    const bool pending = timecodeIsPending(*file);

    const std::vector<AssetTrack> video = asset->tracksWithMediaType(MediaType::Video);
    // Only the first video track is looked at; without size information it counts as 0 by 0, which
    // for a file with video marks the codec as unsupported.
    const bool sized = !video.empty() && video.front().video;
    // A picture no decoder here reads cannot be shown, though the sound plays.
    const bool playable = asset->isPlayable() && (video.empty() || video.front().decodable);
    // The layout follows the file's hasVideo flag, while the size comes from the asset's tracks.
    layout_ = viewerLayoutFor(file->hasVideo, playable, sized ? video.front().video->naturalWidth : 0,
                              sized ? video.front().video->naturalHeight : 0);
    if (layoutChanged_)
        layoutChanged_(layout_);

    PlayerItem item(*asset);
    // The audio mix is set only when a builder is installed and returns a stage for this file.
    if (std::shared_ptr<AudioMixStage> mix = audioMixBuilder_ ? audioMixBuilder_(*file) : nullptr)
        item.setAudioMix(std::move(mix));
    player_.player().replaceCurrentItem(std::move(item));

    // Reset to -1 before the new item's time ticks start, so no word timing from the previous item
    // remains.
    ad_.currentWordStartTime = -1;
    ad_.currentWordEndTime = -1;
    // A set-up replaces the callback of the one before: two would each move the highlight.
    if (timeObserver_)
        player_.player().removeTimeObserver(*timeObserver_);
    timeObserver_ = player_.player().addPeriodicTimeObserver(kTimeInterval, [this](const MediaTime& time) { timeChanged(time); });

    // With timecode pending no transition is attempted here; statusChanged still attempts one when
    // the item becomes ready.
    if (!pending)
        attemptTransition();
}

void PlaybackSetUp::attemptTransition()
{
    // Called from set-up and again on each ReadyToPlay status, so the model services may be asked
    // more than once per file.
    if (ad_.modelServices)
        ad_.modelServices->loadFileAttemptTransition();
}

void PlaybackSetUp::timeChanged(const MediaTime& time)
{
    // While playing, ticks earlier than ad_.playbackStartTime are dropped so the highlight does
    // not move back before the point playback started from; paused, they pass.
    if (time < ad_.playbackStartTime && player_.rate() > 0)
        return;
    if (ad_.isEditing)
        return;
    // Mode 2 centres the word only while the load transition is in progress; every other mode
    // always centres it.
    const bool scrollToCenter = ad_.currentMode == 2 ? ad_.loadFileDoTransitionInProgress : true;
    highlighter_.highlightWordAtTime(convertCMTimeToMilliseconds(time), ad_.isScrubbingMedia, scrollToCenter, true);
    // Until the item is ready the duration is 0 and there is no proportion to show.
    const double duration = durationSeconds();
    // For example 30 s into a 120 s item reports 0.25.
    if (duration > 0 && proportionChanged_)
        proportionChanged_(time.seconds() / duration);
}

void PlaybackSetUp::statusChanged(Player::Status status)
{
    const bool ready = status == Player::Status::ReadyToPlay;
    if (ready) {
        ad_.isReadyToPlay = true;
        const std::shared_ptr<QVFile> file = ad_.currentFile;
        // A last media time below 1 ms is treated as the start: the first word is highlighted at 0
        // and rows are preloaded only if the transcript has loaded; otherwise the transport
        // locates to the stored time.
        if (file && file->lastMediaTime < 1) {
            highlighter_.highlightWordAtTime(0, true, true, true);
            file->hasLocatedToLastMediaTime = true;
            if (file->hasLoadedTranscript)
                table_.preloadRowsToLastMediaTime();
        } else if (file) {
            transport_.locateMediaFileToMilliseconds(file->lastMediaTime, false, false, {});
        }
        // Attempted on every ReadyToPlay, whether or not timecode was pending at set-up.
        attemptTransition();
    }
    // Reported for every status change, true only for ReadyToPlay.
    if (playEnabledChanged_)
        playEnabledChanged_(ready);
}

}  // namespace qv::transcript
