/*
 * Turns a record snapshot into a QVFile. It reads the plain fields, attaches the `updated`
 * observer and brings legacy layouts up to date: the file name, the local bookmark and path
 * layout, and the local timecode. It then reads media files, file type and timecode, watches
 * `completed` while unfinished, restores local playback data and finally picks a thumbnail.
 * Migrations write back to the record and to LocalFileData and set `updated` to the server time.
 * Observed `updated` stamps are batched in unsavedStamps_ and stored after a delay. Queued work
 * checks alive_, so it does nothing once the controller is gone.
 */
#include "model/FileRecordController.h"

#include "model/AppDelegate.h"
#include "model/DatabaseReading.h"
#include "model/FileTypes.h"
#include "model/LocalFileData.h"
#include "platform/foundation/LocalizedString.h"
#include "model/MediaFilesMapping.h"
#include "model/ModelServices.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

using qv::DatabaseValue;
using qv::DataSnapshot;
using qv::MediaTime;
using qv::PreferenceDictionary;
namespace Key = LocalFileDataKey;

namespace {

std::optional<QString> snapshotString(const DataSnapshot& snapshot, std::string_view key)
{
    return stringChild(snapshot.value(), key);
}

QString pathExtension(const QString& path)
{
    // The text after the last dot, without the dot: "clip.final.wav" gives "wav", and a name with
    // no dot gives an empty string.
    return QFileInfo(path).suffix();
}

// A media time stored by an older version as its raw 24 bytes (value 64-bit, timescale 32-bit,
// flags 32-bit, epoch 64-bit, little-endian). Bytes past the end read as 0.
MediaTime mediaTimeFromLegacyBytes(const QByteArray& bytes)
{
    // The buffer starts zeroed and at most 24 bytes are copied, so a short array leaves the
    // trailing fields 0 and a longer one is cut.
    unsigned char raw[24] = {};
    std::memcpy(raw, bytes.constData(), static_cast<std::size_t>(std::min<qsizetype>(bytes.size(), sizeof raw)));
    // Assembles `size` bytes little-endian: bytes 01 02 at offset 0 with size 2 give 0x0201.
    auto read = [&](std::size_t offset, std::size_t size) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i)
            v |= static_cast<std::uint64_t>(raw[offset + i]) << (8 * i);
        return v;
    };
    MediaTime time;
    // The unsigned result is reinterpreted as signed, so a stored negative value keeps its sign.
    time.value = static_cast<std::int64_t>(read(0, 8));
    time.timescale = static_cast<std::int32_t>(read(8, 4));
    time.flags = static_cast<std::uint32_t>(read(12, 4));
    time.epoch = static_cast<std::int64_t>(read(16, 8));
    return time;
}

// Marks a record as changed after a migration wrote to it. The migrated record is the one
// touched, not the file that happens to be open.
void touchUpdated(const qv::DatabaseReference& ref)
{
    // The service fills in its own time, which the file's `updated` observer, when attached to
    // this record, then reports.
    ref.child("updated").setValue(DatabaseValue::serverTimestamp());
}

