/*
 * Opens a file in stages, each of which runs when its answer arrives. First the transcript's
 * metadata is read once. Then setUp leaves the previous file, empties the model, locates and
 * rechecks the media, makes the asset and starts loading it. Last comes the read chain words →
 * speakers → speaker ranges, each step starting the next read from its callback. Every callback
 * carries the Opening it belongs to and does nothing once `generation_` has moved on, which
 * loadFile and closeFile both cause. Each read hands its snapshot to the follower as the baseline,
 * and the last read starts the follower on the whole transcript.
 */
#include "model/EditingTrace.h"
#include "model/TranscriptLoader.h"

#include "model/AppDelegate.h"
#include "model/DatabaseReading.h"
#include "model/FileTypes.h"
#include "model/LocalFileData.h"
#include "model/MediaFilesMapping.h"
#include "model/ModelServices.h"
#include "model/TranscriptFollower.h"
#include "model/QVAudioChannel.h"
#include "model/QVAudioTrack.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UndoManager.h"

#include <QHash>

using qv::DataSnapshot;
using qv::PreferenceDictionary;
namespace Key = LocalFileDataKey;

namespace {

// Children of a node are counted down as they are read; the next node is read once the count
// reaches 0, which happens after the last child, or at once for a node without children.
template <class Each>
void readChildren(const DataSnapshot& node, std::int64_t& stillToLoad, Each each)
{
    // The count is set before any child is read and lowered before `each` runs, so during the last
    // child's call it already reads 0.
    stillToLoad = static_cast<std::int64_t>(node.childrenCount());
    for (const DataSnapshot child : node.children()) {
        --stillToLoad;
        each(child);
    }
}

// Orders by `start` alone, ascending; two items with the same start compare false both ways, so
// this comparator says nothing about their order.
bool startsBefore(const auto& a, const auto& b)
{
    return a.start < b.start;
}

}  // namespace

void TranscriptLoader::loadFile(const std::shared_ptr<QVFile>& file)
{
    // A null file is ignored and leaves the open file as it is.
    if (!file)
        return;
    // Raising the generation makes every callback of an earlier opening return without touching
    // the model, including one still waiting on this read.
    const Opening opening{file, ++generation_};
    // The follower stops at once so that reports about the previous transcript are not applied
    // while the new one is read.
    follower_.stop();
    if (ad_->modelServices)
        ad_->modelServices->startFilesListProgressIndicator();
    // Only whether the transcript node exists is used from this read; its words, speakers and
    // ranges are read separately, node by node.
    ad_->transcriptsMetadataRef.child(file->uuid.toStdString()).observeSingleEvent([this, opening](const DataSnapshot& transcript) {
        if (isCurrent(opening))
            setUp(opening, transcript);
    });
}

