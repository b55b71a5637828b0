// Relinking a media file of the open transcript.
#include "intake/audio/QVMediaRelinker.h"

#include "intake/audio/QVAudioLayout.h"

#include "model/FileTypes.h"
#include "model/LocalFileData.h"
#include "model/MediaFilesMapping.h"
#include "model/ModelServices.h"
#include "model/TranscriptWrites.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

#include <QFileInfo>

QVMediaRelinker::QVMediaRelinker(AppDelegate& ad, qv::Preferences* preferences, qv::AlertPresenter* alerts)
    : ad_(ad), preferences_(preferences), alerts_(alerts)
{
}

// Checks the chosen asset against media file `index` of `file`, testing duration before tracks, so
// a file that differs in both is reported as a duration mismatch. An index out of range, or a null
// entry, gives TracksMismatch. When `samePath` is given, it collects every media file of `file`
// with the same path, including this one.
QVMediaRelinker::Check QVMediaRelinker::check(const QVFile& file, std::size_t index, const qv::Asset* chosen,
                                              std::vector<std::shared_ptr<QVMediaFile>>* samePath)
{
    if (index >= file.mediaFiles.size() || !file.mediaFiles[index])
        return Check::TracksMismatch;
    const QVMediaFile& mediaFile = *file.mediaFiles[index];
    // A null chosen asset, or one without a valid duration, counts as 0 ms, so it passes only when
    // the expected duration is also within the tolerance of zero.
    const qv::MediaTime duration = chosen && chosen->duration().isValid() ? chosen->duration() : qv::MediaTime::zero();
    const std::int64_t chosenMs = duration.convertScale(1000).value;
    const std::int64_t expectedMs = mediaFile.duration.isValid() ? mediaFile.duration.convertScale(1000).value : 0;
    // The window is two-sided: for an expected 60000 ms, the chosen file passes only within
    // kDurationToleranceMilliseconds of 60000 either way.
    if (chosenMs < expectedMs - kDurationToleranceMilliseconds || chosenMs > expectedMs + kDurationToleranceMilliseconds)
        return Check::DurationMismatch;

    const QString layout = createAudioLayoutTypeFromMediaFile(mediaFile);
    // An empty layout for the media file accepts any tracks.
    bool tracksMatch = layout.isEmpty() || (chosen && layout == createAudioLayoutTypeFromAsset(*chosen));
    const bool chosenHasVideo = chosen && !chosen->tracksWithMediaType(qv::MediaType::Video).empty();
    // A media file with video needs a chosen file with video; one without video needs it only
    // while showVideo is set.
    bool videoMatches = mediaFile.hasVideo ? chosenHasVideo : !(mediaFile.showVideo && !chosenHasVideo);
    for (const auto& other : file.mediaFiles) {
        if (!other || other->filePath != mediaFile.filePath)
            continue;
        if (samePath)
            samePath->push_back(other);
        // Any file sharing the path that has or shows video also requires video in the chosen
        // file.
        if (other->hasVideo || other->showVideo)
            videoMatches = videoMatches && chosenHasVideo;
    }
    tracksMatch = tracksMatch && videoMatches;
    return tracksMatch ? Check::Accepted : Check::TracksMismatch;
}

// Returns an empty message when the path has no file name; otherwise the wording depends on
// whether the file is online.
QString QVMediaRelinker::panelMessage(const QVMediaFile& mediaFile)
{
    const QString name = QFileInfo(mediaFile.filePath).fileName();
    if (name.isEmpty())
        return {};
    return mediaFile.mediaOnline ? QStringLiteral("Relink the following media file:\n%1").arg(name)
                                 : QStringLiteral("Please locate the missing file:\n%1").arg(name);
}

void QVMediaRelinker::refuse(Check check)
{
    // Without a presenter the refusal is silent. Any verdict other than DurationMismatch gets the
    // tracks text.
    if (!alerts_)
        return;
    qv::Alert alert;
    alert.style = qv::AlertStyle::Critical;
    alert.messageText = qv::localizedString(QStringLiteral("File relinking error"));
    alert.informativeText =
        check == Check::DurationMismatch
            ? qv::localizedString(QStringLiteral("The duration of the chosen file does not match the duration of the original file."))
            : qv::localizedString(QStringLiteral("The audio and video tracks of the chosen file does not match with the "
                                                 "tracks found in the original file."));
    alerts_->beginSheet(alert, {});
}