// The pointer points into `dictionary` and must not be used after that key is erased.
const qv::PreferenceValue* find(const PreferenceDictionary& dictionary, const QString& key)
{
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace

std::shared_ptr<QVFile> FileRecordController::createFileFromSnapshot(const DataSnapshot& snapshot, const QString& uuid,
                                                                     const qv::DatabaseReference& ref)
{
    // All entries are copied so a migration can edit one entry and write the whole set back with
    // setAllEntries.
    PreferenceDictionary allLocal = localFileData_->allEntries();
    std::optional<PreferenceDictionary> entry;
    if (const PreferenceDictionary* stored = entryDictionary(allLocal, uuid))
        entry = *stored;

    auto file = std::make_shared<QVFile>();
    file->uuid = uuid;
    file->completed = snapshot.childInt("completed");
    file->created = snapshot.childInt("created");
    // `deleted` is assigned only when the child exists, so an absent key leaves the QVFile's
    // default.
    if (snapshot.hasChild("deleted"))
        file->deleted = snapshot.childInt("deleted");
    file->duration = snapshot.childInt("duration");
    const DatabaseValue& record = snapshot.value();
    readStringChild(record, "fcpx_clip_name", file->fcpxClipName);
    readStringChild(record, "fcpx_event_name", file->fcpxEventName);
    readStringChild(record, "fcpx_uid", file->fcpxUID);
    readStringChild(record, "failure_reason", file->failureReason);
    readStringChild(record, "language", file->language);
    readStringChild(record, "name", file->name);
    readStringChild(record, "owner", file->ownerUUID);
    file->status = snapshot.childInt("status");
    file->fileMetadataRef = ref;

    file->updatedMetadataRef = ref.child("updated");
    std::weak_ptr<QVFile> weakFile = file;
    // The observer holds the file weakly so it stops acting once the file is released, but it
    // captures `this` directly.
    file->updatedMetadataRef.observe(qv::DatabaseEvent::Value, [this, weakFile](const DataSnapshot& value) {
        if (auto observed = weakFile.lock())
            updatedChanged(observed, value);
    });

    // A top-level `file_name` is the older single-media layout.
    if (snapshot.hasChild("file_name"))
        migrateLegacyFileName(*file, snapshot, ref);

    // A local entry keeping bookmark, path or modification date at its top level uses an older
    // layout. Bookmark and path move into the first media-file dictionary, the date moves into the
    // start-timecode dictionary, and the whole set is written back.
    if (entry && (entry->count(Key::kFileBookmark) || entry->count(Key::kFilePath) || entry->count(Key::kFileModificationDate))) {
        qv::PreferenceArray mediaFiles;
        if (const auto* stored = entryArray(*entry, Key::kMediaFiles))
            mediaFiles = *stored;
        PreferenceDictionary first;
        // If the first media file is not a dictionary, `first` starts empty and replaces it.
        if (!mediaFiles.empty()) {
            if (const auto* stored = mediaFiles.front().get<PreferenceDictionary>())
                first = *stored;
        }
        // For example, {bookmark: B, path: P, mediaFiles: []} becomes {mediaFiles: [{bookmark: B,
        // path: P}]}.
        for (const QString& key : {Key::kFileBookmark, Key::kFilePath}) {
            if (const auto* value = find(*entry, key)) {
                first[key] = *value;
                entry->erase(key);
            }
        }
        if (mediaFiles.empty())
            mediaFiles.emplace_back(std::move(first));
        else
            mediaFiles.front() = std::move(first);
        (*entry)[Key::kMediaFiles] = std::move(mediaFiles);
        // The date is erased even when there is no start-timecode dictionary to receive it.
        if (const auto* date = find(*entry, Key::kFileModificationDate)) {
            if (const auto* timecode = entryDictionary(*entry, Key::kStartTimecode)) {
                PreferenceDictionary updatedTimecode = *timecode;
                updatedTimecode[QStringLiteral("fileModificationDate")] = *date;
                (*entry)[Key::kStartTimecode] = std::move(updatedTimecode);
            }
            entry->erase(Key::kFileModificationDate);
        }
        allLocal[uuid] = *entry;
        localFileData_->setAllEntries(allLocal);
    }

    // Only a record without `timecode` takes the locally stored timecode. Writes are made field by
    // field, and drop frame is written only when it is stored true. The local copy is then
    // removed, so this migration runs once.
    if (entry && !snapshot.hasChild("timecode")) {
        if (const PreferenceDictionary* legacy = entryDictionary(*entry, Key::kStartTimecode)) {
            const qv::DatabaseReference timecodeRef = ref.child("timecode");
            if (const auto* value = find(*legacy, QStringLiteral("startTimecode")); value && value->get<QByteArray>())
                timecodeRef.child("start").setValue(
                    convertToStringTime(mediaTimeFromLegacyBytes(*value->get<QByteArray>())).toStdString());
            if (const auto* value = find(*legacy, QStringLiteral("sourceName")); value && value->get<QString>())
                timecodeRef.child("source_name").setValue(value->get<QString>()->toStdString());
            const auto frameDuration = entryInteger(*legacy, QStringLiteral("frameDuration"));
            const auto frameQuanta = entryInteger(*legacy, QStringLiteral("frameQuanta"));
            // Both parts are needed: frameDuration 1001 with frameQuanta 30000 gives the time
            // 1001/30000 s.
            if (frameDuration && frameQuanta)
                timecodeRef.child("frame_duration")
                    .setValue(convertToStringTime(MediaTime(*frameDuration, static_cast<std::int32_t>(*frameQuanta)))
                                  .toStdString());
            if (const auto* value = find(*legacy, QStringLiteral("isDropFrame")); value && value->get<bool>() && *value->get<bool>())
                timecodeRef.child("drop_frame").setValue(true);
            entry->erase(Key::kStartTimecode);
            allLocal[uuid] = *entry;
            localFileData_->setAllEntries(allLocal);
            touchUpdated(ref);
        }
    }

    // `snapshot` holds the record as read, so values the migrations above just wrote are not seen
    // here; a migrated file's timecode, for instance, is read only on a later build.
    if (snapshot.hasChild("media_files"))
        file->mediaFiles = createMediaFilesFromFirebaseData(snapshot.child("media_files").value());

    // deriveFileType relies on mediaFiles being read just above.
    if (snapshot.hasChild("file_type"))
        file->fileType = snapshot.childInt("file_type");
    else
        deriveFileType(*file, ref);

    if (snapshot.hasChild("timecode"))
        readTimecode(*file, snapshot.child("timecode"));

    if (file->completed == 0) {
        const qv::DatabaseReference completedRef = ref.child("completed");
        // The observer captures the uuid and ref rather than the file; completedChanged looks the
        // file up in the list each time.
        completedRef.observe(qv::DatabaseEvent::Value, [this, uuid, ref](const DataSnapshot& value) {
            completedChanged(uuid, ref, value);
        });
    }

    if (entry) {
        file->lastMediaTime = snapMillisecondsToGrid(entryInteger(*entry, Key::kLastMediaTime).value_or(0));
        const std::int64_t lastOpened = entryInteger(*entry, Key::kLastOpened).value_or(0);
        // A missing, zero or negative stamp falls back to the creation time.
        file->lastOpened = lastOpened < 1 ? file->created : lastOpened;
    } else {
        file->lastOpened = file->created;
        file->lastMediaTime = 0;
    }

    // Comes last because it depends on file type, media files and lastMediaTime.
    chooseThumbnail(*file);
    return file;
}

// Moves `file_name` into media_files/file_00 as its file_path, merging into an existing file_00 so
// its other children stay. It also sets the duration from milliseconds (90500 becomes
// MediaTime(90500, 1000), 90.5 s) and show_video from the extension. The QVFile itself is not
// changed.
void FileRecordController::migrateLegacyFileName(QVFile& file, const DataSnapshot& snapshot, const qv::DatabaseReference& ref)
{
    const QString name = snapshotString(snapshot, "file_name").value_or(QString());
    if (snapshot.hasChild("media_files/file_00"))
        ref.child("media_files/file_00").updateChildValues({{"file_path", name.toStdString()}});
    else
        ref.child("media_files/file_00/file_path").setValue(name.toStdString());
    ref.child("media_files/file_00/duration").setValue(convertToStringTime(MediaTime(file.duration, 1000)).toStdString());
    // Without model services the file counts as video.
    const bool audio = ad_->modelServices && ad_->modelServices->fileExtensionIsAudio(pathExtension(name));
    ref.child("media_files/file_00/show_video").setValue(!audio);
    ref.child("file_name").removeValue();
    touchUpdated(ref);
}

// Chooses among the four file kinds from the first media file, preferring its URL over its path.
// With neither, or no services, nothing is written. Only video sets show_video, and any derived
// type sets `updated` to the server time.
void FileRecordController::deriveFileType(QVFile& file, const qv::DatabaseReference& ref)
{
    ModelServices* services = ad_->modelServices;
    if (!services || file.mediaFiles.empty() || !file.mediaFiles.front())
        return;
    QVMediaFile& first = *file.mediaFiles.front();
    bool audio = false;
    if (!first.url.isEmpty())
        audio = services->fileURLIsAudio(first.url);
    else if (!first.filePath.isEmpty())
        audio = services->fileExtensionIsAudio(pathExtension(first.filePath));
    else
        return;
    if (!file.fcpxUID.isNull())
        file.fileType = audio ? QVFileTypeFCPXAudioClip : QVFileTypeFCPXVideoClip;
    else
        file.fileType = audio ? QVFileTypeAudioFile : QVFileTypeVideoFile;
    ref.child("file_type").setValue(file.fileType);
    if (!audio) {
        first.showVideo = true;
        ref.child("media_files/file_00/show_video").setValue(true);
    }
    touchUpdated(ref);
}

void FileRecordController::readTimecode(QVFile& file, const DataSnapshot& timecode)
{
    if (auto text = snapshotString(timecode, "frame_duration"))
        file.timecodeFrameDuration = convertTimestringToCMTime(*text);
    // Derived even when `frame_duration` is absent, from whatever frame duration the file already
    // has.
    file.timecodeFrameQuanta = frameQuantaFromFrameDuration(file.timecodeFrameDuration);
    if (timecode.hasChild("drop_frame"))
        file.timecodeIsDropFrame = timecode.childBool("drop_frame");
    readStringChild(timecode.value(), "source_name", file.timecodeSourceName);
    if (auto text = snapshotString(timecode, "start"))
        file.timecodeStart = convertTimestringToCMTime(*text);
}

// Audio kinds get the icon. Video kinds use a stored thumbnail, or else a frame at lastMediaTime
// from the first media file's URL, with the placeholder when neither yields an image. Other kinds
// keep their thumbnail.
void FileRecordController::chooseThumbnail(QVFile& file)
{
    ModelServices* services = ad_->modelServices;
    if (!services)
        return;
    const QString audioIcon = QStringLiteral("audio file icon");
    const QString placeholder = QStringLiteral("files-thumbnail-placeholder");
    switch (file.fileType) {
    case QVFileTypeAudioFile:
    case QVFileTypeFCPXAudioClip:
        file.thumbnail = services->namedImage(audioIcon);
        return;
    case QVFileTypeVideoFile:
    case QVFileTypeFCPXVideoClip: {
        file.thumbnail = services->getThumbnailForFileUUID(file.uuid);
        if (!file.thumbnail.isNull())
            return;
        file.thumbnail = services->namedImage(placeholder);
        const auto first = file.mediaFiles.empty() ? nullptr : file.mediaFiles.front();
        if (first && !first->url.isEmpty()) {
            const QImage frame = services->createImageForURL(first->url, MediaTime(file.lastMediaTime, 1000));
            if (!frame.isNull())
                file.thumbnail = frame;
        }
        return;
    }
    case QVFileTypeFCPXMulticamClip:
    case QVFileTypeFCPXSynchronizedClip:
    case QVFileTypeFCPXCompoundClip: {
        const auto pending = std::find_if(ad_->filesPending.begin(), ad_->filesPending.end(),
                                          [&](const auto& p) { return p && p->uuid == file.uuid; });
        // A pending file's thumbnail is preferred even when it is null; a null result falls
        // through to the icon or placeholder below.
        file.thumbnail = pending != ad_->filesPending.end() ? (*pending)->thumbnail : services->getThumbnailForFileUUID(file.uuid);
        if (!file.thumbnail.isNull())
            return;
        if (!file.hasVideo) {
            file.thumbnail = services->namedImage(audioIcon);
            return;
        }
        file.thumbnail = services->namedImage(placeholder);
        // Uses the first media file that is shown, online and has a URL after its access check,
        // and stops there even if no frame comes back.
        for (const auto& mediaFile : file.mediaFiles) {
            if (!mediaFile || !mediaFile->showVideo || !mediaFile->mediaOnline)
                continue;
            const MediaTime lower = mediaFile->sourceDelay;
            const MediaTime upper = mediaFile->sourceDelay + mediaFile->sourceDuration;
            // Maps composite time into the source range. For example, lastMediaTime 10000 ms,
            // compositeDelay 4 s, sourceDelay 2 s and sourceDuration 3 s give 8 s, clamped to [2
            // s, 5 s], so 5 s.
            MediaTime time = MediaTime(file.lastMediaTime, 1000) - mediaFile->compositeDelay + mediaFile->sourceDelay;
            // std::max keeps the clamp's lower bound no greater than its upper bound when the
            // duration is negative.
            time = std::clamp(time, lower, std::max(lower, upper));
            services->checkAccessForMediaFile(*mediaFile);
            if (mediaFile->url.isEmpty())
                continue;
            const QImage frame = services->createImageForURL(mediaFile->url, time);
            if (!frame.isNull())
                file.thumbnail = frame;
            return;
        }
        return;
    }
    default:
        return;
    }
}

bool FileRecordController::fileHasBeenUpdatedOnServer(const QVFile& file) const
{
    // A stamp waiting to be saved is newer than what the local data holds, so it is compared
    // instead.
    if (const auto unsaved = unsavedStamps_.find(file.uuid); unsaved != unsavedStamps_.end())
        return unsaved->second != file.updated;
    // A file with no local entry counts as 0, so any nonzero stamp reads as updated.
    std::int64_t stored = 0;
    if (const auto entry = localFileData_->entryForFileUUID(file.uuid))
        stored = entryInteger(*entry, Key::kUpdated).value_or(0);
    return stored != file.updated;
}

void FileRecordController::updatedChanged(const std::shared_ptr<QVFile>& file, const DataSnapshot& snapshot)
{
    if (!snapshot.exists())
        return;
    file->updated = snapshot.intValue();
    // A file carrying the migration stamp is recorded at once and never synced.
    if (file->updated == kMigrationUpdatedStamp) {
        localFileData_->saveLocalDataForFileUUID(file->uuid, false, false, -1, -1, {}, file->updated);
        return;
    }
    if (fileHasBeenUpdatedOnServer(*file)) {
        // Only the first stamp of a batch schedules a save; later ones join it.
        if (unsavedStamps_.empty())
            mainQueue_->after(kUpdatedStampSaveDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired())
                    saveUpdatedStamps();
            });
        // Recording the stamp makes an identical report that follows compare equal and skip the
        // sync.
        unsavedStamps_[file->uuid] = file->updated;
        if (ad_->modelServices)
            ad_->modelServices->addFileToSyncedTranscripts(file);
    }
}