void TranscriptLoader::setUp(const Opening& opening, const DataSnapshot& transcript)
{
    QVFile& file = *opening.file;
    ModelServices* services = ad_->modelServices;

    // The previous file is left while `ad_->currentFile` still points at it. The reset that
    // follows therefore clears the previous file's loaded and located flags, not the new file's,
    // which is assigned only afterwards.
    leavePreviousFile();
    resetOpenTranscript();

    ad_->currentFile = opening.file;
    if (services)
        services->addFileToSyncedTranscripts(opening.file);
    file.hasTranscript = transcript.exists();
    file.hasLoadedTimecode = true;
    if (services) {
        services->currentFileUserOnlineAdd();
        services->setTranscriptToolbarHeight(preferences_->boolForKey(QStringLiteral("QVShowEditingControls"))
                                                 ? kTranscriptToolbarHeightWithEditingControls
                                                 : kTranscriptToolbarHeightWithoutEditingControls);
        services->setupCustomWordsObserverForFile(opening.file);
    }

    const std::optional<PreferenceDictionary> entry = localFileData_->entryForFileUUID(file.uuid);
    // Every open file has at least one media file; an empty slot in front counts as none.
    if (file.mediaFiles.empty())
        file.mediaFiles.push_back(std::make_shared<QVMediaFile>());
    else if (!file.mediaFiles.front())
        file.mediaFiles.front() = std::make_shared<QVMediaFile>();
    // Runs before the recheck, so the URLs found through the stored bookmarks are the ones whose
    // status is checked.
    locateMedia(opening, entry);
    // Media moved or brought back since the file was last open make the asset of then useless:
    // it is made again for the media as they are, as at the file's first opening.
    if (recheckMediaFilesOnlineStatus(*ad_, file.mediaFiles))
        file.asset.reset();
    // An asset kept from an earlier opening is reused when the recheck found no change.
    if (!file.asset)
        makeAsset(file);

    // For video file types the first media file is marked as having video before the file-level
    // flag is computed from all media files. For complex files the services decide, and other
    // types leave `hasVideo` as it was.
    if (file.fileType == QVFileTypeVideoFile || file.fileType == QVFileTypeFCPXVideoClip) {
        file.mediaFiles.front()->hasVideo = true;
        file.hasVideo = simpleFileHasVideoForMediaFiles(file.mediaFiles);
    } else if (isComplexFile(file.fileType) && services) {
        file.hasVideo = services->complexFileHasVideoForMediaFiles(file.mediaFiles);
    }

    // Runs after makeAsset, which for a simple file fills tracks and channels from the asset, so
    // that stored enables can meet tracks of matching counts.
    applyStoredChannelEnables(file, entry);
    readAudioFileTimecode(file);

    if (file.asset && services) {
        // The asset is captured by value, so the callback sets up playback of the asset this
        // opening made even if `file.asset` is replaced meanwhile.
        const auto asset = file.asset;
        services->loadValuesAsynchronouslyForKeys(asset, kPlaybackAssetKeys, [this, opening, asset] {
            // Services are fetched again because the callback runs later and they may be gone by
            // then.
            ModelServices* services = ad_->modelServices;
            if (!isCurrent(opening) || !services)
                return;
            services->resetAudioTrackCellStackView();
            services->setAudioConfigurationMediaFiles(opening.file->mediaFiles);
            services->checkForMissingMediaFiles();
            services->refreshAudioConfigurationDisplay();
            services->setUpPlaybackOfAsset(asset, kPlaybackAssetKeys);
        });
    }

    if (file.hasTranscript) {
        // The reference is kept on the delegate; closeFile clears it together with the speakers
        // and speaker-ranges references.
        ad_->wordsMetadataRef = ad_->transcriptsMetadataRef.child(file.uuid.toStdString()).child("words");
        ad_->wordsMetadataRef.observeSingleEvent([this, opening](const DataSnapshot& words) {
            if (isCurrent(opening))
                readWords(opening, words);
        });
    } else {
        // With no transcript there is nothing to read or preload, so the transition is attempted
        // at once. The follower is started only at the end of the read chain, so such a file is
        // not followed.
        file.hasLoadedTranscript = true;
        ad_->hasPreloadedRowsToLastMediaTime = true;
        if (services)
            services->loadFileAttemptTransition();
    }
}

void TranscriptLoader::leavePreviousFile()
{
    ModelServices* services = ad_->modelServices;
    const std::shared_ptr<QVFile> previous = ad_->currentFile;
    if (previous)
        stopAccessingMedia(*previous);
    if (!services)
        return;
    // Without a player there is no current time to save, so the previous file's place and presence
    // are not recorded; a player is created for the file being opened instead.
    if (!services->hasPlayer()) {
        services->createPlayer();
        return;
    }
    if (previous)
        leaveFile(*previous);
}

void TranscriptLoader::stopAccessingMedia(QVFile& file)
{
    // Only media files holding access are released, and clearing the flag makes a repeated call do
    // nothing for them.
    for (const auto& mediaFile : file.mediaFiles) {
        if (!mediaFile || !mediaFile->hasAccessToURL)
            continue;
        if (ad_->modelServices)
            ad_->modelServices->stopAccessingURL(mediaFile->url);
        mediaFile->hasAccessToURL = false;
    }
}

void TranscriptLoader::leaveFile(QVFile& file)
{
    ModelServices* services = ad_->modelServices;
    if (!services)
        return;
    // The player's current time is kept in milliseconds, both on the file and in the local file
    // data.
    file.lastMediaTime = convertCMTimeToMilliseconds(services->playerCurrentTime());
    localFileData_->saveLocalDataForFileUUID(file.uuid, true, false, file.lastMediaTime, -1, file.mediaFiles, -1);
    services->currentFileUserOnlineRemove();
    // The custom-words observer is removed only when the file has a valid reference; setUp adds
    // one for the next file through the services.
    if (file.customWordsRef.isValid())
        file.customWordsRef.removeAllObservers();
}