// Returns false only when there is no current file or the check refuses. Once accepted, it returns
// true, even without model services, when only the links and local data are updated.
bool QVMediaRelinker::relink(std::size_t index, const QUrl& url, const qv::Asset* chosen, std::function<void()> reloaded)
{
    const std::shared_ptr<QVFile> file = ad_.currentFile;
    if (!file)
        return false;
    std::vector<std::shared_ptr<QVMediaFile>> samePath;
    const Check verdict = check(*file, index, chosen, &samePath);
    if (verdict != Check::Accepted) {
        refuse(verdict);
        return false;
    }
    // The index is valid here because check returned Accepted.
    const std::shared_ptr<QVMediaFile> mediaFile = file->mediaFiles[index];
    // Taken before the links change; only an unknown layout clears the video flags and rewrites
    // the media record below.
    const bool layoutWasUnknown = createAudioLayoutTypeFromMediaFile(*mediaFile).isEmpty();
    // Every media file with the same path moves to the new URL and is marked online, with its
    // access flags cleared.
    for (const auto& relinked : samePath) {
        relinked->hasAccessToURL = false;
        relinked->requiresSecurityAccess = false;
        relinked->url = url;
        relinked->mediaOnline = true;
    }
    if (layoutWasUnknown) {
        // Only the relinked entry loses its video flags, and only when the chosen file has no
        // video.
        if (!chosen || chosen->tracksWithMediaType(qv::MediaType::Video).empty()) {
            mediaFile->hasVideo = false;
            mediaFile->showVideo = false;
        }
        // The record is written only when the file has a valid metadata reference: through
        // transcriptWrites when present, otherwise set directly on the reference.
        if (file->fileMetadataRef.isValid()) {
            // Kept and sent again, as a transcript change is, while the service cannot store it.
            const qv::DatabaseValue media = createFirebaseDataFromMediaFiles(file->mediaFiles);
            if (ad_.transcriptWrites)
                ad_.transcriptWrites->updateRecord(file->fileMetadataRef, {{"media_files", media}},
                                                   [](const qv::DatabaseResult& error) {
                                                       if (error)
                                                           qv::logWarning("the relinked media were not recorded: " +
                                                                          error->message);
                                                   });
            else
                file->fileMetadataRef.child("media_files").setValue(media);
        }
        if (ad_.modelServices)
            ad_.modelServices->updateCurrentFileTimestamp();
    }
    if (preferences_)
        LocalFileData(ad_, *preferences_).saveLocalDataForFileUUID(file->uuid, false, true, -1, -1, file->mediaFiles, -1);

    ModelServices* services = ad_.modelServices;
    if (!services)
        return true;
    // A simple file rebuilds its asset from its first media file, falling back to a missing-media
    // asset when that file is offline or no asset is made. A complex file composes one from all
    // media files, with its duration taken as milliseconds.
    if (isSimpleFile(file->fileType) && !file->mediaFiles.empty() && file->mediaFiles.front()) {
        QVMediaFile& first = *file->mediaFiles.front();
        services->checkAccessForMediaFile(first);
        std::shared_ptr<qv::Asset> asset = first.mediaOnline ? services->createURLAsset(first.url) : nullptr;
        file->asset = asset ? asset : services->createMissingMediaAssetForSimpleFile(*file);
        getMediaFileDataForSimpleFile(*file);
    } else if (isComplexFile(file->fileType)) {
        file->asset = services->createAssetWithMediaFiles(file->mediaFiles, qv::MediaTime(file->duration, 1000));
    }
    services->checkForMissingMediaFiles();
    // Cleared so the mix is rebuilt for the new asset.
    file->audioMix.reset();
    const std::shared_ptr<qv::Asset> asset = file->asset;
    const QStringList keys = {"playable", "hasProtectedContent", "tracks"};
    // The relinker is done by then; the state record is not.
    AppDelegate* ad = &ad_;
    // Captures the AppDelegate pointer rather than this. `reloaded` runs after playback is set up,
    // and only if given.
    services->loadValuesAsynchronouslyForKeys(asset, keys, [ad, asset, keys, reloaded = std::move(reloaded)] {
        if (ad->modelServices)
            ad->modelServices->setUpPlaybackOfAsset(asset, keys);
        if (reloaded)
            reloaded();
    });
    return true;
}