void FileRecordController::saveUpdatedStamps()
{
    // The map is emptied before saving, so a stamp arriving meanwhile starts a new batch with its
    // own timer.
    for (const auto& [uuid, stamp] : std::exchange(unsavedStamps_, {}))
        localFileData_->saveLocalDataForFileUUID(uuid, false, false, -1, -1, {}, stamp);
}

void FileRecordController::completedChanged(const QString& uuid, const qv::DatabaseReference& ref,
                                            const DataSnapshot& snapshot)
{
    if (!snapshot.exists())
        return;
    const auto listed = std::find_if(ad_->files.begin(), ad_->files.end(), [&](const auto& f) { return f && f->uuid == uuid; });
    // Nothing happens if the file is not listed or is already completed, so a completion is
    // announced once.
    if (listed == ad_->files.end() || (*listed)->completed != 0)
        return;
    const std::shared_ptr<QVFile> file = *listed;
    file->completed = snapshot.intValue();

    QString informative;
    // In double precision: stamps from the record may be far apart enough to overflow 64 bits.
    const double elapsed = static_cast<double>(file->completed) - static_cast<double>(file->created);
    if (elapsed > 0) {
        // For example, duration 600000 with created 1000 and completed 301000 gives elapsed 300000
        // and ratio 2.0, shown as "2.0".
        const double ratio = static_cast<double>(file->duration) / elapsed;
        if (std::isfinite(ratio) && ratio >= kFastTranscriptionRatio)
            informative = qv::localizedString("Transcribed in %.1fx faster than real-time").replace(
                QStringLiteral("%.1f"), QString::number(ratio, 'f', 1));
    }
    if (ad_->modelServices)
        ad_->modelServices->postUserNotification(qv::localizedString("Processing Complete"), file->name, informative);

    std::weak_ptr<QVFile> weakFile = file;
    // alive_ is checked both when the timer fires and when the read returns.
    mainQueue_->after(kEmptyTranscriptCheckDelay, [this, ref, weakFile, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        ref.child("empty_transcript").observeSingleEvent([this, weakFile, alive](const DataSnapshot& empty) {
            auto emptyFile = weakFile.lock();
            // The status changes only when `empty_transcript` exists and is true.
            if (alive.expired() || !emptyFile || !empty.exists() || !empty.boolValue())
                return;
            emptyFile->status = 30;
            if (ad_->modelServices)
                ad_->modelServices->reloadFilesListRowForFile(emptyFile);
        });
    });
}