void TranscriptLoader::closeFile()
{
    // The generation is raised even when no file is open yet, so a file still between loadFile and
    // setUp is dropped too.
    ++generation_;
    follower_.stop();
    if (!ad_->currentFile)
        return;
    stopAccessingMedia(*ad_->currentFile);
    leaveFile(*ad_->currentFile);
    // The model is emptied while `currentFile` still points at the file, so its loaded and located
    // flags are cleared before it is let go.
    resetOpenTranscript();
    ad_->currentFile.reset();
    // The node references are emptied, so none still holds a path into the closed transcript.
    for (qv::DatabaseReference* ref : {&ad_->wordsMetadataRef, &ad_->speakersMetadataRef, &ad_->speakerRangesMetadataRef})
        *ref = {};
}

void TranscriptLoader::resetOpenTranscript()
{
    // Undo actions are dropped along with the model they act on.
    if (ad_->undoManager)
        ad_->undoManager->removeAllActions();
    if (ad_->currentFile) {
        ad_->currentFile->hasLoadedTranscript = false;
        ad_->currentFile->hasLocatedToLastMediaTime = false;
    }
    ad_->currentWord = nullptr;
    ad_->currentWordIndex = -1;
    ad_->currentTextView = nullptr;
    qv::appendToEditingTrace(ad_->debugCharacterEditing,
                             QStringLiteral("*****\nin %1 self.currentTextView assigned to nil\n").arg("loadFile:"));
    ad_->hasPreloadedRowsToLastMediaTime = false;
    ad_->isReadyToPlay = false;
    ad_->loadFileDoTransitionInProgress = false;
    ad_->speakerColorUsed.clear();
    ad_->speakers.clear();
    ad_->speakerRanges.clear();
    ad_->words.clear();
    ad_->wordsDeleted.clear();
    ad_->speakersDeleted.clear();
    ad_->speakerRangesDeleted.clear();
    ad_->rowHeights.clear();
    // Called after the lists are emptied, so the view counts zero rows.
    if (ad_->modelServices)
        ad_->modelServices->transcriptRowCountChanged();
}

void TranscriptLoader::locateMedia(const Opening& opening, const std::optional<PreferenceDictionary>& entry)
{
    ModelServices* services = ad_->modelServices;
    // Local entries are paired with media files by position. Without a stored entry or services,
    // nothing is located.
    const qv::PreferenceArray* elements = entry ? entryArray(*entry, Key::kMediaFiles) : nullptr;
    if (!elements || !services)
        return;
    QVFile& file = *opening.file;
    for (std::size_t i = 0; i < elements->size() && i < file.mediaFiles.size(); ++i) {
        const auto* element = (*elements)[i].get<PreferenceDictionary>();
        const auto& mediaFile = file.mediaFiles[i];
        if (!element || !mediaFile)
            continue;
        auto bookmark = element->find(Key::kFileBookmark);
        // An element without bookmark data is skipped and leaves that media file's URL as it was.
        if (bookmark == element->end() || !bookmark->second.get<QByteArray>())
            continue;
        const std::optional<QUrl> url = services->resolveBookmarkData(*bookmark->second.get<QByteArray>());
        if (!url)
            continue;
        mediaFile->url = *url;
        // A stored path that is empty or has no '/' is replaced in the database by the resolved
        // local path, for example a bare "a.mov" becomes the full path the bookmark points at. The
        // file's timestamp is then updated.
        if (mediaFile->filePath.isEmpty() || !mediaFile->filePath.contains(u'/')) {
            file.fileMetadataRef.child("media_files").child(mediaFileKey(static_cast<std::int64_t>(i))).child("file_path")
                .setValue(url->toLocalFile().toStdString());
            services->updateCurrentFileTimestamp();
        }
        // The modification date is taken only when the services give one; otherwise the previous
        // date stays.
        if (auto date = services->getModificationDateForMediaFile(*mediaFile))
            mediaFile->modificationDate = *date;
    }
}

void TranscriptLoader::makeAsset(QVFile& file)
{
    ModelServices* services = ad_->modelServices;
    if (!services)
        return;
    // Simple and unknown files play their first media file: its URL when it is online, otherwise
    // an asset the services make for missing media. Its tracks and channels are then filled.
    if (isSimpleFile(file.fileType) || file.fileType == QVFileTypeUnknown) {
        QVMediaFile& first = *file.mediaFiles.front();
        services->checkAccessForMediaFile(first);
        file.asset = first.mediaOnline ? services->createURLAsset(first.url) : services->createMissingMediaAssetForSimpleFile(file);
        getMediaFileDataForSimpleFile(file);
    } else if (isComplexFile(file.fileType)) {
        // Complex files build one asset from all media files, with `file.duration` counted in
        // thousandths of a second, so 90500 gives 90.5 seconds.
        file.asset = services->createAssetWithMediaFiles(file.mediaFiles, qv::MediaTime(file.duration, 1000));
    }
}

void TranscriptLoader::applyStoredChannelEnables(QVFile& file, const std::optional<PreferenceDictionary>& entry)
{
    const qv::PreferenceArray* elements = entry ? entryArray(*entry, Key::kMediaFiles) : nullptr;
    if (!elements)
        return;
    for (std::size_t i = 0; i < elements->size() && i < file.mediaFiles.size(); ++i) {
        const auto* element = (*elements)[i].get<PreferenceDictionary>();
        const auto& mediaFile = file.mediaFiles[i];
        const qv::PreferenceArray* tracks = element ? entryArray(*element, Key::kAudioTracks) : nullptr;
        // A media file whose stored track list is empty or differs in count from the model's is
        // skipped whole, so enables are applied only where the saved layout matches; the same
        // holds per track for channels.
        if (!mediaFile || !tracks || tracks->empty() || tracks->size() != mediaFile->audioTracks.size())
            continue;
        for (std::size_t t = 0; t < tracks->size(); ++t) {
            const auto* enables = (*tracks)[t].get<qv::PreferenceArray>();
            const auto& track = mediaFile->audioTracks[t];
            if (!enables || !track || enables->empty() || enables->size() != track->audioChannels.size())
                continue;
            for (std::size_t c = 0; c < enables->size(); ++c) {
                // A non-boolean entry or a missing channel leaves that channel's enable unchanged.
                const bool* enabled = (*enables)[c].get<bool>();
                if (enabled && track->audioChannels[c])
                    track->audioChannels[c]->enabled = *enabled;
            }
        }
    }
}

void TranscriptLoader::readAudioFileTimecode(QVFile& file)
{
    ModelServices* services = ad_->modelServices;
    // Runs only for audio files with a valid timecode start and no frame duration yet, so once a
    // frame duration is known it is not looked up again.
    if (!services || !isAudioFile(file.fileType) || !file.timecodeStart.isValid() || file.timecodeFrameDuration.isValid())
        return;
    services->getBWFMP3TimecodeForFilePending(nullptr, file);
    // The lookup may leave the frame duration invalid; then nothing is written.
    if (!file.timecodeFrameDuration.isValid())
        return;
    const qv::DatabaseReference timecode = file.fileMetadataRef.child("timecode");
    timecode.child("frame_duration").setValue(convertToStringTime(file.timecodeFrameDuration).toStdString());
    file.timecodeFrameQuanta = frameQuantaFromFrameDuration(file.timecodeFrameDuration);
    // Drop frame is written only when true; otherwise the node is left as it was.
    if (file.timecodeIsDropFrame)
        timecode.child("drop_frame").setValue(true);
}

void TranscriptLoader::readWords(const Opening& opening, const DataSnapshot& node)
{
    // The follower's baseline is the same snapshot the model is read from, so later reports are
    // compared with exactly what was loaded.
    follower_.setLoaded(TranscriptFollower::Node::Words, node.value());
    ad_->words.clear();
    ad_->wordsDeleted.clear();
    // Space is reserved for every child, even though deleted and unnamed words do not go into
    // `words`.
    ad_->words.reserve(node.childrenCount());
    std::size_t skipped = 0;
    readChildren(node, ad_->wordsStillToLoad, [&](const DataSnapshot& child) {
        auto word = wordFromNode(child.value());
        // A word whose node has no name is left out and only counted for the warning below.
        if (!word) {
            ++skipped;
            return;
        }
        word->uuid = QString::fromStdString(child.key());
        (word->deleted ? ad_->wordsDeleted : ad_->words).add(std::move(word));
    });
    if (skipped > 0)
        qv::logWarning(QStringLiteral("transcript %1: %2 word(s) without a name were not loaded")
                           .arg(opening.file->uuid)
                           .arg(skipped)
                           .toStdString());
    // Words are kept in start order, whatever order their keys came in.
    ad_->words.sort(startsBefore<QVWord, QVWord>);
    // With no live words the first start time is 0.
    ad_->firstWordStartTime = ad_->words.empty() ? 0 : ad_->words.first()->start;
    ad_->speakersMetadataRef = ad_->transcriptsMetadataRef.child(opening.file->uuid.toStdString()).child("speakers");
    ad_->speakersMetadataRef.observeSingleEvent([this, opening](const DataSnapshot& speakers) {
        if (isCurrent(opening))
            readSpeakers(opening, speakers);
    });
}

void TranscriptLoader::readSpeakers(const Opening& opening, const DataSnapshot& node)
{
    ModelServices* services = ad_->modelServices;
    follower_.setLoaded(TranscriptFollower::Node::Speakers, node.value());
    ad_->speakers.clear();
    ad_->speakersDeleted.clear();
    readChildren(node, ad_->speakersStillToLoad, [&](const DataSnapshot& child) {
        auto speaker = std::make_shared<QVSpeaker>();
        speaker->uuid = QString::fromStdString(child.key());
        const qv::DatabaseReference speakerRef = ad_->speakersMetadataRef.child(child.key());
        const qv::DatabaseValue& value = child.value();
        // A speaker stored without a color gets a random one, which is written back to its node;
        // without services the color stays as the new speaker had it.
        if (auto color = stringChild(value, "color")) {
            speaker->color = *color;
        } else if (services) {
            speaker->color = services->chooseRandomColorName();
            speakerRef.child("color").setValue(speaker->color.toStdString());
        }
        speaker->deleted = boolChild(value, "deleted");
        if (auto name = stringChild(value, "name")) {
            speaker->name = *name;
        } else {
            // A missing name becomes the default name, which is also written back to the node.
            speaker->name = kDefaultSpeakerName;
            speakerRef.child("name").setValue(kDefaultSpeakerName.toStdString());
        }
        // Counted up later, once for each live speaker range that names this speaker.
        speaker->rangeCount = 0;
        if (speaker->deleted) {
            ad_->speakersDeleted.add(std::move(speaker));
        } else {
            // Only live speakers mark their color as used.
            ad_->speakerColorUsed.insert(speaker->color);
            ad_->speakers.add(std::move(speaker));
        }
    });
    ad_->speakerRangesMetadataRef = ad_->transcriptsMetadataRef.child(opening.file->uuid.toStdString()).child("speaker_ranges");
    ad_->speakerRangesMetadataRef.observeSingleEvent([this, opening](const DataSnapshot& ranges) {
        if (isCurrent(opening))
            readSpeakerRanges(opening, ranges);
    });
}

void TranscriptLoader::readSpeakerRanges(const Opening& opening, const DataSnapshot& node)
{
    follower_.setLoaded(TranscriptFollower::Node::SpeakerRanges, node.value());
    QHash<QString, std::shared_ptr<QVSpeaker>> speakersByID;
    // Only live speakers can be looked up, so a range naming a deleted speaker gets none.
    for (const auto& speaker : ad_->speakers)
        speakersByID.insert(speaker->uuid, speaker);
    ad_->speakerRanges.clear();
    ad_->speakerRangesDeleted.clear();
    readChildren(node, ad_->speakerRangesStillToLoad, [&](const DataSnapshot& child) {
        auto range = std::make_shared<QVSpeakerRange>();
        const qv::DatabaseValue& value = child.value();
        range->deleted = boolChild(value, "deleted");
        // A range without a speaker child looks up an empty ID, which finds no speaker.
        const QString speakerID = stringChild(value, "speaker").value_or(QString());
        range->speaker = speakersByID.value(speakerID);
        range->start = intChild(value, "start");
        range->uuid = QString::fromStdString(child.key());
        if (!range->speaker && !range->deleted)
            qv::logWarning(QStringLiteral("speaker range %1 names no live speaker (%2); it is shown without one")
                               .arg(range->uuid, speakerID)
                               .toStdString());
        if (range->deleted) {
            ad_->speakerRangesDeleted.add(std::move(range));
        } else {
            // Deleted ranges add nothing to a speaker's count.
            if (range->speaker)
                ++range->speaker->rangeCount;
            ad_->speakerRanges.add(std::move(range));
        }
    });
    ad_->speakerRanges.sort(startsBefore<QVSpeakerRange, QVSpeakerRange>);

    ModelServices* services = ad_->modelServices;
    if (services)
        services->transcriptRowCountChanged();
    // The transcript counts as loaded before the follower starts, so its reports meet a complete
    // model.
    opening.file->hasLoadedTranscript = true;
    // From here on what the service changes in the transcript shows here as it happens.
    follower_.follow(ad_->transcriptsMetadataRef.child(opening.file->uuid.toStdString()));
    // Rows are preloaded here only when that has not been done yet and the file has already been
    // placed at its last position.
    if (services && !ad_->hasPreloadedRowsToLastMediaTime && opening.file->hasLocatedToLastMediaTime)
        services->preloadRowsToLastMediaTime();
    if (services)
        services->loadFileAttemptTransition();
}
